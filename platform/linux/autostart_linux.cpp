// The autostart entry on Linux: a system-wide XDG autostart file
// "<name>.desktop" whose Exec key holds the command line, and the user's
// own file of the same name in ~/.config/autostart, which the session reads
// in its place.  An entry with Hidden=true is one no session starts, so it
// reads as absent.
//
// Every session starts what the system-wide entry names, administrators'
// included: only root writes it, always as root's with mode 0644, and the
// program's own callers let it name only a file that root alone can change.
// A user's choice not to start the program is that user's override with
// Hidden=true; removing the override takes the choice back.
//
// The command line passes two layers of desktop-entry escaping on its way
// into the file: the quoting rules of the Exec key (inside double quotes a
// '"', '`', '$' or '\' is preceded by a backslash; '%' is doubled
// everywhere), then the escapes of a string value (\\, \n, \t, \r, and \s for
// blanks at either end).  Reading undoes both, so what is read is byte for
// byte what was written, and a quoted path of any characters becomes a valid
// Exec line that launches exactly that path.

#include "platform/linux/autostart_linux.h"

#include <errno.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "platform/autostart.h"
#include "platform/linux/atomic_file.h"

namespace {

const char kDefaultDirectory[] = "/etc/xdg/autostart";

std::string& Directory() {
  static std::string dir = kDefaultDirectory;
  return dir;
}

// Set by tests; empty: the user's own folder.
std::string& UserDirectoryOverride() {
  static std::string dir;
  return dir;
}

// The user's autostart folder: $XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart.  Root's is always root's own home's, whatever the
// environment says: a root process started by sudo may carry the home of
// the user who called it, and has no business writing files there.
std::string UserDirectory() {
  if (!UserDirectoryOverride().empty()) return UserDirectoryOverride();
  if (geteuid() != 0) {
    const char* config = getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') {
      return std::string(config) + "/autostart";
    }
    const char* home = getenv("HOME");
    if (home != nullptr && home[0] == '/') {
      return std::string(home) + "/.config/autostart";
    }
  }
  const passwd* pw = getpwuid(geteuid());
  if (pw == nullptr || pw->pw_dir == nullptr || pw->pw_dir[0] != '/') {
    return std::string();
  }
  return std::string(pw->pw_dir) + "/.config/autostart";
}

bool IsFileName(const char* pszName) {
  return pszName != nullptr && *pszName != '\0' &&
         std::strchr(pszName, '/') == nullptr &&
         std::strcmp(pszName, ".") != 0 && std::strcmp(pszName, "..") != 0;
}

// The entry's file for every user, or "" for a name that cannot be a file
// name.
std::string EntryPath(const char* pszName) {
  if (!IsFileName(pszName)) return std::string();
  return Directory() + "/" + pszName + ".desktop";
}

// The user's override of it, or "".
std::string UserEntryPath(const char* pszName) {
  const std::string dir = UserDirectory();
  if (!IsFileName(pszName) || dir.empty()) return std::string();
  return dir + "/" + pszName + ".desktop";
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

// The text of the entry for every user, from the Exec value as it stands
// in the file.
std::string EntryText(const char* pszName, const std::string& rawExec) {
  return std::string("[Desktop Entry]\nType=Application\n") +
         "Name=" + EscapeValue(pszName) + "\n" + "Exec=" + rawExec + "\n";
}

// A user's override that keeps the session from starting the entry.
std::string OptOutText(const char* pszName) {
  return std::string("[Desktop Entry]\nType=Application\n") +
         "Name=" + EscapeValue(pszName) + "\nHidden=true\n";
}

}  // namespace

void SetAutostartDirectory(const char* pszDir) {
  const bool bSet = pszDir != nullptr && *pszDir != '\0';
  Directory() = bSet ? pszDir : kDefaultDirectory;
  UserDirectoryOverride() = bSet ? std::string(pszDir) + ".user" : "";
}

void SetUserAutostartDirectory(const char* pszDir) {
  UserDirectoryOverride() = pszDir != nullptr ? pszDir : "";
}

int ReadAutostartEntry(LPCSTR pszName, char* pData, DWORD* pcbData) {
  if (pData == nullptr || pcbData == nullptr) return 0;
  // The session reads the user's own file in place of the one for every
  // user, whatever either holds.
  std::string file;
  const std::string userPath = UserEntryPath(pszName);
  if (userPath.empty() ||
      !movelinth_posix::ReadWholeFile(userPath.c_str(), &file)) {
    const std::string path = EntryPath(pszName);
    if (path.empty() || !movelinth_posix::ReadWholeFile(path.c_str(), &file)) {
      return 0;
    }
  }
  std::string exec;
  if (!FindKey(file, "Exec", &exec)) return 0;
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
  // Every session starts what this file names: root's alone to change.
  if (geteuid() != 0) return 0;
  if (!movelinth_posix::MakeDirectories(Directory())) return 0;
  const std::string text = EntryText(pszName, EscapeValue(EncodeExec(pszData)));
  if (!movelinth_posix::ReplaceFileAtomically(path.c_str(), text, 0644)) {
    return 0;
  }
  // A replaced file may have kept the group of the one before it (older
  // packages gave the entry to the group that runs the program, writable).
  return chown(path.c_str(), 0, 0) == 0 && chmod(path.c_str(), 0644) == 0 ? 1
                                                                          : 0;
}

void DeleteAutostartEntry(LPCSTR pszName) {
  const std::string path = UserEntryPath(pszName);
  if (path.empty()) return;
  const size_t slash = path.find_last_of('/');
  if (!movelinth_posix::MakeDirectories(path.substr(0, slash))) return;
  movelinth_posix::ReplaceFileAtomically(path.c_str(), OptOutText(pszName),
                                         0644);
}

void ClearAutostartOptOut(LPCSTR pszName) {
  const std::string path = UserEntryPath(pszName);
  if (!path.empty()) unlink(path.c_str());
}

int TellsWhyAutostartIsRefused() { return 0; }
