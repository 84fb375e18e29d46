// The configuration file cfg.ini: its path, its creation, the binding and
// language of section [Data], and the read-only settings of [Settings].

#include <cstdio>
#include <cstring>

#include "platform/copy_text.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "settings/settings.h"

namespace {

// Turns the text of an INI file into values the rest of the program can use. BuildIniPath derives
// the path that the other functions take; nothing is cached between calls, so a read asks the file
// again. The [Data] values pass through as stored, which leaves their checks to the caller, while
// the [Settings] readers for the exit code and the probe host check the text and fall back to a
// default.
const char kDataSection[] = "Data";
const char kSettingsSection[] = "Settings";
const char kIniFileName[] = "cfg.ini";

// Four parts of one to three digits, each 0..255 and without a leading zero
// (which some parsers read as octal), joined by dots; nothing else.
bool IsDottedDecimalIpv4(const char* psz) {
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *psz++ != '.') return false;
    if (*psz < '0' || *psz > '9') return false;
    if (*psz == '0' && psz[1] >= '0' && psz[1] <= '9') return false;
    int value = 0, digits = 0;
    while (*psz >= '0' && *psz <= '9') {
      value = value * 10 + (*psz++ - '0');
      // Leaving at the fourth digit also keeps value at 9999 or less, so a long run of digits
      // cannot overflow the int.
      if (++digits > 3) return false;
    }
    if (value > 255) return false;
  }
  return *psz == '\0';
}

}  // namespace

void BuildIniPath(const char* pszExePath, char* pszIniPath, size_t cchIniPath) {
  if (pszIniPath == nullptr || cchIniPath == 0) return;
  // Emptied before the checks, so that the early returns below leave the empty text and not the
  // buffer's old content.
  pszIniPath[0] = '\0';
  if (pszExePath == nullptr) return;
  const char* pszSep = std::strrchr(pszExePath, PathSeparator());
  if (pszSep == nullptr) return;
  const size_t cchDir = static_cast<size_t>(pszSep - pszExePath) + 1;
  // sizeof counts the NUL of "cfg.ini", 8 in all. For C:\a\x.exe the directory takes 5 characters,
  // so the buffer needs at least 13.
  if (cchDir + sizeof kIniFileName > cchIniPath) return;
  std::memcpy(pszIniPath, pszExePath, cchDir);
  std::memcpy(pszIniPath + cchDir, kIniFileName, sizeof kIniFileName);
}

int EnsureIniFile(const char* pszIniPath) {
  // Asking first keeps an existing configuration from ever reaching CreateEmptyFileA.
  if (PathFileExistsA(pszIniPath)) return 1;
  return CreateEmptyFileA(pszIniPath) ? 1 : 0;
}

int ReadIniLanguage(const char* pszIniPath) {
  // The value is handed on unchecked because ChooseLanguage settles it: LANGUAGE_UNSET leaves the
  // detected language in place, and a stored 5 becomes 0.
  return static_cast<int>(GetPrivateProfileIntA(kDataSection, "Language",
                                                LANGUAGE_UNSET, pszIniPath));
}

void ReadIniBinding(const char* pszIniPath, GatewayBinding* pBinding) {
  GetPrivateProfileStringA(kDataSection, "IP", "", pBinding->szIp,
                           sizeof pBinding->szIp, pszIniPath);
  GetPrivateProfileStringA(kDataSection, "MAC", "", pBinding->szMac,
                           sizeof pBinding->szMac, pszIniPath);
}

void WriteIniBinding(const char* pszIniPath, const char* pszIp,
                     const char* pszMac) {
  WritePrivateProfileStringA(kDataSection, "IP", pszIp, pszIniPath);
  WritePrivateProfileStringA(kDataSection, "MAC", pszMac, pszIniPath);
}

void WriteIniLanguage(const char* pszIniPath, int nLanguage) {
  // The longest int, -2147483648, takes 12 bytes with its NUL.
  char szValue[16];
  std::snprintf(szValue, sizeof szValue, "%d", nLanguage);
  WritePrivateProfileStringA(kDataSection, "Language", szValue, pszIniPath);
}

void ReadDefaultExitCode(const char* pszIniPath, char* pszOut) {
  // A buffer longer than a code, so that a longer value shows as one.
  char szValue[8];
  GetPrivateProfileStringA(kSettingsSection, "DefaultExitCode", "", szValue,
                           sizeof szValue, pszIniPath);
  bool ok = std::strlen(szValue) == 4;
  for (int i = 0; ok && i < 4; ++i) {
    // A blank counts as printable, so "12 4" is a valid code. Bytes above 0x7E fail whether char
    // is signed or not.
    ok = szValue[i] >= 0x20 && szValue[i] <= 0x7E;
  }
  CopyText(pszOut, kExitCodeSize, ok ? szValue : kDefaultExitCode);
}

void ReadProbeHost(const char* pszIniPath, char* pszOut) {
  char szValue[32];
  GetPrivateProfileStringA(kSettingsSection, "ProbeHost", "", szValue,
                           sizeof szValue, pszIniPath);
  CopyText(pszOut, kProbeHostSize,
           IsDottedDecimalIpv4(szValue) ? szValue : kDefaultProbeHost);
}

int ReadIpv6Setting(const char* pszIniPath) {
  // Three characters and the NUL: "01" stays different from "0", and a longer value cut to three
  // still does not match.
  char szValue[4];
  GetPrivateProfileStringA(kSettingsSection, "IPv6", "", szValue,
                           sizeof szValue, pszIniPath);
  return std::strcmp(szValue, "0") == 0 ? 0 : 1;
}

void ReadIpv6Routers(const char* pszIniPath, char* pszRouters) {
  // The size is fixed here, so the caller's buffer must have all kIpv6RoutersSize bytes. Eight
  // MACs of 17 characters with their commas take 143; a ninth would be cut.
  GetPrivateProfileStringA(kSettingsSection, "IPv6Routers", "", pszRouters,
                           kIpv6RoutersSize, pszIniPath);
}

int ReadRecordSetting(const char* pszIniPath) {
  // Room for a value longer than "0", so that "01" does not read as "0".
  char szValue[4];
  GetPrivateProfileStringA(kSettingsSection, "Record", "", szValue,
                           sizeof szValue, pszIniPath);
  // The whole text is compared, so the empty text of an absent key gives 1 like any other value
  // but "0".
  return std::strcmp(szValue, "0") == 0 ? 0 : 1;
}
