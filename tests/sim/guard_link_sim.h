// The window's line to the system service, simulated: by default no service
// answers (the window guards in-process, as every test but the service
// view's expects); a test may put a service of its own behind it and say
// who calls, as the system would say it to a real service.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/guard_link.h"

class CGuardService;

namespace sim {

struct GuardLink {
  // Answers the calls when set; no service (ENOENT) otherwise.
  CGuardService* pService = nullptr;
  // Whether the caller is an administrator (root), as the socket tells it.
  int bCallerIsAdmin = 0;
  // A line that fails with this error although a service is there
  // (ETIMEDOUT: a service that hangs).
  int nError = 0;
  // The type of every request that reached the service, in order.
  std::vector<uint32_t> requests;
};
GuardLink& Link();
void ResetLink();

}  // namespace sim
