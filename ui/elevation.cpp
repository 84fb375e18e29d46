#include "ui/elevation.h"

#include "platform/afxwin.h"
#include "platform/process.h"
#include "platform/rights.h"
#include "settings/settings.h"
#include "settings/texts.h"

namespace {

// Takes the marker back after a hand-over that did not happen.  Another
// instance that claimed it in between is now the running one: this one
// gives way, as any second instance does.
int ReclaimOrGiveWay(LPCSTR pszName) {
  return ClaimSingleInstance(pszName) ? RIGHTS_MISSING : RIGHTS_HANDED_OVER;
}

// How long a started copy has to take the marker, and how often this
// process looks.  Starting a task and a process takes well under a second
// on an idle machine; at logon, when the copy from the Run key starts the
// task, the machine is at its busiest, so the copy gets some seconds more.
// A copy that comes later still finds this one holding the marker and
// gives way to it, which then says that the gateway is not protected.
const DWORD kHandOverWaitMs = 8000;
const DWORD kHandOverLookMs = 100;

// Waits until the copy this process started holds the marker.
bool TakenOver(LPCSTR pszName) {
  for (DWORD dwWaited = 0;; dwWaited += kHandOverLookMs) {
    if (IsSingleInstanceTaken(pszName)) return true;
    if (dwWaited >= kHandOverWaitMs) return false;
    Sleep(kHandOverLookMs);
  }
}

}  // namespace

int SeekRightToGuard(LPCSTR pszName) {
  if (CanChangeNeighbourTable()) return RIGHTS_HELD;

  // The elevated copy claims the marker as soon as it starts, which may be
  // before this process has ended: give it up first.
  ReleaseSingleInstance();
  if (RunElevatedTask(kElevatedTaskName) && TakenOver(pszName)) {
    return RIGHTS_HANDED_OVER;
  }
  if (ReclaimOrGiveWay(pszName) == RIGHTS_HANDED_OVER) {
    return RIGHTS_HANDED_OVER;
  }

  char szExePath[MAX_PATH];
  GetExecutablePath(szExePath);  // empty when cut: no restart then
  // Full rights only for a file that nobody but an administrator could
  // have put there: a copy in a folder open to users could be another
  // user's program by now.
  if (!CanRestartElevated() || szExePath[0] == '\0' ||
      !IsChangeableOnlyByAdministrators(szExePath)) {
    return RIGHTS_MISSING;
  }

  // The question speaks the language the window will.
  const int nLanguage = ReadStartupLanguage(szExePath);
  if (AfxMessageBox(GetText(MSG_ASK_RESTART_ADMIN, nLanguage),
                    MB_YESNO | MB_ICONQUESTION) != IDYES) {
    return RIGHTS_MISSING;
  }
  ReleaseSingleInstance();
  if (RestartElevated(szExePath) && TakenOver(pszName)) {
    return RIGHTS_HANDED_OVER;
  }
  return ReclaimOrGiveWay(pszName);
}
