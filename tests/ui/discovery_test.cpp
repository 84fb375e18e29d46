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
  // two interfaces; the first row in table order gives the MAC.
  sim::S().relearnWhileWaiting = {
      sim::Row(3, kGw, {0x02, 0x6c, 0x3a, 0x0a, 0x1b, 0x2c}, 3),
      sim::Row(7, kGw, {0x02, 0x6c, 0x3a, 0x99, 0x99, 0x99}, 3)};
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
