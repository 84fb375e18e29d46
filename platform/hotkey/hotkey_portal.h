// Global shortcuts through the XDG desktop portal
// (org.freedesktop.portal.GlobalShortcuts on the session bus), the way a
// Wayland desktop lets a program have a key combination wherever the focus
// is.  Inside the Qt toolkit; the hotkey registration uses it.
#pragma once

#include <QWidget>
#include <functional>

#include "platform/winapi.h"

namespace qtk {

// True in a Wayland session, where an X11 grab (through XWayland) sees only
// the keys typed while an X11 window has the focus.
bool IsWaylandSession();

// Asks the portal for a shortcut session and binds the combination in it,
// with the combination as the preferred trigger.  Gives 0 when the session
// bus has no portal with GlobalShortcuts of version 1 or later, or the portal
// refused the session; otherwise a cookie for the binding, which completes
// later (the desktop may ask the user first).  fnActivated runs at each
// activation of the shortcut; fnFailed runs once when the portal ends the
// binding without a shortcut (the user declined, or the session closed).
// pWindow, when given, is the window any question of the desktop belongs to.
int BindPortalShortcut(QWidget* pWindow, UINT fsModifiers, UINT vk,
                       std::function<void()> fnActivated,
                       std::function<void()> fnFailed);

// Ends the binding and its session; nothing for an unknown cookie.
void ReleasePortalShortcut(int nCookie);

// The trigger text of the XDG shortcuts format for a combination, such as
// "CTRL+SHIFT+F12"; empty when the key has no name there.
QString PortalTrigger(UINT fsModifiers, UINT vk);

}  // namespace qtk
