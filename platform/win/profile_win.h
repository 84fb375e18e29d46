// Forced into the settings subsystem on Windows: PathFileExistsA, which the
// configuration file relies on, is declared by the shell's light-weight
// utility header, not by windows.h.
#pragma once

// The order matters: winapi.h brings in windows.h without the old sockets
// header, which shlwapi.h would otherwise pull in before winsock2.h.
// clang-format off
#include "platform/winapi.h"
#include <shlwapi.h>
// clang-format on
