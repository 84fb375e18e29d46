#include "app/guard_app.h"

#include "platform/process.h"
#include "platform/show_request.h"
#include "res/resource.h"
#include "ui/elevation.h"
#include "ui/guard_dlg.h"
#include "ui/service_view.h"
#include "ui/single_instance.h"

CGuardApp::CGuardApp() = default;

// The one application object, found by the toolkit's entry point.
CGuardApp theApp;

BOOL CGuardApp::InitInstance() {
  // First of all, before any right is sought: a system service that guards
  // the machine makes this window its view, and the window needs no right.
  GuardAnswer service;
  const int bServiceView = GreetGuardService(&service);
  // A second instance gives way; where the platform passes it on, it first
  // asks the running one to show its window.  A start that can neither take
  // the marker nor reach a running instance has said why, and ends.  The
  // service's views are one per user, the in-process guard one per machine.
  switch (bServiceView ? ClaimViewInstanceOrGiveWay("Movelinth")
                       : ClaimSingleInstanceOrGiveWay("Movelinth")) {
    case INSTANCE_GIVES_WAY:
      ExitProcess(0);
      break;
    case INSTANCE_UNSURE:
      ExitProcess(1);
      break;
    default:
      break;
  }
  // The installer must not replace or remove a program that a view still
  // runs, whoever's session it is in.
  if (bServiceView) HoldViewMarker("MovelinthView");
  // Without the right to change the neighbour table, a copy of the program
  // that has it may take over; then this one ends as a second instance does.
  if (!bServiceView && SeekRightToGuard("Movelinth") == RIGHTS_HANDED_OVER) {
    ExitProcess(0);
  }
  ListenForShowRequests("Movelinth");

  InitCommonControls();
  CWinApp::InitInstance();

  if (!AfxSocketInit()) {
    AfxMessageBox(IDP_SOCKETS_INIT_FAILED, MB_OK, IDP_SOCKETS_INIT_FAILED);
    return FALSE;
  }
  AfxEnableControlContainer();
  SetRegistryKey("Local AppWizard-Generated Applications");

  CGuardDlg dlg;
  if (bServiceView) dlg.UseGuardService(service);
  m_pMainWnd = &dlg;
  // In normal use this does not return: Exit ends the process inside it.
  dlg.DoModal();
  return FALSE;
}
