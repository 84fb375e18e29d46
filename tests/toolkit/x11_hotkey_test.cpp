// The global hotkey under X11: a grab on the root window that delivers
// WM_HOTKEY for presses from the X server, and fails while another client
// holds the combination.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/qt/qt_testing.h"
#include "tests/toolkit/probe_dialogs.h"
#include "tests/toolkit/qt_wait.h"

// Xlib after Qt: its macros clash with Qt's names.
// clang-format off
#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/keysym.h>
// clang-format on

extern std::string g_xDisplay;

namespace {

constexpr UINT kMods = MOD_CONTROL | MOD_SHIFT;

// Runs xdotool on the test's server and waits for it to end.
bool XdoTool(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>("xdotool"));
    for (const std::string& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    setenv("DISPLAY", g_xDisplay.c_str(), 1);
    execvp("xdotool", argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

class X11HotKey : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_xDisplay.empty()) GTEST_SKIP() << "no X server";
    ASSERT_TRUE(qtk_testing::CreateModeless(m_dlg));
    // The dialog takes the focus when shown; let that happen before another
    // window takes it away.
    WaitFor(
        [&] {
          return QApplication::activeWindow() == qtk_testing::WidgetOf(&m_dlg);
        },
        5000);
  }
  void TearDown() override { qtk_testing::DestroyModeless(m_dlg); }
  CProbeDlg m_dlg;
};

TEST_F(X11HotKey, PressFromTheServerDeliversWmHotKey) {
  ASSERT_TRUE(m_dlg.RegisterHotKey(13, kMods, VK_F12));
  // Another client's window has the focus.
  Display* keyboard = XOpenDisplay(g_xDisplay.c_str());
  ASSERT_NE(keyboard, nullptr);
  const Window other = XCreateSimpleWindow(
      keyboard, DefaultRootWindow(keyboard), 0, 0, 100, 100, 0, 0, 0);
  XMapWindow(keyboard, other);
  XSync(keyboard, False);
  // Also with Num Lock or Caps Lock on, which X11 counts as modifiers.
  const struct {
    const char* name;
    unsigned locked;
  } cases[] = {{"plain", 0},
               {"num lock on", Mod2Mask},
               {"caps lock on", LockMask},
               {"both on", Mod2Mask | LockMask}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    m_dlg.m_hotkeys.clear();
    XkbLockModifiers(keyboard, XkbUseCoreKbd, Mod2Mask | LockMask, c.locked);
    XSetInputFocus(keyboard, other, RevertToParent, CurrentTime);
    XSync(keyboard, False);
    Window focus;
    int revert;
    XGetInputFocus(keyboard, &focus, &revert);
    ASSERT_EQ(focus, other);
    ASSERT_TRUE(XdoTool({"key", "ctrl+shift+F12"}));
    EXPECT_TRUE(WaitFor([&] { return !m_dlg.m_hotkeys.empty(); }));
    XkbLockModifiers(keyboard, XkbUseCoreKbd, Mod2Mask | LockMask, 0);
    XSync(keyboard, False);
    ASSERT_EQ(m_dlg.m_hotkeys.size(), 1u);
    EXPECT_EQ(m_dlg.m_hotkeys[0].first, 13u);
    EXPECT_EQ(m_dlg.m_hotkeys[0].second,
              static_cast<LPARAM>((VK_F12 << 16) | kMods));
  }
  XCloseDisplay(keyboard);
  // Released: presses no longer arrive.
  ASSERT_TRUE(m_dlg.UnregisterHotKey(13));
  m_dlg.m_hotkeys.clear();
  ASSERT_TRUE(XdoTool({"key", "ctrl+shift+F12"}));
  QApplication::processEvents();
  EXPECT_TRUE(m_dlg.m_hotkeys.empty());
}

TEST_F(X11HotKey, FailsWhileAnotherClientHoldsTheCombination) {
  Display* other = XOpenDisplay(g_xDisplay.c_str());
  ASSERT_NE(other, nullptr);
  const KeyCode f12 = XKeysymToKeycode(other, XK_F12);
  XGrabKey(other, f12, ControlMask | ShiftMask, DefaultRootWindow(other), False,
           GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  EXPECT_FALSE(m_dlg.RegisterHotKey(13, kMods, VK_F12));
  XCloseDisplay(other);
  // Once the other client is gone, the combination can be had.
  EXPECT_TRUE(WaitFor([&] { return m_dlg.RegisterHotKey(13, kMods, VK_F12); }));
}

}  // namespace
