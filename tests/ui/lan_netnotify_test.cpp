// The guard's change notifications against the real kernel, in the
// namespace LAN of tests/kernel: the main window repairs with its timer
// stopped, so only a notification can have done it; and the notification
// seam on its own, counting what it delivers.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/autostart_linux.h"
#include "platform/netnotify.h"
#include "platform/qt/qt_testing.h"
#include "tests/kernel/lan_fixture.h"
#include "tests/sim/process_sim.h"
#include "ui/guard_dlg.h"

namespace {

constexpr char kAttackerMacText[] = "02:66:66:66:66:66";

// The main window guarding the gateway binding of the LAN.  The host's
// second adapter loses its address first, so h0 is the only active adapter
// and its entry alone decides.
class LanEvents : public GatewayLan {
 protected:
  void SetUp() override {
    GatewayLan::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    HostIp("addr flush dev h1");
    char tmpl[] = "/tmp/mvl-lan-events-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    SetAutostartDirectory((m_dir + "/autostart").c_str());
    sim::SetExecutablePath(m_dir + "/Movelinth");
    std::ofstream(m_dir + "/cfg.ini")
        << "[Data]\nIP=" << kGatewayIp << "\nMAC=" << kGatewayMacText
        << "\n[Settings]\nProbeHost=198.18.0.53\n";
    qtk_testing::InterceptMessageBoxes(
        [](const qtk_testing::MessageBoxCall&) { return IDOK; });
    qtk_testing::SetHotKeyRegistrationResult(1);
  }

  void TearDown() override {
    StopNetChangeNotify();
    if (m_dlg) qtk_testing::DestroyModeless(*m_dlg);
    m_dlg.reset();
    qtk_testing::InterceptMessageBoxes(nullptr);
    qtk_testing::SetHotKeyRegistrationResult(-1);
    if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    GatewayLan::TearDown();
  }

  // h0's entry for the gateway: the guard's static one, and nothing else.
  bool H0Guarded() {
    const auto rows = RowsFor(kGatewayIp);
    return rows.size() == 1 && rows[0].dwIndex == Index("h0") &&
           rows[0].dwType == MIB_IPNET_TYPE_STATIC &&
           MacOf(rows[0]) == Mac(kGatewayMac);
  }

  std::string m_dir;
  std::unique_ptr<CGuardDlg> m_dlg;
};

TEST_F(LanEvents, RepairsAtOnceWithNoTickToHelp) {
  const struct {
    const char* what;
    const char* commands;
  } cases[] = {
      {"forged MAC",
       "neigh replace 10.77.1.1 lladdr 02:66:66:66:66:66 "
       "nud permanent dev h0"},
      {"deleted", "neigh del 10.77.1.1 dev h0"},
      {"dynamic forged MAC",
       "neigh replace 10.77.1.1 lladdr "
       "02:66:66:66:66:66 nud stale dev h0"},
      // A link that goes down loses every entry, static ones too.
      {"link down and up", "link set h0 down\nlink set h0 up"},
  };
  m_dlg = std::make_unique<CGuardDlg>();
  ASSERT_TRUE(qtk_testing::CreateModeless(*m_dlg));
  ASSERT_EQ(m_dlg->m_bGuardTimer, 1);
  ASSERT_TRUE(H0Guarded());
  // From here on no tick can run.
  m_dlg->KillTimer(TIMER_GUARD);
  ASSERT_FALSE(qtk_testing::IsTimerRunning(m_dlg.get(), TIMER_GUARD));
  QApplication::processEvents();

  for (const auto& c : cases) {
    HostIp(c.commands);
    // The table is wrong until the window gets to run.
    EXPECT_FALSE(H0Guarded()) << c.what;
    EXPECT_TRUE(WaitFor([this] { return H0Guarded(); },
                        [] { QApplication::processEvents(); }))
        << c.what;
  }
}

// A window that counts the notifications it is sent.
class CountingWnd : public CWnd {
 public:
  static constexpr UINT kMessage = WM_APP + 7;
  int m_nCount = 0;
  LRESULT OnChange(WPARAM, LPARAM) {
    ++m_nCount;
    return 0;
  }

 protected:
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CountingWnd, CWnd)
ON_MESSAGE(CountingWnd::kMessage, &CountingWnd::OnChange)
END_MESSAGE_MAP()

class LanNotify : public GatewayLan {
 protected:
  void SetUp() override {
    GatewayLan::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(StartNetChangeNotify(&m_wnd, CountingWnd::kMessage, kGatewayIp,
                                   kGatewayMacText),
              1);
  }
  void TearDown() override {
    StopNetChangeNotify();
    GatewayLan::TearDown();
  }

  // Waits until the window has been sent at least n notifications.
  bool WaitForCount(int n) {
    return WaitFor([this, n] { return m_wnd.m_nCount >= n; },
                   [] { QApplication::processEvents(); });
  }

  // `ip -batch` lines that change other addresses' entries `n` times, each
  // change a new MAC, so that each is a notification.
  static std::string OtherAddressChanges(int n) {
    std::string lines;
    for (int i = 0; i < n; ++i) {
      char line[96];
      std::snprintf(line, sizeof line,
                    "neigh replace 10.77.1.%d lladdr 02:00:00:00:%02x:%02x "
                    "nud stale dev h0\n",
                    10 + i % 200, (i / 256) & 0xff, i & 0xff);
      lines += line;
    }
    return lines;
  }

  CountingWnd m_wnd;
};

TEST_F(LanNotify, AFloodOfOtherAddressesTriggersNoCheck) {
  // As many as the socket's queue holds: none may be lost, or the loss
  // alone would ask for a check.
  HostIp(OtherAddressChanges(150));
  // One change of the gateway's entry comes after the flood in the same
  // queue: once it has been delivered, the flood has been read.
  HostIp(std::string("neigh replace 10.77.1.1 lladdr ") + kAttackerMacText +
         " nud permanent dev h0");
  ASSERT_TRUE(WaitForCount(1));
  QApplication::processEvents();
  EXPECT_EQ(m_wnd.m_nCount, 1);
}

TEST_F(LanNotify, TheRightStaticEntryNeedsNoCheck) {
  const std::string forge = std::string("neigh replace 10.77.1.1 lladdr ") +
                            kAttackerMacText + " nud permanent dev h0";
  HostIp(forge);
  ASSERT_TRUE(WaitForCount(1));
  // What the guard's own repair looks like: delete, then the right entry.
  // Both are queued when the command returns, and read together.
  HostIp(
      "neigh del 10.77.1.1 dev h0\n"
      "neigh replace 10.77.1.1 lladdr 02:6c:3a:00:00:01 nud permanent dev "
      "h0");
  QApplication::processEvents();
  // The next tampering is the next check.
  HostIp(forge);
  ASSERT_TRUE(WaitForCount(2));
  QApplication::processEvents();
  EXPECT_EQ(m_wnd.m_nCount, 2);
}

TEST_F(LanNotify, LostNotificationsGiveOneCheckAndTheWatchGoesOn) {
  // Far more changes of the gateway's entry than the socket's queue holds,
  // while the thread does not read: the kernel drops some.
  std::string lines;
  for (int i = 0; i < 4000; ++i) {
    lines += (i % 2) ? "neigh replace 10.77.1.1 lladdr 02:66:66:66:66:66 "
                       "nud permanent dev h0\n"
                     : "neigh replace 10.77.1.1 lladdr 02:6c:3a:00:00:01 "
                       "nud permanent dev h0\n";
  }
  HostIp(lines);
  ASSERT_TRUE(WaitForCount(1));
  QApplication::processEvents();
  EXPECT_EQ(m_wnd.m_nCount, 1);
  HostIp("link set h1 down");
  EXPECT_TRUE(WaitForCount(2));
}

}  // namespace
