// Simulated rights and task services (platform/rights.h) for tests: whether
// the process may change the neighbour table, whether an elevated task is
// registered and starts, and what the elevation prompt answers.  Every call
// that hands the process over is appended to sim::HandOverLog(), beside the
// single-instance marker's, so that tests see their order.
#pragma once

#include <string>
#include <vector>

namespace sim {

enum class Task {
  kAbsent,         // no task registered
  kPresent,        // registered; running it starts the elevated copy, which
                   // takes the marker after nLooksBeforeClaim looks at it
  kFailsToStart,   // registered, but running it fails
  kCopyNeverRuns,  // registered and started, but its action fails: no copy
                   // ever takes the marker
};

struct Rights {
  bool bRight = true;  // CanChangeNeighbourTable
  Task task = Task::kAbsent;
  bool bCanRestart = false;            // CanRestartElevated
  bool bPromptAccepts = true;          // RestartElevated succeeds
  bool bRestartedCopyClaims = true;    // and the copy takes the marker
  int nLooksBeforeClaim = 0;           // looks before the started copy has
                                       // taken the marker (0: at once)
  std::string registeredPath;          // RegisterElevatedTask's executable
  bool bMarkerHeldAtHandOver = false;  // the marker when the last run/restart
                                       // was asked for
  std::string cure;                    // DescribeRightCure's text
  bool bProtectedPlace = true;         // IsChangeableOnlyByAdministrators
};

Rights& R();
// The process has the right; no task; no prompt.
void ResetRights();

}  // namespace sim
