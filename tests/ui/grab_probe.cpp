// Tells whether some X client holds a passive grab of Ctrl+Shift+F12 on the
// root window.
//
//   grab_probe          tries the grab itself, which the server refuses with
//                       BadAccess while another client has it; prints "held"
//                       (exit 1) or "free" (exit 0); 2: no server.  It holds
//                       the grab for a moment when it is free, so it must not
//                       run while a program may be taking it.
//   grab_probe --watch  takes nothing: watches the requests of every client
//                       through the RECORD extension and prints "watching"
//                       once it does, then "grabbed" and ends as soon as a
//                       client has grabbed the combination on the root window
//                       without being refused; 2: no server or no RECORD.
//                       Start it before the program that grabs.

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/record.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <map>

namespace {

int g_nError = 0;
int RecordError(Display*, XErrorEvent* e) {
  g_nError = e->error_code;
  return 0;
}

int TryGrab() {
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

// What the watcher has seen of each client (by its resource id base): the
// grab requested and whether the server refused it.
struct Watch {
  Display* ctl = nullptr;
  XRecordContext ctx = 0;
  unsigned keycode = 0;
  Window root = 0;
  std::map<XID, bool> pending;  // client -> refused
  bool bGrabbed = false;
};

unsigned Card16(const unsigned char* p, bool bSwapped) {
  return bSwapped ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]);
}
unsigned long Card32(const unsigned char* p, bool bSwapped) {
  unsigned long v = 0;
  for (int i = 0; i < 4; ++i) {
    v |= static_cast<unsigned long>(p[bSwapped ? 3 - i : i]) << (8 * i);
  }
  return v;
}

void OnRecorded(XPointer closure, XRecordInterceptData* d) {
  auto* w = reinterpret_cast<Watch*>(closure);
  const auto* p = d->data;
  const bool bSwapped = d->client_swapped != 0;
  if (d->category == XRecordStartOfData) {
    std::printf("watching\n");
    std::fflush(stdout);
  } else if (d->category == XRecordFromClient && p != nullptr) {
    if (p[0] == X_GrabKey) {
      const unsigned mods = Card16(p + 8, bSwapped);
      if (p[10] == w->keycode && Card32(p + 4, bSwapped) == w->root &&
          (mods & (ControlMask | ShiftMask | Mod1Mask | Mod4Mask)) ==
              (ControlMask | ShiftMask)) {
        w->pending.emplace(d->id_base, false);
      }
    } else if (p[0] == X_GetInputFocus) {
      // XSync after the grab: every error of the grab requests came before.
      auto it = w->pending.find(d->id_base);
      if (it != w->pending.end()) {
        if (!it->second && !w->bGrabbed) {
          w->bGrabbed = true;
          // Ends the blocking enable below (from the other connection).
          XRecordDisableContext(w->ctl, w->ctx);
          XFlush(w->ctl);
        }
        w->pending.erase(it);
      }
    }
  } else if (d->category == XRecordFromServer && p != nullptr && p[0] == 0 &&
             p[1] == BadAccess && p[10] == X_GrabKey) {
    auto it = w->pending.find(d->id_base);
    if (it != w->pending.end()) it->second = true;
  }
  XRecordFreeData(d);
}

int WatchForGrab() {
  Display* ctl = XOpenDisplay(nullptr);
  Display* data = XOpenDisplay(nullptr);
  if (ctl == nullptr || data == nullptr) {
    std::fprintf(stderr, "grab_probe: no X display\n");
    return 2;
  }
  int major = 0;
  int minor = 0;
  if (!XRecordQueryVersion(ctl, &major, &minor)) {
    std::fprintf(stderr, "grab_probe: the X server has no RECORD\n");
    return 2;
  }
  Watch w;
  w.ctl = ctl;
  w.keycode = XKeysymToKeycode(ctl, XK_F12);
  w.root = DefaultRootWindow(ctl);
  XRecordRange* ranges[2] = {XRecordAllocRange(), XRecordAllocRange()};
  ranges[0]->core_requests.first = X_GrabKey;
  ranges[0]->core_requests.last = X_GrabKey;
  ranges[0]->errors.first = BadAccess;
  ranges[0]->errors.last = BadAccess;
  ranges[1]->core_requests.first = X_GetInputFocus;
  ranges[1]->core_requests.last = X_GetInputFocus;
  XRecordClientSpec clients = XRecordAllClients;
  w.ctx = XRecordCreateContext(ctl, 0, &clients, 1, ranges, 2);
  XFree(ranges[0]);
  XFree(ranges[1]);
  if (w.ctx == 0) {
    std::fprintf(stderr, "grab_probe: no RECORD context\n");
    return 2;
  }
  XSync(ctl, False);
  // Blocks, handing everything recorded to OnRecorded, until the context
  // is disabled there.
  if (!XRecordEnableContext(data, w.ctx, OnRecorded,
                            reinterpret_cast<XPointer>(&w))) {
    std::fprintf(stderr, "grab_probe: RECORD cannot be enabled\n");
    return 2;
  }
  XRecordFreeContext(ctl, w.ctx);
  XCloseDisplay(data);
  XCloseDisplay(ctl);
  std::printf("grabbed\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--watch") == 0) return WatchForGrab();
  return TryGrab();
}
