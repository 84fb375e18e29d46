// Simulated process services for window tests: the executable's path is
// set by the test, the single-instance marker is had unless the test makes
// another process hold it, and the waits of the program are recorded
// instead of slept.
#pragma once

#include <string>
#include <vector>

#include "platform/winapi.h"

namespace sim {
void SetExecutablePath(const std::string& path);
std::vector<DWORD>& Sleeps();
// Whether Sleep really waits (for tests against the real kernel).
void SetRealSleep(bool bReal);
// Run at every Sleep, before it returns (what the system does meanwhile);
// nullptr for nothing.
void SetSleepHook(void (*pfnHook)());

// The calls that hand the process over to another one, in order
// ("ClaimSingleInstance", "ReleaseSingleInstance", and those of the
// simulated rights services); cleared by ResetMarker.
std::vector<std::string>& HandOverLog();
// Whether this process holds the single-instance marker.
bool MarkerHeld();
// While set, a claim fails as if another instance held the marker.
void SetMarkerTakenElsewhere(bool bTaken);
// Whether the system vouches for the holder of a marker taken elsewhere
// (IsSingleInstanceVouchedFor); not, until set.
void SetMarkerHolderVouchedFor(bool bVouched);
// Marker free, not taken elsewhere, log empty.
void ResetMarker();
}  // namespace sim
