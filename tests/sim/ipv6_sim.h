// A simulated IPv6 seam (platform/ipv6.h) for unit tests: the filter, the
// pins and the system's router entries held in memory, with the logged
// packets a test queues.  Off (Ipv6CanGuard gives 0) until a test turns it
// on, so that tests of other things see no IPv6 side.
#pragma once

#include <array>
#include <deque>
#include <vector>

#include "platform/ipv6.h"

namespace sim {

struct Ipv6Pin {
  DWORD index;
  std::array<BYTE, 16> addr;
  std::array<BYTE, 6> mac;
};

struct Ipv6RouterEntry {
  DWORD index;
  std::array<BYTE, 16> addr;
  std::array<BYTE, 6> mac;
};

struct Ipv6State {
  bool can = false;
  bool filterMade = false;
  int filtersSet = 0;  // how many times the filter was made
  int leftoverRemovals = 0;
  Ipv6FilterPlan filter{};
  std::vector<Ipv6Pin> pins;
  std::vector<Ipv6RouterEntry> routerEntries;
  std::deque<Ipv6LoggedPacket> logged;
};

// The simulated system's state; tests change it between calls.
Ipv6State& Ipv6();
void ResetIpv6();

}  // namespace sim
