// The right to change the neighbour table on Linux: CAP_NET_ADMIN in the
// process's effective capability set, whether it comes from root, from a file
// capability on the executable (setcap cap_net_admin+ep) or from the ambient
// set of the process that started it.  Linux has no task that runs a program
// with more rights on demand and no elevation prompt, so those services
// answer "not available"; the cure is to give the installed executable the
// capability once.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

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
