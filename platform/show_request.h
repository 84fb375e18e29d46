// A later start of the program asking the running instance to show its
// window.  Where a desktop offers no global hotkey that reaches the program
// (Wayland sessions), starting it again from the menu is how the user gets
// the hidden window back.
//
// On Linux the request is a connection to a local socket in a folder that
// only the running instance's user can enter ($XDG_RUNTIME_DIR, or a
// root-only folder under /run for root); the running instance takes it
// from the same user (or root) only, at a bounded rate.  On Windows a second
// start gives way silently and the global hotkey always works, so both
// operations do nothing there.
#pragma once

#include "platform/winapi.h"

// Reaches the application's main window when a request was accepted.  Its
// handler shows a hidden window and never hides one.
#define WM_SHOW_REQUEST (WM_USER + 0x0115)

// Called by a start that found the instance pszName running: asks it to
// show its window and waits (a few seconds at most) until it has taken the
// request.  1 when the running instance took it, 0 otherwise.
int RequestShowWindow(LPCSTR pszName);

// Called by the running instance once it holds the single-instance marker:
// from now on an accepted request reaches AfxGetApp()->m_pMainWnd as
// WM_SHOW_REQUEST, while the toolkit's loop runs.  1 when it listens.
int ListenForShowRequests(LPCSTR pszName);
