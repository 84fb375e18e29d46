/*
 * Holds a host to its one IPv6 router on Windows: a permanent neighbour entry and a default route
 * with the guard's metric keep the router, and Windows Filtering Platform filters block router
 * advertisements and DHCPv6 server messages from other sources, and redirects from any. Some
 * functions only build or judge rows and filter descriptions; others act on the system through
 * tables of function pointers, where null stands for a call the system lacks. CIpv6WinSeam joins
 * them: CanGuard must give 1 before SetFilter or KeepRouterPin changes anything. Between calls the
 * seam keeps the engine session with its filter ids, the allowed MACs and the latest result.
 */
#include "platform/win/ipv6_win.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/win/system_dll_win.h"

// The rows as the system lays them out (its documented sizes, the same for
// 32 and 64 bits): a row of another size would be read with its fields
// shifted.
static_assert(sizeof(SOCKADDR_INET) == 28, "SOCKADDR_INET layout");
static_assert(sizeof(MIB_IPNET_ROW2) == 88, "MIB_IPNET_ROW2 layout");
// The offsets are checked besides the size, since fields could shift inside a row of unchanged
// size. Here 28 bytes of address and 4 of interface index put the LUID at 32.
static_assert(offsetof(MIB_IPNET_ROW2, InterfaceLuid) == 32,
              "MIB_IPNET_ROW2 layout");
// 32 for the start of the LUID, 8 for the LUID, 32 for the physical address and 4 for its length
// give 76.
static_assert(offsetof(MIB_IPNET_ROW2, State) == 76, "MIB_IPNET_ROW2 layout");
static_assert(offsetof(MIB_IPNET_ROW2, ReachabilityTime) == 84,
              "MIB_IPNET_ROW2 layout");
static_assert(sizeof(MIB_IPFORWARD_ROW2) == 104, "MIB_IPFORWARD_ROW2 layout");
// 8 bytes of LUID, 4 of index and 32 for the prefix (a 28-byte address and the length byte, padded
// to 4) give 44.
static_assert(offsetof(MIB_IPFORWARD_ROW2, NextHop) == 44,
              "MIB_IPFORWARD_ROW2 layout");
// NextHop ends at 72; the site prefix length, padded, takes 4 and the two lifetimes 8, which gives
// 84. The metric is how the guard knows its own routes, so a shift here would make it miss them or
// take others for them.
static_assert(offsetof(MIB_IPFORWARD_ROW2, Metric) == 84,
              "MIB_IPFORWARD_ROW2 layout");
static_assert(offsetof(MIB_IPFORWARD_ROW2, Origin) == 100,
              "MIB_IPFORWARD_ROW2 layout");

namespace wfp {

// 634a869f-fc23-4b90-b0c1-bf620a36ae6f
const GUID kLayerInboundTransportV6 = {
    0x634a869f,
    0xfc23,
    0x4b90,
    {0xb0, 0xc1, 0xbf, 0x62, 0x0a, 0x36, 0xae, 0x6f}};
// a3b42c97-9f04-4672-b87e-cee9c483257f
const GUID kLayerAleAuthRecvAcceptV6 = {
    0xa3b42c97,
    0x9f04,
    0x4672,
    {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};
// 3971ef2b-623e-4f9a-8cb1-6e79b806b9a7
const GUID kConditionIpProtocol = {
    0x3971ef2b,
    0x623e,
    0x4f9a,
    {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
// 0c1ba1af-5765-453f-af22-a8f791ac775b
const GUID kConditionIpLocalPort = {
    0x0c1ba1af,
    0x5765,
    0x453f,
    {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
// The engine keeps the ICMP type in the field that holds the local port for UDP and TCP, hence one
// GUID under two names. A condition on the type therefore needs the protocol condition beside it:
// 134 alone would also match UDP port 134.
const GUID kConditionIcmpType = kConditionIpLocalPort;
// b235ae9a-1d64-49b8-a44c-5ff3d9095045
const GUID kConditionIpRemoteAddress = {
    0xb235ae9a,
    0x1d64,
    0x49b8,
    {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
// 4cd62a49-59c3-4969-b7f3-bda5d32890a4
const GUID kConditionIpLocalInterface = {
    0x4cd62a49,
    0x59c3,
    0x4969,
    {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};

}  // namespace wfp

// 268164e3-1b4e-47c2-b6f2-20f174f817c1
const GUID kIpv6GuardSublayer = {
    0x268164e3,
    0x1b4e,
    0x47c2,
    {0xb6, 0xf2, 0x20, 0xf1, 0x74, 0xf8, 0x17, 0xc1}};

namespace {

const Ipv6WinResult kOk = {Ipv6WinStatus::kOk, 0, ""};

// Error 0 marks a refusal made here and not by the system: DescribeIpv6WinResult then leaves the
// code out, and ErrorCode puts ERROR_NOT_SUPPORTED in its place. The result keeps the pointer, so
// callers pass string literals.
Ipv6WinResult Missing(const char* pszCall) {
  return {Ipv6WinStatus::kNotAvailable, 0, pszCall};
}

// The outcome of a call that returned code.
Ipv6WinResult FromCode(DWORD code, const char* pszCall) {
  // The code is kept in both kinds of refusal. ERROR_NOT_SUPPORTED becomes kNotAvailable, while
  // ERROR_ACCESS_DENIED, which IsNotSupportedCode does not list, becomes kFailed.
  if (code == NO_ERROR) return kOk;
  return {IsNotSupportedCode(code) ? Ipv6WinStatus::kNotAvailable
                                   : Ipv6WinStatus::kFailed,
          code, pszCall};
}

// Compares the 16 address bytes without any zone. The same link-local address can exist on several
// links, so callers that look for a row on one adapter test the adapter as well.
bool SameAddress(const IN6_ADDR& a, const IN6_ADDR& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The address "::" has two uses here: with prefix length 0 it is the destination of a default
// route, and in a filter plan it stands for a router that is not known yet.
bool IsUnspecified(const IN6_ADDR& a) {
  static const IN6_ADDR kZero = {};
  return SameAddress(a, kZero);
}

// Tests fe80::/10: the mask keeps the top two bits of the second byte, so fe80 to febf pass and
// fec0 does not (0xc0 & 0xc0 is 0xc0, not 0x80).
bool IsLinkLocal(const IN6_ADDR& a) {
  return a.s6_addr[0] == 0xfe && (a.s6_addr[1] & 0xc0) == 0x80;
}

// The row belongs to the adapter: by its LUID, as every row the system
// gives carries it.
bool OnAdapter(const NET_LUID& rowLuid, const NET_LUID& luid) {
  return rowLuid.Value == luid.Value;
}

// Accepts ::/0 alone. A wide route such as 2000::/3 fails on its prefix length and is left out of
// the guard's search for default routes.
bool IsDefaultRoute(const MIB_IPFORWARD_ROW2& row) {
  return row.DestinationPrefix.Prefix.si_family == AF_INET6 &&
         row.DestinationPrefix.PrefixLength == 0 &&
         IsUnspecified(row.DestinationPrefix.Prefix.Ipv6.sin6_addr);
}

// The next hop's zone is not compared, so a router with the same link-local address on another
// adapter would match too. HasGuardRoute and ForeignDefaultRoutes rule that out by testing the
// adapter first.
bool Via(const MIB_IPFORWARD_ROW2& row, const IN6_ADDR& router) {
  return row.NextHop.si_family == AF_INET6 &&
         SameAddress(row.NextHop.Ipv6.sin6_addr, router);
}

SOCKADDR_INET Ipv6SockAddr(const IN6_ADDR& address, NET_IFINDEX ifIndex) {
  SOCKADDR_INET sa;
  // Cleared so that the port, the flow information and, for an address that is not link-local, the
  // zone are 0 in rows handed to the system.
  std::memset(&sa, 0, sizeof sa);
  sa.Ipv6.sin6_family = AF_INET6;
  sa.Ipv6.sin6_addr = address;
  // A link-local address means nothing without its link: the zone is the
  // interface's index, as the system writes it.
  if (IsLinkLocal(address)) sa.Ipv6.sin6_scope_id = ifIndex;
  return sa;
}

// Finds the row by its key, adapter and address, whatever its MAC or state; CheckRouterEntry
// judges those. The pointer leads into the caller's vector and holds only while that vector is
// alive and unchanged. Null when there is no such row.
const MIB_IPNET_ROW2* FindEntry(const std::vector<MIB_IPNET_ROW2>& table,
                                const Ipv6RouterPin& pin) {
  for (const MIB_IPNET_ROW2& row : table) {
    if (row.Address.si_family == AF_INET6 &&
        OnAdapter(row.InterfaceLuid, pin.luid) &&
        SameAddress(row.Address.Ipv6.sin6_addr, pin.router)) {
      return &row;
    }
  }
  return nullptr;
}

}  // namespace

// Gives a line for a log or a test, for example "DeleteIpNetEntry2 failed: 0x5" for
// ERROR_ACCESS_DENIED. A text longer than the buffer is cut by snprintf, and the return copies it
// into the string before the buffer goes.
std::string DescribeIpv6WinResult(const Ipv6WinResult& result) {
  char sz[96];
  switch (result.status) {
    case Ipv6WinStatus::kOk:
      return "ok";
    case Ipv6WinStatus::kNotAvailable:
      if (result.error == 0) {
        std::snprintf(sz, sizeof sz, "not available: %s", result.call);
      } else {
        std::snprintf(sz, sizeof sz, "not available: %s (0x%lx)", result.call,
                      static_cast<unsigned long>(result.error));
      }
      return sz;
    case Ipv6WinStatus::kFailed:
      break;
  }
  std::snprintf(sz, sizeof sz, "%s failed: 0x%lx", result.call,
                static_cast<unsigned long>(result.error));
  return sz;
}

// Separates a system that cannot do the thing from a call that went wrong. Win32, RPC and NTSTATUS
// codes stand side by side because the IP Helper and the filter engine report in different ways. A
// code added here turns a failure into "not available" for each caller of FromCode.
bool IsNotSupportedCode(DWORD error) {
  switch (error) {
    case ERROR_INVALID_FUNCTION:  // a table the stack does not keep
    case ERROR_NOT_SUPPORTED:
    case ERROR_CALL_NOT_IMPLEMENTED:
    case RPC_S_CANNOT_SUPPORT:      // Wine's filter engine
    case RPC_S_SERVER_UNAVAILABLE:  // the Base Filtering Engine stopped
    case EPT_S_NOT_REGISTERED:      // the same, seen from the RPC side
    case 0xC00000BBUL:              // STATUS_NOT_SUPPORTED
      return true;
    default:
      return false;
  }
}

// --- router pin and default route -------------------------------------------

MIB_IPNET_ROW2 BuildRouterEntry(const Ipv6RouterPin& pin) {
  // Describes the entry as PinRouter creates it. Address and interface are its key; the permanent
  // state keeps neighbour discovery from replacing the MAC, and CheckRouterEntry demands that
  // state before it calls the entry pinned.
  MIB_IPNET_ROW2 row;
  std::memset(&row, 0, sizeof row);
  row.Address = Ipv6SockAddr(pin.router, pin.ifIndex);
  row.InterfaceIndex = pin.ifIndex;
  row.InterfaceLuid = pin.luid;
  std::memcpy(row.PhysicalAddress, pin.mac, sizeof pin.mac);
  row.PhysicalAddressLength = sizeof pin.mac;
  row.State = NlnsPermanent;
  // RouterAddressesWithMac passes over entries without this flag, and through it the permits and
  // the allowed next hops are found.
  row.IsRouter = TRUE;
  return row;
}

// One description serves to create, overwrite and delete the guard's route, so the key (adapter,
// ::/0, next hop) is the same in SetGuardRoute and RemoveGuardRoute.
MIB_IPFORWARD_ROW2 BuildDefaultRoute(const Ipv6RouterPin& pin) {
  MIB_IPFORWARD_ROW2 row;
  std::memset(&row, 0, sizeof row);
  row.InterfaceLuid = pin.luid;
  row.InterfaceIndex = pin.ifIndex;
  // Only the family is set: the address stays zero from the memset, which with prefix length 0
  // makes ::/0, as IsDefaultRoute expects it.
  row.DestinationPrefix.Prefix.Ipv6.sin6_family = AF_INET6;
  row.DestinationPrefix.PrefixLength = 0;
  row.NextHop = Ipv6SockAddr(pin.router, pin.ifIndex);
  row.SitePrefixLength = 0;
  // The rest as InitializeIpForwardEntry sets it, the start that
  // CreateIpForwardEntry2 is documented with: infinite lifetimes, and
  // Loopback, AutoconfigureAddress, Publish and Immortal set.
  row.ValidLifetime = 0xffffffff;
  row.PreferredLifetime = 0xffffffff;
  row.Loopback = TRUE;
  row.AutoconfigureAddress = TRUE;
  row.Publish = TRUE;
  row.Immortal = TRUE;
  // The metric doubles as the guard's mark: HasGuardRoute and LeftoverPins know the route by it.
  // With a changed value, routes that a run with the former one left behind would no longer be
  // recognised.
  row.Metric = kIpv6GuardRouteMetric;
  // Protocol and origin are part of what LeftoverPins looks for, so the three places must change
  // together.
  row.Protocol = RouteProtocolNetMgmt;
  row.Origin = NlroManual;
  return row;
}

// The MAC is judged before the state, so a permanent entry with another MAC counts as kWrongMac.
// PinRouter treats that and kNotPermanent alike: it deletes the entry and makes a new one.
RouterEntryState CheckRouterEntry(const std::vector<MIB_IPNET_ROW2>& table,
                                  const Ipv6RouterPin& pin) {
  const MIB_IPNET_ROW2* pRow = FindEntry(table, pin);
  if (pRow == nullptr) return RouterEntryState::kMissing;
  if (pRow->PhysicalAddressLength != sizeof pin.mac ||
      std::memcmp(pRow->PhysicalAddress, pin.mac, sizeof pin.mac) != 0) {
    return RouterEntryState::kWrongMac;
  }
  return pRow->State == NlnsPermanent ? RouterEntryState::kPinned
                                      : RouterEntryState::kNotPermanent;
}

// Collects the addresses under which one machine acts as a router on the adapter. Only link-local
// ones count, since routers send their advertisements from such addresses and hosts use those as
// next hops. The result is empty when the table holds no router entry with the MAC.
std::vector<IN6_ADDR> RouterAddressesWithMac(
    const std::vector<MIB_IPNET_ROW2>& table, NET_LUID luid,
    const BYTE (&mac)[6]) {
  std::vector<IN6_ADDR> found;
  for (const MIB_IPNET_ROW2& row : table) {
    if (row.Address.si_family != AF_INET6 ||
        !OnAdapter(row.InterfaceLuid, luid) || !row.IsRouter ||
        !IsLinkLocal(row.Address.Ipv6.sin6_addr) ||
        row.PhysicalAddressLength != sizeof mac ||
        std::memcmp(row.PhysicalAddress, mac, sizeof mac) != 0) {
      continue;
    }
    bool bKnown = false;
    for (const IN6_ADDR& a : found) {
      bKnown = bKnown || SameAddress(a, row.Address.Ipv6.sin6_addr);
    }
    if (!bKnown) found.push_back(row.Address.Ipv6.sin6_addr);
  }
  return found;
}

// A default route through the right router but with another metric does not count: that is one the
// system made from an advertisement, and SetGuardRoute still has to turn it into the guard's.
bool HasGuardRoute(const std::vector<MIB_IPFORWARD_ROW2>& table,
                   const Ipv6RouterPin& pin) {
  for (const MIB_IPFORWARD_ROW2& row : table) {
    if (OnAdapter(row.InterfaceLuid, pin.luid) && IsDefaultRoute(row) &&
        Via(row, pin.router) && row.Metric == kIpv6GuardRouteMetric) {
      return true;
    }
  }
  return false;
}

// Picks the default routes on the pinned adapter whose next hop is neither the pinned router nor
// an allowed one. A route through the pinned router is spared whatever its metric. The rows are
// copies with their whole key, ready to be given to the delete call.
std::vector<MIB_IPFORWARD_ROW2> ForeignDefaultRoutes(
    const std::vector<MIB_IPFORWARD_ROW2>& table, const Ipv6RouterPin& pin,
    const std::vector<IN6_ADDR>& allowedRouters) {
  std::vector<MIB_IPFORWARD_ROW2> foreign;
  for (const MIB_IPFORWARD_ROW2& row : table) {
    if (!OnAdapter(row.InterfaceLuid, pin.luid) || !IsDefaultRoute(row)) {
      continue;
    }
    bool bAllowed = Via(row, pin.router);
    for (const IN6_ADDR& a : allowedRouters) bAllowed = bAllowed || Via(row, a);
    if (!bAllowed) foreign.push_back(row);
  }
  return foreign;
}

// A function the system lacks leaves its pointer null and nothing fails here; the functions that
// use the table check the pointers they need and report the missing name.
IpHelperV2 LoadIpHelperV2() {
  IpHelperV2 api;
  const wchar_t* const pszDll = L"iphlpapi.dll";
  api.createIpNetEntry2 =
      SystemProc<IpHelperV2::CreateIpNetEntry2Fn>(pszDll, "CreateIpNetEntry2");
  api.deleteIpNetEntry2 =
      SystemProc<IpHelperV2::DeleteIpNetEntry2Fn>(pszDll, "DeleteIpNetEntry2");
  api.getIpNetTable2 =
      SystemProc<IpHelperV2::GetIpNetTable2Fn>(pszDll, "GetIpNetTable2");
  api.createIpForwardEntry2 = SystemProc<IpHelperV2::CreateIpForwardEntry2Fn>(
      pszDll, "CreateIpForwardEntry2");
  api.setIpForwardEntry2 = SystemProc<IpHelperV2::SetIpForwardEntry2Fn>(
      pszDll, "SetIpForwardEntry2");
  api.deleteIpForwardEntry2 = SystemProc<IpHelperV2::DeleteIpForwardEntry2Fn>(
      pszDll, "DeleteIpForwardEntry2");
  api.getIpForwardTable2 = SystemProc<IpHelperV2::GetIpForwardTable2Fn>(
      pszDll, "GetIpForwardTable2");
  api.freeMibTable =
      SystemProc<IpHelperV2::FreeMibTableFn>(pszDll, "FreeMibTable");
  // The two notification calls serve StartRouteChangeNotify and StopRouteChangeNotify alone.
  // CanGuard does not ask for them, so the seam works where they are absent.
  api.notifyRouteChange2 = SystemProc<IpHelperV2::NotifyRouteChange2Fn>(
      pszDll, "NotifyRouteChange2");
  api.cancelMibChangeNotify2 = SystemProc<IpHelperV2::CancelMibChangeNotify2Fn>(
      pszDll, "CancelMibChangeNotify2");
  api.convertInterfaceIndexToLuid =
      SystemProc<IpHelperV2::ConvertInterfaceIndexToLuidFn>(
          pszDll, "ConvertInterfaceIndexToLuid");
  return api;
}

// Copies the system's table into the vector and gives the system's memory back at once, so callers
// have nothing to free. After a failure the vector is empty and not left with the rows of an
// earlier read.
Ipv6WinResult ReadIpv6Neighbours(const IpHelperV2& api,
                                 std::vector<MIB_IPNET_ROW2>* pTable) {
  pTable->clear();
  if (api.getIpNetTable2 == nullptr) return Missing("GetIpNetTable2");
  // Checked before the read: a table that cannot be freed is not asked for.
  if (api.freeMibTable == nullptr) return Missing("FreeMibTable");
  PMIB_IPNET_TABLE2 pMib = nullptr;
  const Ipv6WinResult result =
      FromCode(api.getIpNetTable2(AF_INET6, &pMib), "GetIpNetTable2");
  if (result.status != Ipv6WinStatus::kOk) return result;
  if (pMib != nullptr) {
    pTable->assign(pMib->Table, pMib->Table + pMib->NumEntries);
    api.freeMibTable(pMib);
  }
  return kOk;
}

// Works as ReadIpv6Neighbours does, for routes. Callers must look at the status, since an empty
// vector can mean a failed read as well as a host without routes.
Ipv6WinResult ReadIpv6Routes(const IpHelperV2& api,
                             std::vector<MIB_IPFORWARD_ROW2>* pTable) {
  pTable->clear();
  if (api.getIpForwardTable2 == nullptr) return Missing("GetIpForwardTable2");
  if (api.freeMibTable == nullptr) return Missing("FreeMibTable");
  PMIB_IPFORWARD_TABLE2 pMib = nullptr;
  const Ipv6WinResult result =
      FromCode(api.getIpForwardTable2(AF_INET6, &pMib), "GetIpForwardTable2");
  if (result.status != Ipv6WinStatus::kOk) return result;
  if (pMib != nullptr) {
    pTable->assign(pMib->Table, pMib->Table + pMib->NumEntries);
    api.freeMibTable(pMib);
  }
  return kOk;
}

// Brings the entry to the pinned state from whatever the table holds, and changes nothing when it
// is already there. A wrong or non-permanent entry is replaced by a delete and a create. If the
// create fails, the entry is missing, and the next call starts from there.
Ipv6WinResult PinRouter(const IpHelperV2& api, const Ipv6RouterPin& pin) {
  if (api.createIpNetEntry2 == nullptr) return Missing("CreateIpNetEntry2");
  if (api.deleteIpNetEntry2 == nullptr) return Missing("DeleteIpNetEntry2");
  std::vector<MIB_IPNET_ROW2> table;
  const Ipv6WinResult read = ReadIpv6Neighbours(api, &table);
  if (read.status != Ipv6WinStatus::kOk) return read;
  const RouterEntryState state = CheckRouterEntry(table, pin);
  if (state == RouterEntryState::kPinned) return kOk;
  if (state != RouterEntryState::kMissing) {
    // The entry as the table has it: the key is address and interface.
    const Ipv6WinResult deleted = FromCode(
        api.deleteIpNetEntry2(FindEntry(table, pin)), "DeleteIpNetEntry2");
    if (deleted.status != Ipv6WinStatus::kOk) return deleted;
  }
  const MIB_IPNET_ROW2 row = BuildRouterEntry(pin);
  return FromCode(api.createIpNetEntry2(&row), "CreateIpNetEntry2");
}

// Takes back only what PinRouter made: an entry that now has another MAC or is not permanent is
// left alone and counts as success. An entry that vanishes between the read and the delete is
// success too.
Ipv6WinResult UnpinRouter(const IpHelperV2& api, const Ipv6RouterPin& pin) {
  if (api.deleteIpNetEntry2 == nullptr) return Missing("DeleteIpNetEntry2");
  std::vector<MIB_IPNET_ROW2> table;
  const Ipv6WinResult read = ReadIpv6Neighbours(api, &table);
  if (read.status != Ipv6WinStatus::kOk) return read;
  if (CheckRouterEntry(table, pin) != RouterEntryState::kPinned) return kOk;
  const DWORD code = api.deleteIpNetEntry2(FindEntry(table, pin));
  return code == ERROR_NOT_FOUND ? kOk : FromCode(code, "DeleteIpNetEntry2");
}

// Tries to create the route and overwrites an existing one only when the system says the key is
// taken. A table that already shows the guard's metric for this router ends the call without a
// change.
Ipv6WinResult SetGuardRoute(const IpHelperV2& api, const Ipv6RouterPin& pin) {
  if (api.createIpForwardEntry2 == nullptr) {
    return Missing("CreateIpForwardEntry2");
  }
  std::vector<MIB_IPFORWARD_ROW2> table;
  const Ipv6WinResult read = ReadIpv6Routes(api, &table);
  if (read.status != Ipv6WinStatus::kOk) return read;
  if (HasGuardRoute(table, pin)) return kOk;
  const MIB_IPFORWARD_ROW2 row = BuildDefaultRoute(pin);
  const DWORD code = api.createIpForwardEntry2(&row);
  if (code != ERROR_OBJECT_ALREADY_EXISTS) {
    return FromCode(code, "CreateIpForwardEntry2");
  }
  // The router's own advertisement made a route of the same key (adapter,
  // prefix, next hop): it becomes the guard's.
  if (api.setIpForwardEntry2 == nullptr) return Missing("SetIpForwardEntry2");
  return FromCode(api.setIpForwardEntry2(&row), "SetIpForwardEntry2");
}

Ipv6WinResult RemoveGuardRoute(const IpHelperV2& api,
                               const Ipv6RouterPin& pin) {
  if (api.deleteIpForwardEntry2 == nullptr) {
    return Missing("DeleteIpForwardEntry2");
  }
  std::vector<MIB_IPFORWARD_ROW2> table;
  const Ipv6WinResult read = ReadIpv6Routes(api, &table);
  if (read.status != Ipv6WinStatus::kOk) return read;
  // The delete goes by key, which leaves out the metric. Without this test it could take a route
  // that the router's own advertisement made and the guard does not own.
  if (!HasGuardRoute(table, pin)) return kOk;
  const MIB_IPFORWARD_ROW2 row = BuildDefaultRoute(pin);
  const DWORD code = api.deleteIpForwardEntry2(&row);
  return code == ERROR_NOT_FOUND ? kOk
                                 : FromCode(code, "DeleteIpForwardEntry2");
}

// Deletes one route after another and stops at the first real failure. *pDeleted then tells how
// many went before it, so with three foreign routes and a refusal at the third it is 2.
Ipv6WinResult DeleteForeignDefaultRoutes(
    const IpHelperV2& api, const Ipv6RouterPin& pin,
    const std::vector<IN6_ADDR>& allowedRouters, int* pDeleted) {
  *pDeleted = 0;
  if (api.deleteIpForwardEntry2 == nullptr) {
    return Missing("DeleteIpForwardEntry2");
  }
  std::vector<MIB_IPFORWARD_ROW2> table;
  const Ipv6WinResult read = ReadIpv6Routes(api, &table);
  if (read.status != Ipv6WinStatus::kOk) return read;
  for (const MIB_IPFORWARD_ROW2& row :
       ForeignDefaultRoutes(table, pin, allowedRouters)) {
    const DWORD code = api.deleteIpForwardEntry2(&row);
    // Gone meanwhile (its lifetime ran out): as good as deleted.
    if (code == ERROR_NOT_FOUND) continue;
    const Ipv6WinResult result = FromCode(code, "DeleteIpForwardEntry2");
    if (result.status != Ipv6WinStatus::kOk) return result;
    // Reached only for a route this call deleted; one that had already gone was skipped above and
    // is not counted as a change.
    ++*pDeleted;
  }
  return kOk;
}

// On success *pHandle must later go to StopRouteChangeNotify, and context must stay valid until
// then. On failure the handle is null, which StopRouteChangeNotify accepts. FALSE asks for no
// first call, so the callback comes only with a change.
Ipv6WinResult StartRouteChangeNotify(const IpHelperV2& api,
                                     PIPFORWARD_CHANGE_CALLBACK callback,
                                     void* context, HANDLE* pHandle) {
  *pHandle = nullptr;
  if (api.notifyRouteChange2 == nullptr) return Missing("NotifyRouteChange2");
  // A notification that could not be ended is not started.
  if (api.cancelMibChangeNotify2 == nullptr) {
    return Missing("CancelMibChangeNotify2");
  }
  const Ipv6WinResult result = FromCode(
      api.notifyRouteChange2(AF_INET6, callback, context, FALSE, pHandle),
      "NotifyRouteChange2");
  if (result.status != Ipv6WinStatus::kOk) *pHandle = nullptr;
  return result;
}

void StopRouteChangeNotify(const IpHelperV2& api, HANDLE handle) {
  if (handle != nullptr && api.cancelMibChangeNotify2 != nullptr) {
    api.cancelMibChangeNotify2(handle);
  }
}

// --- filters -----------------------------------------------------------------

namespace {

constexpr UINT8 kProtocolIcmpv6 = 58;
constexpr UINT8 kProtocolUdp = 17;
// The ICMPv6 types are 16 bits wide here although the header has 8, because the engine compares
// them in the port field.
constexpr UINT16 kIcmpv6RouterAdvertisement = 134;
constexpr UINT16 kIcmpv6Redirect = 137;
constexpr UINT16 kDhcpv6ClientPort = 546;

// Makes a condition "field equals value". The value travels as 64 bits whatever the type, and
// ToEngine narrows it, so type must be one that ToEngine handles.
Ipv6FilterCondition Uint(const GUID& field, wfp::FWP_DATA_TYPE type,
                         UINT64 value) {
  Ipv6FilterCondition c;
  std::memset(&c, 0, sizeof c);
  c.field = field;
  c.match = wfp::FWP_MATCH_EQUAL;
  c.type = type;
  c.value = value;
  return c;
}

// The address goes into its own field of the condition, and value stays 0. ToEngine chooses
// between the two by the type.
Ipv6FilterCondition RemoteAddress(const IN6_ADDR& address) {
  Ipv6FilterCondition c;
  std::memset(&c, 0, sizeof c);
  c.field = wfp::kConditionIpRemoteAddress;
  c.match = wfp::FWP_MATCH_EQUAL;
  c.type = wfp::FWP_BYTE_ARRAY16_TYPE;
  std::memcpy(c.address, &address, sizeof c.address);
  return c;
}

// The conditions that pick out the kind's messages on the adapter.
std::vector<Ipv6FilterCondition> KindConditions(Ipv6FilterKind kind,
                                                const NET_LUID& luid) {
  // Conditions on different fields must all hold for a filter to match. The adapter comes first in
  // each kind, so no filter built from these touches traffic on other adapters.
  std::vector<Ipv6FilterCondition> conditions;
  conditions.push_back(
      Uint(wfp::kConditionIpLocalInterface, wfp::FWP_UINT64, luid.Value));
  switch (kind) {
    case Ipv6FilterKind::kRouterAdvertisement:
    case Ipv6FilterKind::kRedirect:
      conditions.push_back(
          Uint(wfp::kConditionIpProtocol, wfp::FWP_UINT8, kProtocolIcmpv6));
      conditions.push_back(Uint(wfp::kConditionIcmpType, wfp::FWP_UINT16,
                                kind == Ipv6FilterKind::kRedirect
                                    ? kIcmpv6Redirect
                                    : kIcmpv6RouterAdvertisement));
      break;
    case Ipv6FilterKind::kDhcpv6Server:
      // By the port it is sent to: tools that pose as a server answer from
      // any port.
      conditions.push_back(
          Uint(wfp::kConditionIpProtocol, wfp::FWP_UINT8, kProtocolUdp));
      conditions.push_back(
          Uint(wfp::kConditionIpLocalPort, wfp::FWP_UINT16, kDhcpv6ClientPort));
      break;
  }
  return conditions;
}

// Text for the filter's display name; it has no part in what matches. The DHCPv6 case leaves the
// switch so that the function ends in a return for any value.
const wchar_t* KindName(Ipv6FilterKind kind) {
  switch (kind) {
    case Ipv6FilterKind::kRouterAdvertisement:
      return L"router advertisements";
    case Ipv6FilterKind::kRedirect:
      return L"redirects";
    case Ipv6FilterKind::kDhcpv6Server:
      break;
  }
  return L"DHCPv6 server messages";
}

}  // namespace

// Builds the whole set for the adapters at both layers. An adapter with two routers gets, at each
// layer, two permits and a block for advertisements, the same for DHCPv6 and one block for
// redirects: 7, so 14 in all. Without a known router only the 6 blocks remain, and no
// advertisement or DHCPv6 server message passes.
std::vector<Ipv6FilterSpec> BuildIpv6GuardFilters(
    const std::vector<Ipv6FilterAdapter>& adapters) {
  static const GUID* const kLayers[] = {&wfp::kLayerInboundTransportV6,
                                        &wfp::kLayerAleAuthRecvAcceptV6};
  static const Ipv6FilterKind kKinds[] = {Ipv6FilterKind::kRouterAdvertisement,
                                          Ipv6FilterKind::kRedirect,
                                          Ipv6FilterKind::kDhcpv6Server};
  std::vector<Ipv6FilterSpec> filters;
  for (const Ipv6FilterAdapter& adapter : adapters) {
    for (const GUID* pLayer : kLayers) {
      for (Ipv6FilterKind kind : kKinds) {
        Ipv6FilterSpec block;
        block.kind = kind;
        block.layer = *pLayer;
        block.action = wfp::kActionBlock;
        block.weight = kIpv6BlockWeight;
        block.conditions = KindConditions(kind, adapter.luid);
        block.name = std::wstring(L"Movelinth: block ") + KindName(kind);
        // Redirects get no permit, so the router's own are dropped as well: the guard sets the
        // route itself and needs none.
        if (kind != Ipv6FilterKind::kRedirect) {
          for (const IN6_ADDR& router : adapter.routers) {
            // Starts as a copy of the block and adds the source address, so a permit can never let
            // through more than its block would stop.
            Ipv6FilterSpec permit = block;
            permit.action = wfp::kActionPermit;
            // Must rank above the block: within a sublayer the matching filter of highest weight
            // decides, and with the order turned round the router's own messages would be dropped.
            permit.weight = kIpv6PermitWeight;
            permit.conditions.push_back(RemoteAddress(router));
            permit.name = std::wstring(L"Movelinth: permit ") + KindName(kind) +
                          L" from the router";
            filters.push_back(permit);
          }
        }
        filters.push_back(block);
      }
    }
  }
  return filters;
}

WfpApi LoadWfpApi() {
  WfpApi api;
  const wchar_t* const pszDll = L"fwpuclnt.dll";
  api.engineOpen = SystemProc<WfpApi::EngineOpenFn>(pszDll, "FwpmEngineOpen0");
  api.engineClose =
      SystemProc<WfpApi::EngineCloseFn>(pszDll, "FwpmEngineClose0");
  api.transactionBegin =
      SystemProc<WfpApi::TransactionBeginFn>(pszDll, "FwpmTransactionBegin0");
  api.transactionCommit =
      SystemProc<WfpApi::TransactionCommitFn>(pszDll, "FwpmTransactionCommit0");
  api.transactionAbort =
      SystemProc<WfpApi::TransactionAbortFn>(pszDll, "FwpmTransactionAbort0");
  api.subLayerAdd =
      SystemProc<WfpApi::SubLayerAddFn>(pszDll, "FwpmSubLayerAdd0");
  api.subLayerDeleteByKey = SystemProc<WfpApi::SubLayerDeleteByKeyFn>(
      pszDll, "FwpmSubLayerDeleteByKey0");
  api.filterAdd = SystemProc<WfpApi::FilterAddFn>(pszDll, "FwpmFilterAdd0");
  api.filterDeleteById =
      SystemProc<WfpApi::FilterDeleteByIdFn>(pszDll, "FwpmFilterDeleteById0");
  return api;
}

namespace {

// The name of the first call the table lacks; null when it has them all.
const char* MissingWfpCall(const WfpApi& api) {
  // The functions that take the table ask for the full set before they open or change anything, so
  // a transaction is not begun on a system that could not commit or abort it.
  if (api.engineOpen == nullptr) return "FwpmEngineOpen0";
  if (api.engineClose == nullptr) return "FwpmEngineClose0";
  if (api.transactionBegin == nullptr) return "FwpmTransactionBegin0";
  if (api.transactionCommit == nullptr) return "FwpmTransactionCommit0";
  if (api.transactionAbort == nullptr) return "FwpmTransactionAbort0";
  if (api.subLayerAdd == nullptr) return "FwpmSubLayerAdd0";
  if (api.subLayerDeleteByKey == nullptr) return "FwpmSubLayerDeleteByKey0";
  if (api.filterAdd == nullptr) return "FwpmFilterAdd0";
  if (api.filterDeleteById == nullptr) return "FwpmFilterDeleteById0";
  return nullptr;
}

// The engine's display fields are declared without const though it only reads them; the cast is
// for passing literals and the text of a std::string.
wchar_t* Text(const wchar_t* psz) { return const_cast<wchar_t*>(psz); }

// A filter description as the engine takes it, with the storage its
// pointers point into.
struct EngineFilter {
  // Once ToEngine has filled it, filter points into the vectors beside it. A copy would still
  // point at the first one's storage, so it is filled in place and used there.
  wfp::FWPM_FILTER0 filter;
  std::vector<wfp::FWPM_FILTER_CONDITION0> conditions;
  std::vector<UINT64> numbers;
  std::vector<wfp::FWP_BYTE_ARRAY16> addresses;
};

// Translates a description into the engine's structures. The filter's name points into spec, so
// spec must live until the engine has taken the filter, as must *pOut.
void ToEngine(const Ipv6FilterSpec& spec, EngineFilter* pOut) {
  const size_t n = spec.conditions.size();
  // Sized before any pointer into them is taken.
  pOut->conditions.assign(n, wfp::FWPM_FILTER_CONDITION0());
  // Both stores have one slot for each condition, used or not, so index i means the same condition
  // in the three vectors.
  pOut->numbers.assign(n, 0);
  pOut->addresses.assign(n, wfp::FWP_BYTE_ARRAY16());
  for (size_t i = 0; i < n; ++i) {
    const Ipv6FilterCondition& c = spec.conditions[i];
    wfp::FWPM_FILTER_CONDITION0& out = pOut->conditions[i];
    std::memset(&out, 0, sizeof out);
    out.fieldKey = c.field;
    out.matchType = c.match;
    out.conditionValue.type = c.type;
    switch (c.type) {
      case wfp::FWP_UINT8:
        out.conditionValue.uint8 = static_cast<UINT8>(c.value);
        break;
      case wfp::FWP_UINT16:
        out.conditionValue.uint16 = static_cast<UINT16>(c.value);
        break;
      case wfp::FWP_UINT32:
        out.conditionValue.uint32 = static_cast<UINT32>(c.value);
        break;
      case wfp::FWP_UINT64:
        // The engine takes 64-bit numbers and 16-byte addresses by pointer, the smaller numbers by
        // value; hence the detour through storage that outlives this loop.
        pOut->numbers[i] = c.value;
        out.conditionValue.uint64 = &pOut->numbers[i];
        break;
      case wfp::FWP_BYTE_ARRAY16_TYPE:
        std::memcpy(pOut->addresses[i].byteArray16, c.address, 16);
        out.conditionValue.byteArray16 = &pOut->addresses[i];
        break;
      default:
        break;
    }
  }
  wfp::FWPM_FILTER0& f = pOut->filter;
  std::memset(&f, 0, sizeof f);
  f.displayData.name = Text(spec.name.c_str());
  f.displayData.description = Text(L"Keeps the host's IPv6 router its own");
  f.layerKey = spec.layer;
  f.subLayerKey = kIpv6GuardSublayer;
  f.weight.type = wfp::FWP_UINT8;
  f.weight.uint8 = spec.weight;
  f.numFilterConditions = static_cast<UINT32>(n);
  // A filter without conditions matches whatever passes its layer. Descriptions from
  // BuildIpv6GuardFilters do not come to that, as they carry at least the adapter, the protocol
  // and a type or port.
  f.filterCondition = n == 0 ? nullptr : pOut->conditions.data();
  f.action.type = spec.action;
}

// The session handle is stored only on success, so a null engine in pSession reliably means that
// no session is open.
Ipv6WinResult OpenSession(const WfpApi& api, Ipv6FilterSession* pSession) {
  wfp::FWPM_SESSION0 session;
  std::memset(&session, 0, sizeof session);
  session.displayData.name = Text(L"Movelinth");
  session.displayData.description = Text(L"The IPv6 guard's filters");
  // A dynamic session owns what is added through it: the filters and the sublayer go when the
  // session closes or the process dies, and a crash cannot leave the host blocked.
  session.flags = wfp::kSessionFlagDynamic;
  HANDLE engine = nullptr;
  const Ipv6WinResult result = FromCode(
      api.engineOpen(nullptr, wfp::kAuthnWinNt, nullptr, &session, &engine),
      "FwpmEngineOpen0");
  if (result.status == Ipv6WinStatus::kOk) pSession->engine = engine;
  return result;
}

}  // namespace

// Can be called again at no cost: an open session is kept. CanGuard uses it to learn whether the
// engine answers before any filter is wanted.
Ipv6WinResult OpenIpv6FilterSession(const WfpApi& api,
                                    Ipv6FilterSession* pSession) {
  if (const char* pszMissing = MissingWfpCall(api)) return Missing(pszMissing);
  if (pSession->engine != nullptr) return kOk;
  return OpenSession(api, pSession);
}

// Replaces the guard's whole filter set in one transaction, so traffic meets either the old set or
// the new one and never a gap between them. On failure pSession still describes the filters in
// force. An empty list removes the old filters but keeps the session and the sublayer.
Ipv6WinResult ApplyIpv6Filters(const WfpApi& api, Ipv6FilterSession* pSession,
                               const std::vector<Ipv6FilterSpec>& filters) {
  if (const char* pszMissing = MissingWfpCall(api)) return Missing(pszMissing);
  if (pSession->engine == nullptr) {
    const Ipv6WinResult opened = OpenSession(api, pSession);
    if (opened.status != Ipv6WinStatus::kOk) return opened;
  }
  HANDLE engine = pSession->engine;
  Ipv6WinResult result =
      FromCode(api.transactionBegin(engine, 0), "FwpmTransactionBegin0");
  if (result.status != Ipv6WinStatus::kOk) return result;

  // The sublayer lasts as long as the session, and adding it twice would fail. The flag is set
  // after the commit alone, because a rolled-back transaction takes the sublayer with it.
  if (!pSession->sublayer) {
    wfp::FWPM_SUBLAYER0 sublayer;
    std::memset(&sublayer, 0, sizeof sublayer);
    sublayer.subLayerKey = kIpv6GuardSublayer;
    sublayer.displayData.name = Text(L"Movelinth");
    sublayer.displayData.description =
        Text(L"Router advertisements, redirects and DHCPv6 from others");
    sublayer.weight = kIpv6GuardSublayerWeight;
    result = FromCode(api.subLayerAdd(engine, &sublayer, nullptr),
                      "FwpmSubLayerAdd0");
  }
  // The status in the loop condition carries a failure onward: after the first refusal neither
  // this loop nor the next does any more, and control reaches the abort.
  for (size_t i = 0;
       result.status == Ipv6WinStatus::kOk && i < pSession->filterIds.size();
       ++i) {
    result = FromCode(api.filterDeleteById(engine, pSession->filterIds[i]),
                      "FwpmFilterDeleteById0");
  }
  // The new ids are kept apart until the commit succeeds. Stored earlier, they would replace ids
  // of filters that an abort leaves in place, and the next call would try to delete filters that
  // do not exist.
  std::vector<UINT64> ids;
  for (size_t i = 0; result.status == Ipv6WinStatus::kOk && i < filters.size();
       ++i) {
    EngineFilter engineFilter;
    ToEngine(filters[i], &engineFilter);
    UINT64 id = 0;
    result = FromCode(api.filterAdd(engine, &engineFilter.filter, nullptr, &id),
                      "FwpmFilterAdd0");
    if (result.status == Ipv6WinStatus::kOk) ids.push_back(id);
  }
  if (result.status == Ipv6WinStatus::kOk) {
    result = FromCode(api.transactionCommit(engine), "FwpmTransactionCommit0");
    if (result.status == Ipv6WinStatus::kOk) {
      pSession->sublayer = true;
      pSession->filterIds = ids;
      return result;
    }
  }
  // Nothing of the transaction stays: the filters before are in place.
  api.transactionAbort(engine);
  return result;
}

// Ends with the session closed whether or not the tidy deletion worked, so the result may tell of
// a failure although the filters are gone with the session. A later ApplyIpv6Filters opens a new
// one.
Ipv6WinResult RemoveIpv6Filters(const WfpApi& api,
                                Ipv6FilterSession* pSession) {
  // Comes before the check for missing calls, so that removal succeeds where no session was ever
  // opened, also on a system without the filtering platform.
  if (pSession->engine == nullptr) return kOk;
  if (const char* pszMissing = MissingWfpCall(api)) return Missing(pszMissing);
  HANDLE engine = pSession->engine;
  Ipv6WinResult result =
      FromCode(api.transactionBegin(engine, 0), "FwpmTransactionBegin0");
  if (result.status == Ipv6WinStatus::kOk) {
    for (size_t i = 0;
         result.status == Ipv6WinStatus::kOk && i < pSession->filterIds.size();
         ++i) {
      result = FromCode(api.filterDeleteById(engine, pSession->filterIds[i]),
                        "FwpmFilterDeleteById0");
    }
    // After the filters, since the engine refuses to delete a sublayer that filters still refer
    // to.
    if (result.status == Ipv6WinStatus::kOk && pSession->sublayer) {
      result = FromCode(api.subLayerDeleteByKey(engine, &kIpv6GuardSublayer),
                        "FwpmSubLayerDeleteByKey0");
    }
    if (result.status == Ipv6WinStatus::kOk) {
      result =
          FromCode(api.transactionCommit(engine), "FwpmTransactionCommit0");
    } else {
      api.transactionAbort(engine);
    }
  }
  // Ending the dynamic session deletes whatever of it is left.
  api.engineClose(engine);
  *pSession = Ipv6FilterSession();
  return result;
}

// --- the seam ----------------------------------------------------------------

namespace {

// Reads 16 bytes in network order from the seam's plain byte pointer, which need not be aligned.
IN6_ADDR ToAddress(const BYTE* p) {
  IN6_ADDR a;
  std::memcpy(a.s6_addr, p, 16);
  return a;
}

void AddOnce(std::vector<IN6_ADDR>* pList, const IN6_ADDR& a) {
  for (const IN6_ADDR& known : *pList) {
    if (SameAddress(known, a)) return;
  }
  pList->push_back(a);
}

// Adds to the list instead of replacing it, so callers can gather the routers of several MACs. The
// copy is needed because RouterAddressesWithMac takes a reference to an array, which a pointer
// cannot give.
void AddRoutersWithMac(const std::vector<MIB_IPNET_ROW2>& neighbours,
                       NET_LUID luid, const BYTE* pMac,
                       std::vector<IN6_ADDR>* pList) {
  BYTE mac[6];
  std::memcpy(mac, pMac, sizeof mac);
  for (const IN6_ADDR& a : RouterAddressesWithMac(neighbours, luid, mac)) {
    AddOnce(pList, a);
  }
}

// A refusal as the seam's error code: the system's, or a general one when
// the call was missing.
int ErrorCode(const Ipv6WinResult& result) {
  if (result.status == Ipv6WinStatus::kOk) return 0;
  return result.error != 0 ? static_cast<int>(result.error)
                           : static_cast<int>(ERROR_NOT_SUPPORTED);
}

}  // namespace

// Joins each adapter of the plan, through luids at the same index, with the sources to permit on
// it. The pinned router comes first and needs no neighbour entry; those found by the gateway's and
// the allowed MACs follow. If fe80::1 is both pinned and in the table under the gateway's MAC, it
// is listed once.
std::vector<Ipv6FilterAdapter> FilterAdaptersForPlan(
    const Ipv6FilterPlan& plan, const std::vector<NET_LUID>& luids,
    const std::vector<MIB_IPNET_ROW2>& neighbours) {
  std::vector<Ipv6FilterAdapter> adapters;
  // The counts are capped at the sizes of the plan's arrays, so a larger number in the plan does
  // not lead past their ends.
  const int nAdapters =
      plan.nAdapters < IPV6_MAX_ADAPTERS ? plan.nAdapters : IPV6_MAX_ADAPTERS;
  const int nAllowed = plan.nAllowed < IPV6_MAX_ALLOWED_MACS
                           ? plan.nAllowed
                           : IPV6_MAX_ALLOWED_MACS;
  for (int i = 0; i < nAdapters && i < static_cast<int>(luids.size()); ++i) {
    Ipv6FilterAdapter adapter;
    adapter.luid = luids[i];
    const IN6_ADDR pinned = ToAddress(plan.routers[i]);
    if (!IsUnspecified(pinned)) adapter.routers.push_back(pinned);
    AddRoutersWithMac(neighbours, adapter.luid, plan.gatewayMac,
                      &adapter.routers);
    for (int j = 0; j < nAllowed; ++j) {
      AddRoutersWithMac(neighbours, adapter.luid, plan.allowedMacs[j],
                        &adapter.routers);
    }
    // Added even with no routers: the adapter then gets its blocks without permits.
    adapters.push_back(adapter);
  }
  return adapters;
}

// Recognises what an earlier run left, without a record of it: a default route with the guard's
// metric, protocol and origin through a link-local router, together with a permanent neighbour
// entry for that router on the same adapter. It cannot tell such a pin from one of the present
// run.
std::vector<Ipv6RouterPin> LeftoverPins(
    const std::vector<MIB_IPNET_ROW2>& neighbours,
    const std::vector<MIB_IPFORWARD_ROW2>& routes) {
  std::vector<Ipv6RouterPin> pins;
  for (const MIB_IPFORWARD_ROW2& route : routes) {
    if (!IsDefaultRoute(route) || route.Metric != kIpv6GuardRouteMetric ||
        route.Protocol != RouteProtocolNetMgmt || route.Origin != NlroManual ||
        route.NextHop.si_family != AF_INET6 ||
        !IsLinkLocal(route.NextHop.Ipv6.sin6_addr)) {
      continue;
    }
    Ipv6RouterPin pin;
    std::memset(&pin, 0, sizeof pin);
    pin.luid = route.InterfaceLuid;
    pin.ifIndex = route.InterfaceIndex;
    pin.router = route.NextHop.Ipv6.sin6_addr;
    const MIB_IPNET_ROW2* pEntry = FindEntry(neighbours, pin);
    // A route alone is not proof enough: without the permanent entry it is left as it is, since an
    // administrator may have made it.
    if (pEntry == nullptr || pEntry->State != NlnsPermanent ||
        pEntry->PhysicalAddressLength != sizeof pin.mac) {
      continue;
    }
    // Taken from the entry itself, so that UnpinRouter, which deletes only an entry with the pin's
    // MAC, finds its match.
    std::memcpy(pin.mac, pEntry->PhysicalAddress, sizeof pin.mac);
    pins.push_back(pin);
  }
  return pins;
}

// Only stores what it is given: tables are read and the engine is opened at the first CanGuard.
CIpv6WinSeam::CIpv6WinSeam(const IpHelperV2& ip, const WfpApi& wfp,
                           bool bMayChange)
    : m_ip(ip), m_wfp(wfp), m_bMayChange(bMayChange), m_last(kOk) {}

// Decides once and keeps the answer: a negative m_nCan means not asked yet, and later calls return
// the stored 0 or 1 without looking again. m_last tells what stood in the way. The checks go from
// the cheapest to the one that opens a session.
int CIpv6WinSeam::CanGuard() {
  if (m_nCan >= 0) return m_nCan;
  // Set before the checks, so that each early return below leaves a final "no" behind.
  m_nCan = 0;
  if (!m_bMayChange) {
    m_last = {Ipv6WinStatus::kNotAvailable, ERROR_ACCESS_DENIED,
              "the Administrators group"};
    return m_nCan;
  }
  const struct {
    const void* p;
    const char* name;
  } calls[] = {
      {reinterpret_cast<const void*>(m_ip.createIpNetEntry2),
       "CreateIpNetEntry2"},
      {reinterpret_cast<const void*>(m_ip.deleteIpNetEntry2),
       "DeleteIpNetEntry2"},
      {reinterpret_cast<const void*>(m_ip.getIpNetTable2), "GetIpNetTable2"},
      {reinterpret_cast<const void*>(m_ip.createIpForwardEntry2),
       "CreateIpForwardEntry2"},
      {reinterpret_cast<const void*>(m_ip.setIpForwardEntry2),
       "SetIpForwardEntry2"},
      {reinterpret_cast<const void*>(m_ip.deleteIpForwardEntry2),
       "DeleteIpForwardEntry2"},
      {reinterpret_cast<const void*>(m_ip.getIpForwardTable2),
       "GetIpForwardTable2"},
      {reinterpret_cast<const void*>(m_ip.freeMibTable), "FreeMibTable"},
      {reinterpret_cast<const void*>(m_ip.convertInterfaceIndexToLuid),
       "ConvertInterfaceIndexToLuid"},
  };
  // Stops at the first null pointer, whose name goes into m_last. The calls of the filtering
  // platform are checked later, in OpenIpv6FilterSession.
  for (const auto& call : calls) {
    if (call.p == nullptr) {
      m_last = Missing(call.name);
      return m_nCan;
    }
  }
  // Both tables must be readable: Wine and a system without an IPv6 stack
  // answer "not supported" here.
  std::vector<MIB_IPNET_ROW2> neighbours;
  m_last = ReadIpv6Neighbours(m_ip, &neighbours);
  if (m_last.status != Ipv6WinStatus::kOk) return m_nCan;
  std::vector<MIB_IPFORWARD_ROW2> routes;
  m_last = ReadIpv6Routes(m_ip, &routes);
  if (m_last.status != Ipv6WinStatus::kOk) return m_nCan;
  // The engine last: no transaction is begun unless the engine opened (the
  // session is kept for the filters).
  m_last = OpenIpv6FilterSession(m_wfp, &m_session);
  if (m_last.status != Ipv6WinStatus::kOk) return m_nCan;
  m_nCan = 1;
  return m_nCan;
}

// The tables and filters go by LUID while the seam's callers know adapters by index. False for an
// index the system does not know, such as that of an adapter just removed; *pLuid should not be
// used then.
bool CIpv6WinSeam::Luid(DWORD dwIndex, NET_LUID* pLuid) {
  pLuid->Value = 0;
  if (m_ip.convertInterfaceIndexToLuid == nullptr) {
    m_last = Missing("ConvertInterfaceIndexToLuid");
    return false;
  }
  m_last = FromCode(m_ip.convertInterfaceIndexToLuid(dwIndex, pLuid),
                    "ConvertInterfaceIndexToLuid");
  return m_last.status == Ipv6WinStatus::kOk;
}

// pAddr must give 16 bytes and pMac as many as the pin's MAC holds. The memset also clears padding
// and anything not set here.
Ipv6RouterPin CIpv6WinSeam::MakePin(DWORD dwIndex, const NET_LUID& luid,
                                    const BYTE* pAddr, const BYTE* pMac) const {
  Ipv6RouterPin pin;
  std::memset(&pin, 0, sizeof pin);
  pin.luid = luid;
  pin.ifIndex = dwIndex;
  pin.router = ToAddress(pAddr);
  std::memcpy(pin.mac, pMac, sizeof pin.mac);
  return pin;
}

// Belongs before the first KeepRouterPin: LeftoverPins would take pins made by this run for
// leftovers and remove them.
void CIpv6WinSeam::RemoveLeftovers() {
  if (CanGuard() != 1) return;
  std::vector<MIB_IPNET_ROW2> neighbours;
  std::vector<MIB_IPFORWARD_ROW2> routes;
  if (ReadIpv6Neighbours(m_ip, &neighbours).status != Ipv6WinStatus::kOk ||
      ReadIpv6Routes(m_ip, &routes).status != Ipv6WinStatus::kOk) {
    return;
  }
  // The filters need nothing: they were in a dynamic session, which the
  // system ended with the process.
  for (const Ipv6RouterPin& pin : LeftoverPins(neighbours, routes)) {
    m_last = RemoveGuardRoute(m_ip, pin);
    m_last = UnpinRouter(m_ip, pin);
  }
}

// Gives 0 or an error code. Everything that can fail before the transaction is done first, so a
// refusal leaves the former filters and allowed MACs in force. An adapter whose index gives no
// LUID refuses the whole plan.
int CIpv6WinSeam::SetFilter(const Ipv6FilterPlan& plan) {
  if (CanGuard() != 1) return ERROR_NOT_SUPPORTED;
  std::vector<NET_LUID> luids;
  for (int i = 0; i < plan.nAdapters && i < IPV6_MAX_ADAPTERS; ++i) {
    NET_LUID luid;
    if (!Luid(plan.adapters[i], &luid)) return ErrorCode(m_last);
    luids.push_back(luid);
  }
  std::vector<MIB_IPNET_ROW2> neighbours;
  m_last = ReadIpv6Neighbours(m_ip, &neighbours);
  if (m_last.status != Ipv6WinStatus::kOk) return ErrorCode(m_last);
  // The permits are worked out from the neighbour table as it is now. An allowed router that
  // appears in it later gets its permit only at the next SetFilter.
  m_last = ApplyIpv6Filters(
      m_wfp, &m_session,
      BuildIpv6GuardFilters(FilterAdaptersForPlan(plan, luids, neighbours)));
  if (m_last.status != Ipv6WinStatus::kOk) return ErrorCode(m_last);
  // Replaced only after the filters are in force, so that KeepRouterPin spares the routes of the
  // same MACs that the filters let through.
  m_allowedMacs.clear();
  for (int j = 0; j < plan.nAllowed && j < IPV6_MAX_ALLOWED_MACS; ++j) {
    m_allowedMacs.emplace_back(plan.allowedMacs[j], plan.allowedMacs[j] + 6);
  }
  return 0;
}

void CIpv6WinSeam::RemoveFilter() {
  // Reads the stored answer and does not call CanGuard, which could open an engine session just to
  // close it again.
  if (m_nCan != 1) return;
  m_last = RemoveIpv6Filters(m_wfp, &m_session);
  // With the list empty, a later KeepRouterPin spares only default routes through the pin and
  // other routers with the gateway's MAC.
  m_allowedMacs.clear();
}

// Gives 1 and writes 16 bytes to pAddr, or 0 and leaves pAddr untouched, be it for no match or a
// failed read. When the machine has several router addresses, the first in the table's order is
// taken.
int CIpv6WinSeam::FindRouterEntry(DWORD dwIndex, const BYTE* pMac,
                                  BYTE* pAddr) {
  if (CanGuard() != 1) return 0;
  NET_LUID luid;
  if (!Luid(dwIndex, &luid)) return 0;
  std::vector<MIB_IPNET_ROW2> neighbours;
  m_last = ReadIpv6Neighbours(m_ip, &neighbours);
  if (m_last.status != Ipv6WinStatus::kOk) return 0;
  std::vector<IN6_ADDR> found;
  AddRoutersWithMac(neighbours, luid, pMac, &found);
  if (found.empty()) return 0;
  std::memcpy(pAddr, found.front().s6_addr, 16);
  return 1;
}

// Returns the number of changes made, 0 when all was in place, or -1 at the first failure, even if
// earlier steps changed something. A replaced neighbour entry and one rogue route deleted give 2.
// The guard's own route is set before the foreign ones go, so the host is not left without a
// default route in between.
int CIpv6WinSeam::KeepRouterPin(DWORD dwIndex, const BYTE* pAddr,
                                const BYTE* pMac) {
  if (CanGuard() != 1) return -1;
  NET_LUID luid;
  if (!Luid(dwIndex, &luid)) return -1;
  const Ipv6RouterPin pin = MakePin(dwIndex, luid, pAddr, pMac);
  // One read of each table on a quiet tick; a change only for what is
  // missing or wrong.
  std::vector<MIB_IPNET_ROW2> neighbours;
  std::vector<MIB_IPFORWARD_ROW2> routes;
  m_last = ReadIpv6Neighbours(m_ip, &neighbours);
  if (m_last.status != Ipv6WinStatus::kOk) return -1;
  m_last = ReadIpv6Routes(m_ip, &routes);
  if (m_last.status != Ipv6WinStatus::kOk) return -1;
  int nMade = 0;
  // Judged on the tables read above; PinRouter and SetGuardRoute read again before they act, so a
  // change comes from fresh rows.
  if (CheckRouterEntry(neighbours, pin) != RouterEntryState::kPinned) {
    m_last = PinRouter(m_ip, pin);
    if (m_last.status != Ipv6WinStatus::kOk) return -1;
    ++nMade;
  }
  if (!HasGuardRoute(routes, pin)) {
    m_last = SetGuardRoute(m_ip, pin);
    if (m_last.status != Ipv6WinStatus::kOk) return -1;
    ++nMade;
  }
  // Default routes that rogue advertisements left before the filter, or
  // that the gateway under another of its addresses or an allowed router
  // made: only the former go.
  std::vector<IN6_ADDR> allowed;
  AddRoutersWithMac(neighbours, luid, pMac, &allowed);
  for (const std::vector<BYTE>& mac : m_allowedMacs) {
    AddRoutersWithMac(neighbours, luid, mac.data(), &allowed);
  }
  // The test on the rows already read spares a second read when nothing is foreign.
  // DeleteForeignDefaultRoutes then works on a new read, so the number deleted can differ from
  // what was seen here.
  if (!ForeignDefaultRoutes(routes, pin, allowed).empty()) {
    int nDeleted = 0;
    m_last = DeleteForeignDefaultRoutes(m_ip, pin, allowed, &nDeleted);
    nMade += nDeleted;
    if (m_last.status != Ipv6WinStatus::kOk) return -1;
  }
  return nMade;
}

// Undoes KeepRouterPin for one router. The route and the entry go only if they are still the
// guard's, so calling it twice or with a MAC that no longer fits does no harm.
void CIpv6WinSeam::RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr,
                                   const BYTE* pMac) {
  if (CanGuard() != 1) return;
  NET_LUID luid;
  if (!Luid(dwIndex, &luid)) return;
  const Ipv6RouterPin pin = MakePin(dwIndex, luid, pAddr, pMac);
  m_last = RemoveGuardRoute(m_ip, pin);
  // Tried even when the route could not be removed, so that one failure does not leave both
  // behind. m_last keeps the route's failure if there was one, else the outcome for the entry.
  const Ipv6WinResult unpinned = UnpinRouter(m_ip, pin);
  if (m_last.status == Ipv6WinStatus::kOk) m_last = unpinned;
}
