// The entry point of the Windows program: the toolkit runs the one
// application object, whose InitInstance holds the program's whole life.
#include "platform/afxwin.h"
#include "platform/win/system_dll_win.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  // Before anything can load a library: from here on none comes from the
  // executable's folder, which may be one that users can write to.
  RestrictLibrarySearchToSystem();
  CWinApp* pApp = AfxGetApp();
  if (pApp == nullptr) return 1;
  pApp->InitInstance();
  return 0;
}
