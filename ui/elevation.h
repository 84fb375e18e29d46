// What start-up does when the process may not change the neighbour table:
// without that right every create, delete and flush fails, and a program
// that went on as usual would only pretend to guard.  So it hands over to a
// copy of itself that has the right, where the system offers one, or goes on
// and lets the main window say plainly that the gateway is not protected.
#pragma once

#include "platform/winapi.h"

enum RightsOutcome {
  RIGHTS_HELD,         // the process has the right: start as usual
  RIGHTS_HANDED_OVER,  // another process runs the program now: end with
                       // exit code 0 and show nothing more
  RIGHTS_MISSING,      // go on without the right; the window reports it
};

// Run by the application object while it holds the single-instance marker
// pszName:
//   right held: nothing to do;
//   else the marker is released and the elevated task that the autostart
//     registration keeps (kElevatedTaskName) started; it started and the
//     copy it runs has taken the marker within a few seconds:
//     handed over;
//   else the marker is claimed again (another instance that took it in
//     between wins: handed over), and where the system can restart the
//     program elevated, the user is asked once, in the language the window
//     will use; Yes gives up the marker and restarts elevated; the restarted
//     copy has taken the marker within a few seconds: handed over;
//   No, or a refused or failed restart, or a copy that never took the
//   marker (the marker taken again): missing.
// A started copy counts only once it holds the marker: a task whose action
// fails is queued all the same, and a process that ended on that word would
// leave nothing guarding and nobody told.
int SeekRightToGuard(LPCSTR pszName);
