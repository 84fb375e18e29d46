// The INI file seam: the profile functions the configuration file relies on,
// with 8-bit text, which is UTF-8 on every system.  On Windows they are
// the system's wide calls, reached through UTF-8 versions that keep the A
// calls' contract (system_win.cpp): the file's own text is the system's
// business, and only the names and values cross to UTF-16 and back.  The
// program always names both the section and the key; on Windows a call
// without them reads nothing.  Elsewhere an INI reader and writer with the
// same behaviour serves (a UTF-16 file's text is converted to UTF-8 and
// from it).
#pragma once

// shlwapi.h after winapi.h, which brings in winsock2.h before windows.h.
// clang-format off
#include "platform/winapi.h"
#ifdef _WIN32
#include <shlwapi.h>
#endif
// clang-format on

#ifdef _WIN32
UINT GetPrivateProfileIntUtf8(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                              LPCSTR lpFileName);
// The value is cut before a character that does not fit whole.
DWORD GetPrivateProfileStringUtf8(LPCSTR lpAppName, LPCSTR lpKeyName,
                                  LPCSTR lpDefault, LPSTR lpReturnedString,
                                  DWORD nSize, LPCSTR lpFileName);
BOOL WritePrivateProfileStringUtf8(LPCSTR lpAppName, LPCSTR lpKeyName,
                                   LPCSTR lpString, LPCSTR lpFileName);
BOOL PathFileExistsUtf8(LPCSTR pszPath);
#undef GetPrivateProfileIntA
#undef GetPrivateProfileStringA
#undef WritePrivateProfileStringA
#undef PathFileExistsA
#define GetPrivateProfileIntA GetPrivateProfileIntUtf8
#define GetPrivateProfileStringA GetPrivateProfileStringUtf8
#define WritePrivateProfileStringA WritePrivateProfileStringUtf8
#define PathFileExistsA PathFileExistsUtf8
#else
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
// 1 on success, 0 on failure.  On Windows this is CreateFileW with
// CREATE_ALWAYS followed by CloseHandle.
int CreateEmptyFileA(LPCSTR pszPath);
