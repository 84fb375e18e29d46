// The system services of the settings and the application object on
// Windows: the empty configuration file, the autostart value in the
// machine-wide Run key, the single-instance mutex and the path separator.
//
// Each one is the plain Win32 call the rest of the program expects; nothing
// here keeps state between calls.
#include <cstring>

#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/profile.h"

namespace {

const char kRunKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

}  // namespace

int CreateEmptyFileA(LPCSTR pszPath) {
  // Nobody ever reads or writes through this handle; the overlapped flag
  // and the exclusive share mode are those the file has always been
  // created with.
  HANDLE hFile =
      CreateFileA(pszPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(hFile);
  return 1;
}

int ReadAutostartEntry(LPCSTR pszName, char* pData, DWORD* pcbData) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_READ, &hKey) !=
      ERROR_SUCCESS) {
    return 0;
  }
  // The type is not asked for: a value of any type whose data matches counts.
  const LONG lResult = RegQueryValueExA(
      hKey, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(pData), pcbData);
  RegCloseKey(hKey);
  return lResult == ERROR_SUCCESS ? 1 : 0;
}

int WriteAutostartEntry(LPCSTR pszName, LPCSTR pszData) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &hKey) !=
          ERROR_SUCCESS &&
      RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &hKey,
                      nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  // The byte count includes the terminating NUL, so that it is stored too.
  const LONG lResult = RegSetValueExA(
      hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(pszData),
      static_cast<DWORD>(std::strlen(pszData) + 1));
  RegCloseKey(hKey);
  return lResult == ERROR_SUCCESS ? 1 : 0;
}

void DeleteAutostartEntry(LPCSTR pszName) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &hKey) !=
      ERROR_SUCCESS) {
    return;
  }
  RegDeleteValueA(hKey, pszName);
  RegCloseKey(hKey);
}

// The Run key holds one entry for all users: there is no choice of a
// single user to take back.
void ClearAutostartOptOut(LPCSTR) {}

// An elevated start from Downloads is the usual way to a copy that may not
// be registered; the user is told where to install instead.
int TellsWhyAutostartIsRefused() { return 1; }

char PathSeparator() { return '\\'; }

namespace {

// The mutex that marks this process as the running instance.
HANDLE g_hInstanceMutex = nullptr;
// Whether the last failed claim found the mutex held by another instance.
bool g_bInstanceVouched = false;

}  // namespace

int ClaimSingleInstance(LPCSTR pszName) {
  // The handle is kept until it is released for a hand-over or the process
  // ends, when the system closes it.
  HANDLE hMutex = CreateMutexA(nullptr, TRUE, pszName);
  if (hMutex == nullptr) {
    // A mutex of that name that another account made, with security that
    // keeps this one out, still exists: another instance.  Any other
    // failure (the name taken by an object of another kind, no resources)
    // proves none.
    g_bInstanceVouched = GetLastError() == ERROR_ACCESS_DENIED;
    return 0;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another instance made it; this handle goes with the process.
    g_bInstanceVouched = true;
    return 0;
  }
  g_hInstanceMutex = hMutex;
  return 1;
}

int IsSingleInstanceVouchedFor() { return g_bInstanceVouched ? 1 : 0; }

// A named mutex lasts as long as a handle to it: only an instance of the
// program keeps one open.  One that an elevated copy made may refuse this
// process any access; it exists all the same.
int IsSingleInstanceTaken(LPCSTR pszName) {
  HANDLE hMutex = OpenMutexA(SYNCHRONIZE, FALSE, pszName);
  if (hMutex != nullptr) {
    CloseHandle(hMutex);
    return 1;
  }
  return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 0;
}

// A named mutex has no file or group an administrator could change.
void DescribeSingleInstanceMarker(LPCSTR, char* pszOut, size_t cb) {
  if (cb > 0) pszOut[0] = '\0';
}

void ReleaseSingleInstance() {
  if (g_hInstanceMutex == nullptr) return;
  ReleaseMutex(g_hInstanceMutex);
  CloseHandle(g_hInstanceMutex);
  g_hInstanceMutex = nullptr;
}
