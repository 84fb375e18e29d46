// Process services on POSIX systems: sleeping, ending at once, the path of
// the running executable and the system-wide single-instance marker.

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/copy_text.h"
#include "platform/linux/runtime_folder.h"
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

bool WritableByOthers(const struct stat& st) {
  return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// Opens the marker directory, making it when missing: root's, 0755 whatever
// the umask, not a symbolic link, and writable by root alone.  Only root can
// have made it otherwise; root puts it right, anyone else cannot trust it.
// So no user who could not run the guard can create, replace or lock a
// marker there first and so switch the guard off.  There is deliberately no
// other place to fall back to: a second instance must never find a marker
// of its own beside the one the first instance holds.
int OpenMarkerDir() {
  const bool bMade = mkdir(kRuntimeFolder, 0755) == 0;
  if (!bMade && errno != EEXIST) return -1;
  int fd =
      open(kRuntimeFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  bool bOk = fstat(fd, &st) == 0;
  if (bOk && bMade) bOk = fchmod(fd, 0755) == 0;
  if (bOk && (st.st_uid != 0 || WritableByOthers(st))) {
    bOk = geteuid() == 0 && fchown(fd, 0, 0) == 0 &&
          fchmod(fd, st.st_mode & 0755) == 0;
  }
  if (!bOk) {
    close(fd);
    return -1;
  }
  return fd;
}

// Opens the marker file in the marker directory, creating it when missing
// with 0600 whatever the umask, so that only root can open (and so lock)
// it.  An administrator may give the file more readers to let the guard run
// with a capability instead of as root; a marker that is not a regular file
// of root's is never used, and root replaces it.
int OpenMarkerFile(int dirFd, const std::string& file) {
  const char* name = file.c_str();
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd =
        openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0) {
        return fd;
      }
      close(fd);
    } else if (errno == ENOENT) {
      fd = openat(dirFd, name,
                  O_RDONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        if (fchmod(fd, 0600) == 0) return fd;
        close(fd);
        return -1;
      }
      if (errno == EEXIST) continue;
      return -1;
    } else if (errno != ELOOP) {
      return -1;
    }
    // Something else bears the marker's name.
    if (geteuid() != 0 || unlinkat(dirFd, name, 0) != 0) return -1;
  }
  return -1;
}

// The descriptor whose lock marks this process as the running instance.
int g_nInstanceFd = -1;

// The marker file's name in the marker directory.
std::string MarkerFileName(LPCSTR pszName) {
  std::string file(pszName);
  for (char& c : file) {
    if (c == '/') c = '_';
  }
  return file + ".lock";
}

}  // namespace

int ClaimSingleInstance(LPCSTR pszName) {
  if (pszName == nullptr || *pszName == '\0') return 0;
  const std::string file = MarkerFileName(pszName);
  const int dirFd = OpenMarkerDir();
  if (dirFd < 0) return 0;
  const int fd = OpenMarkerFile(dirFd, file);
  close(dirFd);
  if (fd < 0) return 0;
  // A file lock belongs to the file system, not to a network namespace, so
  // it holds across every namespace on the machine; the kernel drops it
  // when the process ends, however it ends.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    close(fd);
    return 0;
  }
  g_nInstanceFd = fd;  // stays open until released or the process ends
  return 1;
}

// Nothing looks for it here: removing the package ends the windows itself.
void HoldViewMarker(LPCSTR) {}

void ReleaseSingleInstance() {
  if (g_nInstanceFd < 0) return;
  close(g_nInstanceFd);  // closing the last descriptor drops the lock
  g_nInstanceFd = -1;
}

// The kernel's table of file locks names each lock's file by device and
// inode ("1: FLOCK  ADVISORY  WRITE 1234 00:1a:5678 0 EOF"; a request that
// waits reads "1: -> FLOCK ..."), and anyone may read it: so the look needs
// neither the right to open the marker file, which only root and the
// administrator's group have, nor a lock of its own, which would turn away
// a copy claiming the marker in that moment.
int IsSingleInstanceTaken(LPCSTR pszName) {
  if (pszName == nullptr || *pszName == '\0') return 0;
  const std::string path =
      std::string(kRuntimeFolder) + "/" + MarkerFileName(pszName);
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  FILE* pLocks = std::fopen("/proc/locks", "re");
  if (pLocks == nullptr) return 0;
  int nTaken = 0;
  char line[256];
  while (nTaken == 0 && std::fgets(line, sizeof line, pLocks) != nullptr) {
    char kind[16];
    unsigned int nMajor = 0;
    unsigned int nMinor = 0;
    unsigned long long ino = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %*d %x:%x:%llu", kind, &nMajor,
                    &nMinor, &ino) == 4 &&
        std::strcmp(kind, "FLOCK") == 0 && nMajor == major(st.st_dev) &&
        nMinor == minor(st.st_dev) && ino == st.st_ino) {
      nTaken = 1;
    }
  }
  std::fclose(pLocks);
  return nTaken;
}

// A lock on the marker proves nothing: every member of the group that may
// open the marker file can hold one.
int IsSingleInstanceVouchedFor() { return 0; }

void DescribeSingleInstanceMarker(LPCSTR pszName, char* pszOut, size_t cb) {
  if (cb == 0) return;
  pszOut[0] = '\0';
  if (pszName == nullptr || *pszName == '\0') return;
  const std::string path =
      std::string(kRuntimeFolder) + "/" + MarkerFileName(pszName);
  // The group as it stands (a user may not even see the file: then the
  // path alone, which the administrator looks up).
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (const struct group* gr = getgrgid(st.st_gid)) {
      std::snprintf(pszOut, cb, "%s (group %s)", path.c_str(), gr->gr_name);
      return;
    }
  }
  CopyText(pszOut, cb, path.c_str());
}
