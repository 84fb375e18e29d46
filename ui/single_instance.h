// The start-up's single-instance step: the program runs only once, and a
// start that cannot make sure of it says so rather than end unseen.
#pragma once

#include "platform/winapi.h"

enum InstanceOutcome {
  INSTANCE_CLAIMED,    // this process holds the marker: start as usual
  INSTANCE_GIVES_WAY,  // another instance runs (and was asked to show its
                       // window): end with exit code 0, showing nothing
  INSTANCE_UNSURE,     // the marker cannot be taken and no running instance
                       // answered; the user was told: end with exit code 1
};

// Run by the application object before anything else:
//   the marker pszName claimed: claimed;
//   else a running instance is asked to show its window; it took the
//     request, or the system vouches that a running instance holds the
//     marker: gives way;
//   else the application message box MSG_INSTANCE_UNSURE, in the language
//     the window would use, with the marker named under the text where the
//     system has one to name: unsure.
int ClaimSingleInstanceOrGiveWay(LPCSTR pszName);

// The same step when the system service guards the machine and the window
// is only a view of it: one window per user, and several users' windows at
// once.  The system-wide marker is not taken (it would keep every other
// user's window out); this user's running window, asked to show itself,
// is the marker: it answered, and this start gives way; otherwise claimed.
int ClaimViewInstanceOrGiveWay(LPCSTR pszName);
