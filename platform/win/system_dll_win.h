// The system's own libraries, loaded from the system folder only.
//
// An elevated program that loads a library by its bare name finds one that
// someone put beside the executable (a Downloads folder) before the
// system's.  Only the Known DLLs, which the system maps from its own folder
// whatever the search order, are imported statically; every other system
// library is loaded here, at run time, from the system folder.
#pragma once

#include <windows.h>

// Makes the system folder the only place where libraries loaded by name,
// and the libraries they need, are looked for.  Called first thing, before
// any library is loaded.  Where the system lacks the call (Windows 7
// without its update KB2533623) at least the current directory leaves the
// search.
void RestrictLibrarySearchToSystem();

// Loads the system library pszName ("iphlpapi.dll") from the system folder,
// and the libraries it needs from there as well.  Null when that fails.  The
// library stays loaded for the life of the process.
HMODULE LoadSystemLibrary(const wchar_t* pszName);

// The function pszProc of the system library pszLibrary, or null.
template <typename Fn>
Fn SystemProc(const wchar_t* pszLibrary, const char* pszProc) {
  const HMODULE hModule = LoadSystemLibrary(pszLibrary);
  if (hModule == nullptr) return nullptr;
  // Through void*: the address is that of a function of type Fn.
  return reinterpret_cast<Fn>(
      reinterpret_cast<void*>(GetProcAddress(hModule, pszProc)));
}
