// The common controls, in a file of their own: commctrl.h declares the
// system's InitCommonControls, which the toolkit's function of the same name
// may not meet in one translation unit.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

void InitCommonControlsWin() {
  // Registers the classes of the program's dialogs, the IP address control
  // ("SysIPAddress32") among them, also where version 6 of the common
  // controls would otherwise register them only on demand.
  INITCOMMONCONTROLSEX icc;
  icc.dwSize = sizeof icc;
  icc.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES | ICC_INTERNET_CLASSES;
  InitCommonControlsEx(&icc);
}
