// The right to change the neighbour table on Linux: CAP_NET_ADMIN in the
// effective set of the helper movelinth-neigh, which makes every change for
// the program.  The window program itself holds no privilege (a desktop
// toolkit loads plugins, themes and input methods chosen by the user's
// environment, and none of them may run with one); the capability is the
// helper's file capability.  Linux has no task that runs a program with more
// rights on demand and no elevation prompt, so those services answer "not
// available".

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/linux/neigh/neigh_protocol.h"
#include "platform/linux/netlink/neigh_client.h"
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

namespace {

// Root's, and no write bit for its group or for others.  A sticky folder
// such as /tmp counts as open: anyone may add a file there.
bool OnlyRootMayChange(const struct stat& st) {
  return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

int IsChangeableOnlyByAdministrators(LPCSTR pszPath) {
  if (pszPath == nullptr || pszPath[0] != '/') return 0;
  // The path as the kernel resolves it: a link on the way could otherwise
  // be checked in place of what it leads to.  Each part is then looked at
  // without following links, so a link put there since does not pass.
  char szReal[PATH_MAX];
  if (realpath(pszPath, szReal) == nullptr) return 0;
  std::string path = szReal;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      !OnlyRootMayChange(st)) {
    return 0;
  }
  while (path != "/") {
    const size_t slash = path.find_last_of('/');
    path = slash == 0 ? std::string("/") : path.substr(0, slash);
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) ||
        !OnlyRootMayChange(st)) {
      return 0;
    }
  }
  return 1;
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
