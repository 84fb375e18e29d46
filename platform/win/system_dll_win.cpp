#include "platform/win/system_dll_win.h"

#include <string>

void RestrictLibrarySearchToSystem() {
  typedef BOOL(WINAPI * SetDefaultDllDirectoriesFn)(DWORD);
  // Looked up, not imported: Windows 7 without KB2533623 lacks it, and an
  // import would keep the program from starting there at all.
  const HMODULE hKernel = GetModuleHandleW(L"kernel32.dll");
  const SetDefaultDllDirectoriesFn pfn =
      hKernel == nullptr ? nullptr
                         : reinterpret_cast<SetDefaultDllDirectoriesFn>(
                               reinterpret_cast<void*>(GetProcAddress(
                                   hKernel, "SetDefaultDllDirectories")));
  if (pfn != nullptr && pfn(LOAD_LIBRARY_SEARCH_SYSTEM32)) return;
  SetDllDirectoryW(L"");
}

HMODULE LoadSystemLibrary(const wchar_t* pszName) {
  HMODULE hModule =
      LoadLibraryExW(pszName, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (hModule != nullptr) return hModule;
  // Systems without the update refuse the flag: the full path into the
  // system folder instead, which also looks there first for what the
  // library needs.
  wchar_t szDir[MAX_PATH];
  const UINT cch = GetSystemDirectoryW(szDir, MAX_PATH);
  if (cch == 0 || cch >= MAX_PATH) return nullptr;
  const std::wstring path = std::wstring(szDir, cch) + L"\\" + pszName;
  return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
