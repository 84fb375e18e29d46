// The INI file seam: the profile functions the configuration file relies on,
// with 8-bit text.  On Windows they are the system's own; elsewhere an INI
// reader and writer with the same behaviour serves, whose 8-bit text is
// UTF-8, as the rest of the program's there (a UTF-16 file's text is
// converted to it and from it).
#pragma once

// shlwapi.h after winapi.h, which brings in winsock2.h before windows.h.
// clang-format off
#include "platform/winapi.h"
#ifdef _WIN32
#include <shlwapi.h>
#endif
// clang-format on

#ifndef _WIN32
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                           LPCSTR lpFileName);
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName,
                               LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName);
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName,
                                LPCSTR lpString, LPCSTR lpFileName);
BOOL PathFileExistsA(LPCSTR pszPath);
#endif

// Creates (or truncates) an empty file at the path and closes it at once.
// 1 on success, 0 on failure.  On Windows this is CreateFileA with
// CREATE_ALWAYS followed by CloseHandle.
int CreateEmptyFileA(LPCSTR pszPath);
