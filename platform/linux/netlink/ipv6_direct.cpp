// The IPv6 seam (platform/ipv6.h) for a process that holds CAP_NET_ADMIN
// itself: the system service, and the helper for the window program.
#include "platform/ipv6.h"
#include "platform/linux/neigh/neigh_server.h"
#include "platform/linux/netlink/ipv6_linux.h"

int Ipv6CanGuard() { return neigh::HoldsNetAdmin() ? 1 : 0; }
void Ipv6RemoveLeftovers() { ipv6_linux::RemoveLeftovers(); }
// SetFilter opens the log socket in this process, so none has to be fetched afterwards.
int Ipv6SetFilter(const Ipv6FilterPlan& plan) {
  ipv6_linux::WatchPins(plan);
  return ipv6_linux::SetFilter(plan);
}
void Ipv6RemoveFilter() {
  ipv6_linux::EndPinWatch();
  ipv6_linux::RemoveFilter();
}
int Ipv6PinsMayHaveChanged() { return ipv6_linux::PinsMayHaveChanged(); }
int Ipv6ReadLogged(Ipv6LoggedPacket* pPackets, int nMax) {
  return ipv6_linux::ReadLogged(pPackets, nMax);
}
int Ipv6LogDescriptor() { return ipv6_linux::LogDescriptor(); }
int Ipv6FindRouterEntry(DWORD dwIndex, const BYTE* pMac, BYTE* pAddr) {
  return ipv6_linux::FindRouterEntry(dwIndex, pMac, pAddr);
}
// Returns how many of the two parts, entry and route, had to be made: 0 when both were right, 2
// when both were wrong, -1 on failure.
int Ipv6KeepRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  return ipv6_linux::KeepRouterPin(dwIndex, pAddr, pMac);
}
// The neighbour entry is deleted only while it still matches pMac; deletion of the route is
// requested either way.
void Ipv6RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  ipv6_linux::RemoveRouterPin(dwIndex, pAddr, pMac);
}
