/*
 * Carries out IPv6 filter and pin requests through ipv6_linux and records the pins that succeeded,
 * so that CleanUp can remove them later. A filter request must succeed first: it stores the
 * gateway MAC that Serve then demands of each pin request. A request to remove the filter
 * withdraws that permission but leaves the recorded pins in place.
 */
#include "platform/linux/neigh/ipv6_server.h"

#include <errno.h>

#include <cstring>

#include "platform/linux/netlink/ipv6_linux.h"

namespace neigh {

namespace {

// A client keeps one pin per active adapter; past this bound a pin is
// refused, since one the server cannot clean up must not be made.
constexpr size_t kMaxPins = 64;

}  // namespace

NeighAnswer Ipv6Server::Serve(const Ipv6Request& r, int* pFd) {
  NeighAnswer answer{r.type, 0, 0, {}};
  *pFd = -1;
  switch (r.type) {
    case kIpv6Filter: {
      Ipv6FilterPlan plan;
      std::memset(&plan, 0, sizeof plan);
      std::memcpy(plan.gatewayMac, r.gateway, 6);
      plan.nAllowed = r.allowed_count;
      std::memcpy(plan.allowedMacs, r.allowed, sizeof plan.allowedMacs);
      plan.nAdapters = r.adapter_count;
      std::memcpy(plan.adapters, r.adapters, sizeof plan.adapters);
      std::memcpy(plan.routers, r.routers, sizeof plan.routers);
      answer.error = ipv6_linux::SetFilter(plan);
      if (answer.error == 0) {
        // Pins are made for this gateway's MAC alone from now on.
        have_gateway_ = true;
        std::memcpy(gateway_, r.gateway, 6);
      }
      break;
    }
    case kIpv6Pin: {
      if (!have_gateway_ || std::memcmp(r.mac, gateway_, 6) != 0) {
        answer.error = EPERM;
        break;
      }
      bool known = false;
      for (const Pin& p : pins_) {
        known = known || (p.ifindex == r.ifindex &&
                          std::memcmp(p.address, r.address, 16) == 0);
      }
      // With 64 pins recorded, a repeat of a recorded interface and address still reaches MakePin,
      // while a 65th pair gets ENOSPC before anything is made.
      if (!known && pins_.size() >= kMaxPins) {
        answer.error = ENOSPC;
        break;
      }
      // Bits 0 and 1 of value are separate flags: 2 passes false, true and 3 passes true, true.
      answer.error = ipv6_linux::MakePin(
          r.ifindex, r.address, r.mac, (r.value & 1) != 0, (r.value & 2) != 0);
      if (answer.error == 0 && !known) {
        Pin pin{r.ifindex, {}, {}};
        std::memcpy(pin.address, r.address, 16);
        std::memcpy(pin.mac, r.mac, 6);
        pins_.push_back(pin);
      }
      break;
    }
    case kIpv6Unpin:
      // Runs even for a pin not recorded here, and the answer's error stays 0 either way.
      ipv6_linux::RemoveRouterPin(r.ifindex, r.address, r.mac);
      for (size_t i = 0; i < pins_.size(); ++i) {
        if (pins_[i].ifindex == r.ifindex &&
            std::memcmp(pins_[i].address, r.address, 16) == 0) {
          // Order in pins_ carries no meaning, so the last entry fills the gap. Stopping here is
          // enough, since Serve records each interface and address pair once.
          pins_[i] = pins_.back();
          pins_.pop_back();
          break;
        }
      }
      break;
    case kIpv6Leftovers:
      ipv6_linux::RemoveLeftovers();
      break;
    case kIpv6RemoveFilter:
      ipv6_linux::RemoveFilter();
      have_gateway_ = false;
      break;
    case kIpv6OpenLog:
      *pFd = ipv6_linux::OpenLogSocket();
      if (*pFd < 0) answer.error = EIO;
      break;
    default:
      answer.error = EINVAL;
  }
  return answer;
}

void Ipv6Server::CleanUp() {
  for (const Pin& p : pins_) {
    ipv6_linux::RemoveRouterPin(p.ifindex, p.address, p.mac);
  }
  pins_.clear();
  ipv6_linux::RemoveFilter();
}

}  // namespace neigh
