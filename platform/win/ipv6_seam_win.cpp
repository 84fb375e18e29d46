// The IPv6 seam (platform/ipv6.h) on Windows: not available yet.  The
// guard's IPv4 side is unchanged; the IPv6 side reports that it cannot act
// and changes nothing.  The IP Helper v2 and Windows Filtering Platform
// layer joins here.

#include "platform/ipv6.h"

int Ipv6CanGuard() { return 0; }

void Ipv6RemoveLeftovers() {}

int Ipv6SetFilter(const Ipv6FilterPlan&) { return ERROR_NOT_SUPPORTED; }

void Ipv6RemoveFilter() {}

int Ipv6ReadLogged(Ipv6LoggedPacket*, int) { return 0; }

int Ipv6LogDescriptor() { return -1; }

int Ipv6FindRouterEntry(DWORD, const BYTE*, BYTE*) { return 0; }

int Ipv6KeepRouterPin(DWORD, const BYTE*, const BYTE*) { return -1; }

void Ipv6RemoveRouterPin(DWORD, const BYTE*, const BYTE*) {}
