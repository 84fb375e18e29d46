// Global hotkeys under X11: a passive grab of the key combination on the
// root window, so that the X server hands every press to this program
// whichever window has the focus.  The press arrives as WM_HOTKEY at the
// window that registered it, posted like the Windows message.

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <vector>

#include "platform/hotkey/hotkey_portal.h"
#include "platform/qt/qt_private.h"
#include "platform/qt/qt_testing.h"

// Xlib after Qt: its macros (None, Bool, KeyPress...) clash with Qt's names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>
// clang-format on

namespace qtk {
namespace {

struct HotKey {
  CWnd* pWnd;
  int id;
  UINT fsModifiers;
  UINT vk;
  bool bGrabbed;  // a real X11 grab, not the test override
  unsigned keycode;
  unsigned xmods;
  unsigned long root;  // the grab window
  int nPortal;         // the desktop portal's binding instead, 0 for none
};

std::vector<HotKey> g_hotkeys;
int g_nForcedResult = -1;

KeySym KeySymOf(UINT vk) {
  if (vk >= 0x70 && vk <= 0x87) return XK_F1 + (vk - 0x70);  // VK_F1..VK_F24
  if (vk >= 'A' && vk <= 'Z') return XK_a + (vk - 'A');
  if (vk >= '0' && vk <= '9') return XK_0 + (vk - '0');
  return NoSymbol;
}

unsigned XModsOf(UINT fsModifiers) {
  unsigned m = 0;
  if (fsModifiers & MOD_CONTROL) m |= ControlMask;
  if (fsModifiers & MOD_SHIFT) m |= ShiftMask;
  if (fsModifiers & MOD_ALT) m |= Mod1Mask;
  return m;
}

// The modifier bit that Num Lock sets on this server.
unsigned NumLockMask(Display* dpy) {
  unsigned mask = Mod2Mask;
  XModifierKeymap* map = XGetModifierMapping(dpy);
  if (map == nullptr) return mask;
  const KeyCode numLock = XKeysymToKeycode(dpy, XK_Num_Lock);
  for (int mod = 0; numLock != 0 && mod < 8; ++mod) {
    for (int k = 0; k < map->max_keypermod; ++k) {
      if (map->modifiermap[mod * map->max_keypermod + k] == numLock) {
        mask = 1u << mod;
      }
    }
  }
  XFreeModifiermap(map);
  return mask;
}

Display* X11Display() {
  auto* app = qGuiApp;
  if (app == nullptr) return nullptr;
  auto* x11 = app->nativeInterface<QNativeInterface::QX11Application>();
  if (x11 == nullptr) return nullptr;
  // Once the connection has broken, any Xlib call on it ends the process
  // through Xlib's I/O error handling, which would cut short the exit steps
  // that release the hotkey and then empty the neighbour tables.
  xcb_connection_t* conn = x11->connection();
  if (conn == nullptr || xcb_connection_has_error(conn)) return nullptr;
  return x11->display();
}

// The server may go away between that check and a call; Xlib then calls
// this instead of ending the process, and every later call on the display
// returns at once.  Qt notices the loss on its own connection and ends the
// program through the usual exit, which the program watches.
void IgnoreIOErrorExit(Display*, void*) {}

int g_nXError = 0;
int RecordXError(Display*, XErrorEvent* e) {
  g_nXError = e->error_code;
  return 0;
}

// Grabs (or ungrabs) the combination with every state of Caps Lock and
// Num Lock, which X11 counts as modifiers; false when the server refused.
bool Grab(Display* dpy, const HotKey& hk, bool bGrab) {
  const unsigned numLock = NumLockMask(dpy);
  const unsigned extras[] = {0, LockMask, numLock, LockMask | numLock};
  const Window root = hk.root;
  XSync(dpy, False);
  g_nXError = 0;
  XErrorHandler old = XSetErrorHandler(RecordXError);
  for (unsigned extra : extras) {
    if (bGrab) {
      XGrabKey(dpy, static_cast<int>(hk.keycode), hk.xmods | extra, root, False,
               GrabModeAsync, GrabModeAsync);
    } else {
      XUngrabKey(dpy, static_cast<int>(hk.keycode), hk.xmods | extra, root);
    }
  }
  XSync(dpy, False);
  XSetErrorHandler(old);
  return g_nXError == 0;
}

void Post(const HotKey& hk) {
  CWnd* pWnd = hk.pWnd;
  const int id = hk.id;
  const LPARAM lParam =
      static_cast<LPARAM>((static_cast<DWORD>(hk.vk) << 16) | hk.fsModifiers);
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [pWnd, id, lParam] {
        // Only while the registration stands: the window may have gone.
        for (const HotKey& h : g_hotkeys) {
          if (h.pWnd == pWnd && h.id == id) {
            pWnd->WindowProc(WM_HOTKEY, static_cast<WPARAM>(id), lParam);
            return;
          }
        }
      },
      Qt::QueuedConnection);
}

class KeyFilter : public QAbstractNativeEventFilter {
 public:
  bool nativeEventFilter(const QByteArray& eventType, void* message,
                         qintptr*) override {
    if (eventType != "xcb_generic_event_t") return false;
    auto* ev = static_cast<xcb_generic_event_t*>(message);
    if ((ev->response_type & 0x7F) != XCB_KEY_PRESS) return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
    const unsigned state =
        key->state & (ShiftMask | ControlMask | Mod1Mask | Mod4Mask);
    for (const HotKey& hk : g_hotkeys) {
      // Only what the grab delivers, never a key typed into a window of
      // this program.
      if (hk.bGrabbed && hk.keycode == key->detail && hk.xmods == state &&
          hk.root == key->event) {
        Post(hk);
        return true;
      }
    }
    return false;
  }
};

void InstallFilter() {
  static KeyFilter* filter = nullptr;
  if (filter == nullptr && QCoreApplication::instance() != nullptr) {
    filter = new KeyFilter;
    QCoreApplication::instance()->installNativeEventFilter(filter);
  }
}

void Release(const HotKey& hk) {
  if (hk.nPortal != 0) ReleasePortalShortcut(hk.nPortal);
  if (!hk.bGrabbed) return;
  if (Display* dpy = X11Display()) {
    XSetIOErrorExitHandler(dpy, IgnoreIOErrorExit, nullptr);
    Grab(dpy, hk, false);
  }
}

bool GrabFromServer(HotKey* pHk);
int BindThroughPortal(const HotKey& hk);

}  // namespace

bool RegisterHotKey(CWnd* pWnd, int id, UINT fsModifiers, UINT vk) {
  if (pWnd == nullptr || pWnd->m_hWnd == nullptr) return false;
  // As on Windows: a combination is held by one registration only.
  for (const HotKey& hk : g_hotkeys) {
    if (hk.fsModifiers == fsModifiers && hk.vk == vk) return false;
  }
  UnregisterHotKey(pWnd, id);
  HotKey hk{pWnd, id, fsModifiers, vk, false, 0, XModsOf(fsModifiers), 0, 0};
  if (g_nForcedResult == 0) return false;
  if (g_nForcedResult == 1) {
    g_hotkeys.push_back(hk);
    return true;
  }
  // In a Wayland session the grab sees only keys typed into X11 windows, so
  // the desktop's own shortcut comes first there; never both, or one press
  // would show and hide at once.
  if (IsWaylandSession()) {
    hk.nPortal = BindThroughPortal(hk);
    if (hk.nPortal != 0) {
      g_hotkeys.push_back(hk);
      return true;
    }
  }
  if (!GrabFromServer(&hk)) return false;
  g_hotkeys.push_back(hk);
  return true;
}

namespace {

bool GrabFromServer(HotKey* pHk) {
  HotKey& hk = *pHk;
  Display* dpy = X11Display();
  const KeySym sym = KeySymOf(hk.vk);
  if (dpy == nullptr || sym == NoSymbol) return false;
  hk.keycode = XKeysymToKeycode(dpy, sym);
  if (hk.keycode == 0) return false;
  hk.root = DefaultRootWindow(dpy);
  if (!Grab(dpy, hk, true)) {
    // Another client holds the combination; give back what was had.
    Grab(dpy, hk, false);
    return false;
  }
  hk.bGrabbed = true;
  InstallFilter();
  return true;
}

int BindThroughPortal(const HotKey& hk) {
  CWnd* pWnd = hk.pWnd;
  const int id = hk.id;
  auto find = [pWnd, id]() -> HotKey* {
    for (HotKey& h : g_hotkeys) {
      if (h.pWnd == pWnd && h.id == id && h.nPortal != 0) return &h;
    }
    return nullptr;
  };
  return BindPortalShortcut(
      WidgetOf(pWnd), hk.fsModifiers, hk.vk,
      [find] {
        if (HotKey* h = find()) Post(*h);
      },
      [find] {
        // The desktop gave no shortcut (the user declined): the grab still
        // serves while an X11 window has the focus.
        HotKey* h = find();
        if (h == nullptr) return;
        ReleasePortalShortcut(h->nPortal);
        h->nPortal = 0;
        GrabFromServer(h);
      });
}

}  // namespace

bool UnregisterHotKey(CWnd* pWnd, int id) {
  for (auto it = g_hotkeys.begin(); it != g_hotkeys.end(); ++it) {
    if (it->pWnd == pWnd && it->id == id) {
      const HotKey hk = *it;
      g_hotkeys.erase(it);
      Release(hk);
      return true;
    }
  }
  return false;
}

void UnregisterAllHotKeys(CWnd* pWnd) {
  for (size_t i = g_hotkeys.size(); i-- > 0;) {
    if (g_hotkeys[i].pWnd == pWnd) {
      const HotKey hk = g_hotkeys[i];
      g_hotkeys.erase(g_hotkeys.begin() + static_cast<long>(i));
      Release(hk);
    }
  }
}

}  // namespace qtk

namespace qtk_testing {

void SetHotKeyRegistrationResult(int n) { qtk::g_nForcedResult = n; }

bool PressHotKey(UINT fsModifiers, UINT vk) {
  for (const qtk::HotKey& hk : qtk::g_hotkeys) {
    if (hk.fsModifiers == fsModifiers && hk.vk == vk) {
      qtk::Post(hk);
      return true;
    }
  }
  return false;
}

}  // namespace qtk_testing
