// The autostart registration together with the elevated task: over a
// scripted autostart entry and a scripted rights service (defined here), so
// that both answers of the system can be chosen.

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/autostart.h"
#include "platform/rights.h"
#include "settings/settings.h"

namespace {

struct ScriptedSystem {
  bool bRight = true;      // CanChangeNeighbourTable
  bool bWriteOk = true;    // WriteAutostartEntry
  bool bTaskOk = true;     // RegisterElevatedTask (false: the folder is open)
  bool bProtected = true;  // IsChangeableOnlyByAdministrators
  std::map<std::string, std::string> entries;  // name -> data
  std::map<std::string, std::string> tasks;    // name -> executable
  int nTaskRegistrations = 0;
};
ScriptedSystem g_system;

}  // namespace

int ReadAutostartEntry(LPCSTR pszName, char* pData, DWORD* pcbData) {
  const auto it = g_system.entries.find(pszName);
  if (it == g_system.entries.end() || it->second.size() + 1 > *pcbData) {
    return 0;
  }
  std::memcpy(pData, it->second.c_str(), it->second.size() + 1);
  *pcbData = static_cast<DWORD>(it->second.size() + 1);
  return 1;
}

int WriteAutostartEntry(LPCSTR pszName, LPCSTR pszData) {
  if (!g_system.bWriteOk) return 0;
  g_system.entries[pszName] = pszData;
  return 1;
}

void DeleteAutostartEntry(LPCSTR pszName) { g_system.entries.erase(pszName); }

void ClearAutostartOptOut(LPCSTR) {}

int TellsWhyAutostartIsRefused() { return 1; }

int IsChangeableOnlyByAdministrators(LPCSTR) {
  return g_system.bProtected ? 1 : 0;
}

int CanChangeNeighbourTable() { return g_system.bRight ? 1 : 0; }

int RegisterElevatedTask(LPCSTR pszName, LPCSTR pszExePath) {
  ++g_system.nTaskRegistrations;
  if (!g_system.bTaskOk) return 0;
  g_system.tasks[pszName] = pszExePath;
  return 1;
}

void DeleteElevatedTask(LPCSTR pszName) { g_system.tasks.erase(pszName); }

int RunElevatedTask(LPCSTR) { return 0; }
int CanRestartElevated() { return 0; }
int RestartElevated(LPCSTR) { return 0; }

namespace {

const char kExe[] = "C:\\Program Files\\Movelinth\\Movelinth.exe";
const char kOtherExe[] = "D:\\Old\\Movelinth.exe";

std::string Entry() {
  const auto it = g_system.entries.find(kAutostartEntryName);
  return it == g_system.entries.end() ? "(none)" : it->second;
}

std::string Task() {
  const auto it = g_system.tasks.find(kElevatedTaskName);
  return it == g_system.tasks.end() ? "(none)" : it->second;
}

TEST(AutostartWithTask, RegisterAlsoLeavesTheWayToTheRight) {
  const char* const kOtherEntry = "\"D:\\Old\\Movelinth.exe\"";
  struct {
    const char* name;
    bool bRight, bWriteOk, bTaskOk, bProtected;
    const char* exe;
    int result;
    const char* entry;
    const char* task;  // the task's executable afterwards
    int nTaskRegistrations;
  } const cases[] = {
      {"elevated: entry and task", true, true, true, true, kExe, 1,
       "\"C:\\Program Files\\Movelinth\\Movelinth.exe\"", kExe, 1},
      // The task of another copy would start that copy instead of the one
      // the entry names.
      {"elevated, task refused: entry only, old task gone", true, true, false,
       true, kExe, 1, "\"C:\\Program Files\\Movelinth\\Movelinth.exe\"",
       "(none)", 1},
      {"without the right: entry only, task left alone", false, true, true,
       true, kExe, 1, "\"C:\\Program Files\\Movelinth\\Movelinth.exe\"",
       kOtherExe, 0},
      // A copy that others could change is started for nobody: the entry
      // and the task of the other copy stay as they are.
      {"elevated, executable open to users: nothing changes", true, true, true,
       false, kExe, 0, kOtherEntry, kOtherExe, 0},
      {"without the right, open to users: nothing changes", false, true, true,
       false, kExe, 0, kOtherEntry, kOtherExe, 0},
      {"entry not written: no task either", true, false, true, true, kExe, 0,
       kOtherEntry, kOtherExe, 0},
      {"no path: nothing", true, true, true, true, "", 0, kOtherEntry,
       kOtherExe, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_system = ScriptedSystem();
    g_system.bRight = c.bRight;
    g_system.bWriteOk = c.bWriteOk;
    g_system.bTaskOk = c.bTaskOk;
    g_system.bProtected = c.bProtected;
    g_system.tasks[kElevatedTaskName] = kOtherExe;
    g_system.entries[kAutostartEntryName] = kOtherEntry;
    EXPECT_EQ(RegisterAutostart(c.exe), c.result);
    EXPECT_EQ(Entry(), c.entry);
    EXPECT_EQ(Task(), c.task);
    EXPECT_EQ(g_system.nTaskRegistrations, c.nTaskRegistrations);
    // The entry alone decides whether autostart counts as registered.
    EXPECT_EQ(IsAutostartRegistered(c.exe), c.result);
  }
}

TEST(AutostartWithTask, UnregisterRemovesEntryAndTask) {
  for (bool bRegistered : {true, false}) {
    SCOPED_TRACE(bRegistered ? "both present" : "both absent");
    g_system = ScriptedSystem();
    if (bRegistered) {
      ASSERT_EQ(RegisterAutostart(kExe), 1);
    }
    ASSERT_EQ(Task(), bRegistered ? kExe : "(none)");
    UnregisterAutostart();
    EXPECT_EQ(Entry(), "(none)");
    EXPECT_EQ(Task(), "(none)");
    EXPECT_EQ(IsAutostartRegistered(kExe), 0);
  }
}

}  // namespace
