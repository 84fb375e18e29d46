// Process services on POSIX systems: sleeping, ending at once, the path of
// the running executable and the system-wide single-instance marker.

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/winapi.h"

void Sleep(DWORD dwMilliseconds) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(dwMilliseconds / 1000);
  left.tv_nsec = static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void ExitProcess(UINT uExitCode) {
  // Ends the process at once: no destructors of static objects, no atexit
  // handlers, no stdio flush.
  _exit(static_cast<int>(uExitCode));
}

DWORD GetModuleFileNameA(void* hModule, LPSTR lpFilename, DWORD nSize) {
  // Only the executable itself is known here.
  if (hModule != nullptr || lpFilename == nullptr || nSize == 0) return 0;
  std::vector<char> path(PATH_MAX);
  ssize_t n;
  for (;;) {
    n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return 0;
    if (static_cast<size_t>(n) < path.size()) break;
    path.resize(path.size() * 2);
  }
  // As on Windows: a path that does not fit is cut to nSize - 1 characters,
  // still terminated, and the result is nSize.
  DWORD len = static_cast<DWORD>(n);
  if (len >= nSize) {
    std::memcpy(lpFilename, path.data(), nSize - 1);
    lpFilename[nSize - 1] = '\0';
    return nSize;
  }
  std::memcpy(lpFilename, path.data(), len);
  lpFilename[len] = '\0';
  return len;
}

char PathSeparator() { return '/'; }

namespace {

// Opens the lock file, creating it when missing.  An existing file is
// opened without O_CREAT, so that another user's file in a sticky directory
// can still be locked (fs.protected_regular refuses O_CREAT there).
int OpenLockFile(const std::string& path) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path.c_str(),
              O_RDONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The descriptor whose lock marks this process as the running instance.
int g_nInstanceFd = -1;

}  // namespace

int ClaimSingleInstance(LPCSTR pszName) {
  if (pszName == nullptr || *pszName == '\0') return 0;
  std::string file(pszName);
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  file += ".lock";
  // A file lock belongs to the file system, not to a network namespace, so
  // it holds across every namespace on the machine; the kernel drops it
  // when the process ends, however it ends.
  for (const char* dir : {"/run/lock/", "/tmp/"}) {
    int fd = OpenLockFile(dir + file);
    if (fd < 0) continue;  // this directory is unusable: try the next
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      g_nInstanceFd = fd;  // stays open until released or the process ends
      return 1;
    }
    int err = errno;
    close(fd);
    if (err == EWOULDBLOCK) return 0;
  }
  return 0;
}

void ReleaseSingleInstance() {
  if (g_nInstanceFd < 0) return;
  close(g_nInstanceFd);  // closing the last descriptor drops the lock
  g_nInstanceFd = -1;
}
