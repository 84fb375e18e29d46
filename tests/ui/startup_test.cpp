#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QComboBox>
#include <QTest>
#include <fstream>

#include "settings/texts.h"
#include "tests/named_cases.h"
#include "tests/sim/process_sim.h"
#include "tests/sim/rights_sim.h"
#include "tests/ui/window_fixture.h"

namespace {

using StartUp = WindowTest;

TEST_F(StartUp, FirstStartWithoutConfiguration) {
  Start();
  EXPECT_TRUE(ConfigExists());
  EXPECT_EQ(ReadConfig(), "");  // created empty
  EXPECT_TRUE(Visible());
  EXPECT_EQ(m_dlg->m_nShowState, SW_SHOW);
  EXPECT_EQ(Text(IDC_GATEWAY_IP), "0.0.0.0");  // the empty address control
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), "");
  // The first adapter has no address: the Local group shows the second.
  EXPECT_EQ(Text(IDC_LOCAL_IP), "192.168.1.20");
  EXPECT_EQ(Text(IDC_LOCAL_MAC), "00-1b-2f-0a-11-3c");
  EXPECT_EQ(m_dlg->m_bGuardTimer, 0);
  EXPECT_FALSE(qtk_testing::IsTimerRunning(m_dlg.get(), TIMER_GUARD));
  EXPECT_TRUE(Checked(IDC_AUTOSTART));  // start-up has just registered it
  EXPECT_EQ(CreatesSinceReset(), 0);
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_TRUE(HasFocus(IDC_GATEWAY_IP));
}

// Start-up renews the entry only for a copy that nobody but an
// administrator can change; a start by hand takes back the user's own "no"
// as it renews the entry.  The entry is root's to write: a normal user's
// start of a protected copy cannot, and says so.
struct RenewalCase {
  const char* name;
  bool bProtected;
  bool bOptedOut;
  bool bNormalUser;  // started by a user who is not root
  bool bRegistered;  // the box, and the entry naming this copy
};
const RenewalCase kRenewalCases[] = {
    {"protected, entry of another copy", true, false, false, true},
    {"protected, the user said no before", true, true, false, true},
    {"protected, a normal user's start", true, false, true, false},
    {"open to users, entry of another copy", false, false, false, false},
    {"open to users, the user said no before", false, true, false, false},
};
using AutostartRenewal = WithCases<WindowTest, RenewalCase>;

TEST_P(AutostartRenewal, DependsOnWhereTheCopyLies) {
  const RenewalCase& c = GetParam();
  const std::string kOther =
      "[Desktop Entry]\nType=Application\nName=Movelinth\n"
      "Exec=\"/opt/movelinth/Movelinth\"\n";
  const std::string kOptOut =
      "[Desktop Entry]\nType=Application\nName=Movelinth\nHidden=true\n";
  sim::R().bProtectedPlace = c.bProtected;
  std::ofstream(AutostartFile()) << kOther;
  if (c.bOptedOut) {
    mkdir((m_dir + "/autostart.user").c_str(), 0755);
    std::ofstream(UserOverrideFile()) << kOptOut;
  }
  if (c.bNormalUser) {
    // The start runs as nobody; the files of the test's directory are
    // left open to it so that only the entry is out of its reach.
    ASSERT_EQ(geteuid(), 0u)
        << "a normal user's start needs root to become one";
    chmod(m_dir.c_str(), 0777);
    ASSERT_EQ(seteuid(65534), 0);
    Start();
    ASSERT_EQ(seteuid(0), 0);
  } else {
    Start();
  }
  EXPECT_EQ(Checked(IDC_AUTOSTART), c.bRegistered);
  if (c.bRegistered) {
    EXPECT_NE(ReadText(AutostartFile()).find(m_dir + "/Movelinth"),
              std::string::npos);
    EXPECT_FALSE(std::ifstream(UserOverrideFile()).good());
  } else {
    EXPECT_EQ(ReadText(AutostartFile()), kOther);
    EXPECT_EQ(std::ifstream(UserOverrideFile()).good(), c.bOptedOut);
  }
  // Here (Linux) a copy that may not be registered is left quietly; one
  // that may, but whose entry cannot be written, is told.
  if (c.bNormalUser) {
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text, GetText(MSG_REG_WRITE_FAILED, 0));
    EXPECT_EQ(m_boxes[0].text, "Reg write failed!");
  } else {
    EXPECT_TRUE(m_boxes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(StartUp, AutostartRenewal,
                         ::testing::ValuesIn(kRenewalCases), ByCaseName());

TEST_F(StartUp, ValidBindingIsAppliedGuardedAndHidden) {
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  const auto rows = sim::RowsFor(kGw);
  ASSERT_EQ(rows.size(), 2u);  // both active adapters
  EXPECT_EQ(rows[0].dwIndex, 7u);
  EXPECT_EQ(rows[1].dwIndex, 3u);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 1);
  EXPECT_TRUE(qtk_testing::IsTimerRunning(m_dlg.get(), TIMER_GUARD));
  // The safety net for a change notification that never comes: the check
  // once a second.
  EXPECT_EQ(qtk_testing::TimerElapse(m_dlg.get(), TIMER_GUARD), 1000);
  EXPECT_EQ(m_dlg->m_nShowState, SW_HIDE);
  EXPECT_FALSE(Visible());
  EXPECT_EQ(Text(IDC_GATEWAY_IP), kGw);
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), kGwMac);

  // A tick repairs a forged entry against the saved binding.
  sim::S().neighbours[0].bPhysAddr[5] = 0x99;
  m_dlg->WindowProc(WM_TIMER, TIMER_GUARD, 0);
  // The saved entry on both active adapters: a row deleted and never made
  // again would leave one.
  EXPECT_EQ(sim::MacsFor(kGw), (std::vector<std::string>{"02-6c-3a-00-1b-2f",
                                                         "02-6c-3a-00-1b-2f"}));
}

// A stored binding with one valid text shows both, applies nothing and
// leaves the window on screen.
struct HalfBindingCase {
  const char* name;
  const char* config;
  const char* ip;
  const char* mac;
};
const HalfBindingCase kHalfBindingCases[] = {
    {"valid IP, MAC of another maker",
     "[Data]\nIP=192.168.1.1\nMAC=0A-11-22-33-44-55\n", WindowTest::kGw, ""},
    {"unset IP, valid MAC", "[Data]\nIP=0.0.0.0\nMAC=02-6C-3A-00-1B-2F\n",
     "0.0.0.0", WindowTest::kGwMac},
};
using BindingWithOnlyOneValidText = WithCases<WindowTest, HalfBindingCase>;

TEST_P(BindingWithOnlyOneValidText, IsShownButNotGuarded) {
  const HalfBindingCase& c = GetParam();
  WriteConfig(c.config);
  Start();
  EXPECT_EQ(Text(IDC_GATEWAY_IP), c.ip);
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), c.mac);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 0);
  EXPECT_EQ(m_dlg->m_nShowState, SW_SHOW);
  EXPECT_EQ(CreatesSinceReset(), 0);
}

INSTANTIATE_TEST_SUITE_P(StartUp, BindingWithOnlyOneValidText,
                         ::testing::ValuesIn(kHalfBindingCases), ByCaseName());

TEST_F(StartUp, StoredTextsLongerThanTheirFieldsAreCut) {
  // The first 17 characters form a valid MAC text; the IP is judged on its
  // first 15 characters.
  WriteConfig("[Data]\nIP=192.168.100.1000\nMAC=02-6C-3A-00-1B-2F77\n");
  Start();
  EXPECT_STREQ(m_dlg->m_binding.szIp, "192.168.100.100");
  EXPECT_STREQ(m_dlg->m_binding.szMac, kGwMac);
  EXPECT_EQ(m_dlg->m_nShowState, SW_HIDE);
}

TEST_F(StartUp, ExecutablePathTooLongForItsBufferIsNotUsedCut) {
  // Cut to 259 characters, this path would put cfg.ini into the directory
  // "<m_dir>/" and name another executable.
  const std::string deep = m_dir + "/" + std::string(300, 'd');
  sim::SetExecutablePath(deep + "/Movelinth");
  Start();
  ASSERT_EQ(m_boxes.size(), 2u);
  EXPECT_EQ(m_boxes[0].text, GetText(MSG_REG_WRITE_FAILED, 0));
  EXPECT_EQ(m_boxes[1].text, GetText(MSG_INI_CREATE_FAILED, 0));
  EXPECT_FALSE(ConfigExists());
  EXPECT_FALSE(std::ifstream(AutostartFile()).good());
  EXPECT_EQ(m_dlg->m_nShowState, SW_SHOW);
}

// A box at start-up waits for a person; the guard does not wait for it.
TEST_F(StartUp, HotkeyFailureIsReportedOnceTheGuardRuns) {
  qtk_testing::SetHotKeyRegistrationResult(0);
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\nLanguage=1\n");
  Start();
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_FALSE(m_boxes[0].bApplication);  // the window's own box
  // Found before the language is chosen: in English.
  EXPECT_EQ(m_boxes[0].text, GetText(MSG_HOTKEY_FAILED, 0));
  // While it was open, both active adapters held the static entry and the
  // timer ran.
  EXPECT_TRUE(m_boxes[0].bGuardTimer);
  EXPECT_EQ(m_boxes[0].nGuardedRows, 2u);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 1);
  EXPECT_FALSE(Visible());
}

TEST_F(StartUp, HotkeyHidesLikeCancelAndShowsAgain) {
  WriteConfig("[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  ASSERT_FALSE(Visible());
  Hotkey();
  EXPECT_TRUE(Visible());
  EXPECT_EQ(m_dlg->m_nShowState, SW_SHOW);

  // Unsaved edits and a changed check box are thrown away by hiding.
  SetText(IDC_GATEWAY_IP, "10.9.9.9");
  SetText(IDC_GATEWAY_MAC, "02-6c-3a-99-99-99");
  SetChecked(IDC_AUTOSTART, false);
  Hotkey();
  EXPECT_FALSE(Visible());
  Hotkey();
  EXPECT_TRUE(Visible());
  EXPECT_EQ(Text(IDC_GATEWAY_IP), kGw);
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), kGwMac);
  EXPECT_TRUE(Checked(IDC_AUTOSTART));
  // A hotkey of another id does nothing.
  m_dlg->WindowProc(WM_HOTKEY, 12, 0);
  EXPECT_TRUE(Visible());
}

TEST_F(StartUp, CancelRestoresSavedTextsOrEmptiesAndHides) {
  Start();  // nothing saved
  SetText(IDC_GATEWAY_IP, "10.9.9.9");
  SetText(IDC_GATEWAY_MAC, "02-6c-3a-99-99-99");
  Click(IDC_HIDE);
  EXPECT_FALSE(Visible());
  EXPECT_EQ(Text(IDC_GATEWAY_IP), "0.0.0.0");
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), "");
  EXPECT_EQ(m_dlg->m_bGuardTimer, 0);
}

TEST_F(StartUp, EnterAndEscapeDoNothing) {
  Start();
  SetText(IDC_GATEWAY_MAC, "02-6c-3a-99-99-99");
  // Enter in the MAC edit box, and Escape, as the keyboard sends them.
  QWidget* pMac = qtk_testing::WidgetOf(m_dlg->GetDlgItem(IDC_GATEWAY_MAC));
  pMac->setFocus();
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    QTest::keyClick(pMac, key);
    QApplication::processEvents();
    EXPECT_TRUE(Visible()) << key;
  }
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), "02-6c-3a-99-99-99");
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_EQ(m_dlg->m_bGuardTimer, 0);  // Enter did not press Save
}

// The language follows the locale unless one is stored.
struct LanguageCase {
  const char* name;
  const char* locale;
  const char* stored;  // nullptr: no Language key
  int expected;
};
const LanguageCase kLanguageCases[] = {
    {"English locale", "en_US.UTF-8", nullptr, 0},
    {"Simplified Chinese locale", "zh_CN.UTF-8", nullptr, 1},
    {"Traditional Chinese locale", "zh_TW.UTF-8", nullptr, 0},
    {"stored 1 over an English locale", "en_US.UTF-8", "1", 1},
    {"stored 0 over a Chinese locale", "zh_CN.UTF-8", "0", 0},
    {"stored 5 out of range", "zh_CN.UTF-8", "5", 0},
    {"stored -1 out of range", "zh_CN.UTF-8", "-1", 0},
    {"stored value that means unset", "zh_CN.UTF-8", "43981", 1},
};
using Language = WithCases<WindowTest, LanguageCase>;

TEST_P(Language, FromLocaleOrStoredValue) {
  const LanguageCase& c = GetParam();
  setenv("LC_ALL", c.locale, 1);
  if (c.stored) WriteConfig(std::string("[Data]\nLanguage=") + c.stored);
  Start();
  EXPECT_EQ(m_dlg->m_nLanguage, c.expected);
  EXPECT_EQ(Text(IDC_SAVE), GetText(TXT_SAVE, c.expected));
}

INSTANTIATE_TEST_SUITE_P(StartUp, Language, ::testing::ValuesIn(kLanguageCases),
                         ByCaseName());

TEST_F(StartUp, LanguageSwitchRewritesTextsAndTheList) {
  Start();
  auto* combo = qobject_cast<QComboBox*>(
      qtk_testing::WidgetOf(m_dlg->GetDlgItem(IDC_LANGUAGE)));
  ASSERT_NE(combo, nullptr);
  auto items = [&] {
    std::vector<std::string> v;
    for (int i = 0; i < combo->count(); ++i) {
      v.push_back(combo->itemText(i).toStdString());
    }
    return v;
  };
  EXPECT_EQ(items(),
            (std::vector<std::string>{"English", "Chinese Simplified"}));

  m_dlg->GetDlgItem(IDC_LANGUAGE)->SendMessage(CB_SETCURSEL, 1);
  m_dlg->WindowProc(WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, CBN_SELCHANGE), 0);
  EXPECT_EQ(m_dlg->m_nLanguage, 1);
  EXPECT_EQ(items(), (std::vector<std::string>{"英语", "简体中文"}));
  EXPECT_EQ(m_dlg->GetDlgItem(IDC_LANGUAGE)->SendMessage(CB_GETCURSEL), 1);
  EXPECT_EQ(Text(IDC_HOTKEY_LABEL), "快捷键(显示/隐藏):   CTRL+SHIFT+F12");
  EXPECT_EQ(Text(IDC_GATEWAY_IP_LABEL), "IP 地址:");
  EXPECT_EQ(Text(IDC_HIDE), "取消");

  // Picking the language already in force rewrites nothing.
  SetText(IDC_HIDE, "marker");
  m_dlg->WindowProc(WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, CBN_SELCHANGE), 0);
  EXPECT_EQ(Text(IDC_HIDE), "marker");

  // Cancel keeps the new language and stores nothing.
  Click(IDC_HIDE);
  EXPECT_EQ(m_dlg->m_nLanguage, 1);
  EXPECT_EQ(ReadConfig(), "");

  m_dlg->GetDlgItem(IDC_LANGUAGE)->SendMessage(CB_SETCURSEL, 0);
  m_dlg->WindowProc(WM_COMMAND, MAKEWPARAM(IDC_LANGUAGE, CBN_SELCHANGE), 0);
  EXPECT_EQ(items(),
            (std::vector<std::string>{"English", "Chinese Simplified"}));
  EXPECT_EQ(Text(IDC_HIDE), "Cancel");
}

TEST_F(StartUp, AboutEntryOpensTheAboutBox) {
  Start();
  bool bSeen = false;
  WhenModal([&](CDialog* pDlg) {
    bSeen = pDlg->m_nIDTemplate == IDD_ABOUTBOX;
    pDlg->EndDialog(IDOK);
  });
  m_dlg->WindowProc(WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
  EXPECT_TRUE(bSeen);
  EXPECT_TRUE(Visible());
}

}  // namespace
