// Forced into the settings subsystem on Windows: PathFileExistsA, which the
// configuration file relies on, is declared by the shell's light-weight
// utility header, not by windows.h.
#pragma once

#include <shlwapi.h>

#include "platform/winapi.h"
