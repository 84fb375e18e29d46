// The common controls, in a file of their own: commctrl.h declares the
// system's InitCommonControls, which the toolkit's function of the same name
// may not meet in one translation unit.
//
// comctl32.dll is not one of the Known DLLs: it is loaded from the system
// folder (the manifest's version 6 from the side-by-side store, which the
// activation context picks before any folder) instead of imported.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include "platform/win/system_dll_win.h"

void InitCommonControlsWin() {
  typedef BOOL(WINAPI * InitCommonControlsExFn)(const INITCOMMONCONTROLSEX*);
  const InitCommonControlsExFn pfn = SystemProc<InitCommonControlsExFn>(
      L"comctl32.dll", "InitCommonControlsEx");
  if (pfn == nullptr) return;
  // Registers the classes of the program's dialogs, the IP address control
  // ("SysIPAddress32") among them, also where version 6 of the common
  // controls would otherwise register them only on demand.
  INITCOMMONCONTROLSEX icc;
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES;
  pfn(&icc);
}
