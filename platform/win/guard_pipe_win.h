// The named pipe between the window programs of every session and the
// system service "Movelinth" (platform/win/service_win.cpp), and the rights
// each side asks for.
#pragma once

#include "platform/winapi.h"

// Local clients only: the service creates it with PIPE_REJECT_REMOTE_CLIENTS.
constexpr wchar_t kGuardPipeName[] = L"\\\\.\\pipe\\Movelinth";

// The pipe's security: SYSTEM and the Administrators group in full, the
// interactive users read and write its messages (and set the message read
// mode, a write of the handle's attributes) and nobody else.  The
// interactive users get no generic write: on a pipe that includes
// FILE_CREATE_PIPE_INSTANCE, with which a user could serve the pipe's name
// himself and answer the windows in the service's place.
constexpr wchar_t kGuardPipeSddl[] =
    L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00120183;;;IU)";

// What a client asks for: the same rights and no more, so that a client's
// open succeeds with the interactive users' entry alone.
constexpr DWORD kGuardPipeClientAccess = FILE_READ_DATA | FILE_WRITE_DATA |
                                         FILE_READ_ATTRIBUTES |
                                         FILE_WRITE_ATTRIBUTES | SYNCHRONIZE;
