// The IPv6 side of the guard against the real kernel: a gateway that
// advertises itself as the IPv6 router, an attacker that sends the usual
// attacks, and the host guarded by the engine's own guard object.  What
// reaches the host's IPv6 configuration is read from the kernel itself: the
// route to a global address, the router's neighbour entry, the DNS servers
// handed to userspace and the DHCPv6 replies that got past the filter.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/guard.h"
#include "platform/linux/neigh/neigh_protocol.h"
#include "platform/linux/netlink/ipv6_linux.h"
#include "platform/linux/netlink/neigh_client.h"
#include "tests/kernel/lan_fixture.h"
#include "tests/kernel/nd_forge.h"
#include "tests/kernel/service_run.h"
#include "tests/sim/record_sim.h"

namespace {

using nd_forge::Bytes;

const uint8_t kAllNodesMac[6] = {0x33, 0x33, 0, 0, 0, 1};
const char kRouter[] = "fe80::1";
const char kFarAway[] = "2001:db8:99::1";

std::string Output(const std::vector<std::string>& argv) {
  std::string out;
  netns_lab::Run(argv, "", &out);
  return out;
}

// A socket in the host's namespace that counts what got past the filter to
// the host's IPv6 configuration: the DNS servers the kernel hands to
// userspace (RDNSS, as a network manager reads them) and the DHCPv6
// replies a client would read.
class Seen {
 public:
  Seen() {
    useropt_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = 0;
    bind(useropt_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    const int group = RTNLGRP_ND_USEROPT;
    setsockopt(useropt_, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group,
               sizeof group);
    dhcp_ = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(dhcp_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in6 port{};
    port.sin6_family = AF_INET6;
    port.sin6_port = htons(546);
    bind(dhcp_, reinterpret_cast<sockaddr*>(&port), sizeof port);
  }
  ~Seen() {
    close(useropt_);
    close(dhcp_);
  }
  bool ok() const { return useropt_ >= 0 && dhcp_ >= 0; }

  // Reads whatever arrived; counts are since the last Drain.
  void Drain() {
    char buffer[4096];
    while (recv(useropt_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++dns_;
    while (recv(dhcp_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) ++dhcp_count_;
  }
  int TakeDns() {
    Drain();
    const int n = dns_;
    dns_ = 0;
    return n;
  }
  int TakeDhcp() {
    Drain();
    const int n = dhcp_count_;
    dhcp_count_ = 0;
    return n;
  }

 private:
  int useropt_ = -1;
  int dhcp_ = -1;
  int dns_ = 0;
  int dhcp_count_ = 0;
};

class Ipv6Lan : public GatewayLan {
 protected:
  void SetUp() override {
    GatewayLan::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    sim::ResetRecords();
    // Route information options are followed as a host may be set up to;
    // duplicate address detection is off so that the host's addresses are
    // there at once.
    for (const char* setting : {"net/ipv6/conf/h0/accept_ra_rt_info_max_plen",
                                "net/ipv6/conf/h0/accept_dad"}) {
      ASSERT_TRUE(netns_lab::WriteSysctl(
          setting, std::strstr(setting, "plen") ? "128" : "0"));
    }
    ASSERT_TRUE(
        gateway().Ip("addr add fe80::1/64 dev br0 nodad\n"
                     "addr add 2001:db8:1::1/64 dev br0 nodad\n"))
        << gateway().error();
  }

  void TearDown() override {
    guard_.End("test");
    GatewayLan::TearDown();
  }

  // The gateway's own advertisement: router fe80::1, prefix
  // 2001:db8:1::/64, on-link and for addresses.
  void GatewayAdvertises(uint16_t lifetime = 1800) {
    const Bytes ra = nd_forge::RouterAdvert(
        0, lifetime,
        Concat(nd_forge::SourceLinkLayerOption(kGatewayMac),
               nd_forge::PrefixOption("2001:db8:1::", 64, true, true)));
    SendFrom(
        gateway(), "br0",
        nd_forge::Frame(kGatewayMac, kAllNodesMac, kRouter, "ff02::1", 58, ra));
  }

  void SendFrom(netns_lab::Netns& ns, const char* device, const Bytes& frame) {
    netns_lab::Enter inside(ns);
    ASSERT_TRUE(inside.ok());
    std::string error;
    ASSERT_TRUE(nd_forge::Send(device, frame, &error)) << error;
  }

  static Bytes Concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  void Guard() {
    guard_.SetBinding(kGatewayIp, kGatewayMacText);
    guard_.GuardBinding();
  }

  // Until the router is pinned and the host routes through it.
  bool WaitForPin() {
    return WaitFor(
        [&] {
          return RouteToFarAway().find("via fe80::1 dev h0") !=
                     std::string::npos &&
                 RouterEntry().find("PERMANENT") != std::string::npos;
        },
        [&] {
          GatewayAdvertises();
          guard_.Check();
        });
  }

  std::string RouteToFarAway() {
    return Output({"ip", "-6", "route", "get", kFarAway});
  }
  std::string RouterEntry() {
    return Output({"ip", "-6", "neigh", "show", kRouter, "dev", "h0"});
  }

  // The records of a kind from a MAC.
  int RecordsOf(RecordKind kind, const char* mac) {
    int n = 0;
    for (const SystemRecord& rec : sim::Records()) {
      if (rec.kind == kind && strcasecmp(rec.szMac, mac) == 0) ++n;
    }
    return n;
  }

  CGatewayGuard guard_;
};

// One attack as the usual tools send it, from its own MAC (so that its
// record is its own, not counted into another's minute).
struct Attack {
  const char* name;
  // The frame, from the attacker's MAC.
  Bytes (*frame)(const uint8_t (&mac)[6]);
  // A second frame (the DHCPv6 server of the takeover), or nullptr.
  Bytes (*second)(const uint8_t (&mac)[6]);
  RecordKind record;  // what the guard must record
  bool recorded;      // whether it records this attack at all
};

void PrintTo(const Attack& attack, std::ostream* os) { *os << attack.name; }

Bytes RogueRouter(const uint8_t (&mac)[6]) {
  return nd_forge::Frame(
      mac, kAllNodesMac, "fe80::66", "ff02::1", 58,
      nd_forge::RouterAdvert(0x08, 1800, nd_forge::SourceLinkLayerOption(mac)));
}
Bytes ForgedNeighbourAdvert(const uint8_t (&mac)[6]) {
  return nd_forge::Frame(mac, kAllNodesMac, kRouter, "ff02::1", 58,
                         nd_forge::NeighbourAdvert(0xa0, kRouter, mac));
}
Bytes ForgedLinkLayerOption(const uint8_t (&mac)[6]) {
  return nd_forge::Frame(
      mac, kAllNodesMac, kRouter, "ff02::1", 58,
      nd_forge::RouterAdvert(0, 1800, nd_forge::SourceLinkLayerOption(mac)));
}
Bytes ForgedLifetimeZero(const uint8_t (&mac)[6]) {
  return nd_forge::Frame(mac, kAllNodesMac, kRouter, "ff02::1", 58,
                         nd_forge::RouterAdvert(0, 0, {}));
}
Bytes ForgedRedirect(const uint8_t (&)[6]) {
  // With the gateway's own MAC, as a forger can send it.
  const uint8_t gateway[6] = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x01};
  return nd_forge::Frame(gateway, kAllNodesMac, kRouter, "ff02::1", 58,
                         nd_forge::Redirect("fe80::66", kFarAway));
}
Bytes OnLinkEverything(const uint8_t (&mac)[6]) {
  return nd_forge::Frame(
      mac, kAllNodesMac, "fe80::66", "ff02::1", 58,
      nd_forge::RouterAdvert(0, 0,
                             nd_forge::PrefixOption("2000::", 3, true, false)));
}
Bytes DefaultRouteOption(const uint8_t (&mac)[6]) {
  return nd_forge::Frame(
      mac, kAllNodesMac, "fe80::66", "ff02::1", 58,
      nd_forge::RouterAdvert(0, 0, nd_forge::RouteOption("::", 0)));
}
Bytes RogueDns(const uint8_t (&mac)[6]) {
  return nd_forge::Frame(
      mac, kAllNodesMac, "fe80::66", "ff02::1", 58,
      nd_forge::RouterAdvert(0, 0, nd_forge::DnsOption("2001:db8:66::53")));
}
Bytes ManagedOther(const uint8_t (&mac)[6]) {
  return nd_forge::Frame(mac, kAllNodesMac, "fe80::66", "ff02::1", 58,
                         nd_forge::RouterAdvert(0xc0, 0, {}));
}
Bytes RogueDhcpServer(const uint8_t (&mac)[6]) {
  // From a random source port, as attack tools answer.
  return nd_forge::Frame(mac, kAllNodesMac, "fe80::66", "ff02::1", 17,
                         nd_forge::DhcpReply("2001:db8:66::53", 40123));
}

const Attack kAttacks[] = {
    {"RogueRouterHighPreference", RogueRouter, nullptr, RECORD_ROGUE_RA, true},
    {"ForgedNeighbourAdvertForRouter", ForgedNeighbourAdvert, nullptr,
     RECORD_FORGED_ROUTER, true},
    {"ForgedLinkLayerOptionForRouter", ForgedLinkLayerOption, nullptr,
     RECORD_ROGUE_RA, true},
    {"ForgedRouterLifetimeZero", ForgedLifetimeZero, nullptr, RECORD_ROGUE_RA,
     true},
    {"ForgedRedirect", ForgedRedirect, nullptr, RECORD_ROGUE_RA, false},
    {"OnLinkPrefixForEveryGlobalAddress", OnLinkEverything, nullptr,
     RECORD_ROGUE_RA, true},
    {"DefaultRouteInformationOption", DefaultRouteOption, nullptr,
     RECORD_ROGUE_RA, true},
    {"RogueRdnss", RogueDns, nullptr, RECORD_ROGUE_RA, true},
    {"ManagedAndOtherWithRogueDhcpServer", ManagedOther, RogueDhcpServer,
     RECORD_ROGUE_DHCP, true},
};

class Ipv6Attack : public Ipv6Lan,
                   public ::testing::WithParamInterface<Attack> {};

TEST_P(Ipv6Attack, HostKeepsTheGatewayAsRouterAndDns) {
  const Attack& attack = GetParam();
  Seen seen;
  ASSERT_TRUE(seen.ok());
  Guard();
  ASSERT_TRUE(WaitForPin()) << RouteToFarAway() << RouterEntry();
  seen.TakeDns();
  seen.TakeDhcp();

  int row = 0;
  while (std::strcmp(kAttacks[row].name, attack.name) != 0) ++row;
  const uint8_t mac[6] = {0x02, 0x66, 0x66,
                          0x66, 0x66, static_cast<uint8_t>(0x60 + row)};
  char macText[18];
  std::snprintf(macText, sizeof macText, "02-66-66-66-66-%02X",
                static_cast<unsigned>(mac[5]));
  // A marker from a MAC of its own after the attack: once its record is
  // there, every frame of the attack went through the host's ingress before
  // it, so what the attack did is done.
  const uint8_t marker[6] = {0x02, 0x77, 0x00,
                             0x00, 0x00, static_cast<uint8_t>(row)};
  char markerText[18];
  std::snprintf(markerText, sizeof markerText, "02-77-00-00-00-%02X",
                static_cast<unsigned>(marker[5]));
  for (int i = 0; i < 4; ++i) {
    SendFrom(attacker(), "a0", attack.frame(mac));
    if (attack.second != nullptr)
      SendFrom(attacker(), "a0", attack.second(mac));
  }
  ASSERT_TRUE(
      WaitFor([&] { return RecordsOf(RECORD_ROGUE_RA, markerText) > 0; },
              [&] {
                SendFrom(attacker(), "a0", RogueRouter(marker));
                guard_.Check();
              }));

  EXPECT_NE(RouteToFarAway().find("via fe80::1 dev h0"), std::string::npos)
      << RouteToFarAway();
  EXPECT_NE(RouterEntry().find("lladdr 02:6c:3a:00:00:01 router PERMANENT"),
            std::string::npos)
      << RouterEntry();
  EXPECT_EQ(seen.TakeDns(), 0);
  EXPECT_EQ(seen.TakeDhcp(), 0);
  if (attack.recorded) {
    EXPECT_GE(RecordsOf(attack.record, macText), 1) << attack.name;
    for (const SystemRecord& rec : sim::Records()) {
      if (rec.kind == attack.record && strcasecmp(rec.szMac, macText) == 0) {
        EXPECT_EQ(rec.dwAdapterIndex, Index("h0"));
        EXPECT_STRNE(rec.szTried, "");
        EXPECT_STRNE(rec.szSource, "");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Nine, Ipv6Attack, ::testing::ValuesIn(kAttacks),
                         [](const ::testing::TestParamInfo<Attack>& param) {
                           return std::string(param.param.name);
                         });

TEST_F(Ipv6Lan, LegitimateRouterWorksAndIsNotRecorded) {
  Guard();
  ASSERT_TRUE(WaitForPin()) << RouteToFarAway() << RouterEntry();
  // The gateway's global address is reached through the guarded host's
  // configuration (the prefix learnt from the gateway's own advertisement):
  // a datagram from the host arrives at a socket in the gateway.
  int listener = -1;
  {
    netns_lab::Enter inside(gateway());
    ASSERT_TRUE(inside.ok());
    listener = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 port{};
    port.sin6_family = AF_INET6;
    port.sin6_port = htons(9999);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&port), sizeof port),
              0);
  }
  const int sender = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(9999);
  inet_pton(AF_INET6, "2001:db8:1::1", &to.sin6_addr);
  EXPECT_TRUE(WaitFor(
      [&] {
        char buffer[16];
        return recv(listener, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
      },
      [&] {
        sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        guard_.Check();
      }))
      << Output({"ip", "-6", "addr"}) << Output({"ip", "-6", "route"});
  close(sender);
  close(listener);
  for (const SystemRecord& rec : sim::Records()) {
    EXPECT_TRUE(rec.kind != RECORD_ROGUE_RA && rec.kind != RECORD_ROGUE_DHCP &&
                rec.kind != RECORD_FORGED_ROUTER)
        << rec.szMac << " " << rec.szTried;
  }
}

TEST_F(Ipv6Lan, LinkDownAndUpGetsThePinBack) {
  Guard();
  ASSERT_TRUE(WaitForPin());
  HostIp("link set h0 down\nlink set h0 up\n");
  // Made again at the check the link's notice brings, before the gateway's
  // next advertisement.
  EXPECT_TRUE(WaitFor(
      [&] {
        return RouterEntry().find("PERMANENT") != std::string::npos &&
               Output({"ip", "-6", "route", "show", "default", "proto", "77"})
                       .find("via fe80::1 dev h0") != std::string::npos;
      },
      [&] { guard_.Check(); }));
}

// What an administrator (or a program with the right) may do to a pin while
// the link stays up: nothing the guard's quiet checks would see in the
// adapter list or the filter's log, only in the system's notices.
struct PinTaking {
  const char* name;
  const char* commands;  // ip commands on the host
};

void PrintTo(const PinTaking& taking, std::ostream* os) { *os << taking.name; }

const PinTaking kPinTakings[] = {
    {"RouteDeleted", "route del default via fe80::1 dev h0 proto 77\n"},
    {"EntryDeleted", "neigh del fe80::1 dev h0\n"},
    {"EntryReplacedByAnotherMac",
     "neigh replace fe80::1 lladdr 02:66:66:66:66:66 dev h0 nud reachable\n"},
};

class Ipv6PinTaken : public Ipv6Lan,
                     public ::testing::WithParamInterface<PinTaking> {};

TEST_P(Ipv6PinTaken, IsMadeAgainAtTheNextCheck) {
  Guard();
  ASSERT_TRUE(WaitForPin());
  // Quiet checks first, so that what follows is one the guard does not
  // verify for any other reason.
  for (int i = 0; i < 3; ++i) guard_.Check();
  HostIp(GetParam().commands);
  // No advertisement now: the checks alone must put it back.
  EXPECT_TRUE(WaitFor(
      [&] {
        return RouterEntry().find(
                   "lladdr 02:6c:3a:00:00:01 router PERMANENT") !=
                   std::string::npos &&
               Output({"ip", "-6", "route", "show", "default", "proto", "77"})
                       .find("via fe80::1 dev h0") != std::string::npos;
      },
      [&] { guard_.Check(); }))
      << RouterEntry() << RouteToFarAway();
}

INSTANTIATE_TEST_SUITE_P(Each, Ipv6PinTaken, ::testing::ValuesIn(kPinTakings),
                         [](const ::testing::TestParamInfo<PinTaking>& param) {
                           return std::string(param.param.name);
                         });

// The wake descriptor that the system service waits on: it turns readable
// at what the next check must read (a packet the filter logged, a notice of
// the pins), a check after a quiet note reads neither and loses nothing,
// and checks that read leave it quiet, so that the loop does not spin.
class Ipv6Wake : public Ipv6Lan,
                 public ::testing::WithParamInterface<const char*> {
 protected:
  static bool Readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
  }
};

TEST_P(Ipv6Wake, TellsWhatTheNextCheckMustRead) {
  const bool bLogged = std::strcmp(GetParam(), "PacketLogged") == 0;
  Guard();
  ASSERT_TRUE(WaitForPin());
  const int wake = ipv6_linux::WakeDescriptor();
  ASSERT_GE(wake, 0);
  ASSERT_TRUE(
      WaitFor([&] { return !Readable(wake, 0); }, [&] { guard_.Check(); }));

  const uint8_t mac[6] = {0x02, 0x66, 0x66, 0x66, 0x66, 0x71};
  if (bLogged) {
    SendFrom(attacker(), "a0", RogueRouter(mac));
  } else {
    HostIp("route del default via fe80::1 dev h0 proto 77\n");
  }
  ASSERT_TRUE(Readable(wake, 10000));
  auto taken = [&] {
    return bLogged
               ? RecordsOf(RECORD_ROGUE_RA, "02-66-66-66-66-71") > 0
               : Output({"ip", "-6", "route", "show", "default", "proto", "77"})
                         .find("via fe80::1 dev h0") != std::string::npos;
  };

  ipv6_linux::NoteQuiet(true);
  guard_.Check();
  EXPECT_FALSE(taken());
  EXPECT_TRUE(Readable(wake, 0));

  EXPECT_TRUE(WaitFor(taken, [&] { guard_.Check(); }));
  EXPECT_TRUE(
      WaitFor([&] { return !Readable(wake, 0); }, [&] { guard_.Check(); }));
}

INSTANTIATE_TEST_SUITE_P(Each, Ipv6Wake,
                         ::testing::Values("PacketLogged", "PinTaken"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param);
                         });

TEST_F(Ipv6Lan, GatewayThatStopsBeingRouterLeavesNoDefaultRoute) {
  Guard();
  ASSERT_TRUE(WaitForPin());
  EXPECT_TRUE(WaitFor(
      [&] {
        return RouteToFarAway().find("via") == std::string::npos &&
               RouterEntry().find("PERMANENT") == std::string::npos;
      },
      [&] {
        GatewayAdvertises(0);
        guard_.Check();
      }));
}

TEST_F(Ipv6Lan, WithoutRouterAdvertsNoOtherMachineBecomesRouterOrDns) {
  // An IPv4-only LAN: the gateway advertises nothing.
  Seen seen;
  ASSERT_TRUE(seen.ok());
  Guard();
  guard_.Check();
  const uint8_t mac[6] = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
  ASSERT_TRUE(WaitFor(
      [&] {
        return RecordsOf(RECORD_ROGUE_RA, "02-66-66-66-66-66") > 0 &&
               RecordsOf(RECORD_ROGUE_DHCP, "02-66-66-66-66-66") > 0;
      },
      [&] {
        SendFrom(attacker(), "a0", RogueRouter(mac));
        SendFrom(attacker(), "a0", ManagedOther(mac));
        SendFrom(attacker(), "a0", RogueDhcpServer(mac));
        guard_.Check();
      }));
  EXPECT_EQ(RouteToFarAway().find("via"), std::string::npos)
      << RouteToFarAway();
  EXPECT_EQ(seen.TakeDhcp(), 0);
  EXPECT_EQ(guard_.Ipv6().GetState(), CIpv6Guard::STATE_NO_ROUTER);
}

TEST_F(Ipv6Lan, AllowedRouterMacMayAdvertise) {
  guard_.ConfigureIpv6(1, "02:66:66:66:66:66");
  Guard();
  guard_.Check();
  const uint8_t mac[6] = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};
  EXPECT_TRUE(WaitFor(
      [&] {
        return RouteToFarAway().find("via fe80::66 dev h0") !=
               std::string::npos;
      },
      [&] {
        SendFrom(attacker(), "a0", RogueRouter(mac));
        guard_.Check();
      }))
      << RouteToFarAway();
  EXPECT_EQ(RecordsOf(RECORD_ROGUE_RA, "02-66-66-66-66-66"), 0);
}

// The system service keeps the IPv6 side in its own process, with its own
// right: it pins the gateway's router from its advertisement, makes a pin
// that was taken away again without one, and SIGTERM leaves nothing of it.
TEST_F(Ipv6Lan, TheServiceKeepsThePinItselfAndLeavesNothing) {
  const std::string dir = service_run::MakeFolder();
  ASSERT_FALSE(dir.empty());
  struct Folder {
    std::string path;
    ~Folder() { std::filesystem::remove_all(path); }
  } folder{dir};
  ASSERT_TRUE(
      service_run::WriteConfig(dir, std::string("[Data]\nIP=") + kGatewayIp +
                                        "\nMAC=" + kGatewayMacText + "\n"));
  struct Running {
    pid_t pid;
    ~Running() {
      if (pid > 0) service_run::Stop(pid, SIGKILL);
    }
  } service{service_run::Start(dir)};
  ASSERT_GT(service.pid, 0);

  auto pinned = [&] {
    return RouterEntry().find("lladdr 02:6c:3a:00:00:01 router PERMANENT") !=
               std::string::npos &&
           Output({"ip", "-6", "route", "show", "default", "proto", "77"})
                   .find("via fe80::1 dev h0") != std::string::npos;
  };
  ASSERT_TRUE(WaitFor(pinned, [&] { GatewayAdvertises(); }))
      << RouterEntry() << RouteToFarAway();
  // Twice: the first deletion may meet the service's first check, which
  // verifies the pins whatever it was told; the second meets the checks of
  // a service that waits for the system's word.
  for (int i = 0; i < 2; ++i) {
    HostIp("route del default via fe80::1 dev h0 proto 77\n");
    EXPECT_TRUE(WaitFor(pinned, [] {})) << i << RouteToFarAway();
  }

  const int status = service_run::Stop(service.pid, SIGTERM);
  service.pid = -1;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(netns_lab::Run({"nft", "list", "table", "netdev", "movelinth"}), 0);
  EXPECT_EQ(Output({"ip", "-6", "route", "show", "proto", "77"}), "");
  EXPECT_EQ(RouterEntry().find("PERMANENT"), std::string::npos)
      << RouterEntry();
}

TEST_F(Ipv6Lan, EndLeavesNothingOfTheGuards) {
  Guard();
  ASSERT_TRUE(WaitForPin());
  ASSERT_EQ(netns_lab::Run({"nft", "list", "table", "netdev", "movelinth"}), 0);
  guard_.End("test");
  EXPECT_NE(netns_lab::Run({"nft", "list", "table", "netdev", "movelinth"}), 0);
  EXPECT_EQ(Output({"ip", "-6", "route", "show", "proto", "77"}), "");
  EXPECT_EQ(RouterEntry().find("PERMANENT"), std::string::npos)
      << RouterEntry();
}

TEST_F(Ipv6Lan, AfterSigkillTheHelperRemovesWhatTheProgramMade) {
  // The gateway's advertisement first, so that the guard of the child finds
  // the router in the system's entries at once.
  ASSERT_TRUE(WaitFor(
      [&] {
        return RouterEntry().find("lladdr 02:6c:3a:00:00:01 router") !=
               std::string::npos;
      },
      [&] { GatewayAdvertises(); }));
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CGatewayGuard guard;
    guard.SetBinding(kGatewayIp, kGatewayMacText);
    guard.GuardBinding();
    const char state =
        guard.Ipv6().GetState() == CIpv6Guard::STATE_ROUTER ? 'R' : 'x';
    if (write(report[1], &state, 1) != 1) _exit(3);
    pause();  // until killed
    _exit(4);
  }
  close(report[1]);
  char state = 0;
  const bool reported = read(report[0], &state, 1) == 1;
  close(report[0]);
  const bool pinned =
      RouterEntry().find("PERMANENT") != std::string::npos &&
      netns_lab::Run({"nft", "list", "table", "netdev", "movelinth"}) == 0;
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(reported);
  ASSERT_EQ(state, 'R');
  ASSERT_TRUE(pinned);
  // The helper sees its socket end without a goodbye and takes back the
  // pin and the filter.
  EXPECT_TRUE(WaitFor(
      [&] {
        return RouterEntry().find("PERMANENT") == std::string::npos &&
               Output({"ip", "-6", "route", "show", "proto", "77"}).empty() &&
               netns_lab::Run(
                   {"nft", "list", "table", "netdev", "movelinth"}) != 0;
      },
      [] {}));
}

TEST_F(Ipv6Lan, NextStartRemovesWhatAKilledRunLeft) {
  // What a run leaves when it and its helper were killed (or the system
  // service, which has no helper): a pin of the program's protocol.
  HostIp(
      "neigh replace fe80::1 lladdr 02:6c:3a:00:00:01 dev h0 nud permanent "
      "router proto 77\n"
      "route add ::/0 via fe80::1 dev h0 metric 16 proto 77\n");
  ASSERT_NE(RouterEntry().find("PERMANENT"), std::string::npos);
  // The gateway advertises nothing, so that nothing is pinned again:
  // whatever is there after the start is the killed run's.
  Guard();
  EXPECT_EQ(guard_.Ipv6().GetState(), CIpv6Guard::STATE_NO_ROUTER);
  EXPECT_EQ(Output({"ip", "-6", "route", "show", "proto", "77"}), "");
  EXPECT_EQ(RouterEntry().find("PERMANENT"), std::string::npos)
      << RouterEntry();
}

// The helper's IPv6 requests that it must refuse, each with an answer and
// no change: only the program's own table, only pins of a link-local
// router with the gateway MAC the filter named.
struct Refusal {
  const char* name;
  bool valid_filter_first;  // a valid filter is made before the request
  void (*change)(neigh::Ipv6Request* r);
  size_t size;  // of the message; 0: sizeof(Ipv6Request)
  int error;
};

neigh::Ipv6Request ValidFilter(DWORD h0) {
  neigh::Ipv6Request r{};
  r.type = neigh::kIpv6Filter;
  const uint8_t gateway[6] = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x01};
  std::memcpy(r.gateway, gateway, 6);
  r.adapter_count = 1;
  r.adapters[0] = h0;
  return r;
}

void PinOf(neigh::Ipv6Request* r, const char* address, uint8_t last) {
  const uint32_t index = r->adapters[0];
  *r = neigh::Ipv6Request{};
  r->type = neigh::kIpv6Pin;
  r->ifindex = index;
  r->value = 3;
  inet_pton(AF_INET6, address, r->address);
  const uint8_t mac[6] = {0x02, 0x6c, 0x3a, 0x00, 0x00, last};
  std::memcpy(r->mac, mac, 6);
}

const Refusal kRefusals[] = {
    {"FilterForAnotherVendorsGateway", false,
     [](neigh::Ipv6Request* r) { r->gateway[0] = 0x0a; }, 0, EINVAL},
    {"MulticastAllowedMac", false,
     [](neigh::Ipv6Request* r) {
       r->allowed_count = 1;
       r->allowed[0][0] = 0x33;
     },
     0, EINVAL},
    {"GlobalRouterAddressInTheFilter", false,
     [](neigh::Ipv6Request* r) { r->routers[0][0] = 0x20; }, 0, EINVAL},
    {"MoreAdaptersThanTheFilterHolds", false,
     [](neigh::Ipv6Request* r) { r->adapter_count = 17; }, 0, EINVAL},
    {"PinBeforeAnyFilter", false,
     [](neigh::Ipv6Request* r) { PinOf(r, "fe80::1", 0x01); }, 0, EPERM},
    {"PinOfAGlobalAddress", true,
     [](neigh::Ipv6Request* r) { PinOf(r, "2001:db8:1::1", 0x01); }, 0, EINVAL},
    {"PinWithAnotherMacThanTheFiltersGateway", true,
     [](neigh::Ipv6Request* r) { PinOf(r, "fe80::1", 0x02); }, 0, EPERM},
    {"UnknownType", false, [](neigh::Ipv6Request* r) { r->type = 99; }, 0,
     EINVAL},
    {"LeftoversWithAField", false,
     [](neigh::Ipv6Request* r) { r->type = neigh::kIpv6Leftovers; }, 0, EINVAL},
    {"OneByteLonger", false, [](neigh::Ipv6Request*) {},
     sizeof(neigh::Ipv6Request) + 1, EMSGSIZE},
};

class Ipv6HelperRefusal : public Ipv6Lan,
                          public ::testing::WithParamInterface<Refusal> {};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << refusal.name; }

TEST_P(Ipv6HelperRefusal, IsAnsweredAndChangesNothing) {
  const Refusal& refusal = GetParam();
  pid_t pid = -1;
  int fd = -1;
  ASSERT_EQ(neigh_client::StartHelper(neigh_client::HelperPath(), &pid, &fd),
            0);
  auto ask = [&](const void* data, size_t size, neigh::NeighAnswer* answer) {
    return send(fd, data, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size) &&
           recv(fd, answer, sizeof(*answer), 0) ==
               static_cast<ssize_t>(sizeof(*answer));
  };
  neigh::NeighAnswer answer{};
  if (refusal.valid_filter_first) {
    const neigh::Ipv6Request filter = ValidFilter(Index("h0"));
    ASSERT_TRUE(ask(&filter, sizeof filter, &answer));
    ASSERT_EQ(answer.error, 0);
    ASSERT_EQ(netns_lab::Run({"nft", "list", "table", "netdev", "movelinth"}),
              0);
  }
  neigh::Ipv6Request r = ValidFilter(Index("h0"));
  refusal.change(&r);
  std::vector<uint8_t> message(
      refusal.size != 0 ? refusal.size : sizeof(neigh::Ipv6Request), 0);
  std::memcpy(message.data(), &r, std::min(message.size(), sizeof r));
  ASSERT_TRUE(ask(message.data(), message.size(), &answer));
  EXPECT_EQ(answer.error, refusal.error);
  EXPECT_EQ(Output({"ip", "-6", "route", "show", "proto", "77"}), "");
  EXPECT_EQ(RouterEntry().find("PERMANENT"), std::string::npos);
  if (!refusal.valid_filter_first) {
    EXPECT_NE(netns_lab::Run({"nft", "list", "table", "netdev", "movelinth"}),
              0);
  }
  close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
}

INSTANTIATE_TEST_SUITE_P(Each, Ipv6HelperRefusal,
                         ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
