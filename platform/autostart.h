// The autostart seam: one named entry that makes the system start a command
// line when a user logs on.  On Windows it is a REG_SZ value under
// HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Run; on Linux
// a system-wide XDG autostart entry "<name>.desktop" whose Exec line holds
// the command line.
#pragma once

#include "platform/winapi.h"

// Reads the entry's data into pData (room for *pcbData bytes).  Gives 1 and
// sets *pcbData to the number of bytes read when the entry exists and fits;
// 0 when it is absent, cannot be read, or is longer than the buffer.
int ReadAutostartEntry(LPCSTR pszName, char* pData, DWORD* pcbData);

// Creates or overwrites the entry with the command line pszData.
// 1 when written, 0 on failure.
int WriteAutostartEntry(LPCSTR pszName, LPCSTR pszData);

// Deletes the entry; does nothing when that fails.
void DeleteAutostartEntry(LPCSTR pszName);
