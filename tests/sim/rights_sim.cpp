/*
 * Answers the rights and task calls from one shared Rights record: a test sets the outcomes
 * through R() and reads back what the calls left there. Running the task or restarting logs the
 * request, then records whether the marker is held, and only after that arranges for the marker to
 * be claimed elsewhere. The record lasts for the whole process, so ResetRights has to run before a
 * test that expects the defaults.
 */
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
  // kCopyNeverRuns reports success like kPresent but arranges no claim, so the caller is left
  // waiting for a marker that is not taken.
  switch (g_rights.task) {
    case sim::Task::kPresent:
      sim::ClaimElsewhereAfterLooks(g_rights.nLooksBeforeClaim);
      return 1;
    case sim::Task::kCopyNeverRuns:
      return 1;
    default:
      return 0;
  }
}

int CanRestartElevated() { return g_rights.bCanRestart ? 1 : 0; }

int RestartElevated(LPCSTR pszExePath) {
  sim::HandOverLog().push_back(std::string("RestartElevated ") + pszExePath);
  g_rights.bMarkerHeldAtHandOver = sim::MarkerHeld();
  if (!g_rights.bPromptAccepts) return 0;
  if (g_rights.bRestartedCopyClaims) {
    sim::ClaimElsewhereAfterLooks(g_rights.nLooksBeforeClaim);
  }
  return 1;
}

void DescribeRightCure(LPCSTR, char* pszOut, DWORD cchOut) {
  CopyText(pszOut, cchOut, g_rights.cure.c_str());
}
