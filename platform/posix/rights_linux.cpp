// The right to change the neighbour table on Linux: CAP_NET_ADMIN in the
// effective set of the helper movelinth-neigh, which makes every change for
// the program.  The window program itself holds no privilege (a desktop
// toolkit loads plugins, themes and input methods chosen by the user's
// environment, and none of them may run with one); the capability is the
// helper's file capability.  Linux has no task that runs a program with more
// rights on demand and no elevation prompt, so those services answer "not
// available".

#include <cstdio>
#include <string>

#include "helper/neigh_protocol.h"
#include "platform/netlink/neigh_client.h"
#include "platform/rights.h"

int CanChangeNeighbourTable() {
  // A helper that is missing, may not be run by this user or does not
  // answer gives the program no right, as a helper without the capability.
  neigh::NeighRequest request{};
  request.type = neigh::kRights;
  neigh::NeighAnswer answer{};
  if (neigh_client::Ask(request, &answer) != 0) return 0;
  return answer.error == 0 && answer.value == 1 ? 1 : 0;
}

int RegisterElevatedTask(LPCSTR, LPCSTR) { return 0; }

void DeleteElevatedTask(LPCSTR) {}

int RunElevatedTask(LPCSTR) { return 0; }

int CanRestartElevated() { return 0; }

int RestartElevated(LPCSTR) { return 0; }

void DescribeRightCure(LPCSTR pszExePath, char* pszOut, DWORD cchOut) {
  if (cchOut == 0) return;
  // The capability goes on the helper beside the program, never on the
  // program: every start guards then, the desktop's autostart included,
  // while the window runs without any privilege.
  std::string helper = neigh::kHelperName;
  if (pszExePath != nullptr && *pszExePath != '\0') {
    const std::string exe = pszExePath;
    const size_t slash = exe.rfind('/');
    if (slash != std::string::npos) helper = exe.substr(0, slash + 1) + helper;
  }
  std::snprintf(pszOut, cchOut, "setcap cap_net_admin+ep %s", helper.c_str());
}
