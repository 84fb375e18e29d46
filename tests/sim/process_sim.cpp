/*
 * Replaces the path, wait, exit and single-instance calls with state that tests set and read
 * through namespace sim. A look finds the marker taken when this process holds it or a test has
 * given it to another; a claim fails in the second case only. ResetMarker restores the marker and
 * the hand-over log but leaves the path, the sleeps and the hook alone.
 */
#include "tests/sim/process_sim.h"

#include <unistd.h>

#include <cstdio>

#include "platform/process.h"

namespace {
std::string g_exePath = "/tmp/Movelinth";
std::vector<DWORD> g_sleeps;
bool g_bRealSleep = false;
void (*g_pfnSleepHook)() = nullptr;
std::vector<std::string> g_handOverLog;
bool g_bMarkerHeld = false;
bool g_bMarkerTakenElsewhere = false;
bool g_bMarkerHolderVouched = false;
int g_nLooksBeforeClaimElsewhere = -1;
int g_nLooks = 0;
}  // namespace

namespace sim {
void SetExecutablePath(const std::string& path) { g_exePath = path; }
std::vector<DWORD>& Sleeps() { return g_sleeps; }
void SetRealSleep(bool bReal) { g_bRealSleep = bReal; }
void SetSleepHook(void (*pfnHook)()) { g_pfnSleepHook = pfnHook; }
std::vector<std::string>& HandOverLog() { return g_handOverLog; }
bool MarkerHeld() { return g_bMarkerHeld; }
void SetMarkerTakenElsewhere(bool bTaken) { g_bMarkerTakenElsewhere = bTaken; }
void SetMarkerHolderVouchedFor(bool bVouched) {
  g_bMarkerHolderVouched = bVouched;
}
void ClaimElsewhereAfterLooks(int nLooks) {
  g_nLooksBeforeClaimElsewhere = nLooks;
  // The countdown in IsSingleInstanceTaken acts on values above 0, so 0 must take effect here.
  if (nLooks == 0) g_bMarkerTakenElsewhere = true;
}
int LooksAtMarker() { return g_nLooks; }
void ResetMarker() {
  g_nLooksBeforeClaimElsewhere = -1;
  g_nLooks = 0;
  g_handOverLog.clear();
  g_bMarkerHeld = false;
  g_bMarkerTakenElsewhere = false;
  g_bMarkerHolderVouched = false;
}
}  // namespace sim

DWORD GetModuleFileNameA(void*, LPSTR lpFilename, DWORD nSize) {
  if (nSize == 0) return 0;
  std::snprintf(lpFilename, nSize, "%s", g_exePath.c_str());
  // A result equal to nSize tells of a cut path: the 14 characters of the default path give 14
  // with a buffer of 15, and also 14 with a buffer of 14, which holds just 13 of them.
  return static_cast<DWORD>(g_exePath.size() < nSize ? g_exePath.size()
                                                     : nSize);
}

void Sleep(DWORD dwMilliseconds) {
  g_sleeps.push_back(dwMilliseconds);
  if (g_bRealSleep) usleep(static_cast<useconds_t>(dwMilliseconds) * 1000);
  if (g_pfnSleepHook != nullptr) g_pfnSleepHook();
}

void ExitProcess(UINT uExitCode) {
  // _exit does not flush stdio buffers, so output still held would be lost.
  std::fflush(nullptr);
  _exit(static_cast<int>(uExitCode));
}

char PathSeparator() { return '/'; }

int ClaimSingleInstance(LPCSTR) {
  g_handOverLog.push_back("ClaimSingleInstance");
  if (g_bMarkerTakenElsewhere) return 0;
  g_bMarkerHeld = true;
  return 1;
}

void HoldViewMarker(LPCSTR) {}

void ReleaseSingleInstance() {
  g_handOverLog.push_back("ReleaseSingleInstance");
  g_bMarkerHeld = false;
}

int IsSingleInstanceTaken(LPCSTR) {
  ++g_nLooks;
  // With a count of 2 the first look leaves 1 and changes nothing; the second reaches 0 and sees
  // the marker taken.
  if (g_nLooksBeforeClaimElsewhere > 0 && --g_nLooksBeforeClaimElsewhere == 0) {
    g_bMarkerTakenElsewhere = true;
  }
  return g_bMarkerHeld || g_bMarkerTakenElsewhere ? 1 : 0;
}

int IsSingleInstanceVouchedFor() { return g_bMarkerHolderVouched ? 1 : 0; }

void DescribeSingleInstanceMarker(LPCSTR pszName, char* pszOut, size_t cb) {
  std::snprintf(pszOut, cb, "/run/%s/%s.lock (group netdev)", pszName, pszName);
}
