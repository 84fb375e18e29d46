// The IPv6 seam (platform/ipv6.h) for the window program, which holds no
// privilege: what only reads (the system's router entries, the state of a
// pin, the logged packets on the socket the helper bound and passed) runs
// here; every change goes to the helper, movelinth-neigh, which checks it
// and makes it (neigh_protocol.h).
#include <unistd.h>

#include <cstring>

#include "platform/ipv6.h"
#include "platform/linux/netlink/ipv6_linux.h"
#include "platform/linux/netlink/neigh_client.h"

namespace {

// Sends one IPv6 request; 0 or an error, the helper's own included.
int AskHelper(const neigh::Ipv6Request& request, int* pFd = nullptr) {
  neigh::NeighAnswer answer{};
  int fd = -1;
  const int error = neigh_client::AskIpv6(request, &answer, &fd);
  // A failed exchange returns before *pFd is written, so the caller's descriptor must already hold
  // -1, as in Ipv6SetFilter.
  if (error != 0) return error;
  if (pFd != nullptr) {
    *pFd = fd;
  } else if (fd >= 0) {
    // A descriptor the caller did not ask for is closed here, or it would leak; with pFd set,
    // closing it becomes the caller's duty.
    close(fd);
  }
  return answer.error;
}

neigh::Ipv6Request Request(uint32_t type) {
  neigh::Ipv6Request r;
  // Clears the padding too, so that a field the caller leaves unset goes out as zero.
  std::memset(&r, 0, sizeof r);
  r.type = type;
  return r;
}

// True from the moment the helper's log socket is taken until Ipv6RemoveFilter, so that repeated
// filter changes fetch it once.
bool g_bLogOpen = false;

}  // namespace

int Ipv6CanGuard() {
  neigh::NeighRequest request{};
  request.type = neigh::kRights;
  neigh::NeighAnswer answer{};
  return neigh_client::Ask(request, &answer) == 0 && answer.error == 0 &&
                 answer.value == 1
             ? 1
             : 0;
}

void Ipv6RemoveLeftovers() { AskHelper(Request(neigh::kIpv6Leftovers)); }

int Ipv6SetFilter(const Ipv6FilterPlan& plan) {
  neigh::Ipv6Request r = Request(neigh::kIpv6Filter);
  std::memcpy(r.gateway, plan.gatewayMac, 6);
  // The request carries at most 8 MACs and 16 adapters: a plan with 10 allowed MACs sends the
  // first 8.
  const int nAllowed = plan.nAllowed < 8 ? plan.nAllowed : 8;
  r.allowed_count = static_cast<uint8_t>(nAllowed);
  std::memcpy(r.allowed, plan.allowedMacs, 6 * static_cast<size_t>(nAllowed));
  const int nAdapters = plan.nAdapters < 16 ? plan.nAdapters : 16;
  r.adapter_count = static_cast<uint8_t>(nAdapters);
  for (int i = 0; i < nAdapters; ++i) {
    r.adapters[i] = plan.adapters[i];
    std::memcpy(r.routers[i], plan.routers[i], 16);
  }
  ipv6_linux::WatchPins(plan);
  const int error = AskHelper(r);
  // The log socket is fetched only once the filter stands. A failure here leaves the result at 0
  // and the flag false, so the next successful call tries again.
  if (error == 0 && !g_bLogOpen) {
    int fd = -1;
    if (AskHelper(Request(neigh::kIpv6OpenLog), &fd) == 0 && fd >= 0) {
      ipv6_linux::TakeLogSocket(fd);
      g_bLogOpen = true;
    }
  }
  return error;
}

void Ipv6RemoveFilter() {
  ipv6_linux::EndPinWatch();
  AskHelper(Request(neigh::kIpv6RemoveFilter));
  // Taking -1 closes the socket held so far and leaves Ipv6LogDescriptor at -1.
  if (g_bLogOpen) ipv6_linux::TakeLogSocket(-1);
  g_bLogOpen = false;
}

int Ipv6ReadLogged(Ipv6LoggedPacket* pPackets, int nMax) {
  return ipv6_linux::ReadLogged(pPackets, nMax);
}

int Ipv6LogDescriptor() { return ipv6_linux::LogDescriptor(); }

int Ipv6PinsMayHaveChanged() { return ipv6_linux::PinsMayHaveChanged(); }

int Ipv6FindRouterEntry(DWORD dwIndex, const BYTE* pMac, BYTE* pAddr) {
  return ipv6_linux::FindRouterEntry(dwIndex, pMac, pAddr);
}

int Ipv6KeepRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  bool bEntryRight = false;
  bool bRouteRight = false;
  if (ipv6_linux::PinState(dwIndex, pAddr, pMac, &bEntryRight, &bRouteRight) !=
      0) {
    return -1;
  }
  if (bEntryRight && bRouteRight) return 0;
  neigh::Ipv6Request r = Request(neigh::kIpv6Pin);
  r.ifindex = dwIndex;
  // 1 asks for the neighbour entry, 2 for the route. With the entry right and the route missing,
  // value is 2 and the call returns 1; with both wrong, value is 3 and it returns 2.
  r.value = (bEntryRight ? 0u : 1u) | (bRouteRight ? 0u : 2u);
  std::memcpy(r.address, pAddr, 16);
  std::memcpy(r.mac, pMac, 6);
  if (AskHelper(r) != 0) return -1;
  return (bEntryRight ? 0 : 1) + (bRouteRight ? 0 : 1);
}

void Ipv6RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  neigh::Ipv6Request r = Request(neigh::kIpv6Unpin);
  r.ifindex = dwIndex;
  std::memcpy(r.address, pAddr, 16);
  std::memcpy(r.mac, pMac, 6);
  AskHelper(r);
}
