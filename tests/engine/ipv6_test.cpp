// The IPv6 side's policy over the simulated seam: what it learns from the
// logged advertisements and the system's router entries, what it pins,
// when it lets a pin go, and that nothing of it stays after the end.  The
// parsing of the logged packets is read back in its own cases.
#include <cstring>
#include <string>
#include <vector>

#include "engine/guard.h"
#include "engine/ipv6_guard.h"
#include "tests/engine/fixture.h"
#include "tests/sim/ipv6_sim.h"
#include "tests/sim/record_sim.h"

namespace {

std::vector<BYTE> Address(std::initializer_list<BYTE> head, BYTE last) {
  std::vector<BYTE> a(16, 0);
  size_t i = 0;
  for (BYTE b : head) a[i++] = b;
  a[15] = last;
  return a;
}
const std::vector<BYTE> kRouter = Address({0xfe, 0x80}, 1);
const std::vector<BYTE> kOtherRouter = Address({0xfe, 0x80}, 2);

// The IPv6 header and a router advertisement with the given lifetime and
// options.
std::vector<BYTE> RouterAdvert(const std::vector<BYTE>& source,
                               unsigned lifetime, BYTE flags,
                               const std::vector<BYTE>& options) {
  std::vector<BYTE> p = {0x60, 0, 0, 0, 0, 0, 58, 255};
  p.insert(p.end(), source.begin(), source.end());
  const std::vector<BYTE> all = Address({0xff, 0x02}, 1);
  p.insert(p.end(), all.begin(), all.end());
  const std::vector<BYTE> ra = {134,
                                0,
                                0,
                                0,
                                64,
                                flags,
                                static_cast<BYTE>(lifetime >> 8),
                                static_cast<BYTE>(lifetime),
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0,
                                0};
  p.insert(p.end(), ra.begin(), ra.end());
  p.insert(p.end(), options.begin(), options.end());
  const size_t payload = p.size() - 40;
  p[4] = static_cast<BYTE>(payload >> 8);
  p[5] = static_cast<BYTE>(payload);
  return p;
}

Ipv6LoggedPacket Logged(Ipv6LogTag tag, DWORD index,
                        const std::vector<BYTE>& mac,
                        const std::vector<BYTE>& data) {
  Ipv6LoggedPacket p{};
  p.tag = tag;
  p.dwIndex = index;
  std::memcpy(p.sourceMac, mac.data(), 6);
  p.cbData = static_cast<DWORD>(data.size());
  std::memcpy(p.data, data.data(), data.size());
  return p;
}

class Ipv6Policy : public SimHost {
 protected:
  void SetUp() override {
    SimHost::SetUp();
    sim::ResetIpv6();
    sim::ResetRecords();
    sim::Ipv6().can = true;
  }
  void TearDown() override { sim::ResetIpv6(); }

  void Guard() {
    guard_.SetBinding(kGw, kGwMac);
    guard_.GuardBinding();
  }
  void GatewayAdvertises(DWORD index, const std::vector<BYTE>& source,
                         unsigned lifetime) {
    sim::Ipv6().logged.push_back(Logged(IPV6_LOG_GATEWAY_RA, index, kGwOctets,
                                        RouterAdvert(source, lifetime, 0, {})));
  }
  static bool Pinned(DWORD index, const std::vector<BYTE>& router) {
    for (const auto& p : sim::Ipv6().pins) {
      if (p.index == index &&
          std::memcmp(p.addr.data(), router.data(), 16) == 0 &&
          std::memcmp(p.mac.data(), kGwOctets.data(), 6) == 0) {
        return true;
      }
    }
    return false;
  }

  CGatewayGuard guard_;
};

TEST_F(Ipv6Policy, FilterCoversTheActiveAdaptersWithTheGatewayAsAnchor) {
  guard_.ConfigureIpv6(1, "02:11:22:33:44:55, not-a-mac;02-AA-BB-CC-DD-EE");
  Guard();
  const Ipv6FilterPlan& plan = sim::Ipv6().filter;
  ASSERT_TRUE(sim::Ipv6().filterMade);
  EXPECT_EQ(sim::Ipv6().leftoverRemovals, 1);
  EXPECT_EQ(std::vector<BYTE>(plan.gatewayMac, plan.gatewayMac + 6), kGwOctets);
  ASSERT_EQ(plan.nAdapters, 2);
  EXPECT_EQ(plan.adapters[0], 7u);
  EXPECT_EQ(plan.adapters[1], 3u);
  ASSERT_EQ(plan.nAllowed, 2);
  EXPECT_EQ(plan.allowedMacs[0][5], 0x55);
  EXPECT_EQ(plan.allowedMacs[1][0], 0x02);
  EXPECT_EQ(plan.allowedMacs[1][5], 0xEE);
  // Nothing changed: the next checks do not make the filter again.
  const int made = sim::Ipv6().filtersSet;
  guard_.Check();
  guard_.Check();
  EXPECT_EQ(sim::Ipv6().filtersSet, made);
  EXPECT_EQ(guard_.Ipv6().GetState(), CIpv6Guard::STATE_NO_ROUTER);
}

TEST_F(Ipv6Policy, RouterFromTheGatewaysAdvertIsPinnedAndFollowed) {
  Guard();
  GatewayAdvertises(7, kRouter, 1800);
  guard_.Check();
  EXPECT_TRUE(Pinned(7, kRouter));
  EXPECT_FALSE(Pinned(3, kRouter));
  EXPECT_EQ(guard_.Ipv6().GetState(), CIpv6Guard::STATE_ROUTER);
  EXPECT_STREQ(guard_.Ipv6().RouterText(), "fe80::1");
  // The filter now stops advertisements of the router's address by others.
  EXPECT_EQ(std::vector<BYTE>(sim::Ipv6().filter.routers[0],
                              sim::Ipv6().filter.routers[0] + 16),
            kRouter);

  // The gateway's router address changes: the old pin goes.
  GatewayAdvertises(7, kOtherRouter, 1800);
  guard_.Check();
  EXPECT_FALSE(Pinned(7, kRouter));
  EXPECT_TRUE(Pinned(7, kOtherRouter));

  // It stops being a router: no pin, and the system's entries with its MAC
  // do not bring one back until it advertises again.
  sim::Ipv6().routerEntries.push_back(
      {7, {}, {0x02, 0x6C, 0x3A, 0x00, 0x1B, 0x2F}});
  std::memcpy(sim::Ipv6().routerEntries[0].addr.data(), kOtherRouter.data(),
              16);
  GatewayAdvertises(7, kOtherRouter, 0);
  guard_.Check();
  guard_.Check();
  EXPECT_TRUE(sim::Ipv6().pins.empty());
  EXPECT_EQ(guard_.Ipv6().GetState(), CIpv6Guard::STATE_NO_ROUTER);
  GatewayAdvertises(7, kOtherRouter, 600);
  guard_.Check();
  EXPECT_TRUE(Pinned(7, kOtherRouter));
}

TEST_F(Ipv6Policy, RouterFromTheSystemsEntriesWithTheGatewayMac) {
  sim::Ipv6().routerEntries.push_back({3, {}, {0x02, 0x66, 0, 0, 0, 1}});
  sim::Ipv6().routerEntries.push_back(
      {3, {}, {0x02, 0x6C, 0x3A, 0x00, 0x1B, 0x2F}});
  std::memcpy(sim::Ipv6().routerEntries[0].addr.data(), kOtherRouter.data(),
              16);
  std::memcpy(sim::Ipv6().routerEntries[1].addr.data(), kRouter.data(), 16);
  Guard();
  EXPECT_TRUE(Pinned(3, kRouter));
  EXPECT_EQ(sim::Ipv6().pins.size(), 1u);
}

TEST_F(Ipv6Policy, AdapterThatGoesLosesItsPinAndEndLeavesNothing) {
  Guard();
  GatewayAdvertises(7, kRouter, 1800);
  GatewayAdvertises(3, kRouter, 1800);
  guard_.Check();
  ASSERT_EQ(sim::Ipv6().pins.size(), 2u);
  sim::S().adapters[0].ip = "0.0.0.0";  // 7 is no longer active
  guard_.Check();
  EXPECT_FALSE(Pinned(7, kRouter));
  EXPECT_TRUE(Pinned(3, kRouter));
  EXPECT_EQ(sim::Ipv6().filter.nAdapters, 1);
  guard_.End("test");
  EXPECT_TRUE(sim::Ipv6().pins.empty());
  EXPECT_FALSE(sim::Ipv6().filterMade);
}

// A cable pulled and put back: the link came back without its router
// entry and route, and the gateway may not advertise for minutes.  Where
// the filter passes only the pinned router's advertisements and the system
// logs none (Windows), nothing else would ever bring the router back.
TEST_F(Ipv6Policy, AdapterThatComesBackIsPinnedAgainBeforeAnyAdvert) {
  Guard();
  GatewayAdvertises(7, kRouter, 1800);
  guard_.Check();
  ASSERT_TRUE(Pinned(7, kRouter));
  sim::S().adapters[0].ip = "0.0.0.0";  // 7 is no longer active
  guard_.Check();
  ASSERT_FALSE(Pinned(7, kRouter));
  sim::S().adapters[0].ip = "192.168.1.20";  // back, no advert, no entry
  guard_.Check();
  EXPECT_TRUE(Pinned(7, kRouter));
  ASSERT_EQ(sim::Ipv6().filter.nAdapters, 2);
  EXPECT_EQ(std::vector<BYTE>(sim::Ipv6().filter.routers[0],
                              sim::Ipv6().filter.routers[0] + 16),
            kRouter);
  EXPECT_EQ(guard_.Ipv6().GetState(), CIpv6Guard::STATE_ROUTER);
}

TEST_F(Ipv6Policy, TurnedOffItMakesNothingAndTurnedOffLaterRemovesAll) {
  guard_.ConfigureIpv6(0, "");
  Guard();
  guard_.Check();
  EXPECT_FALSE(sim::Ipv6().filterMade);
  EXPECT_EQ(guard_.Ipv6().GetState(), CIpv6Guard::STATE_OFF);

  guard_.ConfigureIpv6(1, "");
  guard_.Check();
  GatewayAdvertises(7, kRouter, 1800);
  guard_.Check();
  EXPECT_TRUE(sim::Ipv6().filterMade);
  EXPECT_TRUE(Pinned(7, kRouter));
  guard_.ConfigureIpv6(0, "");
  EXPECT_FALSE(sim::Ipv6().filterMade);
  EXPECT_TRUE(sim::Ipv6().pins.empty());
}

TEST_F(Ipv6Policy, WithoutTheRightNothingIsTried) {
  sim::Ipv6().can = false;
  Guard();
  guard_.Check();
  EXPECT_EQ(sim::Ipv6().filtersSet, 0);
  EXPECT_EQ(guard_.Ipv6().GetState(), CIpv6Guard::STATE_UNAVAILABLE);
}

TEST_F(Ipv6Policy, RoguesAreRecordedWithWhatTheyTried) {
  Guard();
  const std::vector<BYTE> rogue = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
  // A prefix of 2000::/3 on-link, a default route, a DNS server.
  std::vector<BYTE> options = {3, 4, 3, 0x80, 0, 0, 0, 1,   0,
                               0, 0, 1, 0,    0, 0, 0, 0x20};
  options.resize(32, 0);
  const std::vector<BYTE> route = {24, 1, 0, 0x08, 0, 0, 7, 8};
  options.insert(options.end(), route.begin(), route.end());
  std::vector<BYTE> dns = {25, 3, 0, 0, 0, 0, 7, 8, 0x20, 0x01, 0x0d, 0xb8};
  dns.resize(24, 0);
  dns[23] = 0x53;
  options.insert(options.end(), dns.begin(), dns.end());
  for (int i = 0; i < 3; ++i) {
    sim::Ipv6().logged.push_back(
        Logged(IPV6_LOG_ROGUE_RA, 7, rogue,
               RouterAdvert(Address({0xfe, 0x80}, 0x66), 1800, 0x08, options)));
  }
  guard_.Check();
  std::vector<SystemRecord> rogues;
  for (const SystemRecord& r : sim::Records()) {
    if (r.kind == RECORD_ROGUE_RA) rogues.push_back(r);
  }
  // Three advertisements within the minute: one record, the others counted.
  ASSERT_EQ(rogues.size(), 1u);
  EXPECT_STREQ(rogues[0].szMac, "02-66-66-66-66-66");
  EXPECT_STREQ(rogues[0].szSource, "fe80::66");
  EXPECT_EQ(rogues[0].dwAdapterIndex, 7u);
  EXPECT_STREQ(rogues[0].szTried,
               "default route, on-link prefix 2000::/3, route ::/0, DNS "
               "2001:db8::53");
}

// What happens between two checks, and what the second must then read.  On
// a system that logs the filter's packets and tells of changes to the pins
// (Linux), a quiet check reads the adapter list once, for IPv4 and IPv6
// alike, and neither the router entries nor the pins; where the system does
// neither (Windows), every check reads both.
struct Between {
  const char* name;
  bool logsAndNotices;
  void (*happen)();
  bool routerEntriesRead;  // adapter 3 has no router yet: looked for there
  bool pinsVerified;
  // Nothing for the IPv4 side or the records to do either: the adapter list
  // is read as by the IPv4 check alone.
  bool quiet;
};

void PrintTo(const Between& b, std::ostream* os) { *os << b.name; }

const Between kBetweens[] = {
    {"Nothing", true, [] {}, false, false, true},
    {"RogueLogged", true,
     [] {
       sim::Ipv6().logged.push_back(
           Logged(IPV6_LOG_ROGUE_RA, 3, {0x02, 0x66, 0x66, 0x66, 0x66, 0x66},
                  RouterAdvert(Address({0xfe, 0x80}, 0x66), 1800, 0, {})));
     },
     true, false, false},
    {"PinChangeNoticed", true, [] { sim::Ipv6().pinsTouched = true; }, false,
     true, true},
    {"AdapterCame", true,
     [] {
       sim::S().adapters.push_back(
           {9, "172.16.0.5", "", {0x00, 0x1B, 0x2F, 0x0A, 0x11, 0x3F}});
       sim::S().interfaces.push_back(9);
     },
     true, true, false},
    {"NothingWhereTheSystemNeitherLogsNorTells", false, [] {}, true, true,
     true},
};

class Ipv6Quiet : public Ipv6Policy,
                  public ::testing::WithParamInterface<Between> {};

TEST_P(Ipv6Quiet, CheckReadsOnlyWhatCanHaveChanged) {
  const Between& between = GetParam();
  // The adapter list as one check of the IPv4 side alone reads it.
  guard_.ConfigureIpv6(0, "");
  Guard();
  sim::S().calls.clear();
  guard_.Check();
  const size_t ipv4Reads = CallsOf("GetAdaptersInfo").size();
  ASSERT_GT(ipv4Reads, 0u);

  sim::Ipv6().logs = between.logsAndNotices;
  sim::Ipv6().notices = between.logsAndNotices;
  guard_.ConfigureIpv6(1, "");
  guard_.Check();
  GatewayAdvertises(7, kRouter, 1800);
  for (int i = 0; i < 3; ++i) guard_.Check();
  ASSERT_TRUE(Pinned(7, kRouter));

  between.happen();
  sim::Ipv6().routerEntryReads = 0;
  sim::Ipv6().pinChecks = 0;
  sim::S().calls.clear();
  guard_.Check();
  EXPECT_EQ(sim::Ipv6().routerEntryReads > 0, between.routerEntriesRead);
  EXPECT_EQ(sim::Ipv6().pinChecks > 0, between.pinsVerified);
  if (between.quiet) {
    EXPECT_EQ(CallsOf("GetAdaptersInfo").size(), ipv4Reads);
  }
  EXPECT_TRUE(Pinned(7, kRouter));
}

INSTANTIATE_TEST_SUITE_P(Each, Ipv6Quiet, ::testing::ValuesIn(kBetweens),
                         [](const ::testing::TestParamInfo<Between>& param) {
                           return std::string(param.param.name);
                         });

TEST(Ipv6Parse, TruncatedAndMalformedPacketsAreNotRead) {
  const std::vector<BYTE> source = Address({0xfe, 0x80}, 1);
  const std::vector<BYTE> good = RouterAdvert(source, 1800, 0xc0, {});
  Ipv6Sighting seen;
  ASSERT_EQ(ParseIpv6Sighting(good.data(), good.size(), &seen), 1);
  EXPECT_EQ(seen.kind, Ipv6Sighting::RA);
  EXPECT_EQ(seen.routerLifetime, 1800u);
  EXPECT_EQ(seen.bManaged, 1);
  EXPECT_EQ(seen.bOther, 1);
  EXPECT_STREQ(seen.szTried, "default route, M, O");
  for (size_t n = 0; n < 56; ++n) {
    EXPECT_EQ(ParseIpv6Sighting(good.data(), n, &seen), 0) << n;
  }
  // An option of length 0 ends the reading of options, not the packet.
  const std::vector<BYTE> zero =
      RouterAdvert(source, 0, 0, {25, 0, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(ParseIpv6Sighting(zero.data(), zero.size(), &seen), 1);
  EXPECT_STREQ(seen.szTried, "router lifetime 0");
}

TEST(Ipv6Parse, AddressTextIsTheShortForm) {
  const struct {
    std::vector<BYTE> addr;
    const char* text;
  } cases[] = {
      {Address({}, 0), "::"},
      {Address({}, 1), "::1"},
      {Address({0xfe, 0x80}, 1), "fe80::1"},
      {Address({0x20, 0x01, 0x0d, 0xb8, 0, 1}, 0), "2001:db8:1::"},
      {{0x20, 0x01, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1},
       "2001:0:1::1:0:1"},
      {{0, 1, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1}, "1:0:1:1:1:1:1:1"},
  };
  for (const auto& c : cases) {
    char text[46];
    EXPECT_STREQ(FormatIpv6Text(c.addr.data(), text), c.text);
  }
}

}  // namespace
