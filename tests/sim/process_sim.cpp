#include "tests/sim/process_sim.h"

#include <unistd.h>

#include <cstdio>

#include "platform/process.h"

namespace {
std::string g_exePath = "/tmp/Movelinth";
std::vector<DWORD> g_sleeps;
bool g_bRealSleep = false;
}  // namespace

namespace sim {
void SetExecutablePath(const std::string& path) { g_exePath = path; }
std::vector<DWORD>& Sleeps() { return g_sleeps; }
void SetRealSleep(bool bReal) { g_bRealSleep = bReal; }
}  // namespace sim

DWORD GetModuleFileNameA(void*, LPSTR lpFilename, DWORD nSize) {
  if (nSize == 0) return 0;
  std::snprintf(lpFilename, nSize, "%s", g_exePath.c_str());
  return static_cast<DWORD>(g_exePath.size() < nSize ? g_exePath.size()
                                                     : nSize);
}

void Sleep(DWORD dwMilliseconds) {
  g_sleeps.push_back(dwMilliseconds);
  if (g_bRealSleep) usleep(static_cast<useconds_t>(dwMilliseconds) * 1000);
}

void ExitProcess(UINT uExitCode) {
  std::fflush(nullptr);
  _exit(static_cast<int>(uExitCode));
}

char PathSeparator() { return '/'; }

int ClaimSingleInstance(LPCSTR) { return 1; }
void ReleaseSingleInstance() {}
