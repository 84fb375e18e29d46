// The application object: one instance, the platform services, then the
// main window as a modal dialog for the whole life of the program.
#pragma once

#include "platform/afxwin.h"

class CGuardApp : public CWinApp {
 public:
  CGuardApp();
  BOOL InitInstance() override;
};
