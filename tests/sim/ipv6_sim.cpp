/*
 * Keeps the IPv6 filter, pins, router entries and logged packets in one shared state that tests
 * set up and read through Ipv6(). Setting the filter stores its plan, pin calls edit a list and
 * mark it as touched, and packets leave in the order they were queued. Counters show how often the
 * costly looks were made.
 */
#include "tests/sim/ipv6_sim.h"

#include <cstring>

namespace sim {

Ipv6State& Ipv6() {
  static Ipv6State state;
  return state;
}

void ResetIpv6() { Ipv6() = Ipv6State(); }

}  // namespace sim

int Ipv6CanGuard() { return sim::Ipv6().can ? 1 : 0; }

void Ipv6RemoveLeftovers() { ++sim::Ipv6().leftoverRemovals; }

int Ipv6SetFilter(const Ipv6FilterPlan& plan) {
  sim::Ipv6().filter = plan;
  sim::Ipv6().filterMade = true;
  ++sim::Ipv6().filtersSet;
  return 0;
}

void Ipv6RemoveFilter() { sim::Ipv6().filterMade = false; }

int Ipv6ReadLogged(Ipv6LoggedPacket* pPackets, int nMax) {
  int n = 0;
  auto& logged = sim::Ipv6().logged;
  while (n < nMax && !logged.empty()) {
    pPackets[n++] = logged.front();
    logged.pop_front();
  }
  return n;
}

int Ipv6LogDescriptor() { return sim::Ipv6().logs ? 0 : -1; }

int Ipv6PinsMayHaveChanged() {
  auto& state = sim::Ipv6();
  if (!state.notices) return 1;
  const bool changed = state.pinsTouched;
  // Reading clears the mark, so one change is reported once.
  state.pinsTouched = false;
  return changed ? 1 : 0;
}

int Ipv6FindRouterEntry(DWORD dwIndex, const BYTE* pMac, BYTE* pAddr) {
  ++sim::Ipv6().routerEntryReads;
  for (const auto& e : sim::Ipv6().routerEntries) {
    // The first entry with this interface and MAC wins; without a match pAddr is left unwritten.
    if (e.index == dwIndex && std::memcmp(e.mac.data(), pMac, 6) == 0) {
      std::memcpy(pAddr, e.addr.data(), 16);
      return 1;
    }
  }
  return 0;
}

int Ipv6KeepRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  ++sim::Ipv6().pinChecks;
  for (const auto& p : sim::Ipv6().pins) {
    if (p.index == dwIndex && std::memcmp(p.addr.data(), pAddr, 16) == 0 &&
        std::memcmp(p.mac.data(), pMac, 6) == 0) {
      // 0 tells that the same pin was already there, and pinsTouched stays as it was; 2 below
      // tells that one was added.
      return 0;
    }
  }
  sim::Ipv6Pin pin{dwIndex, {}, {}};
  std::memcpy(pin.addr.data(), pAddr, 16);
  std::memcpy(pin.mac.data(), pMac, 6);
  sim::Ipv6().pins.push_back(pin);
  sim::Ipv6().pinsTouched = true;
  return 2;
}

void Ipv6RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE*) {
  auto& pins = sim::Ipv6().pins;
  for (size_t i = 0; i < pins.size();) {
    if (pins[i].index == dwIndex &&
        std::memcmp(pins[i].addr.data(), pAddr, 16) == 0) {
      // The next pin moves into this place, so i stays.
      pins.erase(pins.begin() + static_cast<long>(i));
      sim::Ipv6().pinsTouched = true;
    } else {
      ++i;
    }
  }
}
