// Endings imposed by the session or the system: the end of the session as
// the main window receives it, and the toolkit's delivery of termination
// signals and of a lost display as that same message.  Each ending leaves
// through the exit steps without the exit-code dialog.

#include <signal.h>

#include <QEventLoop>
#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/qt/session_end_qt.h"
#include "tests/named_cases.h"
#include "tests/sim/record_sim.h"
#include "tests/ui/window_fixture.h"

namespace {

using Endings = WindowTest;

// The program's static entries, on the two active adapters and on
// interface 2, which has no address (it may have lost it since the entry
// was made): each goes with one delete, and nothing else is changed.
const char kOwnEntriesDeleted[] =
    "DeleteIpNetEntry 7 192.168.1.1\n"
    "DeleteIpNetEntry 3 192.168.1.1\n"
    "DeleteIpNetEntry 2 192.168.1.1\n";

// Each ending ends the process: it runs in a child, which logs the
// neighbour-table changes it makes to a file the parent reads afterwards.
// The window guards a stored binding and counts as the application's main
// window, as it does in the program.
//
// SIGTERM stands for the four signals, which take the same way in; it is
// the one a test run from a script or under nohup never finds ignored.
enum class Ending {
  kEndSession,
  kSignalThenEventLoop,
  kSignalInExitDialog,
  kExitFromDisplayLayer,
};
struct EndingCase {
  const char* name;
  Ending ending;
  const char* recorded;  // how the record of the end names it
};
const EndingCase kEndingCases[] = {
    {"WM_ENDSESSION for a session that ends", Ending::kEndSession,
     "the desktop session ended"},
    {"SIGTERM, then the event loop", Ending::kSignalThenEventLoop,
     "the system asked the program to end"},
    {"SIGTERM while the exit-code dialog waits for the code",
     Ending::kSignalInExitDialog, "the system asked the program to end"},
    {"exit() from the display layer, as when the X server dies",
     Ending::kExitFromDisplayLayer, "the desktop session ended"},
};

class EveryEnding : public WithCases<WindowTest, EndingCase> {
 protected:
  void End(Ending ending) {
    switch (ending) {
      case Ending::kEndSession:
        m_dlg->SendMessage(WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
        break;
      case Ending::kSignalThenEventLoop: {
        qtk::WatchSystemEndings();
        raise(SIGTERM);
        QEventLoop loop;
        QTimer::singleShot(30000, &loop, &QEventLoop::quit);
        loop.exec();
        break;
      }
      case Ending::kSignalInExitDialog:
        qtk::WatchSystemEndings();
        WhenModal([](CDialog*) { raise(SIGTERM); });
        Click(IDC_EXIT);
        break;
      case Ending::kExitFromDisplayLayer:
        qtk::WatchSystemEndings();
        std::exit(1);
    }
  }
};

TEST_P(EveryEnding, DeletesItsOwnEntriesWithoutTheExitCode) {
  const EndingCase& c = GetParam();
  // The child runs the test again from its start, with a directory of its
  // own: the log's name comes from the parent.
  if (getenv("MVL_ENDING_LOG") == nullptr) {
    setenv("MVL_ENDING_LOG", (m_dir + "/ending.log").c_str(), 1);
  }
  const std::string log = getenv("MVL_ENDING_LOG");
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  const std::string records = log + ".records";
  std::remove(log.c_str());
  std::remove(records.c_str());
  EXPECT_EXIT(
      {
        WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
        Start();
        CWinApp app;
        app.m_pMainWnd = m_dlg.get();
        // Permanent entries that others made, of other addresses, on an
        // active adapter and on the interface without an address.
        sim::S().neighbours.push_back(
            sim::Row(7, "192.168.1.50", kGwOctets, MIB_IPNET_TYPE_STATIC));
        sim::S().neighbours.push_back(
            sim::Row(2, "10.9.9.9", {2, 9, 9, 9, 9, 9}, MIB_IPNET_TYPE_STATIC));
        sim::S().neighbours.push_back(
            sim::Row(2, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC));
        sim::S().logPath = log;
        sim::SetRecordLog(records);
        End(c.ending);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(log);
  const std::string all((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  EXPECT_EQ(all, kOwnEntriesDeleted);
  // The last record says how it ended, once the entries were removed.
  std::ifstream inRecords(records);
  std::string line, last;
  while (std::getline(inRecords, line)) last = line;
  EXPECT_EQ(last, std::string("4 1 - - - - 0 - 0||") + c.recorded);
  std::remove(records.c_str());
  unsetenv("MVL_ENDING_LOG");
}

INSTANTIATE_TEST_SUITE_P(Endings, EveryEnding,
                         ::testing::ValuesIn(kEndingCases), ByCaseName());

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
