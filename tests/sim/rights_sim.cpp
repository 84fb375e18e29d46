#include "tests/sim/rights_sim.h"

#include "platform/copy_text.h"
#include "platform/rights.h"
#include "tests/sim/process_sim.h"

namespace sim {

namespace {
Rights g_rights;
}  // namespace

Rights& R() { return g_rights; }

void ResetRights() { g_rights = Rights(); }

}  // namespace sim

using sim::g_rights;

int CanChangeNeighbourTable() { return g_rights.bRight ? 1 : 0; }

int IsChangeableOnlyByAdministrators(LPCSTR) {
  return g_rights.bProtectedPlace ? 1 : 0;
}

int RegisterElevatedTask(LPCSTR pszName, LPCSTR pszExePath) {
  sim::HandOverLog().push_back(std::string("RegisterElevatedTask ") + pszName);
  g_rights.task = sim::Task::kPresent;
  g_rights.registeredPath = pszExePath;
  return 1;
}

void DeleteElevatedTask(LPCSTR pszName) {
  sim::HandOverLog().push_back(std::string("DeleteElevatedTask ") + pszName);
  g_rights.task = sim::Task::kAbsent;
  g_rights.registeredPath.clear();
}

int RunElevatedTask(LPCSTR pszName) {
  sim::HandOverLog().push_back(std::string("RunElevatedTask ") + pszName);
  g_rights.bMarkerHeldAtHandOver = sim::MarkerHeld();
  return g_rights.task == sim::Task::kPresent ? 1 : 0;
}

int CanRestartElevated() { return g_rights.bCanRestart ? 1 : 0; }

int RestartElevated(LPCSTR pszExePath) {
  sim::HandOverLog().push_back(std::string("RestartElevated ") + pszExePath);
  g_rights.bMarkerHeldAtHandOver = sim::MarkerHeld();
  return g_rights.bPromptAccepts ? 1 : 0;
}

void DescribeRightCure(LPCSTR, char* pszOut, DWORD cchOut) {
  CopyText(pszOut, cchOut, g_rights.cure.c_str());
}
