#include "platform/linux/atomic_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace movelinth_posix {
namespace {

// Pieces in which files are read and copied.
constexpr size_t kPiece = 64 * 1024;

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

int WriteAllAt(int fd, const char* p, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t w = pwrite(fd, p, n, static_cast<off_t>(offset));
    if (w < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += w;
    n -= static_cast<size_t>(w);
    offset += static_cast<uint64_t>(w);
  }
  return 1;
}

// Reads exactly n bytes at offset; a file that ends early is a failure.
int ReadAllAt(int fd, char* p, size_t n, uint64_t offset) {
  while (n > 0) {
    ssize_t r = pread(fd, p, n, static_cast<off_t>(offset));
    if (r < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    if (r == 0) return 0;
    p += r;
    n -= static_cast<size_t>(r);
    offset += static_cast<uint64_t>(r);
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

// The path a write goes to: the target of a symbolic link rather than the
// link itself.  Empty when a link cannot be resolved.
std::string WriteTarget(const char* pszPath) {
  struct stat st;
  if (lstat(pszPath, &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(pszPath, resolved) == nullptr) return std::string();
    return resolved;
  }
  return pszPath;
}

// Writes a replacement for target through a temporary file beside it.
// `fill` writes the new content into the temporary file's descriptor.
// `existing` is the old file's status, or nullptr for a new file.  0 with
// errno from the temporary file's creation in *pCreateError when that is
// what failed (nothing was written then), else 1 or 0.
int WriteReplacement(const std::string& target, const struct stat* existing,
                     int nForceMode, const std::function<int(int)>& fill,
                     int* pCreateError) {
  *pCreateError = 0;
  const std::string dir = DirectoryOf(target);
  const std::string prefix = dir + "/." + FileNameOf(target) + ".tmp-" +
                             std::to_string(getpid()) + "-";
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = prefix + std::to_string(g_tempCounter.fetch_add(1));
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    *pCreateError = errno != 0 ? errno : EEXIST;
    return 0;
  }

  bool ok = true;
  if (nForceMode >= 0) {
    ok = fchmod(fd, static_cast<mode_t>(nForceMode)) == 0;
  } else if (existing != nullptr) {
    // Keep the owner where the system allows it (it does for root, which
    // may edit another user's file); the mode in any case.
    if (existing->st_uid != geteuid() || existing->st_gid != getegid()) {
      if (fchown(fd, existing->st_uid, existing->st_gid) != 0) {
        // Not permitted: the file then belongs to whoever wrote it last.
      }
    }
    ok = fchmod(fd, existing->st_mode & 07777) == 0;
  }
  ok = ok && fill(fd);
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

// Whether this process may change the file, as a Windows program could open
// it for writing: write permission for the effective user, and not marked
// read-only for everyone (no write bit at all), which root would otherwise
// override.
bool MayWrite(const std::string& path, const struct stat& st) {
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

bool IsVersion(const struct stat& st, const FileVersion& version) {
  return S_ISREG(st.st_mode) && st.st_dev == version.device &&
         st.st_ino == version.inode && st.st_size == version.size;
}

// The bytes [p, p + n) of the file after the change, read from the text or
// from the old file.  Only positions from `from` on are asked for.
struct Splice {
  int fd;
  uint64_t from;
  const std::string& text;
  int64_t shift;  // how far the bytes after the change move

  int NewBytes(uint64_t p, size_t n, char* out) const {
    const uint64_t textEnd = from + text.size();
    while (n > 0) {
      size_t piece;
      if (p < textEnd) {
        piece = std::min<uint64_t>(n, textEnd - p);
        std::copy_n(text.data() + (p - from), piece, out);
      } else {
        piece = n;
        if (!ReadAllAt(fd, out, piece, static_cast<uint64_t>(p - shift))) {
          return 0;
        }
      }
      p += piece;
      out += piece;
      n -= piece;
    }
    return 1;
  }
};

int SpliceOpenFileInPlace(int fd, uint64_t from, uint64_t to,
                          const std::string& text, uint64_t size) {
  const int64_t shift =
      static_cast<int64_t>(text.size()) - static_cast<int64_t>(to - from);
  const uint64_t newSize = size + shift;
  const Splice splice{fd, from, text, shift};
  std::vector<char> piece(kPiece);
  if (shift > 0) {
    // Lengthen the file first, with the bytes that end up beyond the old
    // end.  Should that fail (a full disk, a size limit), cutting the file
    // back restores it, since nothing before its old end was touched.
    for (uint64_t q = size; q < newSize;) {
      const size_t n = std::min<uint64_t>(kPiece, newSize - q);
      if (!splice.NewBytes(q, n, piece.data()) ||
          !WriteAllAt(fd, piece.data(), n, q)) {
        if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
          // Nothing more can be done; the old bytes are all still there.
        }
        return 0;
      }
      q += n;
    }
    // Then move the rest backwards from the old end: each piece is read
    // before anything at or below it is overwritten.
    for (uint64_t q = size; q > from;) {
      const size_t n = std::min<uint64_t>(kPiece, q - from);
      q -= n;
      if (!splice.NewBytes(q, n, piece.data()) ||
          !WriteAllAt(fd, piece.data(), n, q)) {
        return 0;
      }
    }
  } else {
    // Forwards: each piece is read from at or beyond where it is written.
    for (uint64_t q = from; q < newSize;) {
      const size_t n = std::min<uint64_t>(kPiece, newSize - q);
      if (!splice.NewBytes(q, n, piece.data()) ||
          !WriteAllAt(fd, piece.data(), n, q)) {
        return 0;
      }
      q += n;
    }
    // Only now, with the new content complete, the old tail goes.
    if (ftruncate(fd, static_cast<off_t>(newSize)) != 0) return 0;
  }
  return fsync(fd) == 0 ? 1 : 0;
}

int SpliceInPlace(const std::string& target, const FileVersion& version,
                  uint64_t from, uint64_t to, const std::string& text) {
  int fd = open(target.c_str(), O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  int ok = fstat(fd, &st) == 0 && IsVersion(st, version) &&
           SpliceOpenFileInPlace(fd, from, to, text,
                                 static_cast<uint64_t>(st.st_size));
  if (close(fd) != 0) ok = 0;
  return ok;
}

// Checks a splice request against the file as it is now; fills *pSt.
bool CanSplice(const std::string& target, const FileVersion& version,
               uint64_t from, uint64_t to, struct stat* pSt) {
  if (target.empty() || from > to) return false;
  if (stat(target.c_str(), pSt) != 0 || !IsVersion(*pSt, version)) {
    return false;
  }
  if (to > static_cast<uint64_t>(pSt->st_size)) return false;
  return MayWrite(target, *pSt);
}

}  // namespace

int OpenRegularFile(const char* pszPath, int* pFd) {
  *pFd = -1;
  if (pszPath == nullptr || *pszPath == '\0') return -1;
  // Look before opening: opening a FIFO or a device can block or act.
  struct stat st;
  if (stat(pszPath, &st) != 0) return errno == ENOENT ? 0 : -1;
  if (!S_ISREG(st.st_mode)) return -1;
  int fd = open(pszPath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  // Whatever was swapped in between must be a regular file too.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  *pFd = fd;
  return 1;
}

FileVersion VersionOf(int fd) {
  FileVersion version;
  struct stat st;
  if (fstat(fd, &st) == 0) {
    version.device = st.st_dev;
    version.inode = st.st_ino;
    version.size = st.st_size;
  }
  return version;
}

int ReadWholeFile(const char* pszPath, std::string* pText) {
  pText->clear();
  int fd = -1;
  if (OpenRegularFile(pszPath, &fd) != 1) return 0;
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
  const std::string target = WriteTarget(pszPath);
  if (target.empty()) return 0;

  struct stat st;
  bool exists = false;
  if (stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return 0;
    exists = true;
  } else if (errno != ENOENT) {
    return 0;
  }
  int createError = 0;
  if (WriteReplacement(
          target, exists ? &st : nullptr, nForceMode,
          [&text](int fd) { return WriteAll(fd, text.data(), text.size()); },
          &createError)) {
    return 1;
  }
  // A file the writer may change in a folder it may not (the installed
  // program's cfg.ini and autostart entry, writable by a group): no
  // temporary file can go beside it, so it is rewritten where it is.
  if (exists && (createError == EACCES || createError == EPERM) &&
      MayWrite(target, st)) {
    const FileVersion version{st.st_dev, st.st_ino, st.st_size};
    return SpliceInPlace(target, version, 0, static_cast<uint64_t>(st.st_size),
                         text);
  }
  return 0;
}

int SpliceFile(const char* pszPath, const FileVersion& version, uint64_t from,
               uint64_t to, const std::string& text) {
  if (pszPath == nullptr) return 0;
  const std::string target = WriteTarget(pszPath);
  struct stat st;
  if (!CanSplice(target, version, from, to, &st)) return 0;

  int fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !IsVersion(opened, version)) {
    close(fd);
    return 0;
  }
  const uint64_t size = static_cast<uint64_t>(opened.st_size);
  // Copies [begin, end) of the old file into the new one.
  const auto copy = [fd](int out, uint64_t begin, uint64_t end) {
    std::vector<char> piece(kPiece);
    while (begin < end) {
      const size_t n = std::min<uint64_t>(kPiece, end - begin);
      if (!ReadAllAt(fd, piece.data(), n, begin) ||
          !WriteAll(out, piece.data(), n)) {
        return 0;
      }
      begin += n;
    }
    return 1;
  };
  int createError = 0;
  const int done = WriteReplacement(
      target, &st, -1,
      [&](int out) {
        return copy(out, 0, from) && WriteAll(out, text.data(), text.size()) &&
               copy(out, to, size);
      },
      &createError);
  close(fd);
  if (done) return 1;
  // No temporary file beside it, though the file itself may be written:
  // change it where it is, as Windows would.
  if (createError == EACCES || createError == EPERM) {
    return SpliceInPlace(target, version, from, to, text);
  }
  return 0;
}

int SpliceFileInPlace(const char* pszPath, const FileVersion& version,
                      uint64_t from, uint64_t to, const std::string& text) {
  if (pszPath == nullptr) return 0;
  const std::string target = WriteTarget(pszPath);
  struct stat st;
  if (!CanSplice(target, version, from, to, &st)) return 0;
  return SpliceInPlace(target, version, from, to, text);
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
