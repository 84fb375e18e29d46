// The Windows pieces of the IPv6 guard (platform/win/ipv6_win.cpp): the rows
// and filter descriptions the builders make, field by field; the calls over
// tables of fake system functions that record what they are given; and,
// with "system", the same calls over Wine's own libraries.  Prints one line
// a case; exit status 1 when any case fails.
//
//   ipv6_win_tests.exe                   every case but the system's
//   ipv6_win_tests.exe system IFINDEX    the system's calls on interface
//     IFINDEX, whose neighbour table holds fe80::1 -> 02:6c:3a:00:00:01
//     and fe80::66 -> 02:66:66:66:66:66 (both permanent, routers), and
//     whose route table holds default routes via both
//     (tests/wine/ipv6_win_test.sh makes that in a network namespace)
// The program's Windows header first: winsock2.h before windows.h.
// clang-format off
#include "platform/win/ipv6_win.h"
// clang-format on

// MinGW-w64's own declarations of the filter engine's structures, to hold
// the layer's declarations against.
#include <fwpmtypes.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// --- the layouts ------------------------------------------------------------
// Two transcriptions of the documented structures, the layer's and
// MinGW-w64's, agree on every offset the engine reads, on this target's
// word size.
#define SAME_LAYOUT(type, member)                                        \
  static_assert(offsetof(wfp::type, member) == offsetof(::type, member), \
                #type "." #member)
// The macro compares offsets only, not types or widths. A member of the wrong width is caught by
// the offset of the next one listed, and the last one by the sizeof assertion further down. The
// offset of displayData covers whatever stands before it.
SAME_LAYOUT(FWPM_FILTER0, displayData);
SAME_LAYOUT(FWPM_FILTER0, flags);
SAME_LAYOUT(FWPM_FILTER0, providerKey);
SAME_LAYOUT(FWPM_FILTER0, providerData);
SAME_LAYOUT(FWPM_FILTER0, layerKey);
SAME_LAYOUT(FWPM_FILTER0, subLayerKey);
SAME_LAYOUT(FWPM_FILTER0, weight);
SAME_LAYOUT(FWPM_FILTER0, numFilterConditions);
SAME_LAYOUT(FWPM_FILTER0, filterCondition);
SAME_LAYOUT(FWPM_FILTER0, action);
SAME_LAYOUT(FWPM_FILTER0, reserved);
SAME_LAYOUT(FWPM_FILTER0, filterId);
SAME_LAYOUT(FWPM_FILTER0, effectiveWeight);
// The size of a condition is not asserted by itself. The offset of conditionValue and the size of
// FWP_CONDITION_VALUE0, asserted below, stand in for it. It matters because a filter carries its
// conditions as an array, and a wrong stride would garble the second one onward.
SAME_LAYOUT(FWPM_FILTER_CONDITION0, matchType);
SAME_LAYOUT(FWPM_FILTER_CONDITION0, conditionValue);
// A sublayer ends with its 16-bit weight, so the padding after it shows only in the sizeof
// assertion below.
SAME_LAYOUT(FWPM_SUBLAYER0, displayData);
SAME_LAYOUT(FWPM_SUBLAYER0, flags);
SAME_LAYOUT(FWPM_SUBLAYER0, providerKey);
SAME_LAYOUT(FWPM_SUBLAYER0, providerData);
SAME_LAYOUT(FWPM_SUBLAYER0, weight);
SAME_LAYOUT(FWPM_SESSION0, displayData);
SAME_LAYOUT(FWPM_SESSION0, flags);
SAME_LAYOUT(FWPM_SESSION0, txnWaitTimeoutInMSec);
SAME_LAYOUT(FWPM_SESSION0, processId);
SAME_LAYOUT(FWPM_SESSION0, sid);
SAME_LAYOUT(FWPM_SESSION0, username);
SAME_LAYOUT(FWPM_SESSION0, kernelMode);
// Offsets cannot show how wide the last member is or how much padding follows it. Equal sizes
// close that gap for the three structures handed to the engine.
static_assert(sizeof(wfp::FWPM_FILTER0) == sizeof(::FWPM_FILTER0), "filter");
static_assert(sizeof(wfp::FWPM_SUBLAYER0) == sizeof(::FWPM_SUBLAYER0), "sub");
static_assert(sizeof(wfp::FWPM_SESSION0) == sizeof(::FWPM_SESSION0), "session");
// This value type sits inside the filter as its weight. Its union holds the small integers
// directly and the 64-bit ones by pointer, so its size differs between 32-bit and 64-bit targets
// and has to be compared on the target being built.
static_assert(sizeof(wfp::FWP_VALUE0) == sizeof(::FWP_VALUE0), "value");
static_assert(sizeof(wfp::FWP_CONDITION_VALUE0) ==
                  sizeof(::FWP_CONDITION_VALUE0),
              "condition value");
// Block and permit differ only in these constants. A wrong one would still compile, and would make
// a filter do something other than what its description says.
static_assert(wfp::kActionBlock == FWP_ACTION_BLOCK, "block");
static_assert(wfp::kActionPermit == FWP_ACTION_PERMIT, "permit");
static_assert(wfp::kAuthnWinNt == RPC_C_AUTHN_WINNT, "authentication");
// The two enums are distinct types, hence the casts to int. Where an enum simply counts up, an
// enumerator left out earlier in the list shifts the later ones, so comparing a few values also
// vouches for the order before them.
static_assert(static_cast<int>(wfp::FWP_BYTE_ARRAY16_TYPE) ==
                      static_cast<int>(::FWP_BYTE_ARRAY16_TYPE) &&
                  static_cast<int>(wfp::FWP_UINT64) ==
                      static_cast<int>(::FWP_UINT64) &&
                  static_cast<int>(wfp::FWP_MATCH_NOT_EQUAL) ==
                      static_cast<int>(::FWP_MATCH_NOT_EQUAL),
              "data and match types");

namespace {

// Raised by Check alone and read by main for the last line and the exit status. A failed case does
// not end the run, so one run reports every failure it reaches.
int g_nFailed = 0;

// The detail is printed on a pass as well as on a failure, so a log shows what was seen either
// way; an empty one drops the colon too. Check returns normally after a failure, so code that
// follows must not rely on the condition having held, and a condition that indexes a list has to
// test its size first.
void Check(bool bOk, const std::string& what, const std::string& detail = "") {
  std::printf("%s: %s%s%s\n", bOk ? "PASS" : "FAIL", what.c_str(),
              detail.empty() ? "" : ": ", detail.c_str());
  if (!bOk) ++g_nFailed;
}

// For facts that depend on the Wine in use and are neither right nor wrong. These lines do not
// touch the failure count.
void Info(const std::string& what) { std::printf("INFO: %s\n", what.c_str()); }

// Understands three spellings, with the groups in hexadecimal: "fe80::1" gives bytes 14-15 = 0001,
// "fe80::1:2" gives bytes 12-13 = 0001 and bytes 14-15 = 0002, and "2001:db8::1" gives that prefix
// with 0001 at the end. Other text is not reported; it comes back as some fe80:: address, so a new
// case must keep to these forms.
IN6_ADDR Address(const char* psz) {
  IN6_ADDR a;
  std::memset(&a, 0, sizeof a);
  // fe80::N and fe80::N:M, enough for the cases here.
  unsigned x = 0, y = 0;
  // The number of groups read decides where they go. For a 2001:db8:: text the literal "fe80::"
  // does not match, so n is 0 and x and y keep their zeros.
  const int n = std::sscanf(psz, "fe80::%x:%x", &x, &y);
  a.s6_addr[0] = 0xfe;
  a.s6_addr[1] = 0x80;
  // Overwrites the fe80 prefix set just above. The offset of 10 below is the length of
  // "2001:db8::", and with nothing after it y stays 0, which makes "2001:db8::" and "2001:db8::0"
  // the same address.
  if (std::strncmp(psz, "2001:db8::", 10) == 0) {
    a.s6_addr[0] = 0x20;
    a.s6_addr[1] = 0x01;
    a.s6_addr[2] = 0x0d;
    a.s6_addr[3] = 0xb8;
    std::sscanf(psz + 10, "%x", &y);
  } else if (n == 1) {
    // With a single group, "fe80::66" was read into x, but it is the last group of the address.
    // Moving it to y puts 0x66 in byte 15 and leaves bytes 12 and 13 zero.
    y = x;
    x = 0;
  }
  // Addresses are kept in network order, the high byte of a group first: y = 0x66 becomes 00 66 in
  // bytes 14 and 15. Bits above the low 16 of a group are dropped.
  a.s6_addr[12] = static_cast<BYTE>(x >> 8);
  a.s6_addr[13] = static_cast<BYTE>(x);
  a.s6_addr[14] = static_cast<BYTE>(y >> 8);
  a.s6_addr[15] = static_cast<BYTE>(y);
  return a;
}

// Compares the 16 address bytes and nothing else. The zone (sin6_scope_id) lies outside IN6_ADDR,
// so tests that care about it check it separately.
bool Same(const IN6_ADDR& a, const IN6_ADDR& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// A GUID is 4 + 2 + 2 + 8 bytes with no padding, so comparing its memory compares its value.
bool SameGuid(const GUID& a, const GUID& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// In system mode this has to be the MAC of the permanent fe80::1 neighbour that the namespace is
// set up with, since TestSystem expects to find exactly this one there.
const BYTE kGatewayMac[6] = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x01};
// Stands for any station that is neither the gateway nor an allowed router. It differs from
// kGatewayMac and kAllowedMac, so a row carrying it must never be taken for one of theirs.
const BYTE kAttackerMac[6] = {0x02, 0x66, 0x66, 0x66, 0x66, 0x66};

// The MAC is always the gateway's; a test that needs another address copies the pin and changes
// the router, as TestSeamLeftovers does. Clearing the whole structure first keeps unset members
// and padding at zero.
Ipv6RouterPin Pin(ULONG64 luid, NET_IFINDEX index, const char* pszRouter) {
  Ipv6RouterPin pin;
  std::memset(&pin, 0, sizeof pin);
  pin.luid.Value = luid;
  pin.ifIndex = index;
  pin.router = Address(pszRouter);
  std::memcpy(pin.mac, kGatewayMac, sizeof pin.mac);
  return pin;
}

// InterfaceIndex and the zone stay 0, so a row made here can be tied to its adapter by the LUID
// only. The row is cleared before it is filled because several tests compare complete rows with
// memcmp, where stray bytes in the padding or behind the 6-byte MAC would count as a difference.
MIB_IPNET_ROW2 Neighbour(ULONG64 luid, const char* pszAddress,
                         const BYTE (&mac)[6], NL_NEIGHBOR_STATE state,
                         bool bRouter) {
  MIB_IPNET_ROW2 row;
  std::memset(&row, 0, sizeof row);
  row.Address.Ipv6.sin6_family = AF_INET6;
  row.Address.Ipv6.sin6_addr = Address(pszAddress);
  row.InterfaceLuid.Value = luid;
  std::memcpy(row.PhysicalAddress, mac, 6);
  row.PhysicalAddressLength = 6;
  row.State = state;
  row.IsRouter = bRouter;
  return row;
}

// A route as the system lists it; pszNextHop null for an on-link one.
MIB_IPFORWARD_ROW2 Route(ULONG64 luid, const char* pszPrefix, UINT8 length,
                         const char* pszNextHop, ULONG metric) {
  // Protocol, Origin and InterfaceIndex stay 0, unlike in a row from BuildDefaultRoute. A route
  // made here with the guard's metric can therefore pass HasGuardRoute but does not look like the
  // complete row that the guard writes.
  MIB_IPFORWARD_ROW2 row;
  std::memset(&row, 0, sizeof row);
  row.InterfaceLuid.Value = luid;
  row.DestinationPrefix.Prefix.Ipv6.sin6_family = AF_INET6;
  // Without a prefix the destination stays ::, and together with length 0 that is the default
  // route.
  if (pszPrefix != nullptr) {
    row.DestinationPrefix.Prefix.Ipv6.sin6_addr = Address(pszPrefix);
  }
  row.DestinationPrefix.PrefixLength = length;
  row.NextHop.Ipv6.sin6_family = AF_INET6;
  // An on-link route has no router, which the system shows as a next hop of ::, the value left by
  // the memset.
  if (pszNextHop != nullptr) row.NextHop.Ipv6.sin6_addr = Address(pszNextHop);
  row.Metric = metric;
  return row;
}

// --- the identifiers --------------------------------------------------------

std::string GuidText(const GUID& g) {
  // The text is 36 characters and a terminating zero, so 40 bytes hold it. The digits come out in
  // lower case, and the expected texts in TestIdentifiers must be written the same way to compare
  // equal.
  char sz[40];
  std::snprintf(sz, sizeof sz,
                "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return sz;
}

// The layers and conditions as the documentation writes them: a digit
// wrong in the layer's declaration names another layer, or none, and the
// engine refuses the filter or files it where it never applies.
void TestIdentifiers() {
  // The ICMP type and the local port share one identifier: the engine reads the same field as a
  // port for UDP and as the message type for ICMP. The two equal texts in the table are therefore
  // right, and other tests can look up either condition through kConditionIpLocalPort.
  const struct {
    const char* name;
    const GUID& guid;
    const char* text;
  } ids[] = {
      {"FWPM_LAYER_INBOUND_TRANSPORT_V6", wfp::kLayerInboundTransportV6,
       "634a869f-fc23-4b90-b0c1-bf620a36ae6f"},
      {"FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6", wfp::kLayerAleAuthRecvAcceptV6,
       "a3b42c97-9f04-4672-b87e-cee9c483257f"},
      {"FWPM_CONDITION_IP_PROTOCOL", wfp::kConditionIpProtocol,
       "3971ef2b-623e-4f9a-8cb1-6e79b806b9a7"},
      {"FWPM_CONDITION_IP_LOCAL_PORT", wfp::kConditionIpLocalPort,
       "0c1ba1af-5765-453f-af22-a8f791ac775b"},
      {"FWPM_CONDITION_ICMP_TYPE", wfp::kConditionIcmpType,
       "0c1ba1af-5765-453f-af22-a8f791ac775b"},
      {"FWPM_CONDITION_IP_REMOTE_ADDRESS", wfp::kConditionIpRemoteAddress,
       "b235ae9a-1d64-49b8-a44c-5ff3d9095045"},
      {"FWPM_CONDITION_IP_LOCAL_INTERFACE", wfp::kConditionIpLocalInterface,
       "4cd62a49-59c3-4969-b7f3-bda5d32890a4"},
  };
  for (const auto& id : ids) {
    Check(GuidText(id.guid) == id.text, std::string("identifier: ") + id.name,
          GuidText(id.guid));
  }
}

// --- the builders ------------------------------------------------------------

void TestRouterEntry() {
  // The LUID and the index are deliberately unlike each other, so a builder that put one in the
  // place of the other would fail the checks below.
  const Ipv6RouterPin pin = Pin(0x0006000001000000ULL, 7, "fe80::1");
  const MIB_IPNET_ROW2 row = BuildRouterEntry(pin);
  // A link-local address means something only together with its interface, so the zone must carry
  // the adapter's index, here 7. Without it the same fe80::1 could belong to any adapter.
  Check(row.Address.si_family == AF_INET6 &&
            Same(row.Address.Ipv6.sin6_addr, pin.router) &&
            row.Address.Ipv6.sin6_scope_id == 7,
        "router entry: the router's link-local address, in the adapter's zone");
  Check(row.InterfaceLuid.Value == pin.luid.Value && row.InterfaceIndex == 7,
        "router entry: on the adapter, by LUID and index");
  Check(row.PhysicalAddressLength == 6 &&
            std::memcmp(row.PhysicalAddress, kGatewayMac, 6) == 0,
        "router entry: the gateway's MAC");
  // Permanent keeps the stack from ageing the entry out or replacing it with a learned one, and it
  // is also the state by which CheckRouterEntry tells a pinned entry from a learned one.
  Check(row.State == NlnsPermanent && row.IsRouter && !row.IsUnreachable,
        "router entry: permanent, a router");
}

// Checks the complete row that SetGuardRoute hands to the system. TestSeamLeftovers depends on the
// same fields: metric, protocol, origin, zero-length prefix and link-local next hop together are
// how a route left by an earlier run is recognised.
void TestDefaultRoute() {
  const Ipv6RouterPin pin = Pin(0x0006000001000000ULL, 7, "fe80::1");
  const MIB_IPFORWARD_ROW2 row = BuildDefaultRoute(pin);
  IN6_ADDR zero;
  std::memset(&zero, 0, sizeof zero);
  Check(row.DestinationPrefix.Prefix.si_family == AF_INET6 &&
            row.DestinationPrefix.PrefixLength == 0 &&
            Same(row.DestinationPrefix.Prefix.Ipv6.sin6_addr, zero),
        "default route: to ::/0");
  // The next hop has to carry the zone for the same reason as the neighbour entry: fe80::1 alone
  // does not say on which link the router is.
  Check(row.NextHop.si_family == AF_INET6 &&
            Same(row.NextHop.Ipv6.sin6_addr, pin.router) &&
            row.NextHop.Ipv6.sin6_scope_id == 7,
        "default route: via the router, in the adapter's zone");
  Check(row.InterfaceLuid.Value == pin.luid.Value && row.InterfaceIndex == 7,
        "default route: on the adapter");
  // Windows gives a route from a router advertisement the metric 256.
  Check(row.Metric == kIpv6GuardRouteMetric && row.Metric < 256,
        "default route: a metric below the advertised route's 256",
        std::to_string(row.Metric));
  // An advertised route has another origin. Changing these two values in the builder would keep
  // LeftoverPins from recognising routes that an earlier run had left.
  Check(row.Protocol == RouteProtocolNetMgmt && row.Origin == NlroManual,
        "default route: made by hand (network management, manual origin)");
  Check(row.ValidLifetime == 0xffffffff && row.PreferredLifetime == 0xffffffff,
        "default route: infinite lifetimes");
  Check(row.SitePrefixLength == 0 && row.Immortal && row.Loopback &&
            row.AutoconfigureAddress && row.Publish,
        "default route: the rest as InitializeIpForwardEntry starts it");
}

// Covers the functions that only read tables handed to them. No fake system is involved, so a
// failure here lies in the matching of rows and not in the order of calls.
void TestTableReading() {
  const ULONG64 kLuid = 0x0006000001000000ULL, kOther = 0x0006000002000000ULL;
  const Ipv6RouterPin pin = Pin(kLuid, 7, "fe80::1");

  // One neighbour table and the state that CheckRouterEntry must give for the pin of fe80::1 on
  // kLuid.
  struct EntryCase {
    const char* name;
    std::vector<MIB_IPNET_ROW2> table;
    RouterEntryState expected;
  };
  // The states have an order. The row with the other MAC is also not permanent, and it must be
  // reported as kWrongMac, so the MAC is judged before the state. The last case puts a different
  // address in front, so stopping at the first row of the adapter would fail.
  const EntryCase entries[] = {
      {"no entry", {}, RouterEntryState::kMissing},
      {"the address only on another adapter",
       {Neighbour(kOther, "fe80::1", kGatewayMac, NlnsPermanent, true)},
       RouterEntryState::kMissing},
      {"the attacker's MAC (a forged advertisement)",
       {Neighbour(kLuid, "fe80::1", kAttackerMac, NlnsReachable, true)},
       RouterEntryState::kWrongMac},
      {"the MAC, learned (reachable)",
       {Neighbour(kLuid, "fe80::1", kGatewayMac, NlnsReachable, true)},
       RouterEntryState::kNotPermanent},
      {"pinned, beside other entries",
       {Neighbour(kLuid, "fe80::66", kAttackerMac, NlnsStale, true),
        Neighbour(kLuid, "fe80::1", kGatewayMac, NlnsPermanent, true)},
       RouterEntryState::kPinned},
  };
  for (const EntryCase& c : entries) {
    const RouterEntryState got = CheckRouterEntry(c.table, pin);
    Check(got == c.expected, std::string("router entry state: ") + c.name,
          "got " + std::to_string(static_cast<int>(got)));
  }

  // Where the router's address is learned from.
  const std::vector<MIB_IPNET_ROW2> neighbours = {
      Neighbour(kLuid, "fe80::1", kGatewayMac, NlnsReachable, true),
      Neighbour(kLuid, "fe80::1", kGatewayMac, NlnsReachable, true),
      Neighbour(kLuid, "fe80::2", kGatewayMac, NlnsStale, false),
      Neighbour(kLuid, "2001:db8::1", kGatewayMac, NlnsReachable, true),
      Neighbour(kLuid, "fe80::66", kAttackerMac, NlnsReachable, true),
      Neighbour(kOther, "fe80::3", kGatewayMac, NlnsReachable, true),
  };
  // Of the six rows one address is left. The second row repeats the first, fe80::2 is no router,
  // 2001:db8::1 is not link-local, fe80::66 has another MAC, and fe80::3 is on another adapter.
  const std::vector<IN6_ADDR> routers =
      RouterAddressesWithMac(neighbours, pin.luid, kGatewayMac);
  // The size is tested first, because routers[0] may only be read when there is an element.
  Check(routers.size() == 1 && Same(routers[0], Address("fe80::1")),
        "router address: the link-local router entries with the gateway's MAC "
        "on the adapter, once each",
        std::to_string(routers.size()) + " found");

  // A route and whether it counts as foreign to the pin, given fe80::2 as a further allowed
  // router.
  struct RouteCase {
    const char* name;
    MIB_IPFORWARD_ROW2 route;
    bool foreign;
  };
  // The position of the guard's own route, the second row, is used again below when it is erased,
  // so a row added in front of it would change what that step removes. The rows must also stay
  // distinct from one another, because a result is matched to its case by content.
  const RouteCase routes[] = {
      {"via the router (the advertised one)",
       Route(kLuid, nullptr, 0, "fe80::1", 256), false},
      {"via the router (the guard's)",
       Route(kLuid, nullptr, 0, "fe80::1", kIpv6GuardRouteMetric), false},
      {"via a further allowed router", Route(kLuid, nullptr, 0, "fe80::2", 256),
       false},
      {"via the attacker", Route(kLuid, nullptr, 0, "fe80::66", 256), true},
      {"on-link", Route(kLuid, nullptr, 0, nullptr, 256), true},
      {"via the attacker on another adapter",
       Route(kOther, nullptr, 0, "fe80::66", 256), false},
      {"not a default route (2000::/3)",
       Route(kLuid, "2001:db8::0", 3, "fe80::66", 256), false},
      {"not a default route (on-link /64)",
       Route(kLuid, "2001:db8::0", 64, nullptr, 256), false},
  };
  std::vector<MIB_IPFORWARD_ROW2> table;
  // The rows go into one table, not one table per case, so the function has to pick the two
  // foreign ones out from among the others.
  for (const RouteCase& c : routes) table.push_back(c.route);
  const std::vector<IN6_ADDR> allowed = {Address("fe80::2")};
  const std::vector<MIB_IPFORWARD_ROW2> foreign =
      ForeignDefaultRoutes(table, pin, allowed);
  for (const RouteCase& c : routes) {
    bool bListed = false;
    for (const MIB_IPFORWARD_ROW2& row : foreign) {
      // Compares whole rows, so a listed row must be an unchanged copy of the one given in. That
      // works because Route clears the row before filling it, padding included.
      bListed = bListed || std::memcmp(&row, &c.route, sizeof row) == 0;
    }
    Check(bListed == c.foreign, std::string("foreign default routes: ") +
                                    c.name +
                                    (c.foreign ? ": listed" : ": left"));
  }
  Check(HasGuardRoute(table, pin), "guard route: found by its metric");
  // Takes out the row with the guard's metric. The first row has the same next hop but the metric
  // 256, so a check that looked at the next hop alone would still say yes here.
  table.erase(table.begin() + 1);
  Check(!HasGuardRoute(table, pin),
        "guard route: the advertised route via the router is not the guard's");
}

// --- the filter descriptions -------------------------------------------------

const Ipv6FilterCondition* Find(const Ipv6FilterSpec& f, const GUID& field) {
  // Gives the first condition on the field, or null where the filter has none. The pointer leads
  // into the filter's own vector and is good only while that filter lives unchanged.
  for (const Ipv6FilterCondition& c : f.conditions) {
    if (SameGuid(c.field, field)) return &c;
  }
  return nullptr;
}

// The kind a filter's conditions match, checked against its kind; "" when
// they agree.
std::string ConditionsFault(const Ipv6FilterSpec& f, ULONG64 luid) {
  // The texts name the first disagreement found. Each group tests for null before it reads the
  // condition, so a filter that lacks one is reported and not dereferenced.
  const Ipv6FilterCondition* pIf = Find(f, wfp::kConditionIpLocalInterface);
  const Ipv6FilterCondition* pProto = Find(f, wfp::kConditionIpProtocol);
  const Ipv6FilterCondition* pPort = Find(f, wfp::kConditionIpLocalPort);
  if (pIf == nullptr || pIf->type != wfp::FWP_UINT64 || pIf->value != luid ||
      pIf->match != wfp::FWP_MATCH_EQUAL) {
    return "not on the adapter's LUID";
  }
  if (pProto == nullptr || pProto->type != wfp::FWP_UINT8 ||
      pProto->match != wfp::FWP_MATCH_EQUAL) {
    return "no protocol";
  }
  // For the ICMPv6 kinds this condition holds the message type, since both meanings share one
  // identifier, and it is 16 bits wide in either case.
  if (pPort == nullptr || pPort->type != wfp::FWP_UINT16 ||
      pPort->match != wfp::FWP_MATCH_EQUAL) {
    return "no ICMP type or port";
  }
  // The defaults are for router advertisements: protocol 58 is ICMPv6 and 134 the type of the
  // advertisement. A redirect has type 137. DHCPv6 servers answer over UDP, protocol 17, to the
  // client's port 546.
  UINT64 protocol = 58, port = 134;
  if (f.kind == Ipv6FilterKind::kRedirect) port = 137;
  // The comma makes both assignments one statement, so both depend on the if.
  if (f.kind == Ipv6FilterKind::kDhcpv6Server) protocol = 17, port = 546;
  if (pProto->value != protocol || pPort->value != port) {
    return "protocol " + std::to_string(pProto->value) + " port " +
           std::to_string(pPort->value);
  }
  return "";
}

// Checks the descriptions before anything is handed to an engine, by what they contain and not by
// their position. TestFilterCalls checks the exact order and the form the engine receives.
void TestFilters() {
  const ULONG64 kLuid = 0x0006000001000000ULL, kOther = 0x0006000002000000ULL;
  // The routers that are allowed on the single adapter of the case; an empty list means that
  // nobody may advertise there.
  struct Case {
    const char* name;
    std::vector<const char*> routers;
  };
  const Case cases[] = {
      {"the gateway advertises", {"fe80::1"}},
      {"a further allowed router", {"fe80::1", "fe80::2"}},
      {"no router (an IPv4-only LAN)", {}},
  };
  for (const Case& c : cases) {
    Ipv6FilterAdapter adapter;
    adapter.luid.Value = kLuid;
    for (const char* psz : c.routers) adapter.routers.push_back(Address(psz));
    const std::vector<Ipv6FilterSpec> filters =
        BuildIpv6GuardFilters({adapter});
    const std::string name = std::string("filters, ") + c.name + ": ";
    // Per layer: 3 blocks and, for advertisements and DHCPv6, a permit per
    // router.
    const size_t expected = 2 * (3 + 2 * c.routers.size());
    // With one router this is 2 * (3 + 2) = 10 filters, with two 2 * (3 + 4) = 14, and with none 2
    // * 3 = 6, which are blocks only.
    Check(filters.size() == expected, name + "count",
          std::to_string(filters.size()) + " of " + std::to_string(expected));

    // Collects whatever is wrong in the case and is checked once at the end, so the output has one
    // line per case with the reasons on it.
    std::string fault;
    for (const GUID* pLayer :
         {&wfp::kLayerInboundTransportV6, &wfp::kLayerAleAuthRecvAcceptV6}) {
      for (Ipv6FilterKind kind :
           {Ipv6FilterKind::kRouterAdvertisement, Ipv6FilterKind::kRedirect,
            Ipv6FilterKind::kDhcpv6Server}) {
        // Counted anew for each pair of layer and kind, so a block missing in one layer cannot be
        // made up for by a second one in the other.
        int nBlocks = 0;
        std::vector<IN6_ADDR> permitted;
        for (const Ipv6FilterSpec& f : filters) {
          if (!SameGuid(f.layer, *pLayer) || f.kind != kind) continue;
          const std::string bad = ConditionsFault(f, kLuid);
          if (!bad.empty()) fault += " " + bad + ";";
          const Ipv6FilterCondition* pRemote =
              Find(f, wfp::kConditionIpRemoteAddress);
          if (f.action == wfp::kActionBlock) {
            ++nBlocks;
            // A block must hold for any sender. With a remote address in it, messages from other
            // addresses would pass.
            if (pRemote != nullptr) fault += " a block names an address;";
            if (f.weight != kIpv6BlockWeight) fault += " block weight;";
            // The three are interface, protocol, and port or type. A permit has the remote address
            // as a fourth.
            if (f.conditions.size() != 3) fault += " block conditions;";
          } else if (f.action == wfp::kActionPermit) {
            if (pRemote == nullptr ||
                pRemote->type != wfp::FWP_BYTE_ARRAY16_TYPE ||
                pRemote->match != wfp::FWP_MATCH_EQUAL) {
              fault += " a permit without the remote address;";
              // The address is copied further down through pRemote, so a permit without a usable
              // address condition has to be left out here.
              continue;
            }
            // Within a sublayer the engine goes from the highest weight down and stops at the
            // first filter that decides. A permit at or below the block's weight might never be
            // reached.
            if (f.weight <= kIpv6BlockWeight) fault += " permit not above;";
            IN6_ADDR a;
            std::memcpy(&a, pRemote->address, 16);
            permitted.push_back(a);
          } else {
            fault += " action " + std::to_string(f.action) + ";";
          }
        }
        // Two blocks would do no harm to the traffic but would mean that the builder repeats
        // itself, so the count must be exactly one.
        if (nBlocks != 1) fault += " blocks: " + std::to_string(nBlocks) + ";";
        // Redirects: nobody's are followed.
        const size_t nWanted =
            kind == Ipv6FilterKind::kRedirect ? 0 : c.routers.size();
        if (permitted.size() != nWanted) {
          fault += " permits: " + std::to_string(permitted.size()) + ";";
        }
        // Both bounds are needed: a wrong number of permits is already a fault by now, and the
        // loop must not run past the shorter list. The comparison is by position, so the permits
        // have to come in the order of the adapter's routers.
        for (size_t i = 0; i < permitted.size() && i < nWanted; ++i) {
          if (!Same(permitted[i], Address(c.routers[i])))
            fault += " permit address;";
        }
      }
    }
    Check(fault.empty(),
          name +
              "per layer and kind one block on the adapter, a permit above "
              "it from each allowed router, none for redirects",
          fault);
  }

  // Two adapters: each filter on one of them, the other's router not
  // permitted on it.
  Ipv6FilterAdapter a, b;
  // The two adapters have different routers, so a permit that lands on the wrong adapter can be
  // told by its address.
  a.luid.Value = kLuid;
  a.routers = {Address("fe80::1")};
  b.luid.Value = kOther;
  b.routers = {Address("fe80::9")};
  int nOnA = 0, nOnB = 0, nCrossed = 0;
  for (const Ipv6FilterSpec& f : BuildIpv6GuardFilters({a, b})) {
    const Ipv6FilterCondition* pIf = Find(f, wfp::kConditionIpLocalInterface);
    const Ipv6FilterCondition* pRemote =
        Find(f, wfp::kConditionIpRemoteAddress);
    const bool bOnA = pIf != nullptr && pIf->value == kLuid;
    // Adds the bool as 0 or 1. A filter without an interface condition counts for neither adapter,
    // and the totals below would then be short.
    nOnA += bOnA;
    nOnB += pIf != nullptr && pIf->value == kOther;
    if (pRemote != nullptr) {
      IN6_ADDR r;
      std::memcpy(&r, pRemote->address, 16);
      // On the first adapter fe80::9 would be the wrong router, on the other fe80::1. Each such
      // permit raises the count, which has to stay 0.
      nCrossed += Same(r, Address(bOnA ? "fe80::9" : "fe80::1"));
    }
  }
  // Ten on each side: two layers, each with three blocks and a permit for advertisements and one
  // for DHCPv6.
  Check(nOnA == 10 && nOnB == 10 && nCrossed == 0,
        "filters, two adapters: each adapter's routers permitted on it only",
        std::to_string(nOnA) + "/" + std::to_string(nOnB) + "/" +
            std::to_string(nCrossed));
}

// --- the calls, over fakes ---------------------------------------------------

// What the fake system functions were given.
struct FakeSystem {
  // The names in the order of the calls. Record derives the call number from the length of this
  // list, so clearing it also restarts the count that failAt refers to.
  std::vector<std::string> calls;
  DWORD failAt = 0;  // the call number (1-based) that fails, 0: none
  DWORD failCode = ERROR_ACCESS_DENIED;
  // IP Helper.
  std::vector<MIB_IPNET_ROW2> neighbours;
  std::vector<MIB_IPFORWARD_ROW2> routes;
  // Rows are noted before the fake decides whether to fail, so a refused change appears here too.
  // The tables in neighbours and routes stay as the test set them: a change is recorded but not
  // carried out.
  std::vector<MIB_IPNET_ROW2> createdEntries, deletedEntries;
  std::vector<MIB_IPFORWARD_ROW2> createdRoutes, setRoutes, deletedRoutes;
  // What creating a route gives when failAt does not strike. It lets a test have the create answer
  // "already exists" without knowing its call number.
  DWORD createRouteCode = NO_ERROR;
  // Tables handed out and not yet freed. Zero after a call means that each table read was given
  // back through FreeMibTable, on the failing paths as well.
  int tablesOut = 0;
  // Filter engine.
  wfp::FWPM_SESSION0 session;
  UINT32 authn = 0;
  // Added and deleted sublayers share this list.
  std::vector<GUID> sublayerKeys;
  UINT16 sublayerWeight = 0;
  std::vector<std::string> filterDump;
  std::vector<UINT64> deletedIds;
  // Goes up with each filter added. A test can set it to another start to tell the ids of a second
  // round from those of the first.
  UINT64 nextId = 100;
  // The answer of the open when failAt does not strike, for an engine that refuses or is not
  // supported.
  DWORD openCode = NO_ERROR;
  DWORD convertCode = NO_ERROR;
};
// Global because the system's function types have no parameter for a context, so the fakes have no
// other way to reach it. Tests start by assigning a fresh FakeSystem, which also clears failAt and
// the codes; clearing only the calls keeps those and the tables.
FakeSystem g_fake;

// The call is appended first and the length compared after, which makes failAt 1-based: with
// failAt = 2 the second recorded call fails, and that one only. With 0 nothing fails, because the
// length is at least 1 here.
DWORD Record(const char* pszCall) {
  g_fake.calls.push_back(pszCall);
  return g_fake.calls.size() == g_fake.failAt ? g_fake.failCode : NO_ERROR;
}

// The row is copied, since the caller's row need not outlive the call. It is not added to
// neighbours, so a later table read still shows what the test set.
NETIO_STATUS WINAPI FakeCreateIpNetEntry2(const MIB_IPNET_ROW2* pRow) {
  g_fake.createdEntries.push_back(*pRow);
  return Record("CreateIpNetEntry2");
}
NETIO_STATUS WINAPI FakeDeleteIpNetEntry2(const MIB_IPNET_ROW2* pRow) {
  g_fake.deletedEntries.push_back(*pRow);
  return Record("DeleteIpNetEntry2");
}
NETIO_STATUS WINAPI FakeGetIpNetTable2(ADDRESS_FAMILY family,
                                       PMIB_IPNET_TABLE2* ppTable) {
  // Comes before Record, so asking for another address family leaves no trace in the calls and
  // cannot be mistaken for a proper read.
  if (family != AF_INET6) return ERROR_INVALID_PARAMETER;
  const DWORD code = Record("GetIpNetTable2");
  if (code != NO_ERROR) return code;
  const size_t n = g_fake.neighbours.size();
  // The table type ends in an array that is declared with one row and really runs on for
  // NumEntries, so room for the rows is added by hand. calloc matches the free in
  // FakeFreeMibTable, and an empty table is still a table that has to be freed.
  auto* p = static_cast<PMIB_IPNET_TABLE2>(std::calloc(
      1, sizeof(MIB_IPNET_TABLE2) + (n ? n : 1) * sizeof(MIB_IPNET_ROW2)));
  p->NumEntries = static_cast<ULONG>(n);
  for (size_t i = 0; i < n; ++i) p->Table[i] = g_fake.neighbours[i];
  // Counted only once the table is really handed out; a read that fails above leaves nothing to
  // free.
  ++g_fake.tablesOut;
  *ppTable = p;
  return NO_ERROR;
}
NETIO_STATUS WINAPI FakeCreateIpForwardEntry2(const MIB_IPFORWARD_ROW2* pRow) {
  g_fake.createdRoutes.push_back(*pRow);
  const DWORD code = Record("CreateIpForwardEntry2");
  // A failure asked for through failAt goes before createRouteCode.
  return code != NO_ERROR ? code : g_fake.createRouteCode;
}
NETIO_STATUS WINAPI FakeSetIpForwardEntry2(const MIB_IPFORWARD_ROW2* pRow) {
  g_fake.setRoutes.push_back(*pRow);
  return Record("SetIpForwardEntry2");
}
NETIO_STATUS WINAPI FakeDeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2* pRow) {
  g_fake.deletedRoutes.push_back(*pRow);
  return Record("DeleteIpForwardEntry2");
}
NETIO_STATUS WINAPI FakeGetIpForwardTable2(ADDRESS_FAMILY family,
                                           PMIB_IPFORWARD_TABLE2* ppTable) {
  if (family != AF_INET6) return ERROR_INVALID_PARAMETER;
  const DWORD code = Record("GetIpForwardTable2");
  if (code != NO_ERROR) return code;
  const size_t n = g_fake.routes.size();
  // Laid out like the neighbour table above: the declared row, the n rows behind it, and one spare
  // row when there are none.
  auto* p = static_cast<PMIB_IPFORWARD_TABLE2>(std::calloc(
      1,
      sizeof(MIB_IPFORWARD_TABLE2) + (n ? n : 1) * sizeof(MIB_IPFORWARD_ROW2)));
  p->NumEntries = static_cast<ULONG>(n);
  for (size_t i = 0; i < n; ++i) p->Table[i] = g_fake.routes[i];
  ++g_fake.tablesOut;
  *ppTable = p;
  return NO_ERROR;
}
// Interface index N has the LUID 0x0006000000000000 + N (not recorded: a
// lookup, not a change).
NETIO_STATUS WINAPI FakeConvertIndexToLuid(NET_IFINDEX index, PNET_LUID pLuid) {
  // With convertCode set, pLuid is left untouched, so a caller that ignored the result would go on
  // with its own old value.
  if (g_fake.convertCode != NO_ERROR) return g_fake.convertCode;
  // Index 7 becomes 0x0006000000000007, which is kSeamLuid. The two have to change together.
  pLuid->Value = 0x0006000000000000ULL + index;
  return NO_ERROR;
}
// Does the counting down for both kinds of table. A table freed twice would already show as a
// negative count.
VOID WINAPI FakeFreeMibTable(PVOID p) {
  --g_fake.tablesOut;
  std::free(p);
}

// Returned by value, so a test can set single members to null and stand for a system that lacks
// those calls. The two notification calls are null from the start, and the seam still says that it
// can guard with this table, so they are no condition for guarding.
IpHelperV2 FakeIpHelper() {
  IpHelperV2 api;
  api.createIpNetEntry2 = FakeCreateIpNetEntry2;
  api.deleteIpNetEntry2 = FakeDeleteIpNetEntry2;
  api.getIpNetTable2 = FakeGetIpNetTable2;
  api.createIpForwardEntry2 = FakeCreateIpForwardEntry2;
  api.setIpForwardEntry2 = FakeSetIpForwardEntry2;
  api.deleteIpForwardEntry2 = FakeDeleteIpForwardEntry2;
  api.getIpForwardTable2 = FakeGetIpForwardTable2;
  api.freeMibTable = FakeFreeMibTable;
  api.notifyRouteChange2 = nullptr;
  api.cancelMibChangeNotify2 = nullptr;
  api.convertInterfaceIndexToLuid = FakeConvertIndexToLuid;
  return api;
}

// The names joined by single spaces, in order and with repeats kept. The expected texts compare
// the whole sequence, so an extra read fails a case as much as a missing change.
std::string Calls() {
  std::string s;
  for (const std::string& c : g_fake.calls) s += (s.empty() ? "" : " ") + c;
  return s;
}

// Drives the layer's calls directly, below the seam. Each step is judged by the exact sequence of
// system calls, the rows passed on, and the status that comes back.
void TestPinAndRoute() {
  const ULONG64 kLuid = 0x0006000001000000ULL;
  const Ipv6RouterPin pin = Pin(kLuid, 7, "fe80::1");
  const IpHelperV2 api = FakeIpHelper();
  // Serves twice: as the row that a create must pass on, and as the table content that counts as
  // pinned already.
  const MIB_IPNET_ROW2 want = BuildRouterEntry(pin);

  // A table to start from and the sequence of calls that PinRouter must make on it.
  struct PinCase {
    const char* name;
    std::vector<MIB_IPNET_ROW2> table;
    const char* calls;
  };
  // A row that is there but wrong is deleted before the new one is made, because creating an entry
  // for an address already in the table fails on the system.
  const PinCase pins[] = {
      {"no entry: created", {}, "GetIpNetTable2 CreateIpNetEntry2"},
      {"the attacker's MAC: deleted, then created",
       {Neighbour(kLuid, "fe80::1", kAttackerMac, NlnsReachable, true)},
       "GetIpNetTable2 DeleteIpNetEntry2 CreateIpNetEntry2"},
      {"learned with the MAC: made permanent",
       {Neighbour(kLuid, "fe80::1", kGatewayMac, NlnsStale, true)},
       "GetIpNetTable2 DeleteIpNetEntry2 CreateIpNetEntry2"},
      {"pinned already: left", {want}, "GetIpNetTable2"},
  };
  for (const PinCase& c : pins) {
    g_fake = FakeSystem();
    g_fake.neighbours = c.table;
    const Ipv6WinResult r = PinRouter(api, pin);
    bool bRowOk = true;
    for (const MIB_IPNET_ROW2& row : g_fake.createdEntries) {
      // The row must arrive exactly as BuildRouterEntry made it, without a field changed on the
      // way.
      bRowOk = bRowOk && std::memcmp(&row, &want, sizeof row) == 0;
    }
    for (const MIB_IPNET_ROW2& row : g_fake.deletedEntries) {
      // A delete must name the row as the table listed it, with its old MAC and state, and not the
      // row that the pin would make.
      bRowOk = bRowOk && std::memcmp(&row, &c.table[0], sizeof row) == 0;
    }
    Check(r.status == Ipv6WinStatus::kOk && Calls() == c.calls && bRowOk &&
              g_fake.tablesOut == 0,
          std::string("pin: ") + c.name,
          Calls() + " / " + DescribeIpv6WinResult(r));
  }

  // A refusal is reported with its call and code; nothing more is tried.
  g_fake = FakeSystem();
  g_fake.neighbours = {
      Neighbour(kLuid, "fe80::1", kAttackerMac, NlnsReachable, true)};
  // The first call is the table read, the second the delete.
  g_fake.failAt = 2;
  Ipv6WinResult r = PinRouter(api, pin);
  Check(r.status == Ipv6WinStatus::kFailed && r.error == ERROR_ACCESS_DENIED &&
            std::string(r.call) == "DeleteIpNetEntry2" &&
            Calls() == "GetIpNetTable2 DeleteIpNetEntry2",
        "pin: a refused delete is reported, and no entry is made",
        DescribeIpv6WinResult(r));

  // Unpin deletes the pinned entry only.
  g_fake = FakeSystem();
  // Unpin goes by the complete state of the entry: only one with the pin's MAC that is permanent
  // is the program's. The second part below has the same address and MAC, but learned, and nothing
  // is deleted.
  g_fake.neighbours = {want};
  r = UnpinRouter(api, pin);
  Check(r.status == Ipv6WinStatus::kOk &&
            Calls() == "GetIpNetTable2 DeleteIpNetEntry2",
        "unpin: the pinned entry deleted", Calls());
  g_fake = FakeSystem();
  g_fake.neighbours = {
      Neighbour(kLuid, "fe80::1", kGatewayMac, NlnsReachable, true)};
  r = UnpinRouter(api, pin);
  Check(r.status == Ipv6WinStatus::kOk && Calls() == "GetIpNetTable2",
        "unpin: an entry the stack learned stays", Calls());

  // The guard's route.
  const MIB_IPFORWARD_ROW2 route = BuildDefaultRoute(pin);
  g_fake = FakeSystem();
  // A route through another router is in the table, and it must neither be taken for the guard's
  // nor stop it from being made.
  g_fake.routes = {Route(kLuid, nullptr, 0, "fe80::66", 256)};
  r = SetGuardRoute(api, pin);
  Check(r.status == Ipv6WinStatus::kOk &&
            Calls() == "GetIpForwardTable2 CreateIpForwardEntry2" &&
            g_fake.createdRoutes.size() == 1 &&
            std::memcmp(&g_fake.createdRoutes[0], &route, sizeof route) == 0,
        "route: created as built", Calls());
  g_fake = FakeSystem();
  g_fake.routes = {Route(kLuid, nullptr, 0, "fe80::1", 256)};
  // The system identifies a route by destination, interface and next hop, not by its metric. The
  // advertised route via the same router therefore collides with the guard's, and changing its
  // metric is the way left to get the wanted row.
  g_fake.createRouteCode = ERROR_OBJECT_ALREADY_EXISTS;
  r = SetGuardRoute(api, pin);
  Check(r.status == Ipv6WinStatus::kOk &&
            Calls() ==
                "GetIpForwardTable2 CreateIpForwardEntry2 SetIpForwardEntry2" &&
            g_fake.setRoutes.size() == 1 &&
            g_fake.setRoutes[0].Metric == kIpv6GuardRouteMetric,
        "route: the advertised route of the same key takes the guard's metric",
        Calls());
  g_fake = FakeSystem();
  g_fake.routes = {route};
  r = SetGuardRoute(api, pin);
  Check(r.status == Ipv6WinStatus::kOk && Calls() == "GetIpForwardTable2",
        "route: there already, left", Calls());
  // The fake is not reset in between, so the calls begin with the one read of the SetGuardRoute
  // above. The removal itself reads once and deletes once.
  r = RemoveGuardRoute(api, pin);
  Check(r.status == Ipv6WinStatus::kOk &&
            Calls() ==
                "GetIpForwardTable2 GetIpForwardTable2 "
                "DeleteIpForwardEntry2",
        "route: removed", Calls());
  g_fake = FakeSystem();
  // Same next hop, but with the metric 256 of an advertised route: it is the system's and must
  // stay.
  g_fake.routes = {Route(kLuid, nullptr, 0, "fe80::1", 256)};
  r = RemoveGuardRoute(api, pin);
  Check(r.status == Ipv6WinStatus::kOk && Calls() == "GetIpForwardTable2",
        "route: the advertised route via the router is not removed", Calls());

  // Foreign default routes.
  g_fake = FakeSystem();
  // The last route has metric 1, better than the guard's could need to be, and must go like the
  // first: a route is foreign by its next hop, whatever its metric.
  g_fake.routes = {Route(kLuid, nullptr, 0, "fe80::66", 256), route,
                   Route(kLuid, nullptr, 0, "fe80::2", 256),
                   Route(kLuid, nullptr, 0, "fe80::67", 1)};
  // Starts at -1, so a call that never wrote its count could not pass for one that deleted
  // nothing.
  int nDeleted = -1;
  r = DeleteForeignDefaultRoutes(api, pin, {Address("fe80::2")}, &nDeleted);
  Check(r.status == Ipv6WinStatus::kOk && nDeleted == 2 &&
            g_fake.deletedRoutes.size() == 2 &&
            Same(g_fake.deletedRoutes[0].NextHop.Ipv6.sin6_addr,
                 Address("fe80::66")) &&
            Same(g_fake.deletedRoutes[1].NextHop.Ipv6.sin6_addr,
                 Address("fe80::67")),
        "foreign routes: those via the attacker deleted, the router's and the "
        "allowed one's left",
        Calls());

  // A system without the calls: not available, nothing called.
  IpHelperV2 none;
  // Null pointers throughout, as if the library had none of the functions.
  std::memset(&none, 0, sizeof none);
  g_fake = FakeSystem();
  const Ipv6WinResult results[] = {
      PinRouter(none, pin), UnpinRouter(none, pin), SetGuardRoute(none, pin),
      RemoveGuardRoute(none, pin),
      DeleteForeignDefaultRoutes(none, pin, {}, &nDeleted)};
  bool bAll = true;
  std::string said;
  for (const Ipv6WinResult& x : results) {
    bAll = bAll && x.status == Ipv6WinStatus::kNotAvailable;
    said += DescribeIpv6WinResult(x) + "; ";
  }
  // Begins as something other than null, so the check can see that the function clears it even
  // when notifications are not available.
  HANDLE h = reinterpret_cast<HANDLE>(1);
  bAll = bAll &&
         StartRouteChangeNotify(none, nullptr, nullptr, &h).status ==
             Ipv6WinStatus::kNotAvailable &&
         h == nullptr;
  // An empty list of calls alone would prove little here, as the table has no functions to reach
  // the fakes with. What counts is the status, and that no null pointer was called.
  Check(bAll && g_fake.calls.empty(),
        "without the IP Helper's version 2 calls every call is not available",
        said);
  // With the table reading only (Wine's iphlpapi): reading works, changing
  // is not available.
  IpHelperV2 readOnly = FakeIpHelper();
  // Tells the two halves apart: whether a call is available is decided by the functions it needs,
  // so reading goes on working while the changes name the missing function.
  readOnly.createIpNetEntry2 = nullptr;
  readOnly.createIpForwardEntry2 = nullptr;
  g_fake = FakeSystem();
  std::vector<MIB_IPFORWARD_ROW2> table;
  const Ipv6WinResult read = ReadIpv6Routes(readOnly, &table);
  r = PinRouter(readOnly, pin);
  Check(read.status == Ipv6WinStatus::kOk &&
            r.status == Ipv6WinStatus::kNotAvailable &&
            DescribeIpv6WinResult(r) == "not available: CreateIpNetEntry2",
        "without CreateIpNetEntry2: the pin is not available",
        DescribeIpv6WinResult(r));
}

// The filter engine's fakes.
DWORD WINAPI FakeEngineOpen(const wchar_t* server, UINT32 authn, void* identity,
                            const wfp::FWPM_SESSION0* pSession,
                            HANDLE* pEngine) {
  // A shallow copy: strings and other pointers inside the session belong to the caller and may be
  // gone later. The tests read only the plain flags from it.
  g_fake.session = *pSession;
  g_fake.authn = authn;
  const DWORD code = Record("open");
  // The open is already recorded at this point. A server name or an identity is an error here,
  // because the filters are meant for the local engine under the caller's own account.
  if (server != nullptr || identity != nullptr) return ERROR_INVALID_PARAMETER;
  if (code != NO_ERROR) return code;
  if (g_fake.openCode != NO_ERROR) return g_fake.openCode;
  *pEngine = reinterpret_cast<HANDLE>(0x5e55);
  return NO_ERROR;
}
DWORD WINAPI FakeEngineClose(HANDLE) { return Record("close"); }
DWORD WINAPI FakeBegin(HANDLE e, UINT32) {
  // The one fake that looks at the handle. A transaction begun on anything but the handle given
  // out by the open fails, and is not recorded.
  return e == reinterpret_cast<HANDLE>(0x5e55) ? Record("begin") : 1;
}
DWORD WINAPI FakeCommit(HANDLE) { return Record("commit"); }
DWORD WINAPI FakeAbort(HANDLE) { return Record("abort"); }
DWORD WINAPI FakeSubLayerAdd(HANDLE, const wfp::FWPM_SUBLAYER0* p,
                             PSECURITY_DESCRIPTOR) {
  // Keeps only the key and the weight; the names in the structure are the caller's memory.
  g_fake.sublayerKeys.push_back(p->subLayerKey);
  g_fake.sublayerWeight = p->weight;
  return Record("sublayer");
}
DWORD WINAPI FakeSubLayerDelete(HANDLE, const GUID* p) {
  // Goes into the same list as the added keys, so a test that wants one or the other has to reset
  // the fake in between.
  g_fake.sublayerKeys.push_back(*p);
  return Record("delete-sublayer");
}
// Each filter as one line: layer, sublayer, weight, action, conditions.
DWORD WINAPI FakeFilterAdd(HANDLE, const wfp::FWPM_FILTER0* f,
                           PSECURITY_DESCRIPTOR, UINT64* pId) {
  // Turned into text during the call, because the conditions, the 64-bit LUID and the 16-byte
  // address are reached through pointers that are the caller's and need not last. Anything
  // unexpected adds a word with "?", which no expected line has.
  std::string s;
  s += SameGuid(f->layerKey, wfp::kLayerInboundTransportV6)    ? "transport"
       : SameGuid(f->layerKey, wfp::kLayerAleAuthRecvAcceptV6) ? "accept"
                                                               : "layer?";
  s += SameGuid(f->subLayerKey, kIpv6GuardSublayer) ? " own" : " sublayer?";
  s += f->weight.type == wfp::FWP_UINT8 ? " w" + std::to_string(f->weight.uint8)
                                        : std::string(" w?");
  s += f->action.type == wfp::kActionBlock    ? " block"
       : f->action.type == wfp::kActionPermit ? " permit"
                                              : " action?";
  for (UINT32 i = 0; i < f->numFilterConditions; ++i) {
    const wfp::FWPM_FILTER_CONDITION0& c = f->filterCondition[i];
    const wfp::FWP_CONDITION_VALUE0& v = c.conditionValue;
    // An "!" stands for any match other than equality, so a condition turned round shows in the
    // line.
    s += c.matchType == wfp::FWP_MATCH_EQUAL ? " " : " !";
    // Both the field and the data type must fit. A LUID given with the wrong type would otherwise
    // be read through the wrong member of the union.
    if (SameGuid(c.fieldKey, wfp::kConditionIpLocalInterface) &&
        v.type == wfp::FWP_UINT64) {
      char sz[32];
      std::snprintf(sz, sizeof sz, "if=%llx",
                    static_cast<unsigned long long>(*v.uint64));
      s += sz;
    } else if (SameGuid(c.fieldKey, wfp::kConditionIpProtocol) &&
               v.type == wfp::FWP_UINT8) {
      s += "proto=" + std::to_string(v.uint8);
    } else if (SameGuid(c.fieldKey, wfp::kConditionIpLocalPort) &&
               v.type == wfp::FWP_UINT16) {
      s += "port=" + std::to_string(v.uint16);
    } else if (SameGuid(c.fieldKey, wfp::kConditionIpRemoteAddress) &&
               v.type == wfp::FWP_BYTE_ARRAY16_TYPE) {
      char sz[16];
      // Shows the first two bytes and the last one only: fe80::1 prints as "from=fe80::1".
      // Addresses that differ in the bytes between look the same, so the test addresses must
      // differ in the last byte.
      std::snprintf(
          sz, sizeof sz, "from=%02x%02x::%x", v.byteArray16->byteArray16[0],
          v.byteArray16->byteArray16[1], v.byteArray16->byteArray16[15]);
      s += sz;
    } else {
      s += "condition?";
    }
  }
  // Comes before Record, so a refused filter is in the dump as well.
  g_fake.filterDump.push_back(s);
  const DWORD code = Record("add");
  // An id is given out only for a filter that was taken, as with the engine itself. The ids count
  // up by one, so ten filters from 100 on get 100 to 109.
  if (code == NO_ERROR) *pId = g_fake.nextId++;
  return code;
}
DWORD WINAPI FakeFilterDelete(HANDLE, UINT64 id) {
  g_fake.deletedIds.push_back(id);
  return Record("delete");
}

// The filter engine's counterpart of FakeIpHelper, also returned by value so that a test can take
// a single call away.
WfpApi FakeWfp() {
  WfpApi api;
  api.engineOpen = FakeEngineOpen;
  api.engineClose = FakeEngineClose;
  api.transactionBegin = FakeBegin;
  api.transactionCommit = FakeCommit;
  api.transactionAbort = FakeAbort;
  api.subLayerAdd = FakeSubLayerAdd;
  api.subLayerDeleteByKey = FakeSubLayerDelete;
  api.filterAdd = FakeFilterAdd;
  api.filterDeleteById = FakeFilterDelete;
  return api;
}

// "begin add add ... commit" with the adds counted: "begin add*12 commit".
std::string Squeezed() {
  // Runs of the same name are folded as they pass: "begin add add commit" becomes "begin add*2
  // commit". Only neighbours are folded, so the order of the steps stays visible.
  std::string s, last;
  int n = 0;
  auto flush = [&]() {
    // Nothing has been seen yet when the first name arrives, so there is no run to write.
    if (n == 0) return;
    s += (s.empty() ? "" : " ") + last + (n > 1 ? "*" + std::to_string(n) : "");
  };
  for (const std::string& c : g_fake.calls) {
    if (c == last) {
      ++n;
      continue;
    }
    flush();
    last = c;
    n = 1;
  }
  // Writes the last run, which no following name has closed.
  flush();
  return s;
}

// Follows one session through its life: filters put in place, replaced, refused twice, removed.
// The steps share the session and the ids saved from it, so their order matters; moving one
// changes what the next starts from.
void TestFilterCalls() {
  const WfpApi api = FakeWfp();
  Ipv6FilterAdapter adapter;
  adapter.luid.Value = 0x0006000001000000ULL;
  adapter.routers = {Address("fe80::1")};
  const std::vector<Ipv6FilterSpec> filters = BuildIpv6GuardFilters({adapter});

  g_fake = FakeSystem();
  // A fresh session has no engine, which is why the first apply must open one and add the
  // sublayer.
  Ipv6FilterSession session;
  Ipv6WinResult r = ApplyIpv6Filters(api, &session, filters);
  Check(r.status == Ipv6WinStatus::kOk &&
            Squeezed() == "open begin sublayer add*10 commit",
        "filters: one transaction adds the sublayer and the filters",
        Squeezed() + " / " + DescribeIpv6WinResult(r));
  // Objects added in a dynamic session are deleted by the engine when the session ends, even if
  // the process is killed. No filter can then outlive the program.
  Check(g_fake.session.flags == wfp::kSessionFlagDynamic &&
            g_fake.authn == wfp::kAuthnWinNt,
        "filters: a dynamic session, gone with the process");
  Check(g_fake.sublayerKeys.size() == 1 &&
            SameGuid(g_fake.sublayerKeys[0], kIpv6GuardSublayer) &&
            g_fake.sublayerWeight == kIpv6GuardSublayerWeight,
        "filters: the program's own sublayer");
  // The order is the builder's: by layer, then by kind, the permit before its block. The LUID
  // 0x0006000001000000 prints without its leading zeros.
  const std::vector<std::string> expected = {
      "transport own w12 permit if=6000001000000 proto=58 port=134 "
      "from=fe80::1",
      "transport own w4 block if=6000001000000 proto=58 port=134",
      "transport own w4 block if=6000001000000 proto=58 port=137",
      "transport own w12 permit if=6000001000000 proto=17 port=546 "
      "from=fe80::1",
      "transport own w4 block if=6000001000000 proto=17 port=546",
      "accept own w12 permit if=6000001000000 proto=58 port=134 from=fe80::1",
      "accept own w4 block if=6000001000000 proto=58 port=134",
      "accept own w4 block if=6000001000000 proto=58 port=137",
      "accept own w12 permit if=6000001000000 proto=17 port=546 from=fe80::1",
      "accept own w4 block if=6000001000000 proto=17 port=546",
  };
  std::string diff;
  // Runs to the longer of the two lists and puts "-" for a missing line, so both a lost and a
  // surplus filter show up.
  for (size_t i = 0; i < expected.size() || i < g_fake.filterDump.size(); ++i) {
    const std::string got =
        i < g_fake.filterDump.size() ? g_fake.filterDump[i] : "-";
    const std::string want = i < expected.size() ? expected[i] : "-";
    if (got != want) diff += "\n    got  " + got + "\n    want " + want;
  }
  Check(diff.empty(), "filters: what the engine is given, filter by filter",
        diff);
  // A copy, since the next apply replaces the ids in the session. It is needed to show that
  // exactly these are deleted then.
  const std::vector<UINT64> firstIds = session.filterIds;
  Check(session.engine != nullptr && session.sublayer && firstIds.size() == 10,
        "filters: the session keeps the engine and the filters' ids");

  // The router changes: the old filters go in the same transaction as the
  // new ones come.
  g_fake = FakeSystem();
  // The new ids start at 500, so they cannot be confused with the first round's, which began at
  // 100.
  g_fake.nextId = 500;
  adapter.routers = {Address("fe80::2")};
  r = ApplyIpv6Filters(api, &session, BuildIpv6GuardFilters({adapter}));
  // No open and no sublayer this time: both are still there from the first apply. Deleting and
  // adding between one begin and one commit leaves no moment without filters.
  Check(r.status == Ipv6WinStatus::kOk &&
            Squeezed() == "begin delete*10 add*10 commit" &&
            g_fake.deletedIds == firstIds && session.filterIds.size() == 10 &&
            session.filterIds[0] == 500,
        "filters: replaced in one transaction, the sublayer kept", Squeezed());

  // A refused add: aborted, the filters before stay the session's.
  const std::vector<UINT64> keptIds = session.filterIds;
  g_fake = FakeSystem();
  g_fake.failAt = 14;  // begin, 10 deletes, 2 adds, the third add
  // A code unlike the fake's default, so the check shows that the result carries the engine's own
  // code.
  g_fake.failCode = 0x80320009;
  r = ApplyIpv6Filters(api, &session, filters);
  // The result names the real function, while the fakes record short names. The two filters added
  // before the refusal were given ids, and these must not end up in the session, since the abort
  // undoes them.
  Check(
      r.status == Ipv6WinStatus::kFailed && r.error == 0x80320009 &&
          std::string(r.call) == "FwpmFilterAdd0" &&
          Squeezed() == "begin delete*10 add*3 abort" &&
          session.filterIds == keptIds,
      "filters: a refused add aborts the transaction, the filters before stay",
      Squeezed() + " / " + DescribeIpv6WinResult(r));

  // A refused commit: the same.
  g_fake = FakeSystem();
  // One begin, ten deletes and ten adds make 21 calls, so the 22nd is the commit.
  g_fake.failAt = 22;
  r = ApplyIpv6Filters(api, &session, filters);
  Check(r.status == Ipv6WinStatus::kFailed &&
            std::string(r.call) == "FwpmTransactionCommit0" &&
            Squeezed() == "begin delete*10 add*10 commit abort" &&
            session.filterIds == keptIds,
        "filters: a refused commit aborts, the filters before stay",
        Squeezed());

  // Removal: filters and sublayer in a transaction, then the session ends.
  g_fake = FakeSystem();
  // Still works with the ids of the last apply that succeeded, which shows that the two refused
  // ones left the session usable.
  r = RemoveIpv6Filters(api, &session);
  Check(r.status == Ipv6WinStatus::kOk &&
            Squeezed() == "begin delete*10 delete-sublayer commit close" &&
            g_fake.deletedIds == keptIds && session.engine == nullptr &&
            session.filterIds.empty() && !session.sublayer,
        "filters: removal deletes them and the sublayer, and ends the session",
        Squeezed());
  g_fake = FakeSystem();
  // The session was emptied above, so removal may be repeated and counts as done.
  r = RemoveIpv6Filters(api, &session);
  Check(r.status == Ipv6WinStatus::kOk && g_fake.calls.empty(),
        "filters: removal without a session calls nothing");

  // A refused delete at removal: aborted, and the session ends all the same
  // (which deletes its filters).
  g_fake = FakeSystem();
  Ipv6FilterSession other;
  ApplyIpv6Filters(api, &other, filters);
  // Restarts the numbering for failAt after the apply: begin is 1, the first delete 2, the second
  // 3.
  g_fake.calls.clear();
  g_fake.failAt = 3;
  r = RemoveIpv6Filters(api, &other);
  // The result still reports the failure, yet the engine is closed and the handle cleared. Closing
  // a dynamic session drops what is left in it, so the refused delete leaves nothing behind.
  Check(r.status == Ipv6WinStatus::kFailed &&
            Squeezed() == "begin delete*2 abort close" &&
            other.engine == nullptr,
        "filters: a refused delete at removal still ends the session",
        Squeezed());

  // Wine's engine: the open is not supported, and nothing else is called.
  g_fake = FakeSystem();
  // This code means that there is no engine to talk to, and it gives "not available". A refusal in
  // a later call gives a failure with its code instead.
  g_fake.openCode = RPC_S_CANNOT_SUPPORT;
  Ipv6FilterSession wine;
  r = ApplyIpv6Filters(api, &wine, filters);
  Check(r.status == Ipv6WinStatus::kNotAvailable && Squeezed() == "open" &&
            wine.engine == nullptr,
        "filters: an engine that cannot open is not available",
        DescribeIpv6WinResult(r));
  // A library without one of the calls: not available, nothing called.
  WfpApi partial = api;
  partial.transactionBegin = nullptr;
  g_fake = FakeSystem();
  // The session has no engine here, so a working library would be asked to open one. The empty
  // list shows that the missing call is noticed before that, and no half-made session needs
  // closing.
  r = ApplyIpv6Filters(partial, &wine, filters);
  Check(r.status == Ipv6WinStatus::kNotAvailable && g_fake.calls.empty() &&
            DescribeIpv6WinResult(r) == "not available: FwpmTransactionBegin0",
        "filters: a library without a call is not available before any call",
        DescribeIpv6WinResult(r));
}

// --- the system's own calls (Wine) -------------------------------------------

std::string Hex(const IN6_ADDR& a) {
  // Shows the first and the last two bytes with leading zeros: fe80::1 becomes "fe80::0001".
  // Expected texts that go through AddressList must use this longer form.
  char sz[48];
  std::snprintf(sz, sizeof sz, "%02x%02x::%02x%02x", a.s6_addr[0], a.s6_addr[1],
                a.s6_addr[14], a.s6_addr[15]);
  return sz;
}

// Only there to give the registration an address to call. It touches nothing, as the system may
// call it from a thread of its own at any time before the registration ends.
VOID WINAPI OnRouteChange(PVOID, PMIB_IPFORWARD_ROW2, MIB_NOTIFICATION_TYPE) {}

// What the system gives, and that every outcome is ok or "not available":
// never a refusal of the rows built, never a crash.
void TestSystem(NET_IFINDEX ifIndex) {
  // Works on real tables, so what the system lists is checked only if it lists something, and "not
  // available" passes where a refusal fails. The steps that read come before those that change,
  // because the later ones alter the tables that the earlier ones look at.
  const IpHelperV2 api = LoadIpHelperV2();
  const struct {
    const char* name;
    const void* p;
  } calls[] = {
      {"CreateIpNetEntry2",
       reinterpret_cast<const void*>(api.createIpNetEntry2)},
      {"DeleteIpNetEntry2",
       reinterpret_cast<const void*>(api.deleteIpNetEntry2)},
      {"GetIpNetTable2", reinterpret_cast<const void*>(api.getIpNetTable2)},
      {"CreateIpForwardEntry2",
       reinterpret_cast<const void*>(api.createIpForwardEntry2)},
      {"SetIpForwardEntry2",
       reinterpret_cast<const void*>(api.setIpForwardEntry2)},
      {"DeleteIpForwardEntry2",
       reinterpret_cast<const void*>(api.deleteIpForwardEntry2)},
      {"GetIpForwardTable2",
       reinterpret_cast<const void*>(api.getIpForwardTable2)},
      {"FreeMibTable", reinterpret_cast<const void*>(api.freeMibTable)},
      {"NotifyRouteChange2",
       reinterpret_cast<const void*>(api.notifyRouteChange2)},
      {"CancelMibChangeNotify2",
       reinterpret_cast<const void*>(api.cancelMibChangeNotify2)}};
  std::string have, lack;
  for (const auto& c : calls)
    (c.p != nullptr ? have : lack) += std::string(" ") + c.name;
  Info("iphlpapi has:" + have);
  Info("iphlpapi lacks:" + (lack.empty() ? std::string(" nothing") : lack));

  // The interface's LUID, by the system's own conversion.
  typedef NETIO_STATUS(WINAPI * ConvertFn)(NET_IFINDEX, PNET_LUID);
  // GetModuleHandleW finds only a module already in the process and takes no reference to it. The
  // step through void* keeps the compiler from warning about a cast between unrelated function
  // types.
  const ConvertFn convert =
      reinterpret_cast<ConvertFn>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"iphlpapi.dll"), "ConvertInterfaceIndexToLuid")));
  NET_LUID luid;
  luid.Value = 0;
  // Evaluated from left to right: the pointer is tested, then the call fills luid, then the value
  // is looked at. The pin and the filters below are built on this LUID.
  Check(convert != nullptr && convert(ifIndex, &luid) == NO_ERROR &&
            luid.Value != 0,
        "system: the interface's LUID");
  const Ipv6RouterPin pin = Pin(luid.Value, ifIndex, "fe80::1");

  // The tables: read, or not available; what they hold is checked where
  // the system lists it.
  std::vector<MIB_IPFORWARD_ROW2> routes;
  Ipv6WinResult r = ReadIpv6Routes(api, &routes);
  Check(r.status != Ipv6WinStatus::kFailed,
        "system: the IPv6 route table is read or not available",
        DescribeIpv6WinResult(r));
  // Counts on the interface under test only, since the system may list default routes of other
  // adapters.
  size_t nDefault = 0;
  for (const MIB_IPFORWARD_ROW2& row : routes) {
    nDefault += row.InterfaceLuid.Value == luid.Value &&
                row.DestinationPrefix.PrefixLength == 0;
  }
  Info("route table: " + DescribeIpv6WinResult(r) + ", " +
       std::to_string(routes.size()) + " IPv6 routes, " +
       std::to_string(nDefault) + " default routes on the interface");
  if (nDefault > 0) {
    // The empty list allows no router besides the pin's own, so of the two default routes in the
    // namespace only the one via fe80::66 is foreign.
    const std::vector<MIB_IPFORWARD_ROW2> foreign =
        ForeignDefaultRoutes(routes, pin, {});
    std::string nextHops;
    for (const MIB_IPFORWARD_ROW2& row : foreign) {
      nextHops += " " + Hex(row.NextHop.Ipv6.sin6_addr);
    }
    Check(foreign.size() == 1 &&
              Same(foreign[0].NextHop.Ipv6.sin6_addr, Address("fe80::66")),
          "system: the default route via fe80::66 is foreign, the one via "
          "fe80::1 not",
          "foreign:" + nextHops);
  }

  std::vector<MIB_IPNET_ROW2> neighbours;
  r = ReadIpv6Neighbours(api, &neighbours);
  Check(r.status != Ipv6WinStatus::kFailed,
        "system: the IPv6 neighbour table is read or not available",
        DescribeIpv6WinResult(r));
  Info("neighbour table: " + DescribeIpv6WinResult(r) + ", " +
       std::to_string(neighbours.size()) + " IPv6 entries");
  if (!neighbours.empty()) {
    const RouterEntryState state = CheckRouterEntry(neighbours, pin);
    Check(state == RouterEntryState::kPinned,
          "system: fe80::1 is found with the gateway's MAC, permanent",
          std::to_string(static_cast<int>(state)));
    // Asks for the gateway's MAC at fe80::66, where the table has the other one. Nothing is pinned
    // with this copy; it only drives the lookup.
    Ipv6RouterPin attacker = pin;
    attacker.router = Address("fe80::66");
    Check(CheckRouterEntry(neighbours, attacker) == RouterEntryState::kWrongMac,
          "system: fe80::66 is found with another MAC");
    const std::vector<IN6_ADDR> learned =
        RouterAddressesWithMac(neighbours, luid, kGatewayMac);
    // Only an Info line: the lookup needs the router flag of the rows, and whether that is filled
    // in depends on the system.
    Info(std::string("neighbour rows carry IsRouter: ") +
         (learned.empty() ? "no" : "yes, fe80::1 learned from them"));
  }

  // The changes: not available where Wine lacks the call; where it has it,
  // the call must take the rows built (they land in the namespace, which
  // the script reads).
  const struct {
    const char* name;
    Ipv6WinResult result;
  } changes[] = {
      {"pin", PinRouter(api, pin)},
      {"route", SetGuardRoute(api, pin)},
  };
  // The changes were made when the array was filled, the pin first and then the route. The loop
  // only reports them.
  for (const auto& c : changes) {
    Check(c.result.status != Ipv6WinStatus::kFailed,
          std::string("system: ") + c.name + " is made or not available",
          DescribeIpv6WinResult(c.result));
    Info(std::string(c.name) + ": " + DescribeIpv6WinResult(c.result));
  }
  int nDeleted = 0;
  r = DeleteForeignDefaultRoutes(api, pin, {}, &nDeleted);
  // The table may still hold the route via fe80::66 here, so where the calls exist this is a real
  // delete.
  Check(r.status != Ipv6WinStatus::kFailed,
        "system: foreign routes deleted or not available",
        DescribeIpv6WinResult(r));
  Info("foreign routes: " + DescribeIpv6WinResult(r) + ", " +
       std::to_string(nDeleted) + " deleted");

  HANDLE hNotify = nullptr;
  // Where notifications are missing, hNotify is null afterwards, and the stop below is called with
  // it all the same.
  r = StartRouteChangeNotify(api, OnRouteChange, nullptr, &hNotify);
  Check(r.status != Ipv6WinStatus::kFailed,
        "system: route change notifications asked for or not available",
        DescribeIpv6WinResult(r));
  Info("route notifications: " + DescribeIpv6WinResult(r));
  StopRouteChangeNotify(api, hNotify);

  // The filter engine.
  const WfpApi wfpApi = LoadWfpApi();
  Ipv6FilterAdapter adapter;
  adapter.luid = luid;
  adapter.routers = {pin.router};
  Ipv6FilterSession session;
  r = ApplyIpv6Filters(wfpApi, &session, BuildIpv6GuardFilters({adapter}));
  Check(r.status != Ipv6WinStatus::kFailed,
        "system: filters in place or not available", DescribeIpv6WinResult(r));
  Info("filters: " + DescribeIpv6WinResult(r));
  // Called whether or not the filters went in. After an engine that did not open there is no
  // session, and removal has to come back without a failure.
  r = RemoveIpv6Filters(wfpApi, &session);
  Check(r.status != Ipv6WinStatus::kFailed && session.engine == nullptr,
        "system: filters removed", DescribeIpv6WinResult(r));

  // The seam over the system's libraries: it guards, or says it cannot
  // without a crash (Wine ends the process on the engine's transaction
  // calls, which the seam never reaches unless the engine opened).
  CIpv6WinSeam seam(api, wfpApi, true);
  // Asked first, because the answer decides what the two calls below must give.
  const int can = seam.CanGuard();
  Info(std::string("seam: ") + (can ? "can guard, " : "cannot, ") +
       DescribeIpv6WinResult(seam.LastResult()));
  Ipv6FilterPlan plan;
  std::memset(&plan, 0, sizeof plan);
  std::memcpy(plan.gatewayMac, kGatewayMac, 6);
  plan.nAdapters = 1;
  // The plan names adapters by index, while rows and filters go by LUID; the seam does the
  // conversion.
  plan.adapters[0] = ifIndex;
  std::memcpy(plan.routers[0], pin.router.s6_addr, 16);
  const int set = seam.SetFilter(plan);
  const int kept = seam.KeepRouterPin(ifIndex, pin.router.s6_addr, kGatewayMac);
  // Where it can guard, kept may be 0, because the entry and route made above may still be in
  // place. Where it cannot, an error and -1 are the right answers, and both show that nothing was
  // attempted.
  Check(can == 1 ? set == 0 && kept >= 0 : set != 0 && kept == -1,
        "system: the seam guards, or changes nothing when it cannot",
        std::to_string(can) + " " + std::to_string(set) + " " +
            std::to_string(kept));
  // Also called after a "cannot", where both removals have to return quietly.
  seam.RemoveRouterPin(ifIndex, pin.router.s6_addr, kGatewayMac);
  seam.RemoveFilter();
}

// --- the seam, over the fakes
// -------------------------------------------------

const BYTE kAllowedMac[6] = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x02};
// Interface 7 as FakeConvertIndexToLuid turns it into a LUID.
const DWORD kIndex = 7;
// What FakeConvertIndexToLuid makes of kIndex. The rows in the seam's tests carry it, so they
// belong to the adapter that the plan names.
const ULONG64 kSeamLuid = 0x0006000000000007ULL;
// An adapter that is in no plan. Rows on it must be ignored.
const ULONG64 kOtherLuid = 0x0006000000000009ULL;

// A plan for the one adapter with the gateway's MAC and one allowed MAC. Without a pinned address
// the router stays 16 zero bytes, which stands for "not known yet".
Ipv6FilterPlan Plan(const char* pszPinned) {
  Ipv6FilterPlan plan;
  std::memset(&plan, 0, sizeof plan);
  std::memcpy(plan.gatewayMac, kGatewayMac, 6);
  plan.nAllowed = 1;
  std::memcpy(plan.allowedMacs[0], kAllowedMac, 6);
  plan.nAdapters = 1;
  plan.adapters[0] = kIndex;
  if (pszPinned != nullptr) {
    const IN6_ADDR a = Address(pszPinned);
    std::memcpy(plan.routers[0], a.s6_addr, 16);
  }
  return plan;
}

// Turns the plain 16 bytes that the seam deals in into the type that Hex prints.
IN6_ADDR ToIn6(const BYTE* p) {
  IN6_ADDR a;
  std::memcpy(a.s6_addr, p, 16);
  return a;
}

// An empty list becomes "-", so a case that expects no address still has a text to compare and to
// print.
std::string AddressList(const std::vector<IN6_ADDR>& list) {
  std::string s;
  for (const IN6_ADDR& a : list) s += (s.empty() ? "" : " ") + Hex(a);
  return s.empty() ? "-" : s;
}

// Whether the seam may act: every call present, the right held and the
// engine open; when not, nothing reaches the system past the question, and
// no transaction of the engine is begun (Wine ends the process on those).
void TestSeamCanGuard() {
  // The system as it stands, whether the seam may act on it, and the calls that CanGuard alone may
  // make.
  struct CanCase {
    const char* name;
    bool bAdmin;
    bool bNoConvert;
    bool bNoFilterAdd;
    DWORD openCode;
    int can;
    const char* calls;
  };
  // The expected calls show the order of the questions: the right and the presence of the IP
  // Helper's calls first, at no cost, then reading both tables, then the presence of the engine's
  // calls, and the open last. A "cannot" ends the questions at the point where it is found.
  const CanCase cases[] = {
      {"all there: can", true, false, false, NO_ERROR, 1,
       "GetIpNetTable2 GetIpForwardTable2 open"},
      {"no Administrators group: cannot, asks nothing", false, false, false,
       NO_ERROR, 0, ""},
      {"no ConvertInterfaceIndexToLuid: cannot", true, true, false, NO_ERROR, 0,
       ""},
      {"no FwpmFilterAdd0: cannot, the engine not opened", true, false, true,
       NO_ERROR, 0, "GetIpNetTable2 GetIpForwardTable2"},
      {"the engine does not open (Wine): cannot", true, false, false,
       RPC_S_CANNOT_SUPPORT, 0, "GetIpNetTable2 GetIpForwardTable2 open"},
      {"the engine refuses: cannot", true, false, false, ERROR_ACCESS_DENIED, 0,
       "GetIpNetTable2 GetIpForwardTable2 open"},
  };
  for (const CanCase& c : cases) {
    g_fake = FakeSystem();
    g_fake.openCode = c.openCode;
    IpHelperV2 ip = FakeIpHelper();
    if (c.bNoConvert) ip.convertInterfaceIndexToLuid = nullptr;
    WfpApi wfpApi = FakeWfp();
    if (c.bNoFilterAdd) wfpApi.filterAdd = nullptr;
    CIpv6WinSeam seam(ip, wfpApi, c.bAdmin);
    const int can = seam.CanGuard();
    // Taken before the calls below, so that the answer to "did anything more reach the system" is
    // a plain comparison with the list at the end.
    const std::string asked = Calls();
    // After a "cannot" nothing reaches the system.
    BYTE addr[16];
    const Ipv6RouterPin pin = Pin(kSeamLuid, kIndex, "fe80::1");
    // The tables now hold a pair that RemoveLeftovers and RemoveRouterPin would delete if they
    // acted, so silence after a "cannot" means restraint and not lack of work.
    g_fake.neighbours = {BuildRouterEntry(pin)};
    g_fake.routes = {BuildDefaultRoute(pin)};
    const int set = seam.SetFilter(Plan("fe80::1"));
    const int kept =
        seam.KeepRouterPin(kIndex, pin.router.s6_addr, kGatewayMac);
    seam.RemoveLeftovers();
    seam.RemoveRouterPin(kIndex, pin.router.s6_addr, kGatewayMac);
    seam.RemoveFilter();
    // Can still be found after the removals above, because the fakes record deletes without
    // changing the tables.
    const bool bFound = seam.FindRouterEntry(kIndex, kGatewayMac, addr) == 1;
    const std::string all = Calls();
    // For "can", the entry and the route are in place, hence 0 changes. For "cannot", every answer
    // is a refusal and the list of calls has not grown, which also rules out a transaction.
    const bool bOk =
        can == c.can && asked == c.calls &&
        (c.can == 1 ? set == 0 && kept == 0 && bFound
                    : set != 0 && kept == -1 && !bFound && all == asked);
    Check(bOk, std::string("seam: ") + c.name,
          std::to_string(can) + " / " + asked + " / then: " + all);
  }
}

// The plan's MACs as the addresses the filters permit.
void TestSeamFilter() {
  // The plan's pinned address, the neighbour table, and the routers that must come out, written as
  // AddressList writes them.
  struct MapCase {
    const char* name;
    const char* pinned;
    std::vector<MIB_IPNET_ROW2> neighbours;
    const char* routers;
  };
  // An address gets in either as the pin or as a router entry on the adapter with the gateway's or
  // an allowed MAC. The cases that end in "-" each break one of these conditions: MAC, router flag
  // or adapter.
  const MapCase cases[] = {
      {"nothing known: nobody may", nullptr, {}, "-"},
      {"the pinned router", "fe80::1", {}, "fe80::0001"},
      {"no pin yet: the gateway's router entry",
       nullptr,
       {Neighbour(kSeamLuid, "fe80::1", kGatewayMac, NlnsStale, true)},
       "fe80::0001"},
      {"the pin and its own entry count once",
       "fe80::1",
       {Neighbour(kSeamLuid, "fe80::1", kGatewayMac, NlnsPermanent, true)},
       "fe80::0001"},
      {"an allowed MAC's router entry joins the pin",
       "fe80::1",
       {Neighbour(kSeamLuid, "fe80::2", kAllowedMac, NlnsReachable, true)},
       "fe80::0001 fe80::0002"},
      {"the attacker's router entry does not",
       nullptr,
       {Neighbour(kSeamLuid, "fe80::66", kAttackerMac, NlnsReachable, true)},
       "-"},
      {"an allowed MAC's entry that is no router does not",
       nullptr,
       {Neighbour(kSeamLuid, "fe80::2", kAllowedMac, NlnsReachable, false)},
       "-"},
      {"the gateway's entry on another adapter does not",
       nullptr,
       {Neighbour(kOtherLuid, "fe80::1", kGatewayMac, NlnsReachable, true)},
       "-"},
  };
  NET_LUID luid;
  luid.Value = kSeamLuid;
  for (const MapCase& c : cases) {
    // The LUIDs are handed in beside the plan, one for each of its adapters, so this function
    // needs no system call.
    const std::vector<Ipv6FilterAdapter> adapters =
        FilterAdaptersForPlan(Plan(c.pinned), {luid}, c.neighbours);
    const bool bOk = adapters.size() == 1 &&
                     adapters[0].luid.Value == kSeamLuid &&
                     AddressList(adapters[0].routers) == c.routers;
    Check(bOk, std::string("plan to filters: ") + c.name,
          adapters.empty() ? "no adapter" : AddressList(adapters[0].routers));
  }

  // Through the seam: the adapter's index becomes the LUID the filters
  // match, the permits name the routers, and a new plan replaces the
  // filters in one transaction.
  g_fake = FakeSystem();
  g_fake.neighbours = {
      Neighbour(kSeamLuid, "fe80::2", kAllowedMac, NlnsReachable, true),
      Neighbour(kSeamLuid, "fe80::66", kAttackerMac, NlnsReachable, true)};
  CIpv6WinSeam seam(FakeIpHelper(), FakeWfp(), true);
  // CanGuard was not called before, so the seam asks by itself: the expected calls begin with its
  // two table reads and the open, followed by the read that finds the routers.
  int rc = seam.SetFilter(Plan("fe80::1"));
  std::string permits;
  bool bOnAdapter = true;
  for (const std::string& f : g_fake.filterDump) {
    // The spaces on both sides make the whole number match, so a longer LUID that merely begins
    // with these digits would not do.
    bOnAdapter =
        bOnAdapter && f.find(" if=6000000000007 ") != std::string::npos;
    // The 16 characters match any weight that begins with w1, and so the permits' w12. Looking at
    // one layer and one message type lists each router once and not four times.
    if (f.compare(0, 16, "transport own w1") == 0 &&
        f.find("permit") != std::string::npos &&
        f.find("port=134") != std::string::npos) {
      permits += " " + f.substr(f.find("from="));
    }
  }
  // Two routers make 2 * (3 + 2 * 2) = 14 filters. The entry with the other MAC is in the table
  // and must not show up among the permits.
  Check(rc == 0 && bOnAdapter && permits == " from=fe80::1 from=fe80::2" &&
            Squeezed() ==
                "GetIpNetTable2 GetIpForwardTable2 open GetIpNetTable2 begin "
                "sublayer add*14 commit",
        "seam: the filter permits the pin and the allowed router only",
        std::to_string(rc) + " / " + permits + " / " + Squeezed());
  g_fake.calls.clear();
  g_fake.filterDump.clear();
  rc = seam.SetFilter(Plan(nullptr));
  // Without the pin only the allowed router fe80::2 is left, which makes 2 * (3 + 2) = 10 new
  // filters for the 14 old ones. The engine is not opened again, but the neighbours are read
  // afresh for each plan.
  Check(rc == 0 && g_fake.deletedIds.size() == 14 &&
            Squeezed() == "GetIpNetTable2 begin delete*14 add*10 commit",
        "seam: a new plan replaces every filter in one transaction",
        Squeezed());
  g_fake.calls.clear();
  // The table read and the begin come before it.
  g_fake.failAt = 3;  // the first delete
  rc = seam.SetFilter(Plan("fe80::1"));
  Check(rc == static_cast<int>(ERROR_ACCESS_DENIED) &&
            Squeezed() == "GetIpNetTable2 begin delete abort",
        "seam: a refused filter is an error, the filters before stay",
        std::to_string(rc) + " / " + Squeezed());
  g_fake.calls.clear();
  // Has to be reset, since clearing the calls starts the count again and the third call of the
  // removal would fail as well.
  g_fake.failAt = 0;
  seam.RemoveFilter();
  // Ten deletes, the number of the plan before the refused one: the session still had exactly
  // those filters.
  Check(Squeezed() == "begin delete*10 delete-sublayer commit close",
        "seam: removing the filter ends the session", Squeezed());

  g_fake = FakeSystem();
  CIpv6WinSeam refused(FakeIpHelper(), FakeWfp(), true);
  // Gets the seam's own questions out of the way, so the list cleared below stays empty unless
  // SetFilter itself calls something.
  refused.CanGuard();
  g_fake.calls.clear();
  g_fake.convertCode = ERROR_FILE_NOT_FOUND;
  rc = refused.SetFilter(Plan("fe80::1"));
  // The conversion comes before the neighbour read and the transaction, so one adapter that cannot
  // be converted leaves the filters as they were.
  Check(rc == static_cast<int>(ERROR_FILE_NOT_FOUND) && Calls().empty(),
        "seam: an adapter without a LUID makes no filter",
        std::to_string(rc) + " / " + Calls());
}

// The pin's steps: what KeepRouterPin and RemoveRouterPin change for each
// state of the tables.
void TestSeamPin() {
  // The building blocks for the cases below. The expected rows come from the builders, so these
  // cases test what the seam does with them and not their content.
  const Ipv6RouterPin pin = Pin(kSeamLuid, kIndex, "fe80::1");
  const MIB_IPNET_ROW2 pinned = BuildRouterEntry(pin);
  const MIB_IPFORWARD_ROW2 guardRoute = BuildDefaultRoute(pin);
  const MIB_IPFORWARD_ROW2 rogueRoute =
      Route(kSeamLuid, nullptr, 0, "fe80::66", 256);
  const MIB_IPFORWARD_ROW2 allowedRoute =
      Route(kSeamLuid, nullptr, 0, "fe80::2", 256);
  const MIB_IPFORWARD_ROW2 otherAdapterRoute =
      Route(kOtherLuid, nullptr, 0, "fe80::66", 256);
  const MIB_IPNET_ROW2 allowedEntry =
      Neighbour(kSeamLuid, "fe80::2", kAllowedMac, NlnsReachable, true);
  const char* const kReads = "GetIpNetTable2 GetIpForwardTable2";

  // The tables as one tick of KeepRouterPin finds them, and what it must do about them.
  struct KeepCase {
    const char* name;
    std::vector<MIB_IPNET_ROW2> neighbours;
    std::vector<MIB_IPFORWARD_ROW2> routes;
    DWORD failAt;  // the call that fails, counted from KeepRouterPin's first
    // Counts the things put right, not the calls: a wrong entry that is deleted and made anew
    // counts as 1, an entry and a route made from nothing as 2. A refusal gives -1.
    int made;
    std::string calls;
    std::string deletedVia;  // the next hops of the deleted routes
  };
  // A tick starts by reading both tables and ends there if nothing is wrong. Otherwise the step
  // for the entry, the guard's route or the foreign routes runs, and that step reads its table
  // once more before it changes anything. In both refused cases the fourth call is therefore the
  // first change.
  const KeepCase cases[] = {
      {"nothing: entry and route made",
       {},
       {},
       0,
       2,
       std::string(kReads) +
           " GetIpNetTable2 CreateIpNetEntry2 GetIpForwardTable2 "
           "CreateIpForwardEntry2",
       "-"},
      {"both in place: a quiet tick only reads",
       {pinned},
       {guardRoute},
       0,
       0,
       kReads,
       "-"},
      {"the attacker's MAC on the router's address: re-pinned",
       {Neighbour(kSeamLuid, "fe80::1", kAttackerMac, NlnsReachable, true)},
       {guardRoute},
       0,
       1,
       std::string(kReads) +
           " GetIpNetTable2 DeleteIpNetEntry2 CreateIpNetEntry2",
       "-"},
      {"the route gone (link down/up): made again",
       {pinned},
       {},
       0,
       1,
       std::string(kReads) + " GetIpForwardTable2 CreateIpForwardEntry2",
       "-"},
      {"a rogue default route: deleted; the allowed router's, the gateway's "
       "other address's and another adapter's stay",
       {pinned, allowedEntry,
        Neighbour(kSeamLuid, "fe80::5", kGatewayMac, NlnsStale, true)},
       {guardRoute, rogueRoute, allowedRoute, otherAdapterRoute,
        Route(kSeamLuid, nullptr, 0, "fe80::5", 256)},
       0,
       1,
       std::string(kReads) + " GetIpForwardTable2 DeleteIpForwardEntry2",
       "fe80::0066"},
      {"the entry refused: -1, no route tried",
       {},
       {},
       4,
       -1,
       std::string(kReads) + " GetIpNetTable2 CreateIpNetEntry2",
       "-"},
      {"the rogue route's delete refused: -1",
       {pinned},
       {guardRoute, rogueRoute},
       4,
       -1,
       std::string(kReads) + " GetIpForwardTable2 DeleteIpForwardEntry2",
       "fe80::0066"},
  };
  for (const KeepCase& c : cases) {
    g_fake = FakeSystem();
    CIpv6WinSeam seam(FakeIpHelper(), FakeWfp(), true);
    seam.SetFilter(Plan("fe80::1"));  // the allowed MAC comes with the plan
    // Drops the calls of SetFilter, so that failAt and the expected text count from
    // KeepRouterPin's first call.
    g_fake.calls.clear();
    // Set only now, after the plan went in. KeepRouterPin has to judge the tables as they are at
    // the tick and not as they were when the filter was made.
    g_fake.neighbours = c.neighbours;
    g_fake.routes = c.routes;
    g_fake.failAt = c.failAt;
    const int made =
        seam.KeepRouterPin(kIndex, pin.router.s6_addr, kGatewayMac);
    bool bRowsOk = true;
    for (const MIB_IPNET_ROW2& row : g_fake.createdEntries) {
      bRowsOk = bRowsOk && std::memcmp(&row, &pinned, sizeof row) == 0;
    }
    for (const MIB_IPFORWARD_ROW2& row : g_fake.createdRoutes) {
      bRowsOk = bRowsOk && std::memcmp(&row, &guardRoute, sizeof row) == 0;
    }
    // A refused delete is in the list as well, which is why the last case expects fe80::0066
    // together with -1.
    std::vector<IN6_ADDR> deletedVia;
    for (const MIB_IPFORWARD_ROW2& row : g_fake.deletedRoutes) {
      deletedVia.push_back(row.NextHop.Ipv6.sin6_addr);
    }
    // The count of tables is checked on the failing cases too, where an early return could forget
    // to free one.
    Check(made == c.made && Calls() == c.calls && bRowsOk &&
              AddressList(deletedVia) == c.deletedVia && g_fake.tablesOut == 0,
          std::string("keep pin: ") + c.name,
          std::to_string(made) + " / " + Calls() + " / " +
              AddressList(deletedVia));
  }

  // Removing the pin takes the program's entry and route, nothing else.
  struct RemoveCase {
    // The tables before the removal and the calls it may make.
    const char* name;
    std::vector<MIB_IPNET_ROW2> neighbours;
    std::vector<MIB_IPFORWARD_ROW2> routes;
    std::string calls;
  };
  // The route goes before the entry, so no default route is left leading to a router whose entry
  // is already gone. A MAC other than the given one protects the entry even when it is permanent.
  const RemoveCase removes[] = {
      {"the program's entry and route: both deleted",
       {pinned},
       {guardRoute, rogueRoute},
       "GetIpForwardTable2 DeleteIpForwardEntry2 GetIpNetTable2 "
       "DeleteIpNetEntry2"},
      {"an entry the stack learned and the router's own route: left",
       {Neighbour(kSeamLuid, "fe80::1", kGatewayMac, NlnsReachable, true)},
       {Route(kSeamLuid, nullptr, 0, "fe80::1", 256)},
       "GetIpForwardTable2 GetIpNetTable2"},
      {"another MAC pinned on the address: left",
       {Neighbour(kSeamLuid, "fe80::1", kAllowedMac, NlnsPermanent, true)},
       {},
       "GetIpForwardTable2 GetIpNetTable2"},
  };
  for (const RemoveCase& c : removes) {
    g_fake = FakeSystem();
    CIpv6WinSeam seam(FakeIpHelper(), FakeWfp(), true);
    // The other way to have the seam ready: no plan is set here, and the removal works without
    // one.
    seam.CanGuard();
    g_fake.calls.clear();
    g_fake.neighbours = c.neighbours;
    g_fake.routes = c.routes;
    seam.RemoveRouterPin(kIndex, pin.router.s6_addr, kGatewayMac);
    bool bRowsOk = true;
    for (const MIB_IPNET_ROW2& row : g_fake.deletedEntries) {
      // Must be the program's entry to the last byte; the other cases expect no delete at all.
      bRowsOk = bRowsOk && std::memcmp(&row, &pinned, sizeof row) == 0;
    }
    for (const MIB_IPFORWARD_ROW2& row : g_fake.deletedRoutes) {
      bRowsOk = bRowsOk && Same(row.NextHop.Ipv6.sin6_addr, pin.router) &&
                row.InterfaceLuid.Value == kSeamLuid;
    }
    Check(Calls() == c.calls && bRowsOk, std::string("remove pin: ") + c.name,
          Calls());
  }

  // The router's address as the neighbour table knows it.
  g_fake = FakeSystem();
  // The first three rows each fail in one point: the adapter, the MAC, the router flag. The last
  // one fits although it is stale, so the age of an entry does not matter.
  g_fake.neighbours = {
      Neighbour(kOtherLuid, "fe80::5", kGatewayMac, NlnsReachable, true),
      Neighbour(kSeamLuid, "fe80::66", kAttackerMac, NlnsReachable, true),
      Neighbour(kSeamLuid, "fe80::3", kGatewayMac, NlnsReachable, false),
      Neighbour(kSeamLuid, "fe80::1", kGatewayMac, NlnsStale, true)};
  CIpv6WinSeam seam(FakeIpHelper(), FakeWfp(), true);
  BYTE addr[16] = {};
  const int found = seam.FindRouterEntry(kIndex, kGatewayMac, addr);
  Check(found == 1 && std::memcmp(addr, pin.router.s6_addr, 16) == 0,
        "find router: the gateway's router entry on the adapter",
        Hex(ToIn6(addr)));
  // Removes the one row that fits. The answer must then be 0, which means not found and is no
  // error.
  g_fake.neighbours.pop_back();
  Check(seam.FindRouterEntry(kIndex, kGatewayMac, addr) == 0,
        "find router: none where only others or non-routers are");
}

// What a killed run left: the pair of a permanent entry and a default
// route with the guard's metric via it, nothing else.
void TestSeamLeftovers() {
  const Ipv6RouterPin pin = Pin(kSeamLuid, kIndex, "fe80::1");
  const MIB_IPNET_ROW2 pinned = BuildRouterEntry(pin);
  const MIB_IPFORWARD_ROW2 guardRoute = BuildDefaultRoute(pin);
  // Each variant below departs from the guard's route in what it tests and keeps the rest, so a
  // case that is wrongly found points to the condition that was not looked at.
  MIB_IPFORWARD_ROW2 otherMetric = guardRoute;
  otherMetric.Metric = 256;
  MIB_IPFORWARD_ROW2 fromAdvertisement = guardRoute;
  MIB_IPFORWARD_ROW2 otherProtocol = guardRoute;
  otherProtocol.Protocol = RouteProtocolOther;
  fromAdvertisement.Origin = NlroRouterAdvertisement;
  MIB_IPFORWARD_ROW2 viaGlobal = guardRoute;
  viaGlobal.NextHop.Ipv6.sin6_addr = Address("2001:db8::1");
  // The global address gets a permanent entry of its own. The pair is then complete, and only the
  // kind of address can rule it out.
  Ipv6RouterPin globalPin = pin;
  globalPin.router = Address("2001:db8::1");
  MIB_IPFORWARD_ROW2 notDefault = guardRoute;
  notDefault.DestinationPrefix.Prefix.Ipv6.sin6_addr = Address("2001:db8::");
  notDefault.DestinationPrefix.PrefixLength = 64;

  // Tables as found at a start, and the number of pins that LeftoverPins must see in them.
  struct LeftCase {
    const char* name;
    std::vector<MIB_IPNET_ROW2> neighbours;
    std::vector<MIB_IPFORWARD_ROW2> routes;
    size_t found;
  };
  const LeftCase cases[] = {
      {"the pair: found", {pinned}, {guardRoute}, 1},
      {"the route without a permanent entry: not the program's",
       {Neighbour(kSeamLuid, "fe80::1", kGatewayMac, NlnsReachable, true)},
       {guardRoute},
       0},
      {"a permanent entry without the route: not the program's",
       {pinned},
       {},
       0},
      {"the entry on another adapter: not the pair",
       {Neighbour(kOtherLuid, "fe80::1", kGatewayMac, NlnsPermanent, true)},
       {guardRoute},
       0},
      {"the metric of an advertisement's route: not",
       {pinned},
       {otherMetric},
       0},
      {"learned from an advertisement: not", {pinned}, {fromAdvertisement}, 0},
      {"another protocol's: not", {pinned}, {otherProtocol}, 0},
      {"a route to a prefix: not", {pinned}, {notDefault}, 0},
      {"via a global address: not",
       {BuildRouterEntry(globalPin)},
       {viaGlobal},
       0},
  };
  for (const LeftCase& c : cases) {
    const std::vector<Ipv6RouterPin> found =
        LeftoverPins(c.neighbours, c.routes);
    // The pin is put together from the two rows: the address and adapter that they share, and the
    // MAC, which only the neighbour entry has. The test for an empty list keeps found[0] from
    // being read where nothing was found.
    const bool bOk =
        found.size() == c.found &&
        (found.empty() ||
         (Same(found[0].router, pin.router) &&
          found[0].luid.Value == kSeamLuid && found[0].ifIndex == kIndex &&
          std::memcmp(found[0].mac, kGatewayMac, 6) == 0));
    Check(bOk, std::string("leftovers: ") + c.name,
          std::to_string(found.size()));
  }

  g_fake = FakeSystem();
  g_fake.neighbours = {pinned};
  // The second route goes to the same router with the metric 256. It must survive although the
  // pair beside it is deleted.
  g_fake.routes = {guardRoute, otherMetric};
  CIpv6WinSeam seam(FakeIpHelper(), FakeWfp(), true);
  seam.RemoveLeftovers();
  // Looks for "begin" because any change to filters has to go through a transaction. Whether the
  // engine was opened on the way is left out of the check.
  Check(
      g_fake.deletedRoutes.size() == 1 &&
          g_fake.deletedRoutes[0].Metric == kIpv6GuardRouteMetric &&
          g_fake.deletedEntries.size() == 1 &&
          std::memcmp(&g_fake.deletedEntries[0], &pinned, sizeof pinned) == 0 &&
          Squeezed().find("begin") == std::string::npos,
      "leftovers: the seam deletes the pair, and touches no filter", Calls());
}

}  // namespace

// The system's cases run only on request, as they need a prepared interface and change its tables.
// Any other arguments, also "system" without an index, run the cases over the fakes.
int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "system") == 0) {
    // Text that is not a number becomes index 0, which no interface has, and the check of the LUID
    // is then the first to fail.
    TestSystem(static_cast<NET_IFINDEX>(std::strtoul(argv[2], nullptr, 10)));
  } else {
    // From the functions of data alone up to the seam that uses them. When several cases fail, the
    // first failure is usually nearest to the cause. The tests using the fakes reset them before
    // relying on them, so the order is not a condition.
    TestIdentifiers();
    TestRouterEntry();
    TestDefaultRoute();
    TestTableReading();
    TestFilters();
    TestPinAndRoute();
    TestFilterCalls();
    TestSeamCanGuard();
    TestSeamFilter();
    TestSeamPin();
    TestSeamLeftovers();
  }
  std::printf("%d failed\n", g_nFailed);
  // The count itself is not used as the status, because a status may be cut to 8 bits, and 256
  // failures would then look like success.
  return g_nFailed == 0 ? 0 : 1;
}
