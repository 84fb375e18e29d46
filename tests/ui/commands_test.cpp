#include <gtest/gtest.h>

#include <QTimer>
#include <cstdlib>
#include <fstream>
#include <string>

#include "settings/texts.h"
#include "tests/named_cases.h"
#include "tests/ui/window_fixture.h"
#include "ui/password_dlg.h"

namespace {

using Commands = WindowTest;

struct RefusedSaveCase {
  const char* name;
  const char* ip;
  const char* mac;
  TextKey message;
  int focus;
};
const RefusedSaveCase kRefusedSaveCases[] = {
    {"empty IP", "", WindowTest::kGwMac, MSG_ILLEGAL_IP, IDC_GATEWAY_IP},
    {"unset IP", "0.0.0.0", WindowTest::kGwMac, MSG_ILLEGAL_IP, IDC_GATEWAY_IP},
    {"broadcast IP", "255.255.255.255", WindowTest::kGwMac, MSG_ILLEGAL_IP,
     IDC_GATEWAY_IP},
    // Only the IPv4 message when both are wrong.
    {"both wrong", "0.0.0.0", "bad", MSG_ILLEGAL_IP, IDC_GATEWAY_IP},
    {"MAC of another maker", WindowTest::kGw, "0A-11-22-33-44-55",
     MSG_ILLEGAL_MAC, IDC_GATEWAY_MAC},
    {"empty MAC", WindowTest::kGw, "", MSG_ILLEGAL_MAC, IDC_GATEWAY_MAC},
    // 18 characters whose first 17 form a valid MAC text.
    {"MAC one character too long", WindowTest::kGw, "02-6C-3A-00-1B-2F0",
     MSG_ILLEGAL_MAC, IDC_GATEWAY_MAC},
};
using SaveRefuses = WithCases<WindowTest, RefusedSaveCase>;

TEST_P(SaveRefuses, InvalidTextsAndStoresNothing) {
  const RefusedSaveCase& c = GetParam();
  Start();
  SetText(IDC_GATEWAY_IP, c.ip);
  SetText(IDC_GATEWAY_MAC, c.mac);
  sim::S().calls.clear();
  Click(IDC_SAVE);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_TRUE(m_boxes[0].bApplication);
  EXPECT_EQ(m_boxes[0].text, GetText(c.message, 0));
  EXPECT_TRUE(HasFocus(c.focus));
  EXPECT_EQ(ReadConfig(), "");
  EXPECT_TRUE(sim::S().calls.empty());  // nothing applied
  EXPECT_EQ(m_dlg->m_bGuardTimer, 0);
  EXPECT_EQ(m_dlg->m_binding.szMac[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(Commands, SaveRefuses,
                         ::testing::ValuesIn(kRefusedSaveCases), ByCaseName());

TEST_F(Commands, SaveStoresAppliesAndStartsTheGuardOnce) {
  Start();
  SetText(IDC_GATEWAY_IP, kGw);
  SetText(IDC_GATEWAY_MAC, "02-6c-3a-00-1b-2f");
  Click(IDC_SAVE);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_FALSE(m_boxes[0].bApplication);  // the window's own box
  EXPECT_EQ(m_boxes[0].text, "Saved successfully!");
  // Stored and kept in the lower-case form as typed.
  EXPECT_NE(ReadConfig().find("MAC=02-6c-3a-00-1b-2f"), std::string::npos);
  EXPECT_NE(ReadConfig().find("IP=192.168.1.1"), std::string::npos);
  EXPECT_STREQ(m_dlg->m_binding.szMac, "02-6c-3a-00-1b-2f");
  EXPECT_EQ(sim::RowsFor(kGw).size(), 2u);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 1);
  EXPECT_TRUE(qtk_testing::IsTimerRunning(m_dlg.get(), TIMER_GUARD));
  EXPECT_TRUE(Visible());  // Save leaves the window on screen

  // A second Save re-applies the binding over the existing entries.
  sim::S().calls.clear();
  Click(IDC_SAVE);
  int nDeletes = 0;
  for (const auto& c : sim::S().calls) nDeletes += c.op == "DeleteIpNetEntry";
  EXPECT_EQ(nDeletes, 2);
  EXPECT_EQ(CreatesSinceReset(), 2);
  EXPECT_TRUE(qtk_testing::IsTimerRunning(m_dlg.get(), TIMER_GUARD));
}

TEST_F(Commands, OkStoresLanguageAndAutostartChoiceThenHides) {
  Start();
  ASSERT_TRUE(Checked(IDC_AUTOSTART));
  SetChecked(IDC_AUTOSTART, false);
  const std::string forEveryone = ReadText(AutostartFile());
  Click(IDC_OK);
  EXPECT_FALSE(Visible());
  EXPECT_NE(ReadConfig().find("Language=0"), std::string::npos);
  // The user's "no" is the user's own: the entry for every user stays.
  EXPECT_EQ(ReadText(AutostartFile()), forEveryone);
  EXPECT_NE(ReadText(UserOverrideFile()).find("Hidden=true"),
            std::string::npos);
  Hotkey();
  EXPECT_FALSE(Checked(IDC_AUTOSTART));

  SetChecked(IDC_AUTOSTART, true);
  m_dlg->GetDlgItem(IDC_LANGUAGE)->SendMessage(CB_SETCURSEL, 1);
  m_dlg->WindowProc(WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, CBN_SELCHANGE), 0);
  Click(IDC_OK);
  EXPECT_NE(ReadConfig().find("Language=1"), std::string::npos);
  EXPECT_EQ(ReadText(AutostartFile()), forEveryone);
  EXPECT_FALSE(std::ifstream(UserOverrideFile()).good());
  EXPECT_FALSE(Visible());
  Hotkey();
  EXPECT_TRUE(Checked(IDC_AUTOSTART));
}

// The exit code expected by the dialog, by the saved MAC text.
struct ExitCodeCase {
  const char* name;
  const char* config;
  const char* typed;
  bool accepted;
};
const ExitCodeCase kExitCodeCases[] = {
    {"upper-case MAC, its code",
     "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n", "F2B1", true},
    {"upper-case MAC, last four digits not reversed",
     "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n", "1B2F", false},
    {"upper-case MAC, its code in lower case",
     "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n", "f2b1", false},
    {"lower-case MAC, its code",
     "[Data]\nIP=192.168.1.1\nMAC=02-6c-3a-00-1b-2f\n", "f2b1", true},
    {"lower-case MAC, its code in upper case",
     "[Data]\nIP=192.168.1.1\nMAC=02-6c-3a-00-1b-2f\n", "F2B1", false},
    {"code one character short",
     "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n", "F2B", false},
    {"code one character long",
     "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n", "F2B1x", false},
    // A palindrome reads the same in the written order.
    {"palindrome", "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-ab-ba\n", "abba",
     true},
    // No valid MAC saved: the default code.
    {"nothing saved, the default code", "", "7095", true},
    {"MAC of another maker, the default code",
     "[Data]\nIP=192.168.1.1\nMAC=0A-11-22-33-44-55\n", "7095", true},
    {"MAC of another maker, its own code",
     "[Data]\nIP=192.168.1.1\nMAC=0A-11-22-33-44-55\n", "5544", false},
    // An invalid IPv4 text does not matter to the code.
    {"unset IP, the MAC's code", "[Data]\nIP=0.0.0.0\nMAC=02-6C-3A-00-1B-2F\n",
     "F2B1", true},
    // The default code is a setting.
    {"default code set", "[Settings]\nDefaultExitCode=a1B2\n", "a1B2", true},
    {"default code set too long", "[Settings]\nDefaultExitCode=toolong\n",
     "7095", true},
};
using ExitCode = WithCases<WindowTest, ExitCodeCase>;

TEST_P(ExitCode, AcceptedOrRefused) {
  const ExitCodeCase& c = GetParam();
  WriteConfig(c.config);
  Start();
  char szCode[5];
  m_dlg->BuildExitCode(szCode);
  CDlgPassword dlg(m_dlg.get());
  dlg.SetLanguageAndCode(0, szCode);
  WhenModal([&](CDialog* p) {
    TypeCodeAndPress(p, c.typed, IDOK);
    // A refused code keeps the dialog open; leave it with Cancel.
    if (!qtk_testing::DialogEnded(*p)) {
      TypeCodeAndPress(p, "", IDCANCEL);
    }
  });
  const INT_PTR nResult = dlg.DoModal();
  EXPECT_EQ(nResult, c.accepted ? IDOK : IDCANCEL);
  if (c.accepted) {
    EXPECT_TRUE(m_boxes.empty());
  } else {
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].bApplication);
    EXPECT_EQ(m_boxes[0].text, "Invalid password!");
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, ExitCode,
                         ::testing::ValuesIn(kExitCodeCases), ByCaseName());

TEST_F(Commands, ExitDialogSpeaksTheWindowsCurrentLanguage) {
  Start();
  m_dlg->GetDlgItem(IDC_LANGUAGE)->SendMessage(CB_SETCURSEL, 1);
  m_dlg->WindowProc(WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, CBN_SELCHANGE), 0);
  std::string label, ok, cancel;
  WhenModal([&](CDialog* p) {
    char sz[64];
    p->GetDlgItem(IDC_PASSWORD_LABEL)->GetWindowText(sz, sizeof sz);
    label = sz;
    p->GetDlgItem(IDOK)->GetWindowText(sz, sizeof sz);
    ok = sz;
    p->GetDlgItem(IDCANCEL)->GetWindowText(sz, sizeof sz);
    cancel = sz;
    TypeCodeAndPress(p, "0000", IDOK);
    TypeCodeAndPress(p, "", IDCANCEL);
  });
  Click(IDC_EXIT);
  EXPECT_EQ(label, "密码:");
  EXPECT_EQ(ok, "确定");
  EXPECT_EQ(cancel, "取消");
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "无效密码!");
}

TEST_F(Commands, CancelledExitChangesNothingAndTheGuardTicksMeanwhile) {
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  Hotkey();
  sim::S().neighbours.clear();  // entries deleted from outside
  sim::S().calls.clear();
  WhenModal([&](CDialog* p) {
    // Wait inside the dialog until the guard's real timer has ticked.
    auto* poll = new QTimer;
    poll->setInterval(20);
    QObject::connect(poll, &QTimer::timeout, [p, poll] {
      if (sim::RowsFor(kGw).size() == 2u) {
        poll->stop();
        poll->deleteLater();
        TypeCodeAndPress(p, "", IDCANCEL);
      }
    });
    poll->start();
  });
  Click(IDC_EXIT);
  EXPECT_EQ(sim::RowsFor(kGw).size(), 2u);
  EXPECT_TRUE(qtk_testing::IsTimerRunning(m_dlg.get(), TIMER_GUARD));
  EXPECT_TRUE(Visible());
  EXPECT_EQ(m_dlg->m_binding.szMac, std::string(kGwMac));
}

// The accepted exit ends the process: run it in a child, which logs the
// table changes it makes to a file the parent reads afterwards.  It deletes
// the static entries of every binding applied in the run, the one from the
// configuration file and a later Save's, and nothing else.
TEST_F(Commands, AcceptedExitDeletesTheEntriesOfEveryBindingAndEndsWithZero) {
  if (getenv("MVL_EXIT_LOG") == nullptr) {
    setenv("MVL_EXIT_LOG", (m_dir + "/exit.log").c_str(), 1);
  }
  const std::string log = getenv("MVL_EXIT_LOG");
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        WriteConfig("[Data]\nIP=192.168.1.254\nMAC=02-6C-3A-00-00-FE\n");
        Start();
        Hotkey();
        SetText(IDC_GATEWAY_IP, kGw);
        SetText(IDC_GATEWAY_MAC, kGwMac);
        Click(IDC_SAVE);
        // The child never returns to remove its directory; what follows
        // needs nothing from it.
        std::system(("rm -rf '" + m_dir + "'").c_str());
        // Someone else's permanent entry with the same MAC.
        sim::S().neighbours.push_back(
            sim::Row(7, "192.168.1.50", kGwOctets, MIB_IPNET_TYPE_STATIC));
        sim::S().logPath = log;
        WhenModal([](CDialog* p) { TypeCodeAndPress(p, "F2B1", IDOK); });
        // A close request goes the same way as the Exit button.
        m_dlg->WindowProc(WM_CLOSE, 0, 0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(log);
  std::string all((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
  EXPECT_EQ(all,
            "DeleteIpNetEntry 7 192.168.1.254\n"
            "DeleteIpNetEntry 3 192.168.1.254\n"
            "DeleteIpNetEntry 7 192.168.1.1\n"
            "DeleteIpNetEntry 3 192.168.1.1\n");
  unsetenv("MVL_EXIT_LOG");
}

// The window remembers a bounded number of bindings.  Once that many were
// applied, the oldest one that is not the saved binding gives way, and its
// entries go at once rather than outlive the program unremembered.
TEST_F(Commands, ManyBindingsInOneRunLeaveNoEntryUnremembered) {
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  Hotkey();
  // The same binding again, in the other case, is no new one.
  SetText(IDC_GATEWAY_IP, kGw);
  SetText(IDC_GATEWAY_MAC, "02-6c-3a-00-1b-2f");
  Click(IDC_SAVE);
  EXPECT_EQ(m_dlg->m_guard.AppliedCount(), 1);
  for (int i = 0; i < CGatewayGuard::MAX_BINDINGS_APPLIED; ++i) {
    SCOPED_TRACE(i);
    const std::string ip = "192.168.1." + std::to_string(100 + i);
    SetText(IDC_GATEWAY_IP, ip.c_str());
    SetText(IDC_GATEWAY_MAC, kGwMac);
    Click(IDC_SAVE);
    EXPECT_EQ(sim::RowsFor(kGw).empty(),
              i == CGatewayGuard::MAX_BINDINGS_APPLIED - 1);
  }
  EXPECT_EQ(m_dlg->m_guard.AppliedCount(), CGatewayGuard::MAX_BINDINGS_APPLIED);
  EXPECT_STREQ(m_dlg->m_guard.Applied(0).szIp, "192.168.1.100");
  EXPECT_EQ(sim::RowsFor("192.168.1.100").size(), 2u);
}

}  // namespace
