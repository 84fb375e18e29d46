// The window's line to the system service on Windows: the message-mode
// named pipe of the service.  Until the service exists, no service ever
// answers, and the window guards in-process.
#include <errno.h>

#include "platform/guard_link.h"

void SetGuardLinkAddress(const char*) {}

int CallGuardService(const GuardRequest&, GuardAnswer*) { return ENOENT; }
