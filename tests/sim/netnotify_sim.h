// A simulated change-notification seam for tests that run the window over
// simulated tables: it records what the window asked for and lets the test
// deliver a notification as the system would.
#pragma once

#include <string>

#include "platform/afxwin.h"

namespace sim {

struct NetNotifyState {
  bool bRunning = false;
  int nStarts = 0;  // calls of StartNetChangeNotify, retargets included
  CWnd* pWnd = nullptr;
  UINT nMessage = 0;
  std::string ip, mac;
};

const NetNotifyState& NetNotify();
void ResetNetNotify();
// When set, each stop is also appended to this file as a line "stop" (for a
// child process that ends without returning).
void SetNetNotifyLog(const std::string& path);
// Delivers one notification to the window while notifications run; false
// when none run.
bool DeliverNetChange();

}  // namespace sim
