// The autostart entry "Movelinth": its data is the executable's path in
// double quotes.  Unquoted, a path such as C:\Program Files\Movelinth\x.exe
// would let the system start C:\Program.exe instead.
//
// The entry starts the program in every user's session, administrators'
// included, and the elevated task runs it with full rights.  Both may name
// only an executable that nobody but an administrator can change or move:
// one in a folder that a user may write to would let that user run
// anything in the next session of everyone else.  An entry that names
// another copy is replaced only under that same condition.

#include <cstring>

#include "platform/autostart.h"
#include "platform/rights.h"
#include "settings/settings.h"

namespace {

// "\"<path>\"" into szOut; false when it does not fit, or when there is no
// path (the executable's own could not be had whole): an empty command line
// would start nothing.
bool BuildCommandLine(const char* pszExePath, char* pszOut, size_t cbOut) {
  if (pszExePath == nullptr || pszExePath[0] == '\0') return false;
  const size_t cch = std::strlen(pszExePath);
  if (cch + 3 > cbOut) return false;
  pszOut[0] = '"';
  std::memcpy(pszOut + 1, pszExePath, cch);
  pszOut[cch + 1] = '"';
  pszOut[cch + 2] = '\0';
  return true;
}

}  // namespace

int IsAutostartRegistered(const char* pszExePath) {
  char szExpected[kAutostartDataSize];
  if (!BuildCommandLine(pszExePath, szExpected, sizeof szExpected)) return 0;
  char data[kAutostartDataSize];
  DWORD cbData = sizeof data;
  if (!ReadAutostartEntry(kAutostartEntryName, data, &cbData)) return 0;
  if (cbData > sizeof data) cbData = sizeof data;
  // The data ends at its first NUL, or after the bytes read if none comes.
  size_t cch = 0;
  while (cch < cbData && data[cch] != '\0') ++cch;
  return cch == std::strlen(szExpected) &&
                 std::memcmp(data, szExpected, cch) == 0
             ? 1
             : 0;
}

int IsAutostartPlaceSafe(const char* pszExePath) {
  if (pszExePath == nullptr || pszExePath[0] == '\0') return 0;
  return IsChangeableOnlyByAdministrators(pszExePath) ? 1 : 0;
}

int RegisterAutostart(const char* pszExePath) {
  char szCommand[kAutostartDataSize];
  if (!BuildCommandLine(pszExePath, szCommand, sizeof szCommand)) return 0;
  if (!IsAutostartPlaceSafe(pszExePath)) return 0;
  // The user's own "no" is taken back first: on its own that may already
  // make the entry for every user, which names this copy, count again.
  ClearAutostartOptOut(kAutostartEntryName);
  if (!WriteAutostartEntry(kAutostartEntryName, szCommand)) {
    return IsAutostartRegistered(pszExePath);
  }
  // The entry starts the program at logon without the right to change the
  // neighbour table; the task is its way to the right without a prompt.
  // Only an instance that has the right can register such a task.
  if (CanChangeNeighbourTable() &&
      !RegisterElevatedTask(kElevatedTaskName, pszExePath)) {
    DeleteElevatedTask(kElevatedTaskName);
  }
  return 1;
}

int ShouldExplainAutostartPlace(const char* pszExePath) {
  return !IsAutostartPlaceSafe(pszExePath) && ::TellsWhyAutostartIsRefused()
             ? 1
             : 0;
}

void UnregisterAutostart() {
  DeleteAutostartEntry(kAutostartEntryName);
  DeleteElevatedTask(kElevatedTaskName);
}
