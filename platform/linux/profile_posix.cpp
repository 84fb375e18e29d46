// The INI file service on POSIX systems: the profile functions with the
// behaviour the configuration file relies on from their Windows namesakes.
//
// Reading: a line ends at CR, at LF or at CR LF, whichever comes first (so
// CR CR LF ends a line and then an empty one).  Section and key names match
// without regard to ASCII letter case; blanks (spaces and tabs) around
// names, around '=' and around values are ignored; a value enclosed in a
// pair of matching quotes loses them; the first matching section and, in
// it, the first matching key count.  Lines beginning with ';' or '#' are
// comments, and lines that are neither a section header nor hold an '='
// are skipped.  A value is text: it ends at a NUL byte.
//
// A file that begins with the UTF-16 LE byte order mark is UTF-16 text, as
// an editor saves "Unicode": it is read as such, and the texts handed over
// are converted to the callers' 8-bit text, which in this program is UTF-8,
// as the system's own conversion to UTF-8 does it: half a surrogate pair,
// which is no character, becomes U+FFFD.  Every other file is 8-bit text,
// handed over byte for byte.
//
// Writing edits the file as text in its own encoding: only the line of the
// key written changes, or one line (and a section header) is added, a new
// key right after the last key of its section; every other byte stays where
// it was.  Whatever is written ends in CR LF, as on Windows.  The new file
// replaces the old one atomically, or, where its directory takes no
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

#include "platform/linux/atomic_file.h"
#include "platform/profile.h"

namespace {

// What of a line is looked at; the rest of a longer line is kept in the file
// but plays no part in finding names or values.
constexpr size_t kLineLimit = 64 * 1024;
constexpr size_t kPiece = 64 * 1024;

// The line end of everything written.
constexpr char kEol[] = "\r\n";

// What stands for text that cannot be converted.
constexpr uint32_t kReplacement = 0xFFFD;

// One line of the file as the reader hands it over.
struct Line {
  uint64_t offset = 0;      // of its first byte
  uint64_t end = 0;         // offset just past its line end
  bool terminated = false;  // ends with a line end (a final line may not)
  std::string_view text;    // its first kLineLimit bytes, without line end,
                            // as 8-bit text
  bool first = false;       // the file's first line
};

// Appends code point cp as UTF-8.
void AppendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16 LE bytes of UTF-8 text.  What is no well-formed UTF-8 becomes
// U+FFFD, one for each longest piece that begins a sequence (or one byte),
// as the system's own conversion from UTF-8 does.
std::string Utf16FromUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  auto unit = [&out](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  };
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    uint32_t cp = 0;
    // The range of the byte after the first; later ones are 80..BF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      n = 1, cp = c;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;  // no overlong form
      if (c == 0xED) hi = 0x9F;  // no surrogate
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;  // no overlong form
      if (c == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
    }
    size_t k = n > 0 ? 1 : 0;
    for (; k > 0 && k < n && i + k < s.size(); ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if (t < lo || t > hi) break;
      lo = 0x80, hi = 0xBF;
      cp = (cp << 6) | (t & 0x3F);
    }
    if (n == 0 || k < n) {
      unit(kReplacement);
      i += k > 0 ? k : 1;
      continue;
    }
    if (cp >= 0x10000) {
      unit(0xD800 | ((cp - 0x10000) >> 10));
      unit(0xDC00 | ((cp - 0x10000) & 0x3FF));
    } else {
      unit(cp);
    }
    i += n;
  }
  return out;
}

// Reads a file line by line in pieces.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd), piece_(kPiece) {}

  // false at the end of the file or on a read error (see failed()).
  bool Next(Line* line) {
    if (!started_) {
      started_ = true;
      if (Ensure(2) && static_cast<unsigned char>(piece_[pos_]) == 0xFF &&
          static_cast<unsigned char>(piece_[pos_ + 1]) == 0xFE) {
        utf16_ = true;
        Consume(2);
      }
    }
    text_.clear();
    return utf16_ ? NextUtf16(line) : Next8Bit(line);
  }

  bool failed() const { return failed_; }
  // Whether the file is UTF-16 LE text; known once Next was called.
  bool utf16() const { return utf16_; }
  // Offset just past the last line end or character read: where the text
  // ends, once the whole file was read.  (A UTF-16 file of odd size has a
  // stray byte after it.)
  uint64_t offset() const { return offset_; }
  // The file's size, once the whole file was read.
  uint64_t size() const { return offset_ + (filled_ - pos_); }

 private:
  bool Next8Bit(Line* line) {
    const uint64_t start = offset_;
    for (;;) {
      if (pos_ == filled_ && !Fill()) {
        if (offset_ == start) return false;
        *line = Finish(start, false);
        return true;
      }
      // The first CR or LF.
      const size_t stop = std::min(NextByte('\n', &lf_), NextByte('\r', &cr_));
      const size_t take = stop - pos_;
      if (take > 0 && text_.size() < kLineLimit) {
        text_.append(piece_.data() + pos_,
                     std::min(take, kLineLimit - text_.size()));
      }
      Consume(take);
      if (stop < filled_) {
        const bool cr = piece_[pos_] == '\r';
        Consume(1);
        // CR LF is one line end, also across two pieces.
        if (cr && Ensure(1) && piece_[pos_] == '\n') Consume(1);
        *line = Finish(start, true);
        return true;
      }
    }
  }

  // Where the next byte c is in the piece, filled_ when it has none.  Each
  // is searched for once and then known until it is passed, so that a file
  // with only one of CR and LF is not searched to the piece's end for the
  // other at every line.
  size_t NextByte(char c, size_t* at) {
    if (*at == kUnknown || *at < pos_) {
      const void* found = std::memchr(piece_.data() + pos_, c, filled_ - pos_);
      *at = found != nullptr
                ? static_cast<size_t>(static_cast<const char*>(found) -
                                      piece_.data())
                : filled_;
    }
    return *at;
  }

  bool NextUtf16(Line* line) {
    const uint64_t start = offset_;
    uint32_t high = 0;  // a high surrogate waiting for its low one
    for (;;) {
      if (!Ensure(2)) {
        if (high != 0) Character(kReplacement);
        if (offset_ == start) return false;
        *line = Finish(start, false);
        return true;
      }
      // The whole units at hand, up to the first CR or LF.
      const unsigned char* p =
          reinterpret_cast<const unsigned char*>(piece_.data() + pos_);
      const size_t avail = (filled_ - pos_) & ~size_t{1};
      size_t i = 0;
      uint32_t u = 0;
      for (; i < avail; i += 2) {
        u = p[i] | static_cast<uint32_t>(p[i + 1]) << 8;
        if (u == '\r' || u == '\n') break;
        if (u < 0x80 && high == 0) {
          if (text_.size() < kLineLimit) text_ += static_cast<char>(u);
        } else {
          Decode(u, &high);
        }
      }
      Consume(i);
      if (i < avail) {
        if (high != 0) Character(kReplacement);
        Consume(2);
        uint32_t next;
        if (u == '\r' && Peek(&next) && next == '\n') Consume(2);
        *line = Finish(start, true);
        return true;
      }
    }
  }

  // One UTF-16 unit, neither CR nor LF, into the line's text.
  void Decode(uint32_t u, uint32_t* high) {
    if (*high != 0 && (u < 0xDC00 || u > 0xDFFF)) {
      Character(kReplacement);
      *high = 0;
    }
    if (u >= 0xD800 && u <= 0xDBFF) {
      *high = u;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      Character(*high != 0 ? 0x10000 + ((*high - 0xD800) << 10) + (u - 0xDC00)
                           : kReplacement);
      *high = 0;
    } else {
      Character(u);
    }
  }

  // A character, as UTF-8, when it fits whole into the part of the line
  // that is kept: the text is never cut inside a character.
  void Character(uint32_t cp) {
    const size_t n = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
    if (text_.size() + n <= kLineLimit) AppendUtf8(&text_, cp);
  }

  // The next UTF-16 unit, without taking it.
  bool Peek(uint32_t* u) {
    if (!Ensure(2)) return false;
    *u = static_cast<unsigned char>(piece_[pos_]) |
         static_cast<uint32_t>(static_cast<unsigned char>(piece_[pos_ + 1]))
             << 8;
    return true;
  }

  void Consume(size_t n) {
    pos_ += n;
    offset_ += n;
  }

  // Whether n bytes are at hand, reading more as needed.
  bool Ensure(size_t n) {
    while (filled_ - pos_ < n) {
      if (!Fill()) return false;
    }
    return true;
  }

  // Reads the next piece behind the bytes not yet taken.
  bool Fill() {
    if (failed_ || eof_) return false;
    const size_t keep = filled_ - pos_;
    if (keep > 0) std::memmove(piece_.data(), piece_.data() + pos_, keep);
    pos_ = 0;
    filled_ = keep;
    lf_ = cr_ = kUnknown;
    for (;;) {
      const ssize_t r = read(fd_, piece_.data() + keep, piece_.size() - keep);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) {
        failed_ = r < 0;
        eof_ = true;
        return false;
      }
      filled_ += static_cast<size_t>(r);
      return true;
    }
  }

  Line Finish(uint64_t start, bool terminated) {
    Line line;
    line.offset = start;
    line.end = offset_;
    line.terminated = terminated;
    line.text = text_;
    line.first = start == 0;
    return line;
  }

  int fd_;
  std::vector<char> piece_;
  static constexpr size_t kUnknown = ~size_t{0};
  size_t pos_ = 0;
  size_t filled_ = 0;
  size_t lf_ = kUnknown;  // see NextByte
  size_t cr_ = kUnknown;
  uint64_t offset_ = 0;
  std::string text_;
  bool started_ = false;
  bool utf16_ = false;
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
  bool utf16 = false;    // the file is UTF-16 LE text
  // Known only when the whole file was read:
  uint64_t textEnd = 0;       // where its text ends (see LineReader)
  uint64_t size = 0;          // its size
  bool endsInLineEnd = true;  // its last line has a line end (or no line is)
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
    loc.endsInLineEnd = line.terminated;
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
  loc.utf16 = reader.utf16();
  loc.textEnd = reader.offset();
  loc.size = reader.size();
  return loc;
}

// The value of the key; *pFound tells whether the key is there at all, and
// *pConverted whether the value was converted from UTF-16.
std::string Lookup(const char* section, const char* key, const char* file,
                   bool* pFound, bool* pConverted) {
  *pFound = false;
  *pConverted = false;
  int fd = -1;
  if (movelinth_posix::OpenRegularFile(file, &fd) != 1) return std::string();
  Location loc = Find(fd, section, key, false);
  close(fd);
  if (loc.failed || !loc.key) return std::string();
  *pFound = true;
  *pConverted = loc.utf16;
  std::string value = std::move(loc.value);
  if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
      value.back() == value[0]) {
    value = value.substr(1, value.size() - 2);
  }
  // The value is text: it ends at a NUL.
  value.resize(std::strlen(value.c_str()));
  return value;
}

// Copies at most size - 1 bytes of value and a NUL.  Text converted from
// UTF-16 is cut before a character that does not fit whole, never inside
// one; 8-bit text from the file is cut as it stands.
DWORD CopyCut(const std::string& value, bool wholeCharacters, LPSTR out,
              DWORD size) {
  if (out == nullptr || size == 0) return 0;
  size_t n = value.size();
  if (n > size - 1) {
    n = size - 1;
    while (wholeCharacters && n > 0 &&
           (static_cast<unsigned char>(value[n]) & 0xC0) == 0x80) {
      --n;
    }
  }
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
  bool converted = false;
  std::string value;
  if (lpAppName != nullptr && lpKeyName != nullptr && lpFileName != nullptr) {
    value = Lookup(lpAppName, lpKeyName, lpFileName, &found, &converted);
  }
  if (!found) {
    // Like Windows, the default loses its trailing blanks.
    value = lpDefault != nullptr ? lpDefault : "";
    while (!value.empty() && IsBlank(value.back())) value.pop_back();
  }
  return CopyCut(value, converted, lpReturnedString, nSize);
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
  const std::string entryTail = std::string("=") + lpString + kEol;
  const std::string header = std::string("[") + lpAppName + "]" + kEol;

  int fd = -1;
  const int opened = movelinth_posix::OpenRegularFile(lpFileName, &fd);
  if (opened < 0) return FALSE;  // something that is no regular file
  if (opened == 0) {
    const std::string text = header + lpKeyName + entryTail;
    return movelinth_posix::ReplaceFileAtomically(lpFileName, text, -1) ? TRUE
                                                                        : FALSE;
  }

  const movelinth_posix::FileVersion version = movelinth_posix::VersionOf(fd);
  Location loc = Find(fd, lpAppName, lpKeyName, true);
  close(fd);
  if (loc.failed || loc.size != static_cast<uint64_t>(version.size)) {
    return FALSE;
  }

  // What ends an unterminated last line before anything follows it.
  const std::string close = loc.endsInLineEnd ? "" : kEol;
  uint64_t from, to;
  std::string text;
  if (loc.key) {
    // The whole line, its end too, gives way to the new one; the key keeps
    // its name as the file spells it.
    from = loc.keyLine.offset;
    to = loc.keyLine.end;
    text = loc.keyName + entryTail;
  } else if (loc.section) {
    const std::string entry = lpKeyName + entryTail;
    from = to = loc.after.end;
    text = loc.after.terminated ? entry : close + entry;
  } else {
    // At the end of the text: a stray byte after a UTF-16 text, half a
    // character that reads as nothing, would shift every character after
    // it, and goes.
    from = loc.textEnd;
    to = loc.size;
    text = close + header + lpKeyName + entryTail;
  }
  // The file stays in one encoding.
  if (loc.utf16) text = Utf16FromUtf8(text);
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
