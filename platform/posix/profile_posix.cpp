// The INI file service on POSIX systems: the profile functions with the
// behaviour the configuration file relies on from their Windows namesakes.
//
// Reading: section and key names match without regard to ASCII letter case;
// blanks (spaces and tabs) around names, around '=' and around values are
// ignored; a value enclosed in a pair of matching quotes loses them; the
// first matching section and, in it, the first matching key count.  Lines
// beginning with ';' or '#' are comments, and lines that are neither a
// section header nor hold an '=' are skipped.  A value is text: it ends at
// a NUL byte.
//
// Writing edits the file as text: only the line of the key written changes,
// or one line (and a section header) is added, a new key right after the
// last key of its section; every other byte stays where it was.  The new
// file replaces the old one atomically, or, where its directory takes no
// temporary file, the file is changed in place (see atomic_file.h).
//
// Files are read in one pass, in pieces, keeping one line at a time, and of
// each line only its first kLineLimit bytes: memory stays small however large
// the file, and a write copies the file piece by piece.  Only regular files
// are read or written; anything else at the path reads as absent.

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/atomic_file.h"
#include "platform/profile.h"

namespace {

// What of a line is looked at; the rest of a longer line is kept in the file
// but plays no part in finding names or values.
constexpr size_t kLineLimit = 64 * 1024;
constexpr size_t kPiece = 64 * 1024;

// One line of the file as the reader hands it over.
struct Line {
  uint64_t offset = 0;      // of its first byte
  uint64_t textLength = 0;  // its text's length, without the line end
  uint64_t end = 0;         // offset just past its line end
  bool terminated = false;  // ends with "\n" (a final line may not)
  bool crlf = false;        // ends with "\r\n"
  std::string_view text;    // the first kLineLimit bytes of its text
  bool first = false;       // the file's first line
};

// Reads a file line by line in pieces.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), piece_(kPiece) {}

  // false at the end of the file or on a read error (see failed()).
  bool Next(Line* line) {
    text_.clear();
    uint64_t length = 0;
    char last = '\0';
    const uint64_t start = offset_;
    for (;;) {
      if (pos_ == filled_ && !Fill()) {
        if (length == 0) return false;
        // A last line without "\n"; a final "\r" is still its line end.
        const bool cr = last == '\r';
        *line = Finish(start, length - (cr ? 1 : 0), cr, false, false);
        return true;
      }
      const char* begin = piece_.data() + pos_;
      const size_t avail = filled_ - pos_;
      const void* nl = std::memchr(begin, '\n', avail);
      const size_t take =
          nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin)
             : avail;
      if (take > 0) {
        if (text_.size() < kLineLimit) {
          text_.append(begin, std::min(take, kLineLimit - text_.size()));
        }
        last = begin[take - 1];
        length += take;
      }
      pos_ += take;
      offset_ += take;
      if (nl != nullptr) {
        ++pos_;
        ++offset_;
        const bool cr = last == '\r';
        *line = Finish(start, length - (cr ? 1 : 0), cr, true, cr);
        return true;
      }
    }
  }

  bool failed() const { return failed_; }
  // Offset just past what has been read; the file's size at the end.
  uint64_t offset() const { return offset_; }

 private:
  bool Fill() {
    if (failed_ || eof_) return false;
    for (;;) {
      const ssize_t r = read(fd_, piece_.data(), piece_.size());
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        failed_ = r < 0;
        eof_ = true;
        return false;
      }
      pos_ = 0;
      filled_ = static_cast<size_t>(r);
      return true;
    }
  }

  Line Finish(uint64_t start, uint64_t textLength, bool cr, bool terminated,
              bool crlf) {
    Line line;
    line.offset = start;
    line.textLength = textLength;
    line.end = offset_;
    line.terminated = terminated;
    line.crlf = crlf;
    // A "\r" that ends the line is no part of its text.
    if (cr && text_.size() > textLength) text_.resize(textLength);
    line.text = text_;
    line.first = start == 0;
    return line;
  }

  int fd_;
  std::vector<char> piece_;
  size_t pos_ = 0;
  size_t filled_ = 0;
  uint64_t offset_ = 0;
  std::string text_;
  bool failed_ = false;
  bool eof_ = false;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameName(std::string_view a, const char* b) {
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
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // key value, trimmed
};

Parsed ParseLine(const Line& line) {
  std::string_view text = line.text;
  // A UTF-8 byte order mark at the very start belongs to no name.
  if (line.first && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  Parsed p;
  std::string_view t = Trim(text);
  if (!t.empty() && t[0] == '[') {
    size_t close = t.rfind(']');
    if (close != std::string_view::npos) {
      p.kind = Kind::kSection;
      p.name = Trim(t.substr(1, close - 1));
    }
    return p;
  }
  // Comment lines are no keys, whatever they hold.
  if (!t.empty() && (t[0] == ';' || t[0] == '#')) return p;
  size_t eq = t.find('=');
  if (eq != std::string_view::npos) {
    p.kind = Kind::kKey;
    p.name = Trim(t.substr(0, eq));
    p.value = Trim(t.substr(eq + 1));
  }
  return p;
}

// Where a key lives in the file, found in one pass.
struct Location {
  bool section = false;  // the first matching section is there
  bool key = false;      // the key is there, in that section
  Line keyLine;          // the key's line (its text is no longer held)
  std::string keyName;   // the key's name as the file spells it
  std::string value;     // the key's value, as read
  Line after;            // the last key line of the section, or its header
  bool crlf = false;     // the file's first line end is "\r\n"
  bool sawLineEnd = false;
  uint64_t size = 0;          // known only when the whole file was read
  bool endsInNewline = true;  // the last byte is "\n" (or the file is empty)
  bool endsInCr = false;      // the last byte is "\r"
  bool failed = false;
};

// Reads the file up to the key, or to its end with `wholeFile`.
Location Find(int fd, const char* section, const char* key, bool wholeFile) {
  Location loc;
  LineReader reader(fd);
  Line line;
  bool inSection = false;
  bool done = false;
  while (reader.Next(&line)) {
    if (!loc.sawLineEnd && line.terminated) {
      loc.sawLineEnd = true;
      loc.crlf = line.crlf;
    }
    loc.endsInNewline = line.terminated;
    loc.endsInCr = !line.terminated && line.end > line.offset + line.textLength;
    if (done) continue;
    Parsed p = ParseLine(line);
    if (p.kind == Kind::kSection) {
      if (loc.section) {  // left the first matching section
        done = true;
      } else if (SameName(p.name, section)) {
        inSection = true;
        loc.section = true;
        loc.after = line;
      }
    } else if (inSection && p.kind == Kind::kKey) {
      loc.after = line;
      if (!loc.key && SameName(p.name, key)) {
        loc.key = true;
        loc.keyLine = line;
        loc.keyName.assign(p.name.data(), p.name.size());
        loc.value.assign(p.value.data(), p.value.size());
        if (!wholeFile) done = true;
      }
    }
    if (done && !wholeFile) break;
  }
  loc.failed = reader.failed();
  loc.size = reader.offset();
  return loc;
}

// The value of the key; *pFound tells whether the key is there at all.
std::string Lookup(const char* section, const char* key, const char* file,
                   bool* pFound) {
  *pFound = false;
  int fd = -1;
  if (movelinth_posix::OpenRegularFile(file, &fd) != 1) return std::string();
  Location loc = Find(fd, section, key, false);
  close(fd);
  if (loc.failed || !loc.key) return std::string();
  *pFound = true;
  std::string value = std::move(loc.value);
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
      value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  // The value is text: it ends at a NUL.
  value.resize(std::strlen(value.c_str()));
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

// As Windows reads an integer: no value (an absent key, or an empty one)
// gives the default; otherwise the number at the start of the value, after
// blanks and an optional sign, in decimal, or in hexadecimal after "0x" (and
// octal after "0o", binary after "0b", as the system's own conversion does).
// The number ends at the first character that is no digit of its base; with
// no digit at all it is 0.  A minus sign negates it, and it wraps as an
// unsigned 32-bit number: "-1" gives 4294967295.  Only the value's first 29
// characters are read.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault,
                           LPCSTR lpFileName) {
  char buf[30];
  if (GetPrivateProfileStringA(lpAppName, lpKeyName, "", buf, sizeof buf,
                               lpFileName) == 0) {
    return static_cast<UINT>(nDefault);
  }
  const char* p = buf;
  while (*p != '\0' && static_cast<unsigned char>(*p) <= ' ') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  UINT base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'o' || p[1] == 'b')) {
    base = p[1] == 'x' ? 16 : p[1] == 'o' ? 8 : 2;
    p += 2;
  }
  UINT n = 0;
  for (;; ++p) {
    UINT digit;
    if (*p >= '0' && *p <= '9') {
      digit = static_cast<UINT>(*p - '0');
    } else if (*p >= 'a' && *p <= 'z') {
      digit = static_cast<UINT>(*p - 'a' + 10);
    } else if (*p >= 'A' && *p <= 'Z') {
      digit = static_cast<UINT>(*p - 'A' + 10);
    } else {
      break;
    }
    if (digit >= base) break;
    n = n * base + digit;
  }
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
  const std::string entryTail = std::string("=") + lpString;
  const std::string header = std::string("[") + lpAppName + "]";

  int fd = -1;
  const int opened = movelinth_posix::OpenRegularFile(lpFileName, &fd);
  if (opened < 0) return FALSE;  // something that is no regular file
  if (opened == 0) {
    const std::string text = header + "\n" + lpKeyName + entryTail + "\n";
    return movelinth_posix::ReplaceFileAtomically(lpFileName, text, -1) ? TRUE
                                                                        : FALSE;
  }

  const movelinth_posix::FileVersion version = movelinth_posix::VersionOf(fd);
  Location loc = Find(fd, lpAppName, lpKeyName, true);
  close(fd);
  if (loc.failed || loc.size != static_cast<uint64_t>(version.size)) {
    return FALSE;
  }

  // New lines take the line end the file already uses.
  const std::string eol = loc.crlf ? "\r\n" : "\n";
  // What completes an unterminated last line before anything follows it.
  const std::string close = loc.endsInNewline ? "" : loc.endsInCr ? "\n" : eol;
  uint64_t from, to;
  std::string text;
  if (loc.key) {
    // Keep the key's name as the file spells it; the line keeps its end.
    from = loc.keyLine.offset;
    to = loc.keyLine.offset + loc.keyLine.textLength;
    text = loc.keyName + entryTail;
  } else if (loc.section) {
    const std::string entry = std::string(lpKeyName) + entryTail + eol;
    from = to = loc.after.end;
    text = loc.after.terminated ? entry : close + entry;
  } else {
    from = to = loc.size;
    text = close + header + eol + lpKeyName + entryTail + eol;
  }
  return movelinth_posix::SpliceFile(lpFileName, version, from, to, text)
             ? TRUE
             : FALSE;
}

BOOL PathFileExistsA(LPCSTR pszPath) {
  struct stat st;
  return pszPath != nullptr && stat(pszPath, &st) == 0 ? TRUE : FALSE;
}

int CreateEmptyFileA(LPCSTR pszPath) {
  if (pszPath == nullptr) return 0;
  // Not blocking on a FIFO that appeared meanwhile.
  int fd = open(
      pszPath, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
      0666);
  if (fd < 0) return 0;
  return close(fd) == 0 ? 1 : 0;
}
