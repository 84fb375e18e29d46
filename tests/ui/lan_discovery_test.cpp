// Search for real: the main window, the rtnetlink provider and the kernel's
// neighbour table of a host namespace whose default route goes through a
// gateway namespace with a MAC of the accepted maker.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include "platform/linux/autostart_linux.h"
#include "platform/qt/qt_testing.h"
#include "settings/texts.h"
#include "tests/kernel/lan_fixture.h"
#include "tests/named_cases.h"
#include "tests/runtime_dir.h"
#include "tests/sim/process_sim.h"
#include "tests/sim/record_sim.h"
#include "ui/guard_dlg.h"

namespace {

// An address that only the gateway namespace owns: the probe goes there.
constexpr char kProbeHost[] = "198.18.0.53";

class LanDiscovery : public GatewayLan {
 protected:
  void SetUp() override {
    GatewayLan::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    char tmpl[] = "/tmp/mvl-lan-ui-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    m_dir = tmpl;
    SetAutostartDirectory((m_dir + "/autostart").c_str());
    sim::SetExecutablePath(m_dir + "/Movelinth");
    sim::SetRealSleep(true);
    std::ofstream(m_dir + "/cfg.ini")
        << "[Settings]\nProbeHost=" << kProbeHost << "\n";
    qtk_testing::InterceptMessageBoxes(
        [this](const qtk_testing::MessageBoxCall& c) {
          m_boxes.push_back(c.text);
          return IDOK;
        });
    qtk_testing::SetHotKeyRegistrationResult(1);
  }

  void TearDown() override {
    if (m_dlg) qtk_testing::DestroyModeless(*m_dlg);
    m_dlg.reset();
    qtk_testing::InterceptMessageBoxes(nullptr);
    qtk_testing::SetHotKeyRegistrationResult(-1);
    sim::SetRealSleep(false);
    if (!m_dir.empty()) std::system(("rm -rf '" + m_dir + "'").c_str());
    GatewayLan::TearDown();
  }

  std::string Text(int nID) {
    char sz[64];
    m_dlg->GetDlgItem(nID)->GetWindowText(sz, sizeof sz);
    return sz;
  }

  std::string m_dir;
  std::unique_ptr<CGuardDlg> m_dlg;
  std::vector<std::string> m_boxes;
};

TEST_F(LanDiscovery, SearchShowsAndBindsTheGatewayOnEveryActiveAdapter) {
  // The gateway's address holds only rows that the probe cannot have made:
  // a permanent one with a wrong MAC on the active adapter h0, another on h2,
  // which has no address.  Beside them, permanent entries of other
  // addresses that someone else made, on h0 and on h2; Search leaves them.
  HostIp("neigh flush all");
  const char kOthers[] =
      "neigh add 10.77.1.50 dev h0 lladdr 02:50:00:00:00:50 nud permanent\n"
      "neigh add 10.77.9.9 dev h2 lladdr 02:09:00:00:00:09 nud permanent\n";
  HostIp(std::string(kOthers) +
         "neigh add 10.77.1.1 dev h0 lladdr 02:6c:3a:00:00:99 nud permanent\n"
         "neigh add 10.77.1.1 dev h2 lladdr 02:6c:3a:00:00:98 nud permanent\n");
  const auto others = [this] {
    std::vector<std::string> rows;
    for (const auto& row : NeighbourRows()) {
      if (row.dwAddr == inet_addr(kGatewayIp)) continue;
      rows.push_back(std::to_string(row.dwIndex) + " " +
                     std::to_string(row.dwAddr) + " " +
                     std::to_string(row.dwType));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const std::vector<std::string> othersBefore = others();
  ASSERT_EQ(othersBefore.size(), 2u);
  m_dlg = std::make_unique<CGuardDlg>();
  ASSERT_TRUE(qtk_testing::CreateModeless(*m_dlg));
  EXPECT_EQ(Text(IDC_LOCAL_IP), kHostIp);

  m_dlg->WindowProc(WM_COMMAND, MAKEWPARAM(IDC_SEARCH, BN_CLICKED), 0);

  EXPECT_EQ(Text(IDC_GATEWAY_IP), kGatewayIp);
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), kGatewayMacText);
  EXPECT_TRUE(m_boxes.empty());
  // A permanent entry with the gateway's MAC on both active adapters (h0,
  // h1); none on the adapter without an address or the one without ARP.
  std::vector<DWORD> indexes;
  for (const auto& row : RowsFor(kGatewayIp)) {
    EXPECT_EQ(row.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
    EXPECT_EQ(MacOf(row), Mac(kGatewayMac));
    indexes.push_back(row.dwIndex);
  }
  std::sort(indexes.begin(), indexes.end());
  std::vector<DWORD> expected{Index("h0"), Index("h1")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(indexes, expected);
  EXPECT_EQ(others(), othersBefore);
  // Nothing stored, no guard.
  std::ifstream in(m_dir + "/cfg.ini");
  std::string all((std::istreambuf_iterator<char>(in)),
                  std::istreambuf_iterator<char>());
  EXPECT_EQ(all.find("[Data]"), std::string::npos);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 0);
}

// Two machines answer for the gateway's address: the gateway, and a second
// one of the same maker that claims the address too.  The kernel keeps
// whichever answer came first; Search hears both and binds neither.
struct AnswererCase {
  const char* name;
  bool bSecondAnswerer;
};
const AnswererCase kAnswererCases[] = {
    {"the gateway alone", false},
    {"a second machine of the same maker", true},
};
class LanAnswers : public LanDiscovery,
                   public ::testing::WithParamInterface<AnswererCase> {};

TEST_P(LanAnswers, SearchBindsOnlyOneMachine) {
  const AnswererCase& c = GetParam();
  constexpr char kSecondMac[] = "02-6c-3a-00-00-66";
  if (c.bSecondAnswerer) {
    ASSERT_TRUE(
        attacker().Ip("link set a0 address 02:6c:3a:00:00:66\n"
                      "addr add 10.77.1.1/32 dev a0\n"))
        << attacker().error();
  }
  HostIp("neigh flush all");
  sim::ResetRecords();
  m_dlg = std::make_unique<CGuardDlg>();
  ASSERT_TRUE(qtk_testing::CreateModeless(*m_dlg));

  m_dlg->WindowProc(WM_COMMAND, MAKEWPARAM(IDC_SEARCH, BN_CLICKED), 0);

  if (!c.bSecondAnswerer) {
    EXPECT_EQ(Text(IDC_GATEWAY_MAC), kGatewayMacText);
    EXPECT_TRUE(m_boxes.empty());
    EXPECT_TRUE(sim::Records().empty());
    ASSERT_FALSE(RowsFor(kGatewayIp).empty());
    for (const auto& row : RowsFor(kGatewayIp)) {
      EXPECT_EQ(row.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
      EXPECT_EQ(MacOf(row), Mac(kGatewayMac));
    }
    return;
  }
  // Nothing bound, whichever answer the kernel kept: no entry of either.
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), "");
  for (const auto& row : RowsFor(kGatewayIp)) {
    EXPECT_NE(row.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
  }
  // The user told, with both MACs.
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].find(GetText(MSG_TWO_ANSWERS, 0)), 0u) << m_boxes[0];
  EXPECT_NE(m_boxes[0].find(kGatewayMacText), std::string::npos);
  EXPECT_NE(m_boxes[0].find(kSecondMac), std::string::npos);
  // Both recorded.
  ASSERT_EQ(sim::Records().size(), 1u);
  const SystemRecord& rec = sim::Records()[0];
  EXPECT_EQ(rec.kind, RECORD_AMBIGUOUS);
  EXPECT_STREQ(rec.szGatewayIp, kGatewayIp);
  ASSERT_EQ(rec.nAnswers, 2);
  std::vector<std::string> answers{rec.aszAnswers[0], rec.aszAnswers[1]};
  std::sort(answers.begin(), answers.end());
  EXPECT_EQ(answers, (std::vector<std::string>{kGatewayMacText, kSecondMac}));
  // The listening left nothing behind in the firewall: its table went with
  // the helper's socket.
  std::string ruleset;
  ASSERT_EQ(netns_lab::Run({"nft", "list", "tables"}, "", &ruleset), 0)
      << ruleset;
  EXPECT_EQ(ruleset.find("movelinth"), std::string::npos) << ruleset;
}

INSTANTIATE_TEST_SUITE_P(Lan, LanAnswers, ::testing::ValuesIn(kAnswererCases),
                         ByCaseName());

}  // namespace

int main(int argc, char** argv) {
  UseTestRuntimeDir();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
