// The IPv6 seam (platform/ipv6.h) on Windows: the IP Helper's version 2
// calls and the Windows Filtering Platform, through the pieces of
// ipv6_win.cpp (CIpv6WinSeam), their functions looked up at run time.
//
// Where they fall short of the Linux side:
//  - Rogues are blocked but not recorded: the filters log nothing that this
//    process could read (the platform's net events need auditing turned on
//    system-wide), so Ipv6ReadLogged gives nothing and there is no
//    descriptor to wake on.  For the same reason the router's address is
//    learned from the neighbour table (its router entries with the
//    gateway's MAC), not from the gateway's own advertisements, and a
//    gateway that stops being a router is not noticed here.
//  - The filters match IPv6 source addresses, not MACs: the allowed MACs
//    count through the router entries the neighbour table holds for them.
// A system that lacks a call, a process without the Administrators group,
// or a filter engine that does not open (Wine) leaves the seam "not
// available": nothing is changed, and no transaction of the engine is
// begun.

#include "platform/win/ipv6_win.h"
#include "platform/win/token_win.h"

namespace {

CIpv6WinSeam& Seam() {
  static CIpv6WinSeam seam(LoadIpHelperV2(), LoadWfpApi(),
                           HoldsAdministrators());
  return seam;
}

}  // namespace

int Ipv6CanGuard() { return Seam().CanGuard(); }

void Ipv6RemoveLeftovers() { Seam().RemoveLeftovers(); }

int Ipv6SetFilter(const Ipv6FilterPlan& plan) { return Seam().SetFilter(plan); }

void Ipv6RemoveFilter() { Seam().RemoveFilter(); }

int Ipv6ReadLogged(Ipv6LoggedPacket*, int) { return 0; }

int Ipv6LogDescriptor() { return -1; }

// No notice of the neighbour table here: every check verifies the pins, as
// every check reads the IPv4 entries.
int Ipv6PinsMayHaveChanged() { return 1; }

int Ipv6FindRouterEntry(DWORD dwIndex, const BYTE* pMac, BYTE* pAddr) {
  return Seam().FindRouterEntry(dwIndex, pMac, pAddr);
}

int Ipv6KeepRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  return Seam().KeepRouterPin(dwIndex, pAddr, pMac);
}

void Ipv6RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  Seam().RemoveRouterPin(dwIndex, pAddr, pMac);
}
