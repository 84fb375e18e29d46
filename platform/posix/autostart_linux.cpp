// The autostart entry on Linux: a system-wide XDG autostart file
// "<name>.desktop" whose Exec key holds the command line.  An entry with
// Hidden=true is one no session starts, so it reads as absent; where the
// writer may change the entry but not its folder, deleting it hides it.
//
// The command line passes two layers of desktop-entry escaping on its way
// into the file: the quoting rules of the Exec key (inside double quotes a
// '"', '`', '$' or '\' is preceded by a backslash; '%' is doubled
// everywhere), then the escapes of a string value (\\, \n, \t, \r, and \s for
// blanks at either end).  Reading undoes both, so what is read is byte for
// byte what was written, and a quoted path of any characters becomes a valid
// Exec line that launches exactly that path.

#include "platform/posix/autostart_linux.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/autostart.h"
#include "platform/posix/atomic_file.h"

namespace {

const char kDefaultDirectory[] = "/etc/xdg/autostart";

std::string& Directory() {
  static std::string dir = kDefaultDirectory;
  return dir;
}

// The entry's file, or "" for a name that cannot be a file name.
std::string EntryPath(const char* pszName) {
  if (pszName == nullptr || *pszName == '\0' ||
      std::strchr(pszName, '/') != nullptr || std::strcmp(pszName, ".") == 0 ||
      std::strcmp(pszName, "..") == 0) {
    return std::string();
  }
  return Directory() + "/" + pszName + ".desktop";
}

bool NeedsBackslashInQuotes(char c) {
  return c == '"' || c == '`' || c == '$' || c == '\\';
}

void AppendQuotedChar(std::string* out, char c) {
  if (NeedsBackslashInQuotes(c)) *out += '\\';
  *out += c;
  if (c == '%') *out += '%';
}

// The Exec layer.  A command line that is one quoted argument, the form the
// program stores, has every character inside the quotes escaped as the key
// requires.  Anything else keeps its quotes where they are, with the
// characters between a pair escaped, so it too comes back unchanged.
std::string EncodeExec(const std::string& data) {
  std::string out;
  const size_t n = data.size();
  if (n >= 2 && data[0] == '"' && data[n - 1] == '"') {
    out += '"';
    for (size_t i = 1; i + 1 < n; ++i) AppendQuotedChar(&out, data[i]);
    out += '"';
    return out;
  }
  bool inQuotes = false;
  for (char c : data) {
    if (c == '"') {
      inQuotes = !inQuotes;
      out += c;
    } else if (inQuotes) {
      AppendQuotedChar(&out, c);
    } else {
      out += c;
      if (c == '%') out += '%';
    }
  }
  return out;
}

std::string DecodeExec(const std::string& exec) {
  std::string out;
  bool inQuotes = false;
  for (size_t i = 0; i < exec.size(); ++i) {
    char c = exec[i];
    if (c == '%' && i + 1 < exec.size() && exec[i + 1] == '%') {
      out += '%';
      ++i;
    } else if (inQuotes && c == '\\' && i + 1 < exec.size()) {
      out += exec[++i];
    } else {
      if (c == '"') inQuotes = !inQuotes;
      out += c;
    }
  }
  return out;
}

// The string-value layer.
std::string EscapeValue(const std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  const size_t last = s.find_last_not_of(' ');
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == ' ' && (first == std::string::npos || i < first || i > last)) {
      out += "\\s";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else {
      out += c;
    }
  }
  return out;
}

std::string UnescapeValue(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char next = s[i + 1];
    switch (next) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += next;
        break;
    }
    ++i;
  }
  return out;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The raw value of a key in group [Desktop Entry]; false when absent.
bool FindKey(const std::string& file, const char* pszKey, std::string* pValue) {
  const size_t keyLen = std::strlen(pszKey);
  bool inMainGroup = false;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t nl = file.find('\n', pos);
    if (nl == std::string::npos) nl = file.size();
    std::string line = file.substr(pos, nl - pos);
    pos = nl + 1;
    while (!line.empty() && IsSpace(line.back())) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    size_t keyEnd = eq;
    while (keyEnd > 0 && IsSpace(line[keyEnd - 1])) --keyEnd;
    if (keyEnd != keyLen || line.compare(0, keyEnd, pszKey) != 0) continue;
    size_t v = eq + 1;
    while (v < line.size() && IsSpace(line[v])) ++v;
    *pValue = line.substr(v);
    return true;
  }
  return false;
}

// The entry's text as the program writes it, from the Exec value as it
// stands in the file.
std::string EntryText(const char* pszName, const std::string& rawExec,
                      bool bHidden) {
  return std::string("[Desktop Entry]\nType=Application\n") +
         "Name=" + EscapeValue(pszName) + "\n" + "Exec=" + rawExec + "\n" +
         (bHidden ? "Hidden=true\n" : "");
}

}  // namespace

void SetAutostartDirectory(const char* pszDir) {
  Directory() =
      (pszDir != nullptr && *pszDir != '\0') ? pszDir : kDefaultDirectory;
}

int ReadAutostartEntry(LPCSTR pszName, char* pData, DWORD* pcbData) {
  if (pData == nullptr || pcbData == nullptr) return 0;
  const std::string path = EntryPath(pszName);
  std::string file, exec;
  if (path.empty() || !movelinth_posix::ReadWholeFile(path.c_str(), &file) ||
      !FindKey(file, "Exec", &exec)) {
    return 0;
  }
  // A hidden entry is one the session ignores: for the program it is absent.
  std::string hidden;
  if (FindKey(file, "Hidden", &hidden) && hidden == "true") return 0;
  const std::string data = DecodeExec(UnescapeValue(exec));
  // Like a registry string, the data comes with its terminating NUL.
  if (data.size() + 1 > *pcbData) return 0;
  std::memcpy(pData, data.c_str(), data.size() + 1);
  *pcbData = static_cast<DWORD>(data.size() + 1);
  return 1;
}

int WriteAutostartEntry(LPCSTR pszName, LPCSTR pszData) {
  const std::string path = EntryPath(pszName);
  if (path.empty() || pszData == nullptr) return 0;
  if (!movelinth_posix::MakeDirectories(Directory())) return 0;
  const std::string text =
      EntryText(pszName, EscapeValue(EncodeExec(pszData)), false);
  // Every user's session reads a new entry, whatever the writer's umask.  An
  // existing one keeps its owner and mode: an installed entry is writable by
  // the group allowed to run the program, and stays so.
  struct stat st;
  const bool exists = lstat(path.c_str(), &st) == 0;
  return movelinth_posix::ReplaceFileAtomically(path.c_str(), text,
                                                exists ? -1 : 0644);
}

void DeleteAutostartEntry(LPCSTR pszName) {
  const std::string path = EntryPath(pszName);
  if (path.empty() || unlink(path.c_str()) == 0) return;
  if (errno != EACCES && errno != EPERM) return;
  // The folder is not ours to change but the entry may be: hiding it keeps
  // every session from starting the program, as deleting it would.
  std::string file, exec;
  if (movelinth_posix::ReadWholeFile(path.c_str(), &file) &&
      FindKey(file, "Exec", &exec)) {
    movelinth_posix::ReplaceFileAtomically(path.c_str(),
                                           EntryText(pszName, exec, true), -1);
  }
}
