// The autostart seam: one named entry that makes the system start a command
// line when a user logs on.  On Windows it is a REG_SZ value under
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run; on Linux
// a system-wide XDG autostart entry "<name>.desktop" whose Exec line holds
// the command line, which each user may override with an entry of the same
// name in the user's own autostart folder.
//
// The entry for every user starts its command in every user's session,
// administrators' included: only an administrator may change it, and it may
// only name a file that nobody else can change (IsChangeableOnlyBy-
// Administrators, platform/rights.h).
#pragma once

#include "platform/winapi.h"

// Reads the data of the entry that this user's logon will honour into pData
// (room for *pcbData bytes): on Linux the user's own override where there is
// one, else the entry for every user; on Windows the Run value, unless Task
// Manager's start-up list holds it as disabled (the value of that name
// under ...\Explorer\StartupApproved\Run, or Run32 for the 32-bit view of
// the Run key, whose first byte is odd).  Gives 1 and sets *pcbData to the
// number of bytes read when the entry exists, is neither hidden nor
// disabled, and fits; 0 when it is absent, hidden, disabled, cannot be
// read, or is longer than the buffer.
int ReadAutostartEntry(LPCSTR pszName, char* pData, DWORD* pcbData);

// Creates or overwrites the entry for every user with the command line
// pszData.  1 when written, 0 on failure (on Linux always 0 unless the
// process runs as root: the entry is then root's, mode 0644).
int WriteAutostartEntry(LPCSTR pszName, LPCSTR pszData);

// This user's choice not to start the program at logon: on Windows the
// entry is deleted (the Run key has one entry for all); on Linux the user's
// own override with Hidden=true is written and the entry for every user is
// left alone.  Does nothing when that fails.
void DeleteAutostartEntry(LPCSTR pszName);

// Takes back the choice not to start the program, so that the entry for
// every user counts again: on Linux the user's override is removed; on
// Windows the start-up list's "disabled" is removed (an administrator's
// choice for every user, as the entry itself).  Does nothing when there is
// no such choice or that fails.
void ClearAutostartOptOut(LPCSTR pszName);

// 1 where a start whose executable may not be named by the entry for every
// user is to tell the user why at start-up (Windows, where a copy in
// Downloads is the usual mistake); 0 where such a start leaves the entry
// quietly (Linux, where users run their own copies with a capability).
int TellsWhyAutostartIsRefused();
