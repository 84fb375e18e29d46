// The settings subsystem: the configuration file cfg.ini beside the
// executable, the autostart entry, and the choice of the interface language.
//
// Free functions over the platform seams (platform/profile.h,
// platform/autostart.h, platform/winapi.h); the main window keeps the paths
// and wraps these in members of its own.
#pragma once

#include <cstddef>

#include "engine/engine.h"
#include "platform/winapi.h"

// The value that stands for "no language stored": the default of the integer
// read of key Language, so a stored 43981 counts as absent.
#define LANGUAGE_UNSET 43981

// Room for the configuration path: any directory of a MAX_PATH executable
// path plus "cfg.ini" fits.
constexpr size_t kIniPathSize = MAX_PATH + 8;

// The autostart entry's name, and room for its data: a MAX_PATH path in
// double quotes with the NUL.
constexpr char kAutostartEntryName[] = "Movelinth";
constexpr size_t kAutostartDataSize = MAX_PATH + 2;

// The on-demand task that starts the program with the right to change the
// neighbour table, where the system has such tasks.
constexpr char kElevatedTaskName[] = "Movelinth";

// The read-only settings of section [Settings] and their defaults.
constexpr char kDefaultExitCode[] = "7095";
constexpr char kDefaultProbeHost[] = "8.8.8.8";

// ---------------------------------------------------------------------------
// Start-up

// The running executable's full path into pszExePath (room for MAX_PATH
// characters), or the empty text when the path does not fit: a path cut to
// the buffer would name another file or directory, and the configuration
// file, the autostart entry or a restart would go astray.
void GetExecutablePath(char* pszExePath);

// The language the main window chooses at start-up for the executable at
// pszExePath: the user's locale, unless the configuration file beside it
// stores another (DetectSystemLanguage, ReadIniLanguage, ChooseLanguage).
int ReadStartupLanguage(const char* pszExePath);

// ---------------------------------------------------------------------------
// Configuration file

// The directory of pszExePath (up to and including the last path separator)
// followed by "cfg.ini".  When that does not fit in cchIniPath characters
// with the NUL, or the path holds no separator, pszIniPath becomes the empty
// text: no path is better than a wrong one.
void BuildIniPath(const char* pszExePath, char* pszIniPath, size_t cchIniPath);

// 1 when something exists at the path (a directory counts) or an empty file
// was created there; 0 when it could not be created.
int EnsureIniFile(const char* pszIniPath);

// The integer stored as Language in [Data], unchecked; LANGUAGE_UNSET when
// the file or the key is absent or holds no number.
int ReadIniLanguage(const char* pszIniPath);

// IP and MAC of [Data] into the binding, cut to 15 and 17 characters; an
// absent key gives the empty text.  Nothing is validated here.
void ReadIniBinding(const char* pszIniPath, GatewayBinding* pBinding);

// IP, then MAC, into [Data].  Failures are not reported.
void WriteIniBinding(const char* pszIniPath, const char* pszIp,
                     const char* pszMac);

// Language into [Data] as decimal text.  Failures are not reported.
void WriteIniLanguage(const char* pszIniPath, int nLanguage);

// DefaultExitCode of [Settings]: exactly four printable ASCII characters,
// otherwise "7095".  pszOut has room for kExitCodeSize characters.
constexpr size_t kExitCodeSize = 5;
void ReadDefaultExitCode(const char* pszIniPath, char* pszOut);

// ProbeHost of [Settings]: a dotted-decimal IPv4 text (four parts of digits,
// each 0..255, no leading zeros), otherwise "8.8.8.8".  pszOut has room for
// kProbeHostSize characters.
constexpr size_t kProbeHostSize = 16;
void ReadProbeHost(const char* pszIniPath, char* pszOut);

// Whether the guard records its repairs in the system's log (key Record of
// section Settings): 0 only when the value is exactly "0"; an absent key or
// any other value keeps the records on.
int ReadRecordSetting(const char* pszIniPath);

// The IPv6 side of the guard (keys of section Settings).  IPv6: 0 only when
// the value is exactly "0", which turns the IPv6 side off; absent or any
// other value keeps it on.  IPv6Routers: further MACs allowed to advertise
// IPv6 routes and answer DHCPv6 (a separate IPv6 router, a VRRP pair),
// separated by commas; absent or empty = the gateway alone.  pszRouters has
// room for kIpv6RoutersSize characters.
constexpr size_t kIpv6RoutersSize = 160;
int ReadIpv6Setting(const char* pszIniPath);
void ReadIpv6Routers(const char* pszIniPath, char* pszRouters);

// ---------------------------------------------------------------------------
// Autostart.  The entry's data is the executable's path in double quotes, so
// that a path with blanks is one command, not a command and its arguments.

// 1 when the entry exists and its data is exactly the quoted path, byte for
// byte and letter case included; 0 otherwise, whatever the reason.
int IsAutostartRegistered(const char* pszExePath);

// 1 when the entry for every user may name pszExePath: the executable and
// every folder above it can be changed by administrators only.
int IsAutostartPlaceSafe(const char* pszExePath);

// Makes this user's logon start pszExePath: takes back the user's own
// choice not to start the program (where the system keeps one), then
// writes the entry with the quoted path.  Nothing is written, and 0 given,
// unless IsAutostartPlaceSafe holds.  1 when written, or when the entry
// names the path afterwards all the same; else 0.  An instance that may
// change the neighbour table also registers the elevated task for the
// path, so that the start at logon, which runs without that right, can
// hand over to it; where the task is refused any task of that name is
// deleted, so that none runs another copy than the one the entry names.
// The task's fate does not change the result.
int RegisterAutostart(const char* pszExePath);

// 1 when start-up is to tell the user that the entry cannot name
// pszExePath because of where it lies (and where to put it instead).
int ShouldExplainAutostartPlace(const char* pszExePath);

// This user's choice not to start the program at logon (platform/
// autostart.h), and the elevated task deleted; does nothing when that
// fails.
void UnregisterAutostart();

// ---------------------------------------------------------------------------
// Language: 0 English, 1 Chinese Simplified.

// 0 for the user's locale "0409", 1 for "0804", 0 for any other locale, and
// -1 when the locale cannot be queried.
int DetectSystemLanguage();

// The language at start-up: a stored value other than LANGUAGE_UNSET
// replaces the detected one, then anything outside 0..1 becomes 0.
int ChooseLanguage(int nDetected, int nStored);
