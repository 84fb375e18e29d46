// Search's listening on Windows (platform/answers.h): the neighbour table
// read over and over while the probe window lasts.  Windows lets a later
// ARP answer overwrite the address's dynamic row, so a second machine that
// answers shows as a change of the row's MAC between two reads; a timer of
// the system's thread pool reads the table every few milliseconds, while
// the window's thread waits.  Without a capture driver this is as close as
// the program gets: two answers within one read's interval show as one.
#include <cstdlib>
#include <cstring>

#include "platform/answers.h"
#include "platform/iphlp.h"

namespace {

// How often the table is read while listening, and the longest a listening
// lasts whether or not it is ended.
const DWORD kReadEveryMs = 5;
const ULONGLONG kMaxListenMs = 3000;

CRITICAL_SECTION g_lock;
bool g_bLockReady = false;
HANDLE g_hTimer = nullptr;
DWORD g_dwAddr = 0;
ULONGLONG g_ullDeadline = 0;
GatewayAnswers g_heard;

void ReadOnce() {
  ULONG ulSize = 0;
  if (GetIpNetTable(nullptr, &ulSize, FALSE) != ERROR_INSUFFICIENT_BUFFER) {
    return;
  }
  auto* pTable = static_cast<MIB_IPNETTABLE*>(std::malloc(ulSize));
  if (pTable == nullptr) return;
  if (GetIpNetTable(pTable, &ulSize, FALSE) == NO_ERROR) {
    EnterCriticalSection(&g_lock);
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
      const MIB_IPNETROW& row = pTable->table[i];
      if (row.dwAddr != g_dwAddr || row.dwPhysAddrLen < 6 ||
          row.dwType == MIB_IPNET_TYPE_INVALID) {
        continue;
      }
      AddGatewayAnswer(&g_heard, row.bPhysAddr);
    }
    LeaveCriticalSection(&g_lock);
  }
  std::free(pTable);
}

VOID CALLBACK OnTimer(PVOID, BOOLEAN) {
  if (GetTickCount64() > g_ullDeadline) return;
  ReadOnce();
}

}  // namespace

int BeginGatewayAnswers(DWORD dwAddr) {
  if (!g_bLockReady) {
    InitializeCriticalSection(&g_lock);
    g_bLockReady = true;
  }
  if (g_hTimer != nullptr) {
    DeleteTimerQueueTimer(nullptr, g_hTimer, INVALID_HANDLE_VALUE);
    g_hTimer = nullptr;
  }
  std::memset(&g_heard, 0, sizeof g_heard);
  g_dwAddr = dwAddr;
  g_ullDeadline = GetTickCount64() + kMaxListenMs;
  if (!CreateTimerQueueTimer(&g_hTimer, nullptr, OnTimer, nullptr, 0,
                             kReadEveryMs, WT_EXECUTEDEFAULT)) {
    g_hTimer = nullptr;
    return 0;
  }
  return 1;
}

void EndGatewayAnswers(DWORD dwAddr, GatewayAnswers* pAnswers) {
  std::memset(pAnswers, 0, sizeof *pAnswers);
  if (g_hTimer == nullptr) return;
  // Waits for a read under way, so nothing changes g_heard after this.
  DeleteTimerQueueTimer(nullptr, g_hTimer, INVALID_HANDLE_VALUE);
  g_hTimer = nullptr;
  if (dwAddr == g_dwAddr) *pAnswers = g_heard;
}
