// The Windows pieces of the IPv6 guard: the router's pinned neighbour entry
// and the default route via it (IP Helper, version 2 calls), and the
// filters of the Windows Filtering Platform that keep other machines'
// router advertisements, redirects and DHCPv6 server messages away from
// the host's IPv6 configuration.
//
// Each part has builders, which make the rows and filter descriptions from
// plain inputs and touch nothing, and calls, which hand them to the system.
// The calls go through a table of the system's functions, looked up at run
// time in the system folder: the 32-bit program must still start on a
// system that lacks one of them, and the tests hand in tables of their own.
// A call whose function or library the system lacks, or that the system
// answers with "not supported", reports kNotAvailable and changes nothing.
#pragma once

#include "platform/winapi.h"
// netioapi.h declares its part only after ws2ipdef.h, and iphlpapi.h
// includes it from Vista on.
// clang-format off
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <cstdint>
#include <string>
#include <vector>

#include "platform/ipv6.h"

// ---------------------------------------------------------------------------
// Outcome of a call into the system.

enum class Ipv6WinStatus {
  kOk,
  kNotAvailable,  // the system lacks the call, or does not support it
  kFailed,        // the call exists and refused
};

struct Ipv6WinResult {
  Ipv6WinStatus status;
  DWORD error;       // the system's code; 0 when the call was missing
  const char* call;  // the call that decided the outcome; "" when kOk
};

// "ok", "not available: CreateIpNetEntry2", "FwpmFilterAdd0 failed:
// 0x80320009".
std::string DescribeIpv6WinResult(const Ipv6WinResult& result);

// Whether a code the system gave means that the call is not supported at
// all (as Wine's stubs and systems without the service answer), rather than
// that this request was refused.
bool IsNotSupportedCode(DWORD error);

// ---------------------------------------------------------------------------
// Router pin and default route.

// One adapter's router, as the guard learned it.
struct Ipv6RouterPin {
  NET_LUID luid;
  NET_IFINDEX ifIndex;
  IN6_ADDR router;  // the router's link-local address
  BYTE mac[6];      // the gateway's MAC
};

// The route metric of the guard's default route.  Windows gives the
// default route learned from a router advertisement the metric 256 (as
// New-NetRoute does a route made by hand); a lower one wins, whatever
// preference a router advertisement claims.  The interface's metric adds
// to both alike.
constexpr ULONG kIpv6GuardRouteMetric = 16;

// The permanent router entry: pin.router -> pin.mac on the adapter,
// NlnsPermanent, IsRouter.
MIB_IPNET_ROW2 BuildRouterEntry(const Ipv6RouterPin& pin);

// The default route ::/0 via pin.router on the adapter, metric
// kIpv6GuardRouteMetric, made by hand (RouteProtocolNetMgmt, NlroManual),
// with infinite lifetimes.
MIB_IPFORWARD_ROW2 BuildDefaultRoute(const Ipv6RouterPin& pin);

// How the neighbour table holds the router's address on the adapter.
enum class RouterEntryState {
  kMissing,       // no entry for the address on the adapter
  kWrongMac,      // an entry with another MAC
  kNotPermanent,  // the MAC, but an entry the stack may change or drop
  kPinned,        // permanent, with the MAC
};
RouterEntryState CheckRouterEntry(const std::vector<MIB_IPNET_ROW2>& table,
                                  const Ipv6RouterPin& pin);

// The link-local addresses that the neighbour table marks as routers with
// MAC mac on the adapter luid: where the gateway's router address is
// learned from when no advertisement of its own has been seen yet.
std::vector<IN6_ADDR> RouterAddressesWithMac(
    const std::vector<MIB_IPNET_ROW2>& table, NET_LUID luid,
    const BYTE (&mac)[6]);

// Whether the route table holds the guard's default route for pin (::/0
// via pin.router on the adapter with the guard's metric).
bool HasGuardRoute(const std::vector<MIB_IPFORWARD_ROW2>& table,
                   const Ipv6RouterPin& pin);

// The default routes (::/0) on the adapter that lead elsewhere than the
// router or one of the further allowed routers, on-link ones included:
// what rogue router advertisements left.
std::vector<MIB_IPFORWARD_ROW2> ForeignDefaultRoutes(
    const std::vector<MIB_IPFORWARD_ROW2>& table, const Ipv6RouterPin& pin,
    const std::vector<IN6_ADDR>& allowedRouters);

// The IP Helper's version 2 calls, as the system has them (null where it
// lacks one).
struct IpHelperV2 {
  typedef NETIO_STATUS(WINAPI* CreateIpNetEntry2Fn)(const MIB_IPNET_ROW2*);
  typedef NETIO_STATUS(WINAPI* DeleteIpNetEntry2Fn)(const MIB_IPNET_ROW2*);
  typedef NETIO_STATUS(WINAPI* GetIpNetTable2Fn)(ADDRESS_FAMILY,
                                                 PMIB_IPNET_TABLE2*);
  typedef NETIO_STATUS(WINAPI* CreateIpForwardEntry2Fn)(
      const MIB_IPFORWARD_ROW2*);
  typedef NETIO_STATUS(WINAPI* SetIpForwardEntry2Fn)(const MIB_IPFORWARD_ROW2*);
  typedef NETIO_STATUS(WINAPI* DeleteIpForwardEntry2Fn)(
      const MIB_IPFORWARD_ROW2*);
  typedef NETIO_STATUS(WINAPI* GetIpForwardTable2Fn)(ADDRESS_FAMILY,
                                                     PMIB_IPFORWARD_TABLE2*);
  typedef VOID(WINAPI* FreeMibTableFn)(PVOID);
  typedef NETIO_STATUS(WINAPI* NotifyRouteChange2Fn)(ADDRESS_FAMILY,
                                                     PIPFORWARD_CHANGE_CALLBACK,
                                                     PVOID, BOOLEAN, HANDLE*);
  typedef NETIO_STATUS(WINAPI* CancelMibChangeNotify2Fn)(HANDLE);
  typedef NETIO_STATUS(WINAPI* ConvertInterfaceIndexToLuidFn)(NET_IFINDEX,
                                                              PNET_LUID);

  CreateIpNetEntry2Fn createIpNetEntry2;
  DeleteIpNetEntry2Fn deleteIpNetEntry2;
  GetIpNetTable2Fn getIpNetTable2;
  CreateIpForwardEntry2Fn createIpForwardEntry2;
  SetIpForwardEntry2Fn setIpForwardEntry2;
  DeleteIpForwardEntry2Fn deleteIpForwardEntry2;
  GetIpForwardTable2Fn getIpForwardTable2;
  FreeMibTableFn freeMibTable;
  NotifyRouteChange2Fn notifyRouteChange2;
  CancelMibChangeNotify2Fn cancelMibChangeNotify2;
  ConvertInterfaceIndexToLuidFn convertInterfaceIndexToLuid;
};

// The calls of iphlpapi.dll from the system folder.
IpHelperV2 LoadIpHelperV2();

// The IPv6 neighbour and route tables, copied out of the system's.
Ipv6WinResult ReadIpv6Neighbours(const IpHelperV2& api,
                                 std::vector<MIB_IPNET_ROW2>* pTable);
Ipv6WinResult ReadIpv6Routes(const IpHelperV2& api,
                             std::vector<MIB_IPFORWARD_ROW2>* pTable);

// Makes the router entry permanent with the MAC: nothing when it is so
// already; an entry of the address with another MAC or state is deleted
// first (the stack refuses to create over one).
Ipv6WinResult PinRouter(const IpHelperV2& api, const Ipv6RouterPin& pin);
// Deletes the router entry when it is the one PinRouter makes (permanent,
// with the MAC); an entry the stack or another program made stays.
Ipv6WinResult UnpinRouter(const IpHelperV2& api, const Ipv6RouterPin& pin);

// Makes the guard's default route: nothing when it is there; a route of
// the same key (the one the router's own advertisement made) takes the
// guard's metric and lifetimes instead.
Ipv6WinResult SetGuardRoute(const IpHelperV2& api, const Ipv6RouterPin& pin);
// Deletes the guard's default route, if it is there.
Ipv6WinResult RemoveGuardRoute(const IpHelperV2& api, const Ipv6RouterPin& pin);

// Deletes the foreign default routes of the adapter (ForeignDefaultRoutes);
// *pDeleted counts those deleted.  Stops at the first refusal.
Ipv6WinResult DeleteForeignDefaultRoutes(
    const IpHelperV2& api, const Ipv6RouterPin& pin,
    const std::vector<IN6_ADDR>& allowedRouters, int* pDeleted);

// IPv6 route change notifications: callback runs on a thread of the
// system's for every change, with context.
Ipv6WinResult StartRouteChangeNotify(const IpHelperV2& api,
                                     PIPFORWARD_CHANGE_CALLBACK callback,
                                     void* context, HANDLE* pHandle);
// Waits for a callback that is running; none comes afterwards.
void StopRouteChangeNotify(const IpHelperV2& api, HANDLE handle);

// ---------------------------------------------------------------------------
// Windows Filtering Platform.
//
// The management API's types, declared here from their documented layouts:
// MinGW-w64's headers lack the layer and condition identifiers and some of
// the flags.  The tests compare the layouts with MinGW-w64's declarations of
// the same structures.
namespace wfp {

enum FWP_DATA_TYPE {
  FWP_EMPTY = 0,
  FWP_UINT8 = 1,
  FWP_UINT16 = 2,
  FWP_UINT32 = 3,
  FWP_UINT64 = 4,
  FWP_BYTE_ARRAY16_TYPE = 11,
  FWP_V6_ADDR_MASK = 0x101,
};

enum FWP_MATCH_TYPE {
  FWP_MATCH_EQUAL = 0,
  FWP_MATCH_NOT_EQUAL = 10,
};

struct FWP_BYTE_ARRAY16 {
  UINT8 byteArray16[16];
};

struct FWP_BYTE_BLOB {
  UINT32 size;
  UINT8* data;
};

struct FWP_VALUE0 {
  FWP_DATA_TYPE type;
  union {
    UINT8 uint8;
    UINT16 uint16;
    UINT32 uint32;
    UINT64* uint64;
    void* pointer;
  };
};

struct FWP_CONDITION_VALUE0 {
  FWP_DATA_TYPE type;
  union {
    UINT8 uint8;
    UINT16 uint16;
    UINT32 uint32;
    UINT64* uint64;
    FWP_BYTE_ARRAY16* byteArray16;
    void* pointer;
  };
};

struct FWPM_DISPLAY_DATA0 {
  wchar_t* name;
  wchar_t* description;
};

struct FWPM_FILTER_CONDITION0 {
  GUID fieldKey;
  FWP_MATCH_TYPE matchType;
  FWP_CONDITION_VALUE0 conditionValue;
};

struct FWPM_ACTION0 {
  UINT32 type;
  union {
    GUID filterType;
    GUID calloutKey;
  };
};

struct FWPM_FILTER0 {
  GUID filterKey;
  FWPM_DISPLAY_DATA0 displayData;
  UINT32 flags;
  GUID* providerKey;
  FWP_BYTE_BLOB providerData;
  GUID layerKey;
  GUID subLayerKey;
  FWP_VALUE0 weight;
  UINT32 numFilterConditions;
  FWPM_FILTER_CONDITION0* filterCondition;
  FWPM_ACTION0 action;
  union {
    UINT64 rawContext;
    GUID providerContextKey;
  };
  GUID* reserved;
  UINT64 filterId;
  FWP_VALUE0 effectiveWeight;
};

struct FWPM_SUBLAYER0 {
  GUID subLayerKey;
  FWPM_DISPLAY_DATA0 displayData;
  UINT16 flags;
  GUID* providerKey;
  FWP_BYTE_BLOB providerData;
  UINT16 weight;
};

struct FWPM_SESSION0 {
  GUID sessionKey;
  FWPM_DISPLAY_DATA0 displayData;
  UINT32 flags;
  UINT32 txnWaitTimeoutInMSec;
  DWORD processId;
  void* sid;
  wchar_t* username;
  BOOL kernelMode;
};

// Actions: a terminating block or permit.
constexpr UINT32 kActionBlock = 0x1 | 0x1000;
constexpr UINT32 kActionPermit = 0x2 | 0x1000;
// The session's objects are deleted when the session ends.
constexpr UINT32 kSessionFlagDynamic = 0x1;
// RPC_C_AUTHN_WINNT: the engine's connection is authenticated by NTLM/local.
constexpr UINT32 kAuthnWinNt = 10;

// Layers.
extern const GUID kLayerInboundTransportV6;
extern const GUID kLayerAleAuthRecvAcceptV6;
// Conditions.  For ICMP the local port field holds the ICMP type.
extern const GUID kConditionIpProtocol;
extern const GUID kConditionIpLocalPort;
extern const GUID kConditionIcmpType;
extern const GUID kConditionIpRemoteAddress;
extern const GUID kConditionIpLocalInterface;

}  // namespace wfp

// The program's own sublayer.
extern const GUID kIpv6GuardSublayer;
// Its weight: above the system firewall's sublayers, so that no hard permit
// of another sublayer below comes first.
constexpr UINT16 kIpv6GuardSublayerWeight = 0xFFFF;
// Within the sublayer the permits for the allowed routers come before the
// block of everybody else.
constexpr UINT8 kIpv6PermitWeight = 12;
constexpr UINT8 kIpv6BlockWeight = 4;

// One adapter's filter policy: its LUID and the IPv6 addresses allowed to
// advertise routes and answer DHCPv6 there (the pinned router first, then
// further allowed routers).  No address: nobody may.
struct Ipv6FilterAdapter {
  NET_LUID luid;
  std::vector<IN6_ADDR> routers;
};

// What a filter matches, as plain data.
enum class Ipv6FilterKind {
  kRouterAdvertisement,  // ICMPv6 type 134
  kRedirect,             // ICMPv6 type 137
  kDhcpv6Server,         // UDP to local port 546
};

struct Ipv6FilterCondition {
  GUID field;
  wfp::FWP_MATCH_TYPE match;
  wfp::FWP_DATA_TYPE type;
  UINT64 value;      // FWP_UINT8/16/32/64
  BYTE address[16];  // FWP_BYTE_ARRAY16_TYPE
};

struct Ipv6FilterSpec {
  Ipv6FilterKind kind;
  GUID layer;
  UINT32 action;  // wfp::kActionBlock or wfp::kActionPermit
  UINT8 weight;
  std::vector<Ipv6FilterCondition> conditions;
  std::wstring name;
};

// The filters for the adapters: at both inbound layers that see these
// messages (the transport layer, and the receive/accept layer where the
// system firewall's own rules for them are), per adapter and kind, a block
// of the kind on the adapter and, above it, a permit from each allowed
// router.  Redirects have no permit: no redirect is followed, since a
// forged one can carry the router's own address.
std::vector<Ipv6FilterSpec> BuildIpv6GuardFilters(
    const std::vector<Ipv6FilterAdapter>& adapters);

// The filter engine's calls, as the system has them (null where it lacks
// one).
struct WfpApi {
  typedef DWORD(WINAPI* EngineOpenFn)(const wchar_t*, UINT32, void*,
                                      const wfp::FWPM_SESSION0*, HANDLE*);
  typedef DWORD(WINAPI* EngineCloseFn)(HANDLE);
  typedef DWORD(WINAPI* TransactionBeginFn)(HANDLE, UINT32);
  typedef DWORD(WINAPI* TransactionCommitFn)(HANDLE);
  typedef DWORD(WINAPI* TransactionAbortFn)(HANDLE);
  typedef DWORD(WINAPI* SubLayerAddFn)(HANDLE, const wfp::FWPM_SUBLAYER0*,
                                       PSECURITY_DESCRIPTOR);
  typedef DWORD(WINAPI* SubLayerDeleteByKeyFn)(HANDLE, const GUID*);
  typedef DWORD(WINAPI* FilterAddFn)(HANDLE, const wfp::FWPM_FILTER0*,
                                     PSECURITY_DESCRIPTOR, UINT64*);
  typedef DWORD(WINAPI* FilterDeleteByIdFn)(HANDLE, UINT64);

  EngineOpenFn engineOpen;
  EngineCloseFn engineClose;
  TransactionBeginFn transactionBegin;
  TransactionCommitFn transactionCommit;
  TransactionAbortFn transactionAbort;
  SubLayerAddFn subLayerAdd;
  SubLayerDeleteByKeyFn subLayerDeleteByKey;
  FilterAddFn filterAdd;
  FilterDeleteByIdFn filterDeleteById;
};

// The calls of fwpuclnt.dll from the system folder.
WfpApi LoadWfpApi();

// The guard's filters in the engine: a dynamic session of its own, so that
// whatever ends the process, the system deletes them with it.
struct Ipv6FilterSession {
  HANDLE engine = nullptr;
  bool sublayer = false;
  std::vector<UINT64> filterIds;
};

// Opens the session, when the table has every call of the engine: the
// question whether filters can be made at all, asked before any
// transaction (Wine has the engine's later calls only as exports that end
// the process).
Ipv6WinResult OpenIpv6FilterSession(const WfpApi& api,
                                    Ipv6FilterSession* pSession);

// Puts filters in place of those the session holds, in one transaction:
// opens the session and adds the sublayer the first time.  On any refusal
// the transaction is aborted and the filters before stay.
Ipv6WinResult ApplyIpv6Filters(const WfpApi& api, Ipv6FilterSession* pSession,
                               const std::vector<Ipv6FilterSpec>& filters);

// Deletes the session's filters and sublayer and ends the session.
Ipv6WinResult RemoveIpv6Filters(const WfpApi& api, Ipv6FilterSession* pSession);

// ---------------------------------------------------------------------------
// The seam (platform/ipv6.h) over the pieces above.

// The filter policy of plan, adapter by adapter: luids[i] is the LUID of
// plan.adapters[i].  The filters match IPv6 source addresses, not MACs, so
// the plan's MACs become addresses: the adapter's pinned router, then the
// link-local addresses that the neighbour table marks as routers with the
// gateway's MAC or one of the allowed MACs on that adapter.  An adapter
// with none of them lets nobody advertise routes or answer DHCPv6.
std::vector<Ipv6FilterAdapter> FilterAdaptersForPlan(
    const Ipv6FilterPlan& plan, const std::vector<NET_LUID>& luids,
    const std::vector<MIB_IPNET_ROW2>& neighbours);

// What a run of the program that did not end in order left: a default
// route with the guard's metric, made by hand, via a link-local router
// whose entry on the same adapter is permanent.  The program always makes
// the two together; the pair, not either alone, is its mark, so that a
// route or a static entry somebody made by hand is left alone.
std::vector<Ipv6RouterPin> LeftoverPins(
    const std::vector<MIB_IPNET_ROW2>& neighbours,
    const std::vector<MIB_IPFORWARD_ROW2>& routes);

// The seam's state: the system's calls, the filter session and the MACs of
// the last plan.  Adapter indexes are the IP Helper's interface indexes
// (the IPv4 adapter index the guard uses), turned into LUIDs by the system.
class CIpv6WinSeam {
 public:
  // bMayChange: whether this process holds the right to change the tables
  // and add filters (the Administrators group).
  CIpv6WinSeam(const IpHelperV2& ip, const WfpApi& wfp, bool bMayChange);

  int CanGuard();
  void RemoveLeftovers();
  int SetFilter(const Ipv6FilterPlan& plan);
  void RemoveFilter();
  int FindRouterEntry(DWORD dwIndex, const BYTE* pMac, BYTE* pAddr);
  int KeepRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac);
  void RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac);

  // The outcome of the last call that reached the system, for the tests.
  const Ipv6WinResult& LastResult() const { return m_last; }

 private:
  bool Luid(DWORD dwIndex, NET_LUID* pLuid);
  Ipv6RouterPin MakePin(DWORD dwIndex, const NET_LUID& luid, const BYTE* pAddr,
                        const BYTE* pMac) const;

  IpHelperV2 m_ip;
  WfpApi m_wfp;
  bool m_bMayChange;
  int m_nCan = -1;  // -1: not asked yet
  Ipv6FilterSession m_session;
  std::vector<std::vector<BYTE>> m_allowedMacs;
  Ipv6WinResult m_last;
};
