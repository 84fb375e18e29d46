// The main window as the view of the system service: a service of the
// test's own (the service's own answer to each request) behind the window's
// line, over the same simulated neighbour table, and windows of several
// users in front of it.

#include "ui/service_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "service/guard_service.h"
#include "settings/texts.h"
#include "tests/sim/guard_link_sim.h"
#include "tests/sim/rights_sim.h"
#include "tests/ui/window_fixture.h"

namespace {

// The service's probe: the wait for the gateway's answer, in which the
// simulated system learns what answers.
void WaitingProbe(const char*) { Sleep(0); }

class ServiceView : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    m_config = m_dir + "/service.ini";
    m_state = m_dir + "/service.applied";
  }

  void TearDown() override {
    if (m_pOther) {
      qtk_testing::DestroyModeless(*m_pOther);
      m_pOther.reset();
    }
    WindowTest::TearDown();
    m_service.reset();
  }

  // The machine's service, guarding the binding of its own file.
  void StartService(const std::string& config) {
    std::ofstream(m_config) << config;
    m_service = std::make_unique<CGuardService>(m_config.c_str(),
                                                m_state.c_str(), &WaitingProbe);
    m_service->Start();
    sim::Link().pService = m_service.get();
  }

  // A second user's window on the same service.
  CGuardDlg& OtherUsersWindow() {
    GuardAnswer answer;
    EXPECT_TRUE(GreetGuardService(&answer));
    m_pOther = std::make_unique<CGuardDlg>();
    m_pOther->UseGuardService(answer);
    const size_t nBefore = m_boxes.size();
    EXPECT_TRUE(qtk_testing::CreateModeless(*m_pOther));
    QApplication::processEvents();
    // The other user's desktop has a hotkey of its own; this process has
    // one, which the first window holds.
    if (m_boxes.size() == nBefore + 1 &&
        m_boxes.back().text == GetText(MSG_HOTKEY_FAILED, 0)) {
      m_boxes.pop_back();
    }
    return *m_pOther;
  }

  std::string ServiceConfig() const { return ReadText(m_config); }

  // Rows of the gateway that hold this MAC as a static entry.
  static size_t GuardedRows(const std::vector<BYTE>& mac) {
    size_t n = 0;
    for (const auto& row : sim::RowsFor(kGw)) {
      n += row.dwType == MIB_IPNET_TYPE_STATIC &&
           std::vector<BYTE>(row.bPhysAddr, row.bPhysAddr + 6) == mac;
    }
    return n;
  }

  static std::string FieldOf(CGuardDlg& dlg, int nID) {
    char sz[64];
    dlg.GetDlgItem(nID)->GetWindowText(sz, sizeof sz);
    return sz;
  }

  void Tick(CGuardDlg& dlg) { dlg.OnTimer(TIMER_GUARD); }

  std::string m_config;
  std::string m_state;
  std::unique_ptr<CGuardService> m_service;
  std::unique_ptr<CGuardDlg> m_pOther;
  const std::vector<BYTE> kOtherOctets{0x02, 0x6C, 0x3A, 0x00, 0x00, 0x02};
};

const char kGuardedConfig[] = "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n";

// Two users' windows show the one guard; one user's Save binds for the
// machine, and the other window follows at its next tick.
TEST_F(ServiceView, TwoUsersWindowsShowOneGuardAndOneSaveBindsForBoth) {
  StartService(kGuardedConfig);
  ASSERT_EQ(GuardedRows(kGwOctets), 2u);
  StartAsView();
  CGuardDlg& other = OtherUsersWindow();

  // Guarded by the service: hidden, with its binding, and no guard and no
  // file of the window's own.
  EXPECT_FALSE(Visible());
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), kGwMac);
  EXPECT_EQ(FieldOf(other, IDC_GATEWAY_MAC), kGwMac);
  EXPECT_FALSE(ConfigExists());
  for (CGuardDlg* p : {m_dlg.get(), &other}) {
    EXPECT_EQ(p->m_guard.IsGuarding(), 0);
    EXPECT_EQ(p->m_guard.AppliedCount(), 0);
  }

  Hotkey();
  SetText(IDC_GATEWAY_MAC, "02-6C-3A-00-00-02");
  Click(IDC_SAVE);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_FALSE(m_boxes[0].bApplication);
  EXPECT_EQ(m_boxes[0].text, "Saved successfully!");
  EXPECT_NE(ServiceConfig().find("MAC=02-6C-3A-00-00-02"), std::string::npos);
  EXPECT_EQ(GuardedRows(kOtherOctets), 2u);
  EXPECT_EQ(GuardedRows(kGwOctets), 0u);
  EXPECT_FALSE(ConfigExists());

  Tick(other);
  EXPECT_EQ(FieldOf(other, IDC_GATEWAY_MAC), "02-6C-3A-00-00-02");
  EXPECT_STREQ(other.m_binding.szMac, "02-6C-3A-00-00-02");
  EXPECT_EQ(m_boxes.size(), 1u);  // still guarded: nothing to say
}

// With the binding locked by the administrator, a user's Save and language
// are refused with a message and change nothing; root's Save is taken.
TEST_F(ServiceView, LockedBindingRefusesTheUserWithAMessage) {
  StartService(std::string(kGuardedConfig) + "[Settings]\nLockBinding=1\n");
  StartAsView();
  Hotkey();
  SetText(IDC_GATEWAY_MAC, "02-6C-3A-00-00-02");
  Click(IDC_SAVE);
  m_dlg->GetDlgItem(IDC_LANGUAGE)->SendMessage(CB_SETCURSEL, 1);
  m_dlg->WindowProc(WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, CBN_SELCHANGE), 0);
  Click(IDC_OK);
  ASSERT_EQ(m_boxes.size(), 2u);
  EXPECT_TRUE(m_boxes[0].bApplication);
  EXPECT_EQ(m_boxes[0].text, GetText(MSG_BINDING_LOCKED, 0));
  EXPECT_EQ(m_boxes[1].text, GetText(MSG_BINDING_LOCKED, 1));
  EXPECT_EQ(ServiceConfig(),
            std::string(kGuardedConfig) + "[Settings]\nLockBinding=1\n");
  EXPECT_EQ(GuardedRows(kGwOctets), 2u);
  EXPECT_STREQ(m_dlg->m_binding.szMac, kGwMac);

  sim::Link().bCallerIsAdmin = 1;
  Hotkey();
  SetText(IDC_GATEWAY_MAC, "02-6C-3A-00-00-02");
  Click(IDC_SAVE);
  ASSERT_EQ(m_boxes.size(), 3u);
  EXPECT_EQ(m_boxes[2].text, GetText(MSG_SAVED, 1));
  EXPECT_EQ(GuardedRows(kOtherOctets), 2u);
}

// A service that may not change the table does not guard: the window
// stays on screen and says so at once.
TEST_F(ServiceView, ServiceWithoutTheRightIsReportedAtStart) {
  sim::R().bRight = false;
  StartService(kGuardedConfig);
  StartAsView();
  EXPECT_TRUE(Visible());
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, GetText(MSG_SERVICE_STOPPED, 0));
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), kGwMac);
}

// A Save that the service could not store is not claimed as done.
TEST_F(ServiceView, SaveTheServiceCouldNotCarryOutIsReported) {
  StartService(kGuardedConfig);
  StartAsView();
  sim::Link().nError = ETIMEDOUT;
  Hotkey();
  SetText(IDC_GATEWAY_MAC, "02-6C-3A-00-00-02");
  Click(IDC_SAVE);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, GetText(MSG_SERVICE_FAILED, 0));
  EXPECT_STREQ(m_dlg->m_binding.szMac, kGwMac);
}

// A Search the service ran heard two machines claim the gateway: the window
// says so, as when it searches itself, and nothing new is bound.
TEST_F(ServiceView, SearchThatHeardTwoMachinesIsTold) {
  StartService(std::string(kGuardedConfig) +
               "[Settings]\nProbeHost=127.0.0.77\n");
  StartAsView();
  Hotkey();
  sim::S().relearnWhileWaiting = {sim::Row(7, kGw, kOtherOctets, 3)};
  sim::S().answersWhileWaiting = {
      sim::Row(7, kGw, {0x02, 0x6C, 0x3A, 0x66, 0x66, 0x66}, 3)};
  Click(IDC_SEARCH);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text.find(GetText(MSG_TWO_ANSWERS, 0)), 0u);
  EXPECT_EQ(GuardedRows(kOtherOctets), 0u);
}

// The exit code is the service's to check: a wrong one in the dialog never
// reaches it, and one the service does not expect leaves everything as it
// was, the window included.
TEST_F(ServiceView, ExitWithACodeTheServiceRefusesChangesNothing) {
  // No binding: the service expects its own default code, not the window's.
  StartService("[Settings]\nDefaultExitCode=a1B2\n");
  StartAsView();
  EXPECT_TRUE(Visible());  // nothing guarded: on screen
  WhenModal([](CDialog* p) {
    TypeCodeAndPress(p, "0000", IDOK);  // refused by the dialog
    TypeCodeAndPress(p, "7095", IDOK);  // the window's default: taken
  });
  Click(IDC_EXIT);
  ASSERT_EQ(m_boxes.size(), 2u);
  EXPECT_EQ(m_boxes[0].text, "Invalid password!");
  EXPECT_EQ(m_boxes[1].text, "Invalid password!");
  EXPECT_EQ(std::count(sim::Link().requests.begin(), sim::Link().requests.end(),
                       kGuardExit),
            1);
  EXPECT_EQ(m_service->ExitAccepted(), 0);
  EXPECT_TRUE(Visible());
}

// The right code stops the machine's guard, whose entries go, and ends the
// window with 0.
TEST_F(ServiceView, AcceptedExitStopsTheServicesGuardAndEndsTheWindow) {
  if (getenv("MVL_VIEW_EXIT_LOG") == nullptr) {
    setenv("MVL_VIEW_EXIT_LOG", (m_dir + "/exit.log").c_str(), 1);
  }
  const std::string log = getenv("MVL_VIEW_EXIT_LOG");
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        StartService(kGuardedConfig);
        StartAsView();
        Hotkey();
        std::system(("rm -rf '" + m_dir + "'").c_str());
        sim::S().logPath = log;
        WhenModal([](CDialog* p) { TypeCodeAndPress(p, "F2B1", IDOK); });
        Click(IDC_EXIT);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(log);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(),
            "DeleteIpNetEntry 7 192.168.1.1\n"
            "DeleteIpNetEntry 3 192.168.1.1\n");
  unsetenv("MVL_VIEW_EXIT_LOG");
}

// When the service stops guarding (another user's Exit, the service gone),
// the window says so once and does not take over; a window that starts
// again brings the guard back, and the open window follows silently.
TEST_F(ServiceView, StoppedServiceIsReportedOnceAndNotTakenOver) {
  StartService(kGuardedConfig);
  StartAsView();
  GuardRequest exit = MakeGuardRequest(kGuardExit);
  std::snprintf(exit.szCode, sizeof exit.szCode, "F2B1");
  ASSERT_EQ(m_service->Handle(exit, 0).error, 0);
  EXPECT_EQ(GuardedRows(kGwOctets), 0u);

  Tick(*m_dlg);
  Tick(*m_dlg);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, GetText(MSG_SERVICE_STOPPED, 0));
  EXPECT_EQ(GuardedRows(kGwOctets), 0u);
  EXPECT_EQ(m_dlg->m_guard.IsGuarding(), 0);

  CGuardDlg& other = OtherUsersWindow();  // its hello
  EXPECT_EQ(GuardedRows(kGwOctets), 2u);
  EXPECT_EQ(other.m_nShowState, SW_HIDE);  // guarded again: hidden
  Tick(*m_dlg);
  EXPECT_EQ(m_boxes.size(), 1u);

  // The service gone altogether: the same, once.
  sim::Link().pService = nullptr;
  Tick(*m_dlg);
  Tick(*m_dlg);
  ASSERT_EQ(m_boxes.size(), 2u);
  EXPECT_EQ(m_boxes[1].text, GetText(MSG_SERVICE_STOPPED, 0));
  EXPECT_EQ(m_dlg->m_guard.AppliedCount(), 0);
}

}  // namespace
