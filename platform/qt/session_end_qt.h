// Endings that the system imposes on the Linux program, turned into the
// WM_ENDSESSION that Windows sends when the session ends.
#pragma once

namespace qtk {

// From now on, for the rest of the process:
//  - SIGTERM, SIGINT, SIGHUP and SIGQUIT reach the event loop (the handler
//    only writes the signal's number into a pipe that a socket notifier
//    watches).  The main window, once it exists, gets WM_ENDSESSION with
//    wParam TRUE; if that returns, the process ends by the signal's own
//    default action, as Windows ends a process once its WM_ENDSESSION is
//    answered.
//  - an exit() from elsewhere while the main window exists (Qt's X11 and
//    Wayland platforms end the process this way when the display
//    connection breaks, and so does Xlib) gives the main window
//    WM_ENDSESSION first.  The program's own endings never pass through
//    exit(): ExitProcess ends the process at once.
// Needs the QApplication.  Calling it again does nothing.
void WatchSystemEndings();

}  // namespace qtk
