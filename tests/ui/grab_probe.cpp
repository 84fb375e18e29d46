// Tells whether some X client holds a passive grab of Ctrl+Shift+F12 on the
// root window: it tries the grab itself, which the server refuses with
// BadAccess while another client has it.
//
//   grab_probe        prints "held" (exit 1) or "free" (exit 0); 2: no server

#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>

namespace {

int g_nError = 0;
int RecordError(Display*, XErrorEvent* e) {
  g_nError = e->error_code;
  return 0;
}

}  // namespace

int main() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) {
    std::fprintf(stderr, "grab_probe: no X display\n");
    return 2;
  }
  const int keycode = XKeysymToKeycode(dpy, XK_F12);
  const Window root = DefaultRootWindow(dpy);
  const unsigned mods = ControlMask | ShiftMask;
  XSetErrorHandler(RecordError);
  XGrabKey(dpy, keycode, mods, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  const bool bHeld = g_nError == BadAccess;
  if (g_nError == 0) {
    XUngrabKey(dpy, keycode, mods, root);
    XSync(dpy, False);
  }
  XCloseDisplay(dpy);
  std::printf("%s\n", bHeld ? "held" : "free");
  return bHeld ? 1 : 0;
}
