#include "platform/posix/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace movelinth_posix {
namespace {

std::atomic<unsigned> g_tempCounter{0};

int WriteAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return 1;
}

// The directory part of a path ("." when there is none, "/" at the root).
std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Makes a rename into dir durable; a failure here cannot be undone, so it is
// not reported.
void SyncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// Writes text over the file's own bytes and cuts what is left beyond it;
// owner and mode stay as they are.
int RewriteInPlace(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return 0;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ok = ok && WriteAll(fd, text.data(), text.size());
  ok = ok && ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  ok = ok && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  return ok ? 1 : 0;
}

}  // namespace

int ReadWholeFile(const char* pszPath, std::string* pText) {
  pText->clear();
  int fd = open(pszPath, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return 0;
  }
  char chunk[4096];
  for (;;) {
    ssize_t r = read(fd, chunk, sizeof chunk);
    if (r < 0) {
      if (errno == EINTR) continue;
      close(fd);
      pText->clear();
      return 0;
    }
    if (r == 0) break;
    pText->append(chunk, static_cast<size_t>(r));
  }
  close(fd);
  return 1;
}

int ReplaceFileAtomically(const char* pszPath, const std::string& text,
                          int nForceMode) {
  if (pszPath == nullptr || *pszPath == '\0') return 0;
  std::string target = pszPath;

  // Write through a symbolic link rather than replacing the link itself.
  struct stat st;
  if (lstat(pszPath, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(pszPath, resolved) == nullptr) return 0;
    target = resolved;
  }

  bool exists = false;
  if (stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return 0;
    exists = true;
  } else if (errno != ENOENT) {
    return 0;
  }

  const std::string dir = DirectoryOf(target);
  const std::string prefix = dir + "/." + FileNameOf(target) + ".tmp-" +
                             std::to_string(getpid()) + "-";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = prefix + std::to_string(g_tempCounter.fetch_add(1));
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == EACCES || errno == EPERM) && exists) {
      // A file the writer may change in a folder it may not: the installed
      // program's cfg.ini and autostart entry, writable by a group.
      return RewriteInPlace(target, text);
    }
    if (fd < 0 && errno != EEXIST) return 0;
  }
  if (fd < 0) return 0;

  bool ok = true;
  if (nForceMode >= 0) {
    ok = fchmod(fd, static_cast<mode_t>(nForceMode)) == 0;
  } else if (exists) {
    // Keep the owner where the system allows it (it does for root, which
    // may edit another user's file); the mode in any case.
    if (st.st_uid != geteuid() || st.st_gid != getegid()) {
      if (fchown(fd, st.st_uid, st.st_gid) != 0) {
        // Not permitted: the file then belongs to whoever wrote it last.
      }
    }
    ok = fchmod(fd, st.st_mode & 07777) == 0;
  }
  ok = ok && WriteAll(fd, text.data(), text.size());
  ok = ok && fsync(fd) == 0;
  if (close(fd) != 0) ok = false;
  ok = ok && rename(temp.c_str(), target.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return 0;
  }
  SyncDirectory(dir);
  return 1;
}

int MakeDirectories(const std::string& dir) {
  if (dir.empty()) return 0;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 1 : 0;
  size_t slash = dir.find_last_of('/');
  if (slash != std::string::npos && slash > 0) {
    if (!MakeDirectories(dir.substr(0, slash))) return 0;
  }
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return 0;
  return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

}  // namespace movelinth_posix
