/*
 * Records what the window asks of the change notifications and, in the system's place, sends the
 * stored message to the stored window when a test calls DeliverNetChange.
 */
#include "tests/sim/netnotify_sim.h"

#include <fstream>

#include "platform/netnotify.h"

namespace sim {
namespace {
NetNotifyState g_state;
std::string g_log;
}  // namespace

const NetNotifyState& NetNotify() { return g_state; }

void ResetNetNotify() {
  g_state = NetNotifyState();
  g_log.clear();
}

void SetNetNotifyLog(const std::string& path) { g_log = path; }

bool DeliverNetChange() {
  if (!g_state.bRunning || g_state.pWnd == nullptr) return false;
  g_state.pWnd->SendMessage(g_state.nMessage, 0, 0);
  return true;
}

}  // namespace sim

int StartNetChangeNotify(CWnd* pWnd, UINT nMessage, const char* pszIp,
                         const char* pszMac) {
  sim::g_state.bRunning = true;
  ++sim::g_state.nStarts;
  // A further start replaces the target without a stop in between.
  sim::g_state.pWnd = pWnd;
  sim::g_state.nMessage = nMessage;
  sim::g_state.ip = pszIp;
  sim::g_state.mac = pszMac;
  return 1;
}

void StopNetChangeNotify() {
  sim::g_state.bRunning = false;
  sim::g_state.pWnd = nullptr;
  // The temporary stream closes with this statement, so the line outlasts an abrupt exit.
  if (!sim::g_log.empty()) std::ofstream(sim::g_log, std::ios::app) << "stop\n";
}
