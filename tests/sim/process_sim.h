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
// Another process (the copy this one handed over to) takes the marker
// after nLooks more looks at it (IsSingleInstanceTaken): 0 at once, -1
// never.  Never, until set.
void ClaimElsewhereAfterLooks(int nLooks);
// The looks at the marker so far.
int LooksAtMarker();
// Marker free, not taken elsewhere, log empty.
void ResetMarker();
}  // namespace sim
