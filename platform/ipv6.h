// The IPv6 seam: what the guard needs of the system to keep the IPv6 side of
// the same gateway.  The gateway's MAC is the trust anchor: router
// advertisements and DHCPv6 server messages from any other MAC are dropped
// before the host's IPv6 configuration sees them, no redirect is followed,
// and the gateway's router address is pinned on each adapter as a permanent
// router entry with a default route via it that an advertisement can
// neither delete nor outrank.
//
// The engine decides (engine/ipv6_guard.h); this seam only carries it out
// and reports what the filter let through or stopped:
//  - Linux: an nftables table of the program's own in the netdev family,
//    one ingress chain per active adapter, made and replaced in one batch;
//    it logs what it stops (rate-limited in the rule) to an nflog group,
//    read over nfnetlink_log; pins and routes over rtnetlink, marked with
//    the program's own protocol number so that a later run finds those a
//    killed one left.  Needs CAP_NET_ADMIN in the calling process.
//  - Windows: the IP Helper's version 2 calls and filters of the Windows
//    Filtering Platform in a dynamic session, which the system deletes
//    with the process (platform/win/ipv6_seam_win.cpp).  The filters match
//    source addresses, not MACs: the plan's routers and the router entries
//    of its MACs become addresses.  Nothing is logged (Ipv6ReadLogged gives
//    0, Ipv6LogDescriptor -1): rogues are stopped but not recorded.
//    Needs the Administrators group and an engine that opens.
#pragma once

#include "platform/winapi.h"

#define IPV6_MAX_ALLOWED_MACS 8
#define IPV6_MAX_ADAPTERS 16

// What the filter of the program makes on the active adapters.
struct Ipv6FilterPlan {
  BYTE gatewayMac[6];
  int nAllowed;  // further MACs that may advertise routes and answer DHCPv6
  BYTE allowedMacs[IPV6_MAX_ALLOWED_MACS][6];
  int nAdapters;
  DWORD adapters[IPV6_MAX_ADAPTERS];
  // The pinned router address of each adapter (all zero when none): a
  // neighbour advertisement for it from another MAC is stopped and logged.
  BYTE routers[IPV6_MAX_ADAPTERS][16];
};

// Why the filter let a packet through to the log, or stopped it.
enum Ipv6LogTag {
  IPV6_LOG_GATEWAY_RA = 1,  // the gateway's own advertisement, let through
  IPV6_LOG_ROGUE_RA = 2,    // an advertisement of another MAC, dropped
  IPV6_LOG_ROGUE_DHCP = 3,  // a DHCPv6 server message of another MAC, dropped
  IPV6_LOG_FORGED_NA = 4,   // an advertisement of the router's address from
                            // another MAC, dropped
};

// One logged packet: the adapter, the sender's MAC and the packet from its
// IPv6 header on, cut to the size of data.
struct Ipv6LoggedPacket {
  Ipv6LogTag tag;
  DWORD dwIndex;
  BYTE sourceMac[6];
  DWORD cbData;
  BYTE data[512];
};

// 1 when this system and process can guard IPv6; 0 when they cannot (no
// right, a kernel without the filter, or a platform without an
// implementation), and then nothing below changes anything.
int Ipv6CanGuard();

// Removes what a run of the program that did not end in order left behind
// (filter, router entries, routes).  Called once before the first filter.
void Ipv6RemoveLeftovers();

// Makes the program's filter for plan, replacing the earlier one in one
// step.  0, or a non-zero error.
int Ipv6SetFilter(const Ipv6FilterPlan& plan);

// Removes the program's filter.  Harmless when there is none.
void Ipv6RemoveFilter();

// The logged packets that arrived since the last call, at most nMax, in
// their order; gives how many.  Never waits.
int Ipv6ReadLogged(Ipv6LoggedPacket* pPackets, int nMax);

// A descriptor that turns readable when a packet was logged, for a host
// loop that wants to be woken; -1 when there is none.
int Ipv6LogDescriptor();

// Finds the router entry the system learned on adapter dwIndex whose MAC is
// pMac (6 octets): 1 with its address (16 octets) in pAddr, else 0.
int Ipv6FindRouterEntry(DWORD dwIndex, const BYTE* pMac, BYTE* pAddr);

// Keeps the pin on adapter dwIndex: a permanent router entry pAddr -> pMac
// and a default route via pAddr.  Makes whichever of the two is missing or
// wrong; gives how many it (re)made, or -1 when the system refused.
int Ipv6KeepRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac);

// Whether something may have changed the pins (a router entry or the
// program's route) since the last call, so that the next check must verify
// them: 1 after a notice of such a change or a lost notice, and always
// where the system gives no such notices; 0 when the system said nothing.
// A pin's own making is such a change too.  Never waits.
int Ipv6PinsMayHaveChanged();

// Removes the pin on adapter dwIndex (the entry only when it still holds
// pMac, the route only when it is the program's).
void Ipv6RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac);

// The metric of the program's default route: better than a kernel's RA
// route (1024) and a network manager's (100 on Ethernet, 600 on Wi-Fi).
#define IPV6_PIN_ROUTE_METRIC 16
