// The main window on a real X server: the global hotkey pressed from the
// server hides and shows it, and a picture of it is kept in each language.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QSet>
#include <QWidget>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/linux/autostart_linux.h"
#include "platform/qt/qt_testing.h"
#include "tests/sim/iphlp_sim.h"
#include "tests/sim/process_sim.h"
#include "tests/toolkit/qt_wait.h"
#include "ui/guard_dlg.h"

extern std::string g_xDisplay;

namespace {

class X11Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (g_xDisplay.empty()) GTEST_SKIP() << "no X server";
    char tmpl[] = "/tmp/mvl-x11-ui-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    SetAutostartDirectory((m_dir + "/autostart").c_str());
    sim::SetExecutablePath(m_dir + "/Movelinth");
    sim::Reset();
    sim::S().adapters = {{2,
                          "192.168.1.20",
                          "192.168.1.1",
                          {0x00, 0x1b, 0x2f, 0x0a, 0x11, 0x3c}}};
    sim::S().interfaces = {1, 2};
    qtk_testing::InterceptMessageBoxes(
        [](const qtk_testing::MessageBoxCall&) { return IDOK; });
  }

  void TearDown() override {
    if (m_dlg) qtk_testing::DestroyModeless(*m_dlg);
    m_dlg.reset();
    qtk_testing::InterceptMessageBoxes(nullptr);
    if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
  }

  void Start(const std::string& config) {
    std::ofstream(m_dir + "/cfg.ini") << config;
    m_dlg = std::make_unique<CGuardDlg>();
    ASSERT_TRUE(qtk_testing::CreateModeless(*m_dlg));
  }

  QWidget* Window() { return qtk_testing::WidgetOf(m_dlg.get()); }

  static bool XdoTool(const std::string& args) {
    const std::string cmd =
        "DISPLAY='" + g_xDisplay + "' xdotool " + args + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
  }

  std::string m_dir;
  std::unique_ptr<CGuardDlg> m_dlg;
};

TEST_F(X11Window, HotkeyFromTheServerHidesAndShows) {
  Start("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  ASSERT_TRUE(WaitFor([&] { return !Window()->isVisible(); }));
  ASSERT_EQ(m_dlg->m_bGuardTimer, 1);

  ASSERT_TRUE(XdoTool("key ctrl+shift+F12"));
  EXPECT_TRUE(WaitFor([&] { return Window()->isVisible(); }));
  ASSERT_TRUE(XdoTool("key ctrl+shift+F12"));
  EXPECT_TRUE(WaitFor([&] { return !Window()->isVisible(); }));

  // With NumLock on the grab still holds.
  ASSERT_TRUE(XdoTool("key Num_Lock"));
  ASSERT_TRUE(XdoTool("key ctrl+shift+F12"));
  EXPECT_TRUE(WaitFor([&] { return Window()->isVisible(); }));
  XdoTool("key Num_Lock");
}

// The window as the X server draws it, saved in each language: a picture of
// its controls, with the language's own texts in it.
TEST_F(X11Window, PictureInEachLanguage) {
  mkdir(MOVELINTH_SCREENSHOT_DIR, 0755);
  const struct {
    int nLanguage;
    const char* file;
  } cases[] = {{0, "main_en.png"}, {1, "main_zh.png"}};
  std::vector<QImage> pictures;
  for (const auto& c : cases) {
    Start("[Data]\nLanguage=" + std::to_string(c.nLanguage) + "\n");
    ASSERT_TRUE(WaitFor([&] { return Window()->isVisible(); }));
    QApplication::processEvents();
    const QPixmap shot = Window()->grab();
    const std::string path =
        std::string(MOVELINTH_SCREENSHOT_DIR) + "/" + c.file;
    EXPECT_TRUE(shot.save(QString::fromStdString(path))) << path;
    EXPECT_EQ(m_dlg->m_nLanguage, c.nLanguage);
    pictures.push_back(shot.toImage());
    qtk_testing::DestroyModeless(*m_dlg);
    m_dlg.reset();
  }
  ASSERT_EQ(pictures.size(), 2u);
  // Something is drawn: more than the background's one colour.
  for (const QImage& picture : pictures) {
    QSet<QRgb> colours;
    for (int y = 0; y < picture.height() && colours.size() < 3; ++y) {
      for (int x = 0; x < picture.width(); ++x)
        colours.insert(picture.pixel(x, y));
    }
    EXPECT_GE(colours.size(), 3) << "a blank picture";
  }
  // The same window in two languages: the texts make the pictures differ.
  EXPECT_NE(pictures[0], pictures[1]) << "the same picture in both languages";
}

}  // namespace
