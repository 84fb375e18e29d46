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
  // As a system that logs what its filter stopped (Linux): off, the guard
  // must look for router entries itself at every check.
  bool logs = false;
  // As a system that tells of changes to the pins (Linux): off, every call
  // to Ipv6PinsMayHaveChanged gives 1; on, it gives whether pinsTouched was
  // set since the last call (a pin made sets it, a test sets it for an
  // outside change).
  bool notices = false;
  bool pinsTouched = false;
  int routerEntryReads = 0;  // calls to Ipv6FindRouterEntry
  int pinChecks = 0;         // calls to Ipv6KeepRouterPin
};

// The simulated system's state; tests change it between calls.
Ipv6State& Ipv6();
void ResetIpv6();

}  // namespace sim
