// The INI file service on POSIX systems: the profile functions with the
// behaviour the configuration file relies on from their Windows namesakes.
//
// Reading: section and key names match without regard to ASCII letter case;
// blanks (spaces and tabs) around names, around '=' and around values are
// ignored; a value enclosed in a pair of matching quotes loses them; the
// first matching section and, in it, the first matching key count.  Lines
// beginning with ';' or '#' are comments, and lines that are neither a
// section header nor hold an '=' are skipped.
//
// Writing edits the file as text: only the line of the key written changes,
// or one line (and a section header) is added, a new key right after the
// last key of its section; every other byte stays where it was.  The new
// file replaces the old one atomically.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/posix/atomic_file.h"
#include "platform/profile.h"

namespace {

// One line of the file: its text without the line end, and the line end
// itself ("\n", "\r\n", or nothing for a last line without one).
struct Line {
  std::string text;
  std::string end;
};

std::vector<Line> SplitLines(const std::string& file) {
  std::vector<Line> lines;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    Line line;
    if (nl == std::string::npos) {
      line.text = file.substr(pos);
      pos = file.size();
    } else {
      line.text = file.substr(pos, nl - pos);
      line.end = "\n";
      pos = nl + 1;
    }
    if (!line.text.empty() && line.text.back() == '\r') {
      line.text.pop_back();
      line.end.insert(0, "\r");
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// What a line is, for the lookup.
enum class Kind { kOther, kSection, kKey };

struct Parsed {
  Kind kind = Kind::kOther;
  std::string name;   // section or key name, trimmed
  std::string value;  // key value, trimmed
};

Parsed ParseLine(const Line& line, bool first) {
  std::string text = line.text;
  // A UTF-8 byte order mark at the very start belongs to no name.
  if (first && text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  Parsed p;
  std::string t = Trim(text);
  if (!t.empty() && t[0] == '[') {
    size_t close = t.rfind(']');
    if (close != std::string::npos) {
      p.kind = Kind::kSection;
      p.name = Trim(t.substr(1, close - 1));
    }
    return p;
  }
  // Comment lines are no keys, whatever they hold.
  if (!t.empty() && (t[0] == ';' || t[0] == '#')) return p;
  size_t eq = t.find('=');
  if (eq != std::string::npos) {
    p.kind = Kind::kKey;
    p.name = Trim(t.substr(0, eq));
    p.value = Trim(t.substr(eq + 1));
  }
  return p;
}

// Where a key lives in the file.  Line indexes, or -1 when absent.
struct Location {
  long section = -1;        // the header of the first matching section
  long key = -1;            // the first matching key line in that section
  long lastInSection = -1;  // the last key line of that section, if any
};

Location Find(const std::vector<Line>& lines, const char* section,
              const char* key) {
  Location loc;
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    Parsed p = ParseLine(lines[i], i == 0);
    if (p.kind == Kind::kSection) {
      if (loc.section >= 0) break;  // left the first matching section
      inSection = SameName(p.name, section);
      if (inSection) loc.section = static_cast<long>(i);
    } else if (inSection && p.kind == Kind::kKey) {
      loc.lastInSection = static_cast<long>(i);
      if (loc.key < 0 && SameName(p.name, key)) loc.key = static_cast<long>(i);
    }
  }
  return loc;
}

// The value of the key; *pFound tells whether the key is there at all.
std::string Lookup(const char* section, const char* key, const char* file,
                   bool* pFound) {
  *pFound = false;
  std::string text;
  if (!movelinth_posix::ReadWholeFile(file, &text)) return std::string();
  std::vector<Line> lines = SplitLines(text);
  Location loc = Find(lines, section, key);
  if (loc.key < 0) return std::string();
  *pFound = true;
  std::string value = ParseLine(lines[loc.key], loc.key == 0).value;
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
      value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

DWORD CopyCut(const std::string& value, LPSTR out, DWORD size) {
  if (out == nullptr || size == 0) return 0;
  size_t n = value.size();
  if (n > size - 1) n = size - 1;
  std::memcpy(out, value.data(), n);
  out[n] = '\0';
  return static_cast<DWORD>(n);
}

bool HasLineBreak(const char* s) { return std::strpbrk(s, "\r\n") != nullptr; }

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName,
                               LPCSTR lpDefault, LPSTR lpReturnedString,
                               DWORD nSize, LPCSTR lpFileName) {
  bool found = false;
  std::string value;
  if (lpAppName != nullptr && lpKeyName != nullptr && lpFileName != nullptr) {
    value = Lookup(lpAppName, lpKeyName, lpFileName, &found);
  }
  if (!found) {
    // Like Windows, the default loses its trailing blanks.
    value = lpDefault != nullptr ? lpDefault : "";
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  return CopyCut(value, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                           LPCSTR lpFileName) {
  char buf[32];
  if (GetPrivateProfileStringA(lpAppName, lpKeyName, "", buf, sizeof buf,
                               lpFileName) == 0) {
    return static_cast<UINT>(nDefault);
  }
  // The leading decimal number, with an optional sign; what follows it is
  // ignored.  Without a digit there is no number and the default stands.
  const char* p = buf;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  if (*p < '0' || *p > '9') return static_cast<UINT>(nDefault);
  UINT n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) n = n * 10u + static_cast<UINT>(*p - '0');
  return negative ? 0u - n : n;
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName,
                                LPCSTR lpString, LPCSTR lpFileName) {
  // Deleting keys and sections is not offered; names and values that would
  // break the line structure are refused rather than written.
  if (lpAppName == nullptr || lpKeyName == nullptr || lpString == nullptr ||
      lpFileName == nullptr) {
    return FALSE;
  }
  if (HasLineBreak(lpAppName) || std::strchr(lpAppName, ']') != nullptr ||
      HasLineBreak(lpKeyName) || std::strchr(lpKeyName, '=') != nullptr ||
      HasLineBreak(lpString)) {
    return FALSE;
  }

  std::string text;
  struct stat st;
  if (stat(lpFileName, &st) == 0) {
    // Something is there: it must be a file that can be read, or the write
    // would lose its content.
    if (!movelinth_posix::ReadWholeFile(lpFileName, &text)) return FALSE;
  } else if (errno != ENOENT) {
    return FALSE;
  }

  std::vector<Line> lines = SplitLines(text);
  // New lines take the line end the file already uses.
  std::string eol = "\n";
  for (const Line& l : lines) {
    if (l.end == "\r\n") {
      eol = "\r\n";
      break;
    }
  }
  if (!lines.empty() && lines.back().end.empty()) lines.back().end = eol;

  const std::string entry = std::string(lpKeyName) + "=" + lpString;
  Location loc = Find(lines, lpAppName, lpKeyName);
  if (loc.key >= 0) {
    // Keep the key's name as the file spells it.
    // (A key line always follows its section header, so it is never the
    // first line and never carries the byte order mark.)
    lines[loc.key].text =
        ParseLine(lines[loc.key], false).name + "=" + lpString;
  } else if (loc.section >= 0) {
    long after = loc.lastInSection >= 0 ? loc.lastInSection : loc.section;
    lines.insert(lines.begin() + after + 1, Line{entry, eol});
  } else {
    lines.push_back(Line{std::string("[") + lpAppName + "]", eol});
    lines.push_back(Line{entry, eol});
  }

  std::string out;
  for (const Line& l : lines) out += l.text + l.end;
  return movelinth_posix::ReplaceFileAtomically(lpFileName, out, -1) ? TRUE
                                                                     : FALSE;
}

BOOL PathFileExistsA(LPCSTR pszPath) {
  struct stat st;
  return pszPath != nullptr && stat(pszPath, &st) == 0 ? TRUE : FALSE;
}

int CreateEmptyFileA(LPCSTR pszPath) {
  if (pszPath == nullptr) return 0;
  int fd = open(pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return 0;
  return close(fd) == 0 ? 1 : 0;
}
