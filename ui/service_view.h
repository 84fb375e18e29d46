// The window as the session's view of the system service that guards the
// machine.  When a service answers at start, the window guards nothing
// itself: it shows the service's binding and whether it guards, hands Save,
// Search, the language and Exit to it, and says so in a message when the
// service refuses one (the administrator's lock, a Save it could not store).
// Several users' windows may be open at once; each is one view.  When no
// service answers, the window guards in-process as it always did.
#pragma once

#include "engine/guard_channel.h"

// Asks the service for its state as a window program that starts (a hello:
// a guard that an accepted Exit stopped comes back).  1 with the answer when
// a service answered; 0 when none did, and the window guards itself.
int GreetGuardService(GuardAnswer* pAnswer);

// One request of the given type (other fields zero) with the fields set by
// the caller afterwards: a message ready to send.
GuardRequest MakeGuardRequest(uint32_t type);

// Whether an answer says that the service guards the gateway now.
int IsServiceGuarding(const GuardAnswer& answer);
