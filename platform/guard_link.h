// The window program's line to the system service that guards the machine
// (messages of engine/guard_channel.h).  When a service answers, the window
// is only the session's view of that guard; when none does (no service
// installed, or a copy started from any folder), the window guards
// in-process as it always did.
//
// Linux: a SOCK_SEQPACKET Unix socket (/run/movelinth/guard.sock by
// default); Windows: the message-mode named pipe \\.\pipe\Movelinth.  Every
// call is one connection: one request, one answer, then the end, so that
// no window holds the service up and a restarted service is found again at
// the next call.
#pragma once

#include "engine/guard_channel.h"

// Where the line goes: pszAddress is the socket path or pipe name; NULL
// restores the platform's default.  Tests point it at a service of their own.
void SetGuardLinkAddress(const char* pszAddress);

// Sends one request and waits a bounded time (about two seconds) for its
// answer, which is checked for size and magic.  0 with *pAnswer filled; or
// ENOENT / ECONNREFUSED when no service listens, ETIMEDOUT when it did not
// answer in time, EPROTO for an answer that is not one.  A Search waits
// longer: the service sends the probe and listens for the gateway's answer.
int CallGuardService(const GuardRequest& request, GuardAnswer* pAnswer);
