// Process services beyond those of winapi.h: the system-wide single-instance
// marker and the path separator of the file system.
#pragma once

#include <stddef.h>

#include "platform/winapi.h"

// The separator between a directory and a file name in a full path
// ('\\' on Windows, '/' elsewhere).
char PathSeparator();

// Claims the system-wide marker of this name for the rest of the process's
// life.  1 when this process now holds it; 0 when another process holds it
// or it cannot be had.  The system drops it when the process ends.
int ClaimSingleInstance(LPCSTR pszName);

// After a claim that gave 0: 1 when the system itself vouches that a running
// instance of the program holds the marker (Windows: the named mutex
// exists); 0 when it cannot tell, because the marker could not be had at all
// or because some process holds it that need not be the program (POSIX: any
// process that may open the marker file may lock it).  Then only the running
// instance's answer to a show request tells that it is there.
int IsSingleInstanceVouchedFor();

// Writes into pszOut (cb bytes, always terminated) the marker of this name
// as an administrator finds it, with the group whose members may take it
// (POSIX: "/run/Movelinth/Movelinth.lock (group netdev)"); the empty text
// where there is nothing to name (Windows).
void DescribeSingleInstanceMarker(LPCSTR pszName, char* pszOut, size_t cb);

// 1 when some process holds the marker of this name now; 0 when it is free
// or that cannot be told.  Nothing is claimed, locked or opened for writing
// to find out, so a process that claims the marker at the same moment is
// never turned away by the look.  A process that handed over (after
// ReleaseSingleInstance) learns by it that the copy it started has taken
// over.
int IsSingleInstanceTaken(LPCSTR pszName);

// The mark of a window that is a view of the system service, held for the
// rest of the process's life.  Views are one per user, so many processes
// hold it at once; it tells the installer (Windows: a named mutex in the
// global namespace that every account may open) that a window still runs.
// Does nothing where nothing looks for it (POSIX: the package's removal
// ends the windows itself).
void HoldViewMarker(LPCSTR pszName);

// Gives the marker up before this process ends, so that a process it hands
// over to (an elevated copy of the program) can claim it.  Does nothing when
// this process does not hold it.
void ReleaseSingleInstance();
