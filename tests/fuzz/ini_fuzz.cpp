// The INI file service on arbitrary file content: reads stay inside their
// buffers and agree with each other, a write changes the key written and
// nothing that any other lookup sees, and a refused write changes nothing.
//
// Input: one byte choosing the write (section, key, value), the rest is the
// file.  With the byte's top bit set, the change in place that a write falls
// back to is tried instead, on a stretch of the file the byte chooses, and
// must give exactly the spliced content.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/atomic_file.h"
#include "platform/profile.h"

namespace {

const char* const kSections[] = {"Data", "Settings", "Other"};
const char* const kKeys[] = {"IP", "MAC", "Language", "DefaultExitCode", "K"};
const char* const kValues[] = {"10.0.0.1", "", "02-6C-3A-00-1B-2F", "1",
                               "a=b;c#d"};

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

const std::string& FilePath() {
  static const std::string path = [] {
    // tmpfs where there is one: the writes flush to the disk.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string dir = std::string(base) + "/movelinth-ini-fuzz-XXXXXX";
    Check(mkdtemp(&dir[0]) != nullptr, "temporary directory");
    static const std::string made = dir;
    std::atexit([] {
      unlink((made + "/cfg.ini").c_str());
      rmdir(made.c_str());
    });
    return dir + "/cfg.ini";
  }();
  return path;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A value through a buffer larger than any the inputs can fill, and whether
// the key is there at all (the default comes back otherwise).
std::string Read(const char* section, const char* key, bool* found) {
  static char buf[70000];
  const DWORD n = GetPrivateProfileStringA(section, key, "\x01", buf,
                                           sizeof buf, FilePath().c_str());
  Check(n == std::strlen(buf), "result is the length copied");
  *found = std::strcmp(buf, "\x01") != 0;
  return buf;
}

// The length of the UTF-8 sequence that begins with lead.
size_t Utf8Length(char lead) {
  const unsigned char c = static_cast<unsigned char>(lead);
  return c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& path = FilePath();
  const std::string before(reinterpret_cast<const char*>(data) + 1, size - 1);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << before;
  }

  // Text read from a UTF-16 file is converted to UTF-8.
  const bool utf16 = before.compare(0, 2, "\xFF\xFE") == 0;

  // Every lookup, and its cut forms.
  std::string values[3][5];
  bool found[3][5];
  for (int s = 0; s < 3; ++s) {
    for (int k = 0; k < 5; ++k) {
      values[s][k] = Read(kSections[s], kKeys[k], &found[s][k]);
      for (DWORD cut : {1u, 2u, 16u, 18u}) {
        char small[20];
        std::memset(small, 'Z', sizeof small);
        const DWORD n = GetPrivateProfileStringA(kSections[s], kKeys[k], "",
                                                 small, cut, path.c_str());
        Check(small[cut] == 'Z', "no write past the buffer");
        Check(n == std::strlen(small) && n < cut, "cut result");
        if (found[s][k]) {
          Check(values[s][k].compare(0, n, small) == 0,
                "a cut value is the value's beginning");
          // As much as fits; of a UTF-16 file's text only whole characters.
          Check(n == cut - 1 || n == values[s][k].size() ||
                    (utf16 && n + Utf8Length(values[s][k][n]) > cut - 1),
                "a cut value is as long as fits");
        }
      }
    }
  }
  // The integer read never differs between two calls (no state) and gives
  // the default exactly when the text read is empty.
  const UINT language =
      GetPrivateProfileIntA("Data", "Language", 43981, path.c_str());
  Check(language ==
            GetPrivateProfileIntA("Data", "Language", 43981, path.c_str()),
        "integer read is repeatable");
  if (values[0][2].empty()) Check(language == 43981, "empty gives default");

  const uint8_t choice = data[0];
  if (choice & 0x80) {
    const size_t from = before.size() * (choice & 0x3f) / 64;
    const size_t to = std::min(before.size(), from + (choice % 7) * 3);
    const std::string text = std::string(kValues[choice % 5]) + "\n";
    int fd = open(path.c_str(), O_RDONLY);
    Check(fd >= 0, "file opens");
    const movelinth_posix::FileVersion version = movelinth_posix::VersionOf(fd);
    close(fd);
    Check(movelinth_posix::SpliceFileInPlace(path.c_str(), version, from, to,
                                             text) == 1,
          "change in place succeeds");
    Check(Slurp(path) == before.substr(0, from) + text + before.substr(to),
          "change in place gives the spliced content");
    return 0;
  }
  const int s = choice % 3;
  const int k = (choice / 3) % 5;
  const char* value = kValues[(choice / 15) % 5];
  const BOOL written =
      WritePrivateProfileStringA(kSections[s], kKeys[k], value, path.c_str());
  if (!written) {
    Check(Slurp(path) == before, "a refused write changes nothing");
    return 0;
  }
  for (int s2 = 0; s2 < 3; ++s2) {
    for (int k2 = 0; k2 < 5; ++k2) {
      bool now_found = false;
      const std::string now = Read(kSections[s2], kKeys[k2], &now_found);
      if (s2 == s && k2 == k) {
        Check(now_found && now == value, "the written value reads back");
      } else {
        Check(now_found == found[s2][k2] && now == values[s2][k2],
              "other keys keep their values");
      }
    }
  }
  return 0;
}
