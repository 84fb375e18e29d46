// The entry point of the Windows program: the toolkit runs the one
// application object, whose InitInstance holds the program's whole life.
#include "platform/afxwin.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  CWinApp* pApp = AfxGetApp();
  if (pApp == nullptr) return 1;
  pApp->InitInstance();
  return 0;
}
