// The window and the system's change notifications, over the simulated
// seam: when they run, what they follow, and what a notification does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/sim/netnotify_sim.h"
#include "tests/ui/window_fixture.h"

namespace {

class NetNotify : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    sim::ResetNetNotify();
  }
  void TearDown() override {
    WindowTest::TearDown();
    sim::ResetNetNotify();
  }

  void Save(const char* ip, const char* mac) {
    SetText(IDC_GATEWAY_IP, ip);
    SetText(IDC_GATEWAY_MAC, mac);
    Click(IDC_SAVE);
  }
};

TEST_F(NetNotify, RunExactlyWhileTheGuardRunsAndFollowTheSavedBinding) {
  // Off while the guard is off, whatever the window shows or refuses.  The
  // Search below probes a loopback address, never the default one.
  WriteConfig("[Settings]\nProbeHost=127.0.0.77\n");
  Start();
  EXPECT_FALSE(sim::NetNotify().bRunning);
  Save("192.168.1.1", "0A-11-22-33-44-55");  // refused: another maker
  EXPECT_FALSE(sim::NetNotify().bRunning);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 0);

  // The first valid Save starts both, the check once a second.
  Save(kGw, kGwMac);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 1);
  EXPECT_EQ(qtk_testing::TimerElapse(m_dlg.get(), TIMER_GUARD), 1000);
  EXPECT_TRUE(sim::NetNotify().bRunning);
  EXPECT_EQ(sim::NetNotify().pWnd, m_dlg.get());
  EXPECT_EQ(sim::NetNotify().nMessage, UINT{WM_NETWORK_CHANGED});
  EXPECT_EQ(sim::NetNotify().ip, kGw);
  EXPECT_EQ(sim::NetNotify().mac, kGwMac);

  // A later Save makes them follow the new binding; a Search does not.
  Save("192.168.1.254", "02-6c-3a-00-00-09");
  EXPECT_TRUE(sim::NetNotify().bRunning);
  EXPECT_EQ(sim::NetNotify().ip, "192.168.1.254");
  EXPECT_EQ(sim::NetNotify().mac, "02-6c-3a-00-00-09");
  const int nStarts = sim::NetNotify().nStarts;
  sim::S().relearnWhileWaiting = {
      sim::Row(7, kGw, {0x02, 0x6c, 0x3a, 0x0a, 0x1b, 0x2c}, 3)};
  if (!Visible()) Hotkey();
  Click(IDC_SEARCH);
  ASSERT_EQ(Text(IDC_GATEWAY_MAC), "02-6c-3a-0a-1b-2c");  // found and shown
  EXPECT_TRUE(sim::NetNotify().bRunning);
  EXPECT_EQ(sim::NetNotify().nStarts, nStarts);
  EXPECT_EQ(sim::NetNotify().ip, "192.168.1.254");
  EXPECT_EQ(sim::NetNotify().mac, "02-6c-3a-00-00-09");
}

TEST_F(NetNotify, StartWithTheGuardAtStartUp) {
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  EXPECT_TRUE(sim::NetNotify().bRunning);
  EXPECT_EQ(sim::NetNotify().nStarts, 1);
  EXPECT_EQ(sim::NetNotify().ip, kGw);
  EXPECT_EQ(sim::NetNotify().mac, kGwMac);
}

TEST_F(NetNotify, ANotificationRunsTheGuardsCheckAtOnce) {
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  // No tick can help: the notification alone must repair.
  m_dlg->KillTimer(TIMER_GUARD);
  const std::vector<BYTE> forged{0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
  for (MIB_IPNETROW& row : sim::S().neighbours) {
    if (row.dwAddr == sim::Addr(kGw))
      std::copy(forged.begin(), forged.end(), row.bPhysAddr);
  }
  ASSERT_TRUE(sim::DeliverNetChange());
  const auto rows = sim::RowsFor(kGw);
  ASSERT_FALSE(rows.empty());
  for (const MIB_IPNETROW& row : rows) {
    EXPECT_EQ(sim::MacOf(row), "02-6c-3a-00-1b-2f");
    EXPECT_EQ(row.dwType, DWORD{MIB_IPNET_TYPE_STATIC});
  }
}

// The accepted exit ends the process: the child (which runs this test again
// from the start) logs the stop to a file the parent names.
TEST_F(NetNotify, StopWhenTheAcceptedExitStopsTheGuard) {
  if (getenv("MVL_NETNOTIFY_LOG") == nullptr) {
    setenv("MVL_NETNOTIFY_LOG", (m_dir + "/netnotify.log").c_str(), 1);
  }
  const std::string log = getenv("MVL_NETNOTIFY_LOG");
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        sim::ResetNetNotify();
        WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
        Start();
        sim::SetNetNotifyLog(log);
        WhenModal([](CDialog* p) { TypeCodeAndPress(p, "F2B1", IDOK); });
        Click(IDC_EXIT);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(log);
  const std::string all((std::istreambuf_iterator<char>(in)),
                        std::istreambuf_iterator<char>());
  EXPECT_EQ(all, "stop\n");
  unsetenv("MVL_NETNOTIFY_LOG");
}

}  // namespace
