// The right to change the neighbour table on Linux: CAP_NET_ADMIN in the
// process's effective capability set, whether it comes from root, from a file
// capability on the executable (setcap cap_net_admin+ep) or from the ambient
// set of the process that started it.  Linux has no task that runs a program
// with more rights on demand and no elevation prompt, so those services
// answer "not available"; the cure is to give the installed executable the
// capability once.

#include <limits.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/rights.h"

int CanChangeNeighbourTable() {
  // Asked of the kernel directly: version 3 of the interface describes the
  // sets in two 32-bit words each, and CAP_NET_ADMIN lies in the first.
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;  // this process
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // Should the kernel not answer, the right is assumed: a change that it
  // then refuses still tells the program (the engine notes the refusal),
  // while a wrong "no" would send away a program that can guard.
  if (syscall(SYS_capget, &header, data) != 0) return 1;
  const unsigned word = CAP_NET_ADMIN / 32;
  const unsigned bit = 1u << (CAP_NET_ADMIN % 32);
  return (data[word].effective & bit) != 0 ? 1 : 0;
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
  // The capability on the file lets every start guard, the desktop's
  // autostart included, without running the whole program as root.
  std::snprintf(
      pszOut, cchOut, "setcap cap_net_admin+ep %s",
      pszExePath != nullptr && *pszExePath != '\0' ? pszExePath : "Movelinth");
}
