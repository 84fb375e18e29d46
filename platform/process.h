// Process services beyond those of winapi.h: the system-wide single-instance
// marker and the path separator of the file system.
#pragma once

#include "platform/winapi.h"

// The separator between a directory and a file name in a full path
// ('\\' on Windows, '/' elsewhere).
char PathSeparator();

// Claims the system-wide marker of this name for the rest of the process's
// life.  1 when this process now holds it; 0 when another process holds it
// or it cannot be had.  The system drops it when the process ends.
int ClaimSingleInstance(LPCSTR pszName);

// Gives the marker up before this process ends, so that a process it hands
// over to (an elevated copy of the program) can claim it.  Does nothing when
// this process does not hold it.
void ReleaseSingleInstance();
