#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "settings/texts.h"
#include "tests/named_cases.h"
#include "tests/sim/process_sim.h"
#include "tests/sim/record_sim.h"
#include "tests/ui/window_fixture.h"

namespace {

// The probe goes to a loopback address owned by the test, never out.
constexpr const char* kProbeConfig = "[Settings]\nProbeHost=127.0.0.77\n";

class Discovery : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    WriteConfig(kProbeConfig);
  }
  int Count(const char* op) const {
    int n = 0;
    for (const auto& c : sim::S().calls) n += c.op == op;
    return n;
  }
};

TEST_F(Discovery, FindsBindsAndShowsTheGatewayWithoutStoring) {
  // A datagram listener where the probe is aimed; the port needs root.
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(53);
  sa.sin_addr.s_addr = inet_addr("127.0.0.77");
  const bool bListening =
      bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;

  Start();
  // The gateway's old rows, on an active adapter and on an interface
  // without an address, beside permanent entries of other addresses on both
  // that someone else made.
  const std::vector<MIB_IPNETROW> others = {
      sim::Row(7, "192.168.1.50", {0x02, 0x50, 0, 0, 0, 0x50}, 4),
      sim::Row(2, "10.9.9.9", {0x02, 0x09, 0, 0, 0, 0x09}, 4),
      sim::Row(1, "127.0.0.9", {0x02, 0x01, 0, 0, 0, 0x01}, 4)};
  sim::S().neighbours = {others[0], sim::Row(7, kGw, {1, 1, 1, 1, 1, 1}, 3),
                         others[1], sim::Row(2, kGw, kGwOctets, 4), others[2]};
  // What the system learns again while the probe goes out: the gateway on
  // two interfaces, the same machine on both.
  sim::S().relearnWhileWaiting = {
      sim::Row(3, kGw, {0x02, 0x6c, 0x3a, 0x0a, 0x1b, 0x2c}, 3),
      sim::Row(7, kGw, {0x02, 0x6c, 0x3a, 0x0a, 0x1b, 0x2c}, 3)};
  sim::S().calls.clear();
  Click(IDC_SEARCH);

  // Before the probe, the gateway's rows went, on whatever interface, one
  // delete each; nothing else was touched.
  EXPECT_EQ(Count("FlushIpNetTable"), 0);
  std::vector<std::pair<DWORD, DWORD>> deleted;
  for (const auto& c : sim::S().calls) {
    if (c.op == "DeleteIpNetEntry") {
      deleted.emplace_back(c.row.dwIndex, c.row.dwAddr);
    }
  }
  ASSERT_GE(deleted.size(), 2u);
  EXPECT_EQ(deleted[0], std::make_pair(DWORD{7}, sim::Addr(kGw)));
  EXPECT_EQ(deleted[1], std::make_pair(DWORD{2}, sim::Addr(kGw)));
  for (const auto& d : deleted) EXPECT_EQ(d.second, sim::Addr(kGw));
  for (const auto& r : others) {
    const bool bKept =
        std::any_of(sim::S().neighbours.begin(), sim::S().neighbours.end(),
                    [&r](const MIB_IPNETROW& n) {
                      return std::memcmp(&n, &r, sizeof n) == 0;
                    });
    EXPECT_TRUE(bKept) << r.dwIndex << " " << sim::MacOf(r);
  }
  EXPECT_EQ(sim::Sleeps(), std::vector<DWORD>{200});
  EXPECT_EQ(Text(IDC_GATEWAY_IP), kGw);
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), "02-6c-3a-0a-1b-2c");
  const auto rows = sim::RowsFor(kGw);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(sim::MacOf(r), "02-6c-3a-0a-1b-2c");
    EXPECT_EQ(r.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
  }
  // Nothing stored, the guard not started, no message.
  EXPECT_EQ(ReadConfig(), kProbeConfig);
  EXPECT_EQ(m_dlg->m_binding.szMac[0], '\0');
  EXPECT_EQ(m_dlg->m_bGuardTimer, 0);
  EXPECT_TRUE(m_boxes.empty());

  if (bListening) {
    char buf[16];
    const ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::memcmp(buf, "abc\0", 4), 0);
  }
  close(fd);
}

struct NothingFoundCase {
  const char* name;
  std::vector<sim::Adapter> adapters;
  bool bProbed;
};
const NothingFoundCase kNothingFoundCases[] = {
    {"no active adapter",
     {{2, "0.0.0.0", WindowTest::kGw, {1, 2, 3, 4, 5, 6}}},
     false},
    // Only the first active adapter is looked at.
    {"first active adapter without gateway",
     {{2, "0.0.0.0", WindowTest::kGw, {1, 2, 3, 4, 5, 6}},
      {3, "10.0.0.5", "", {1, 2, 3, 4, 5, 7}},
      {7, "192.168.1.20", WindowTest::kGw, {1, 2, 3, 4, 5, 8}}},
     true},
};
using SearchFindsNothing = WithCases<Discovery, NothingFoundCase>;

TEST_P(SearchFindsNothing, AndChangesNothing) {
  const NothingFoundCase& c = GetParam();
  Start();
  sim::S().adapters = c.adapters;
  sim::S().neighbours = {sim::Row(7, "192.168.1.50", kGwOctets, 4)};
  sim::S().relearnWhileWaiting = {sim::Row(7, kGw, kGwOctets, 3)};
  sim::S().calls.clear();
  Click(IDC_SEARCH);
  // No gateway address: no row to delete, and nothing else goes.
  EXPECT_EQ(Count("FlushIpNetTable"), 0);
  EXPECT_EQ(Count("DeleteIpNetEntry"), 0);
  EXPECT_EQ(sim::Sleeps().empty(), !c.bProbed);
  EXPECT_EQ(Text(IDC_GATEWAY_IP), "0.0.0.0");
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), "");
  EXPECT_EQ(Count("CreateIpNetEntry"), 0);
}

INSTANTIATE_TEST_SUITE_P(Discovery, SearchFindsNothing,
                         ::testing::ValuesIn(kNothingFoundCases), ByCaseName());

// Who answers while the probe is out: the rows the system learns, and the
// answers heard that left no row (a second answer the system dropped).  One
// machine is bound; two are not, whichever the system kept.
const std::vector<BYTE> kGwA{0x02, 0x6c, 0x3a, 0x0a, 0x1b, 0x2c};
const std::vector<BYTE> kGwB{0x02, 0x6c, 0x3a, 0x66, 0x66, 0x66};
struct AnswersCase {
  const char* name;
  std::vector<MIB_IPNETROW> learnt;  // rows the system learns
  std::vector<MIB_IPNETROW> heard;   // answers heard that left no row
  bool bCanListen;
  const char* boundMac;  // nullptr: nothing bound, the user told
};
const AnswersCase kAnswersCases[] = {
    {"one machine, heard once more",
     {sim::Row(7, WindowTest::kGw, kGwA, 3)},
     {sim::Row(7, WindowTest::kGw, kGwA, 3)},
     true,
     "02-6c-3a-0a-1b-2c"},
    {"a second machine the system dropped",
     {sim::Row(7, WindowTest::kGw, kGwA, 3)},
     {sim::Row(7, WindowTest::kGw, kGwB, 3)},
     true,
     nullptr},
    {"two machines on two interfaces",
     {sim::Row(3, WindowTest::kGw, kGwA, 3),
      sim::Row(7, WindowTest::kGw, kGwB, 3)},
     {},
     true,
     nullptr},
    {"two machines, though nobody could listen",
     {sim::Row(3, WindowTest::kGw, kGwA, 3),
      sim::Row(7, WindowTest::kGw, kGwB, 3)},
     {},
     false,
     nullptr},
    // Where the system gives no way to listen, the table is all there is.
    {"a second machine that nobody heard",
     {sim::Row(7, WindowTest::kGw, kGwA, 3)},
     {sim::Row(7, WindowTest::kGw, kGwB, 3)},
     false,
     "02-6c-3a-0a-1b-2c"},
    // An answer for another address is none for the gateway.
    {"another address answering",
     {sim::Row(7, WindowTest::kGw, kGwA, 3)},
     {sim::Row(7, "192.168.1.9", kGwB, 3)},
     true,
     "02-6c-3a-0a-1b-2c"},
};
using SearchAnswers = WithCases<Discovery, AnswersCase>;

TEST_P(SearchAnswers, BindOnlyOneMachine) {
  const AnswersCase& c = GetParam();
  WriteConfig(std::string(kProbeConfig) +
              "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  sim::ResetRecords();
  sim::S().relearnWhileWaiting = c.learnt;
  sim::S().answersWhileWaiting = c.heard;
  sim::S().bCanListen = c.bCanListen;
  sim::S().calls.clear();
  Click(IDC_SEARCH);

  // The listening spans the probe's wait.
  const auto names = sim::CallNames();
  const auto at = [&names](const char* op) {
    return std::find(names.begin(), names.end(), op) - names.begin();
  };
  EXPECT_LT(at("BeginGatewayAnswers"), at("EndGatewayAnswers"));
  EXPECT_EQ(sim::Sleeps(), std::vector<DWORD>{200});

  if (c.boundMac != nullptr) {
    EXPECT_EQ(Text(IDC_GATEWAY_IP), kGw);
    EXPECT_EQ(Text(IDC_GATEWAY_MAC), c.boundMac);
    const auto rows = sim::RowsFor(kGw);
    ASSERT_EQ(rows.size(), 2u);
    for (const auto& r : rows) {
      EXPECT_EQ(sim::MacOf(r), c.boundMac);
      EXPECT_EQ(r.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
    }
    EXPECT_TRUE(m_boxes.empty());
    for (const auto& r : sim::Records()) EXPECT_NE(r.kind, RECORD_AMBIGUOUS);
    return;
  }
  // Nothing bound: no entry made, and no row of either machine left; the
  // fields keep what they showed, the saved binding stays.
  EXPECT_EQ(Count("CreateIpNetEntry"), 0);
  EXPECT_TRUE(sim::RowsFor(kGw).empty());
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), kGwMac);
  EXPECT_STREQ(m_dlg->m_binding.szMac, kGwMac);
  // The user is told, with both MACs, in a warning.
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_TRUE(m_boxes[0].bApplication);
  EXPECT_EQ(m_boxes[0].text, std::string(GetText(MSG_TWO_ANSWERS, 0)) +
                                 "\n\n02-6c-3a-0a-1b-2c\n02-6c-3a-66-66-66");
  // One record names both.
  ASSERT_EQ(sim::Records().size(), 1u);
  EXPECT_EQ(sim::RecordLine(sim::Records()[0]),
            "5 1 192.168.1.1 - - - 0 - 0|||2 02-6c-3a-0a-1b-2c "
            "02-6c-3a-66-66-66");
  // The guard's next tick puts the saved binding back, and records nothing
  // of it: the rows went by Search's doing.
  m_dlg->WindowProc(WM_TIMER, TIMER_GUARD, 0);
  const auto rows = sim::RowsFor(kGw);
  EXPECT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_EQ(sim::MacOf(r), "02-6c-3a-00-1b-2f");
  EXPECT_EQ(sim::Records().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Discovery, SearchAnswers,
                         ::testing::ValuesIn(kAnswersCases), ByCaseName());

TEST_F(Discovery, TwoAnswersAreToldInTheWindowsLanguage) {
  WriteConfig(std::string(kProbeConfig) + "[Data]\nLanguage=1\n");
  Start();
  sim::S().relearnWhileWaiting = {sim::Row(7, kGw, kGwA, 3)};
  sim::S().answersWhileWaiting = {sim::Row(7, kGw, kGwB, 3)};
  Click(IDC_SEARCH);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text.find(GetText(MSG_TWO_ANSWERS, 1)), 0u);
}

TEST_F(Discovery, AnotherMakersGatewayIsShownButNotBound) {
  Start();
  sim::S().relearnWhileWaiting = {
      sim::Row(7, kGw, {0x0a, 0x11, 0x22, 0x33, 0x44, 0x55}, 3)};
  sim::S().calls.clear();
  Click(IDC_SEARCH);
  EXPECT_EQ(Text(IDC_GATEWAY_IP), kGw);
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), "0a-11-22-33-44-55");
  EXPECT_EQ(Count("DeleteIpNetEntry"), 2);  // the learned entry goes too
  EXPECT_EQ(Count("CreateIpNetEntry"), 0);
  EXPECT_TRUE(sim::RowsFor(kGw).empty());
  // Save then refuses the MAC text.
  Click(IDC_SAVE);
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, GetText(MSG_ILLEGAL_MAC, 0));
}

TEST_F(Discovery, GuardPutsTheSavedBindingBackAtTheNextTick) {
  WriteConfig(std::string(kProbeConfig) +
              "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  sim::S().relearnWhileWaiting = {
      sim::Row(7, kGw, {0x02, 0x6c, 0x3a, 0x0a, 0x1b, 0x2c}, 3)};
  Click(IDC_SEARCH);
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), "02-6c-3a-0a-1b-2c");
  EXPECT_STREQ(m_dlg->m_binding.szMac, kGwMac);  // Search leaves it alone
  m_dlg->WindowProc(WM_TIMER, TIMER_GUARD, 0);
  // The saved entry on both active adapters: a row deleted and never made
  // again would leave one.
  EXPECT_EQ(sim::MacsFor(kGw), (std::vector<std::string>{"02-6c-3a-00-1b-2f",
                                                         "02-6c-3a-00-1b-2f"}));
  // Cancel puts the saved texts back into the fields.
  Hotkey();
  Click(IDC_HIDE);
  EXPECT_EQ(Text(IDC_GATEWAY_MAC), kGwMac);
}

}  // namespace
