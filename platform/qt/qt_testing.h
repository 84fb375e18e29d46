// Hooks for tests that drive the toolkit's windows on Qt (normally on the
// offscreen platform).  Not for the program itself.
#pragma once

#include <QFont>
#include <QRect>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/afxwin.h"

namespace qtk_testing {

struct MessageBoxCall {
  bool bApplication;  // AfxMessageBox, else CWnd::MessageBox
  std::string text, caption;
  UINT nType;
  bool bWarningIcon;
};

// While set, no box is shown: fn sees each one and its result is returned.
// nullptr restores real boxes.
void InterceptMessageBoxes(std::function<int(const MessageBoxCall&)> fn);

// Builds the dialog's window, runs OnInitDialog and shows it exactly as
// DoModal would, but returns without a loop.
BOOL CreateModeless(CDialog& dlg);
void DestroyModeless(CDialog& dlg);
// Whether EndDialog was called on a dialog, and with which result.
bool DialogEnded(CDialog& dlg, int* pnResult = nullptr);

// The peer widget of a window or control.
QWidget* WidgetOf(CWnd* pWnd);
// The id of the control that holds the dialog window's focus, 0 for none.
int FocusedControlId(CWnd* pDlg);

bool IsTimerRunning(CWnd* pWnd, UINT_PTR id);
// The period in ms the running timer id was set with; 0 when not running.
int TimerElapse(CWnd* pWnd, UINT_PTR id);

// -1: real X11 grab (default); 0: RegisterHotKey fails; 1: it succeeds
// without X11.
void SetHotKeyRegistrationResult(int n);
// Delivers a press of a registered combination as the X11 grab would:
// WM_HOTKEY posted to the registering window.  False when none holds it.
bool PressHotKey(UINT fsModifiers, UINT vk);

// The innermost dialog whose DoModal is running, or nullptr.
CDialog* ActiveModalDialog();

// The dialog font and the mapping of dialog units to pixels with it.
QFont DialogFont();
QRect MapDialogRect(const QFont& font, int x, int y, int cx, int cy);

}  // namespace qtk_testing
