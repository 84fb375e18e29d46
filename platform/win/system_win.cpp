// The system services of the settings and the application object on
// Windows: the executable's path, the configuration file and its profile
// calls, the autostart value in the machine-wide Run key with Task
// Manager's opt-out beside it, the single-instance mutex and the path
// separator.
//
// Each one is the plain wide Win32 call, with the program's UTF-8 texts
// converted at the call; nothing here keeps state between calls.
#include <cstring>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/win/text_win.h"

// After the platform's headers, which bring windows.h.
#include <sddl.h>

namespace {

// A UTF-8 argument as the wide call takes it: a null pointer stays null,
// since the profile calls give it a meaning of its own.
class WideArg {
 public:
  explicit WideArg(LPCSTR psz)
      : m_bNull(psz == nullptr), m_text(WideFromUtf8(psz)) {}
  LPCWSTR Get() const { return m_bNull ? nullptr : m_text.c_str(); }

 private:
  bool m_bNull;
  std::wstring m_text;
};

}  // namespace

// --- the executable's path ---------------------------------------------------

DWORD GetModuleFileNameUtf8(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
  if (lpFilename == nullptr || nSize == 0) return 0;
  lpFilename[0] = '\0';
  // The whole path, however long: whether it fits is decided in UTF-8,
  // where a character may take up to four bytes.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD cch =
        GetModuleFileNameW(hModule, &path[0], static_cast<DWORD>(path.size()));
    if (cch == 0) return 0;
    if (cch < path.size()) {
      path.resize(cch);
      break;
    }
    if (path.size() >= 32768) return 0;
    path.resize(path.size() * 2);
  }
  std::string utf8;
  if (!Utf8PathFromWide(path, &utf8)) return 0;
  // As the system's call: a path that does not fit is cut to nSize - 1
  // bytes, still terminated, and the result is nSize.
  if (utf8.size() >= nSize) {
    std::memcpy(lpFilename, utf8.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    return nSize;
  }
  std::memcpy(lpFilename, utf8.data(), utf8.size() + 1);
  return static_cast<DWORD>(utf8.size());
}

// --- the configuration file --------------------------------------------------

int CreateEmptyFileA(LPCSTR pszPath) {
  // Nobody ever reads or writes through this handle; the overlapped flag
  // and the exclusive share mode are those the file has always been
  // created with.
  HANDLE hFile = CreateFileW(
      WideFromUtf8(pszPath).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (hFile == INVALID_HANDLE_VALUE) return 0;
  CloseHandle(hFile);
  return 1;
}

BOOL PathFileExistsUtf8(LPCSTR pszPath) {
  if (pszPath == nullptr) return FALSE;
  return PathFileExistsW(WideFromUtf8(pszPath).c_str());
}

UINT GetPrivateProfileIntUtf8(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                              LPCSTR lpFileName) {
  if (lpAppName == nullptr || lpKeyName == nullptr) {
    return static_cast<UINT>(nDefault);
  }
  return GetPrivateProfileIntW(WideArg(lpAppName).Get(),
                               WideArg(lpKeyName).Get(), nDefault,
                               WideArg(lpFileName).Get());
}

DWORD GetPrivateProfileStringUtf8(LPCSTR lpAppName, LPCSTR lpKeyName,
                                  LPCSTR lpDefault, LPSTR lpReturnedString,
                                  DWORD nSize, LPCSTR lpFileName) {
  if (lpReturnedString == nullptr || nSize == 0) return 0;
  lpReturnedString[0] = '\0';
  if (lpAppName == nullptr || lpKeyName == nullptr) return 0;
  const WideArg app(lpAppName);
  const WideArg key(lpKeyName);
  const WideArg dflt(lpDefault);
  const WideArg file(lpFileName);
  // The whole value first (the system cuts it to the buffer and then gives
  // nSize - 1), then cut as UTF-8 to the caller's buffer.
  std::vector<wchar_t> buffer(256);
  DWORD cch = 0;
  for (;;) {
    const DWORD cchBuffer = static_cast<DWORD>(buffer.size());
    cch = GetPrivateProfileStringW(app.Get(), key.Get(), dflt.Get(),
                                   buffer.data(), cchBuffer, file.Get());
    if (cch + 1 < cchBuffer || cchBuffer >= 65536) break;
    buffer.resize(buffer.size() * 4);
  }
  return static_cast<DWORD>(
      CopyUtf8Cut(Utf8FromWide(buffer.data(), cch), lpReturnedString, nSize));
}

BOOL WritePrivateProfileStringUtf8(LPCSTR lpAppName, LPCSTR lpKeyName,
                                   LPCSTR lpString, LPCSTR lpFileName) {
  return WritePrivateProfileStringW(
      WideArg(lpAppName).Get(), WideArg(lpKeyName).Get(),
      WideArg(lpString).Get(), WideArg(lpFileName).Get());
}

// --- autostart ---------------------------------------------------------------

namespace {

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Task Manager's start-up list (and Settings' "Startup apps") keeps whether
// each entry of the machine-wide Run key may start beside that key, in a
// value of the entry's name: REG_BINARY, a 32-bit word of flags and the
// FILETIME of the change.  Its lowest bit set (first byte 03 or 07) is
// "disabled"; 02 or 06, or no value at all, "enabled".  The list lives in
// the 64-bit view of the registry; entries of the 32-bit view of the Run
// key, where a 32-bit program on 64-bit Windows writes, are kept under
// Run32.
const wchar_t kStartupApprovedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved"
    L"\\";

std::wstring StartupApprovedKey() {
  BOOL bWow64 = FALSE;
  if (!IsWow64Process(GetCurrentProcess(), &bWow64)) bWow64 = FALSE;
  return std::wstring(kStartupApprovedKey) + (bWow64 ? L"Run32" : L"Run");
}

// True when the start-up list holds the entry pszName as disabled.
bool IsDisabledInStartupList(const std::wstring& name) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, StartupApprovedKey().c_str(), 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &hKey) != ERROR_SUCCESS) {
    return false;
  }
  BYTE data[64];
  DWORD cbData = sizeof data;
  DWORD dwType = REG_NONE;
  const LONG lResult =
      RegQueryValueExW(hKey, name.c_str(), nullptr, &dwType, data, &cbData);
  RegCloseKey(hKey);
  return lResult == ERROR_SUCCESS && dwType == REG_BINARY && cbData >= 1 &&
         (data[0] & 1) != 0;
}

}  // namespace

int ReadAutostartEntry(LPCSTR pszName, char* pData, DWORD* pcbData) {
  const std::wstring name = WideFromUtf8(pszName);
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_QUERY_VALUE, &hKey) !=
      ERROR_SUCCESS) {
    return 0;
  }
  // The type is not asked for: a value of any type whose data matches
  // counts.  A text comes as UTF-8 with its NUL, as the program keeps it.
  DWORD dwType = REG_NONE;
  DWORD cbRaw = 0;
  LONG lResult =
      RegQueryValueExW(hKey, name.c_str(), nullptr, &dwType, nullptr, &cbRaw);
  std::vector<wchar_t> raw(cbRaw / sizeof(wchar_t) + 2, L'\0');
  if (lResult == ERROR_SUCCESS) {
    lResult = RegQueryValueExW(hKey, name.c_str(), nullptr, &dwType,
                               reinterpret_cast<BYTE*>(raw.data()), &cbRaw);
  }
  RegCloseKey(hKey);
  if (lResult != ERROR_SUCCESS) return 0;
  // Unticked in Task Manager, the entry starts nothing at logon: for this
  // program it is not there, as a hidden entry on Linux.
  if (IsDisabledInStartupList(name)) return 0;
  std::string data;
  if (dwType == REG_SZ || dwType == REG_EXPAND_SZ || dwType == REG_MULTI_SZ) {
    // The text ends at its first NUL, or with the data if none comes.
    const size_t cchRaw = cbRaw / sizeof(wchar_t);
    size_t cch = 0;
    while (cch < cchRaw && raw[cch] != L'\0') ++cch;
    data = Utf8FromWide(raw.data(), cch);
    data.push_back('\0');
  } else {
    data.assign(reinterpret_cast<const char*>(raw.data()), cbRaw);
  }
  if (data.size() > *pcbData) return 0;
  std::memcpy(pData, data.data(), data.size());
  *pcbData = static_cast<DWORD>(data.size());
  return 1;
}

int WriteAutostartEntry(LPCSTR pszName, LPCSTR pszData) {
  HKEY hKey = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr,
                      REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &hKey,
                      nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  const std::wstring data = WideFromUtf8(pszData);
  // The byte count includes the terminating NUL, so that it is stored too.
  const LONG lResult =
      RegSetValueExW(hKey, WideFromUtf8(pszName).c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(data.c_str()),
                     static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(hKey);
  return lResult == ERROR_SUCCESS ? 1 : 0;
}

void DeleteAutostartEntry(LPCSTR pszName) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_SET_VALUE, &hKey) !=
      ERROR_SUCCESS) {
    return;
  }
  RegDeleteValueW(hKey, WideFromUtf8(pszName).c_str());
  RegCloseKey(hKey);
}

// The choice made in Task Manager's start-up list is taken back by removing
// its value, which the list reads as "enabled".  A value that says enabled
// stays, with the list's own record of the last change.
void ClearAutostartOptOut(LPCSTR pszName) {
  const std::wstring name = WideFromUtf8(pszName);
  if (!IsDisabledInStartupList(name)) return;
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, StartupApprovedKey().c_str(), 0,
                    KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) != ERROR_SUCCESS) {
    return;
  }
  RegDeleteValueW(hKey, name.c_str());
  RegCloseKey(hKey);
}

// An elevated start from Downloads is the usual way to a copy that may not
// be registered; the user is told where to install instead.
int TellsWhyAutostartIsRefused() { return 1; }

// --- the single instance
// ------------------------------------------------------

char PathSeparator() { return '\\'; }

namespace {

// The mutex that marks this process as the running instance.
HANDLE g_hInstanceMutex = nullptr;
// Whether the last failed claim found the mutex held by another instance.
bool g_bInstanceVouched = false;

// The guard's table belongs to the whole machine, so one instance guards it
// for every session: the mutex lives in the global namespace, where the
// copies of every session (fast user switching, Remote Desktop) and the
// installer see it.  Any user may make a mutex there; the maker's default
// security keeps other users from opening it, which still tells them that
// it exists.
std::wstring GlobalName(LPCSTR pszName) {
  return L"Global\\" + WideFromUtf8(pszName);
}

}  // namespace

int ClaimSingleInstance(LPCSTR pszName) {
  // The handle is kept until it is released for a hand-over or the process
  // ends, when the system closes it.
  HANDLE hMutex = CreateMutexW(nullptr, TRUE, GlobalName(pszName).c_str());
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
  HANDLE hMutex = OpenMutexW(SYNCHRONIZE, FALSE, GlobalName(pszName).c_str());
  if (hMutex != nullptr) {
    CloseHandle(hMutex);
    return 1;
  }
  return GetLastError() == ERROR_ACCESS_DENIED ? 1 : 0;
}

void HoldViewMarker(LPCSTR pszName) {
  const std::wstring name = GlobalName(pszName);
  // Another user's view may have made it: opening it for waiting is all
  // that is needed to keep it.
  HANDLE hMutex = OpenMutexW(SYNCHRONIZE, FALSE, name.c_str());
  if (hMutex != nullptr) return;  // kept until the process ends
  // Made here: every signed-in account may open it to wait on it, so that
  // it lives as long as any user's view does; only the system and
  // administrators may do more.
  SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, FALSE};
  PSECURITY_DESCRIPTOR pSd = nullptr;
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(
          L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100000;;;AU)", SDDL_REVISION_1,
          &pSd, nullptr)) {
    sa.lpSecurityDescriptor = pSd;
  }
  CreateMutexW(&sa, FALSE, name.c_str());  // kept until the process ends
  if (pSd != nullptr) LocalFree(pSd);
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
