// Endings imposed by the session or the system: the end of the session as
// the main window receives it, and the toolkit's delivery of termination
// signals and of a lost display as that same message.  Each ending leaves
// through the exit steps without the exit-code dialog.

#include <signal.h>

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include "platform/qt/session_end_qt.h"
#include "tests/ui/window_fixture.h"

namespace {

using Endings = WindowTest;

const char kFlushEveryInterface[] =
    "FlushIpNetTable 1\nFlushIpNetTable 2\n"
    "FlushIpNetTable 3\nFlushIpNetTable 7\n";

// Each ending ends the process: it runs in a child, which logs the
// neighbour-table changes it makes to a file the parent reads afterwards.
// The window guards a stored binding and counts as the application's main
// window, as it does in the program.
TEST_F(Endings, EveryEndingEmptiesTheTablesWithoutTheExitCode) {
  struct Case {
    const char* what;
    std::function<void()> end;
  };
  auto runLoop = [] {
    QEventLoop loop;
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    loop.exec();
  };
  // SIGTERM stands for the four signals, which take the same way in; it is
  // the one a test run from a script or under nohup never finds ignored.
  const Case cases[] = {
      {"WM_ENDSESSION for a session that ends",
       [this] { m_dlg->SendMessage(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF); }},
      {"SIGTERM, then the event loop",
       [runLoop] {
         qtk::WatchSystemEndings();
         raise(SIGTERM);
         runLoop();
       }},
      {"SIGTERM while the exit-code dialog waits for the code",
       [this] {
         qtk::WatchSystemEndings();
         WhenModal([](CDialog*) { raise(SIGTERM); });
         Click(IDC_EXIT);
       }},
      {"exit() from the display layer, as when the X server dies",
       [] {
         qtk::WatchSystemEndings();
         std::exit(1);
       }},
  };
  // The child runs the test again from its start, with a directory of its
  // own: the log's name comes from the parent.
  if (getenv("MVL_ENDING_LOG") == nullptr) {
    setenv("MVL_ENDING_LOG", (m_dir + "/ending.log").c_str(), 1);
  }
  const std::string log = getenv("MVL_ENDING_LOG");
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(log.c_str());
    EXPECT_EXIT(
        {
          WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
          Start();
          CWinApp app;
          app.m_pMainWnd = m_dlg.get();
          sim::S().logPath = log;
          c.end();
        },
        ::testing::ExitedWithCode(0), "");
    std::ifstream in(log);
    const std::string all((std::istreambuf_iterator<char>(in)),
                          std::istreambuf_iterator<char>());
    EXPECT_EQ(all, kFlushEveryInterface);
  }
  unsetenv("MVL_ENDING_LOG");
}

// A shutdown that another program called off: the guard goes on as before.
TEST_F(Endings, CalledOffShutdownChangesNothing) {
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  sim::S().calls.clear();
  m_dlg->SendMessage(WM_ENDSESSION, FALSE, ENDSESSION_LOGOFF);
  EXPECT_TRUE(sim::S().calls.empty());
  EXPECT_TRUE(qtk_testing::IsTimerRunning(m_dlg.get(), TIMER_GUARD));
  EXPECT_EQ(sim::RowsFor(kGw).size(), 2u);
  EXPECT_EQ(qtk_testing::ActiveModalDialog(), nullptr);
}

}  // namespace
