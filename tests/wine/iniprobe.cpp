// The INI file calls of the configuration file on one file, for comparing
// the Linux INI service with a Windows implementation of the same functions
// (the Windows kernel32, or Wine's): built natively against the service and
// cross-built with MinGW, it prints the same lines for the same calls.
//
//   iniprobe FILE CALL...
//     get SECTION KEY DEFAULT SIZE   GetPrivateProfileStringA
//     int SECTION KEY DEFAULT        GetPrivateProfileIntA
//     set SECTION KEY VALUE          WritePrivateProfileStringA
//
// One line per call: "get <result> <text>", "int <result>" or
// "set <0|1>"; texts with every byte outside printable ASCII, and the
// backslash, written as \xHH.  Arguments take the same escapes, so that
// any byte reaches the call whatever the command line's code page.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace {

std::string Unescaped(const char* psz) {
  std::string out;
  for (const char* p = psz; *p != '\0'; ++p) {
    if (p[0] == '\\' && p[1] == 'x' && p[2] != '\0' && p[3] != '\0') {
      const char hex[3] = {p[2], p[3], '\0'};
      out += static_cast<char>(std::strtoul(hex, nullptr, 16));
      p += 3;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string Escaped(const char* p, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(p[i]);
    if (c < 0x20 || c >= 0x7f || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

int Usage() {
  std::fprintf(stderr,
               "usage: iniprobe FILE {get S K DEFAULT SIZE | int S K DEFAULT "
               "| set S K VALUE}...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* file = argv[1];
  for (int i = 2; i < argc;) {
    const std::string call = argv[i];
    if (call == "get" && i + 5 <= argc) {
      const std::string section = Unescaped(argv[i + 1]);
      const std::string key = Unescaped(argv[i + 2]);
      const std::string dflt = Unescaped(argv[i + 3]);
      const DWORD size = static_cast<DWORD>(std::strtoul(argv[i + 4], 0, 10));
      // Room beyond the size given, to see a write past it.
      std::vector<char> buf(size + 16, 'Z');
      const DWORD n = GetPrivateProfileStringA(
          section.c_str(), key.c_str(), dflt.c_str(), buf.data(), size, file);
      const bool past = buf[size] != 'Z';
      std::printf("get %lu %s%s\n", static_cast<unsigned long>(n),
                  Escaped(buf.data(), std::strlen(buf.data())).c_str(),
                  past ? " (wrote past the buffer)" : "");
      i += 5;
    } else if (call == "int" && i + 4 <= argc) {
      const std::string section = Unescaped(argv[i + 1]);
      const std::string key = Unescaped(argv[i + 2]);
      const INT dflt = static_cast<INT>(std::strtol(argv[i + 3], 0, 10));
      const UINT n =
          GetPrivateProfileIntA(section.c_str(), key.c_str(), dflt, file);
      std::printf("int %u\n", n);
      i += 4;
    } else if (call == "set" && i + 4 <= argc) {
      const std::string section = Unescaped(argv[i + 1]);
      const std::string key = Unescaped(argv[i + 2]);
      const std::string value = Unescaped(argv[i + 3]);
      const BOOL ok = WritePrivateProfileStringA(section.c_str(), key.c_str(),
                                                 value.c_str(), file);
      std::printf("set %d\n", ok ? 1 : 0);
      i += 4;
    } else {
      return Usage();
    }
  }
  return 0;
}
