// Simulated process services for window tests: the executable's path is
// set by the test, the single-instance marker is always had, and the waits
// of the program are recorded instead of slept.
#pragma once

#include <string>
#include <vector>

#include "platform/winapi.h"

namespace sim {
void SetExecutablePath(const std::string& path);
std::vector<DWORD>& Sleeps();
// Whether Sleep really waits (for tests against the real kernel).
void SetRealSleep(bool bReal);
}  // namespace sim
