// Helpers for the settings tests: a private temporary directory that is
// removed with everything in it, and whole-file access.
#pragma once

#include <dirent.h>
#include <ftw.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

// Gives a test its own directory under /tmp: the constructor makes it and the destructor deletes
// the whole tree. The free functions then write, read and inspect files by full path, such as the
// paths operator/ builds. Each object owns its directory, so copying is deleted; two owners would
// both remove the same tree.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/mvl-settings-XXXXXX";
    const char* made = mkdtemp(tmpl);
    path_ = made != nullptr ? made : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      // FTW_DEPTH visits a directory after its contents, because remove fails on one that is not
      // empty; FTW_PHYS keeps the walk from following symbolic links out of the tree.
      nftw(path_.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

  // The names in the directory, without "." and "..".
  std::set<std::string> Names() const {
    std::set<std::string> names;
    if (DIR* d = opendir(path_.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.insert(n);
      }
      closedir(d);
    }
    return names;
  }

 private:
  static int RemoveOne(const char* p, const struct stat*, int, struct FTW*) {
    return remove(p);
  }
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline mode_t ModeOf(const std::string& path) {
  struct stat st;
  // The mask drops the file type and keeps the permission, set-ID and sticky bits.
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
