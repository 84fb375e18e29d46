#include "engine/engine.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/vendor_prefix.h"

namespace {

// Notes a refusal among the results of the table changes into *pnDenied
// (when the caller asked for it); the result itself is left unexamined, as
// the procedures' callers rely on.
void NoteChangeResult(DWORD dwResult, int* pnDenied) {
  if (dwResult == ERROR_ACCESS_DENIED && pnDenied != nullptr) *pnDenied = 1;
}

bool IsHexDigit(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

int HexValue(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
  return c - 55;
}

// The first active adapter test: the first IPv4 address text is not exactly
// "0.0.0.0".
bool IsActiveAdapter(const IP_ADAPTER_INFO* pAdapter) {
  return std::strcmp(pAdapter->IpAddressList.IpAddress.String, "0.0.0.0") != 0;
}

// Gets the active adapters' indexes by the two calls of
// GetActiveAdapterIndexes.  Gives the array (to be freed by the caller) and
// the number of indexes, or nullptr when there is nothing to act on.
DWORD* ReadActiveAdapterIndexes(ULONG* pulCount) {
  ULONG ulSize = 0;
  if (GetActiveAdapterIndexes(nullptr, &ulSize) == 0) return nullptr;
  auto* pIndexes = static_cast<DWORD*>(std::malloc(ulSize));
  if (pIndexes == nullptr) return nullptr;
  if (GetActiveAdapterIndexes(pIndexes, &ulSize) != 0) {
    std::free(pIndexes);
    return nullptr;
  }
  *pulCount = ulSize / sizeof(DWORD);
  return pIndexes;
}

// Removes the address's entry from one interface.
void DeleteEntryOn(DWORD dwIndex, DWORD dwAddr, int* pnDenied) {
  MIB_IPNETROW row;
  std::memset(&row, 0, sizeof(row));
  row.dwIndex = dwIndex;
  row.dwAddr = dwAddr;
  NoteChangeResult(DeleteIpNetEntry(&row), pnDenied);
}

// A row the system keeps for an address it has not resolved (type invalid,
// or no hardware address at all, as an adapter reset leaves them): it is
// nobody's forgery, and no entry either.
bool IsUnresolvedRow(const MIB_IPNETROW& row) {
  return row.dwType == MIB_IPNET_TYPE_INVALID || row.dwPhysAddrLen == 0;
}

// The entry the guard keeps: static, with the saved MAC.  A dynamic row with
// the right MAC is not enough, since the next forged reply overwrites it.
bool IsGuardedRow(const MIB_IPNETROW& row, const BYTE* pOctets) {
  return row.dwType == MIB_IPNET_TYPE_STATIC && row.dwPhysAddrLen == 6 &&
         std::memcmp(row.bPhysAddr, pOctets, 6) == 0;
}

// Whether the interface's row for the address is the guarded entry, in the
// table as it is now; 1 also when the table cannot be read, so that nothing
// is written blind.
bool HoldsGuardedRowOn(DWORD dwIndex, DWORD dwAddr, const BYTE* pOctets);

// How often a create that failed is tried at once: enough to win against
// the system putting a learnt row back between a delete and the create,
// without holding the tick up for a create that keeps failing.
const int kCreateTries = 3;

// Creates the static entry address -> MAC on one interface.  A create fails
// when the system put a row of its own back since the delete before it (a
// create does not replace); rather than leave that row until the next tick,
// the table is read again and, unless the entry is there after all, the row
// goes and the create is tried again at once.
void CreateStaticEntryOn(DWORD dwIndex, DWORD dwAddr, const BYTE* pOctets,
                         int* pnDenied) {
  MIB_IPNETROW row;
  std::memset(&row, 0, sizeof(row));
  row.dwIndex = dwIndex;
  row.dwPhysAddrLen = 6;
  std::memcpy(row.bPhysAddr, pOctets, 6);
  row.dwAddr = dwAddr;
  row.dwType = MIB_IPNET_TYPE_STATIC;
  for (int nTry = 1;; ++nTry) {
    const DWORD dwResult = CreateIpNetEntry(&row);
    NoteChangeResult(dwResult, pnDenied);
    if (dwResult == NO_ERROR || dwResult == ERROR_ACCESS_DENIED ||
        nTry == kCreateTries) {
      return;
    }
    if (HoldsGuardedRowOn(dwIndex, dwAddr, pOctets)) return;
    DeleteEntryOn(dwIndex, dwAddr, pnDenied);
  }
}

// Whether a row is foreign for the address: a resolved row, on any
// interface and of any type, whose first six hardware-address bytes are
// not pOctets.
bool IsForeignRow(const MIB_IPNETROW& row, DWORD dwAddr, const BYTE* pOctets) {
  return row.dwAddr == dwAddr && !IsUnresolvedRow(row) &&
         std::memcmp(row.bPhysAddr, pOctets, 6) != 0;
}

bool HoldsForeignRow(const MIB_IPNETTABLE* pTable, DWORD dwAddr,
                     const BYTE* pOctets) {
  for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
    const MIB_IPNETROW& row = pTable->table[i];
    if (IsForeignRow(row, dwAddr, pOctets)) {
      return true;
    }
  }
  return false;
}

// The row for the address on one interface, or nullptr.
const MIB_IPNETROW* FindRowOn(const MIB_IPNETTABLE* pTable, DWORD dwIndex,
                              DWORD dwAddr) {
  for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
    const MIB_IPNETROW& row = pTable->table[i];
    if (row.dwIndex == dwIndex && row.dwAddr == dwAddr) return &row;
  }
  return nullptr;
}

bool HoldsGuardedRowOn(DWORD dwIndex, DWORD dwAddr, const BYTE* pOctets) {
  MIB_IPNETTABLE* pTable = ReadNeighbourTable();
  if (pTable == nullptr) return true;
  const MIB_IPNETROW* pRow = FindRowOn(pTable, dwIndex, dwAddr);
  const bool bGuarded = pRow != nullptr && IsGuardedRow(*pRow, pOctets);
  std::free(pTable);
  return bGuarded;
}

void NoteMissing(GuardRepairs* pRepairs, DWORD dwIndex) {
  if (pRepairs == nullptr) return;
  if (pRepairs->nMissing < GUARD_REPAIRS_KEPT) {
    pRepairs->missing[pRepairs->nMissing] = dwIndex;
  }
  ++pRepairs->nMissing;
}

// Notes every row for the address that holds another MAC than pOctets.
void NoteForeignRows(GuardRepairs* pRepairs, const MIB_IPNETTABLE* pTable,
                     DWORD dwAddr, const BYTE* pOctets) {
  if (pRepairs == nullptr) return;
  for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
    const MIB_IPNETROW& row = pTable->table[i];
    if (!IsForeignRow(row, dwAddr, pOctets)) continue;
    if (pRepairs->nForged < GUARD_REPAIRS_KEPT) {
      GuardRepairRow& r = pRepairs->forged[pRepairs->nForged];
      r.dwIndex = row.dwIndex;
      std::memcpy(r.octets, row.bPhysAddr, 6);
      r.dwType = row.dwType;
    }
    ++pRepairs->nForged;
  }
}

// Puts the static entry back on every active adapter whose row for the
// address, in the table just read, is missing or not the guarded entry; an
// adapter's own row goes first.  Rows of other interfaces are left alone, and
// a table that is right on every active adapter is not written to.
void RestoreEntriesOnActiveAdapters(const MIB_IPNETTABLE* pTable, DWORD dwAddr,
                                    const BYTE* pOctets, GuardRepairs* pRepairs,
                                    int* pnDenied, GuardAdapters* pAdapters) {
  IP_ADAPTER_INFO* pList = ReadAdapterList();
  if (pList == nullptr) return;
  if (pAdapters != nullptr) pAdapters->bRead = 1;
  for (const IP_ADAPTER_INFO* p = pList; p != nullptr; p = p->Next) {
    if (!IsActiveAdapter(p)) continue;
    if (pAdapters != nullptr && pAdapters->nCount < GUARD_ADAPTERS_KEPT) {
      pAdapters->indexes[pAdapters->nCount++] = p->Index;
    }
    const MIB_IPNETROW* pRow = FindRowOn(pTable, p->Index, dwAddr);
    if (pRow != nullptr && IsGuardedRow(*pRow, pOctets)) continue;
    if (pRow != nullptr) DeleteEntryOn(p->Index, dwAddr, pnDenied);
    CreateStaticEntryOn(p->Index, dwAddr, pOctets, pnDenied);
    // An unresolved row stood for no entry at all.
    if (pRow == nullptr || IsUnresolvedRow(*pRow)) {
      NoteMissing(pRepairs, p->Index);
    }
  }
  std::free(pList);
}

// How often the rows of an address are read and deleted again before the
// procedure gives up: enough for a table that grew between the two calls of
// a read, or for rows that one read missed, without holding up an exit for
// an entry that something outside keeps putting back.
const int kDeleteRounds = 4;

// Deletes, on whatever interface it is, every row of the address that
// `matches` accepts, and reads the table again until no such row is left.
// A row that outlives this is a static entry that outlives the program, so
// one read is not trusted: a table that grew between the size query and the
// fill call is read again, and so is a table after a round of deletions, in
// case a read missed a row or a delete did not take.  An empty or unreadable
// table ends it.
template <typename Matches>
void DeleteRowsUntilGone(DWORD dwAddr, Matches matches, int* pnDenied) {
  for (int nRound = 0; nRound < kDeleteRounds; ++nRound) {
    ULONG ulSize = 0;
    if (GetIpNetTable(nullptr, &ulSize, FALSE) == 0) return;
    auto* pTable = static_cast<MIB_IPNETTABLE*>(std::malloc(ulSize));
    if (pTable == nullptr) return;
    const DWORD dwResult = GetIpNetTable(pTable, &ulSize, FALSE);
    if (dwResult != 0) {
      std::free(pTable);
      if (dwResult == ERROR_INSUFFICIENT_BUFFER) continue;
      return;
    }
    int nDeleted = 0;
    for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
      const MIB_IPNETROW& row = pTable->table[i];
      if (row.dwAddr != dwAddr || !matches(row)) continue;
      DeleteEntryOn(row.dwIndex, dwAddr, pnDenied);
      ++nDeleted;
    }
    std::free(pTable);
    if (nDeleted == 0) return;
  }
}

}  // namespace

IP_ADAPTER_INFO* ReadAdapterList() {
  ULONG ulSize = 0;
  if (GetAdaptersInfo(nullptr, &ulSize) == 0) return nullptr;
  auto* pList = static_cast<IP_ADAPTER_INFO*>(std::malloc(ulSize));
  if (pList == nullptr) return nullptr;
  if (GetAdaptersInfo(pList, &ulSize) != 0) {
    std::free(pList);
    return nullptr;
  }
  return pList;
}

MIB_IPNETTABLE* ReadNeighbourTable() {
  ULONG ulSize = 0;
  if (GetIpNetTable(nullptr, &ulSize, FALSE) == 0) return nullptr;
  auto* pTable = static_cast<MIB_IPNETTABLE*>(std::malloc(ulSize));
  if (pTable == nullptr) return nullptr;
  if (GetIpNetTable(pTable, &ulSize, FALSE) != 0) {
    std::free(pTable);
    return nullptr;
  }
  return pTable;
}

const IP_ADAPTER_INFO* FindFirstActiveAdapter(const IP_ADAPTER_INFO* pList) {
  while (pList != nullptr && !IsActiveAdapter(pList)) pList = pList->Next;
  return pList;
}

int IsValidIpText(const char* pszIp) {
  const DWORD dwAddr = static_cast<DWORD>(inet_addr(pszIp));
  return dwAddr != INADDR_NONE && dwAddr != 0 ? 1 : 0;
}

int IsValidMacText(const char* pszMac) {
  if (std::strlen(pszMac) != 17) return 0;
  for (int i = 2; i < 17; i += 3) {
    if (pszMac[i] != '-') return 0;
  }
  for (int i = 0; i < 6; ++i) {
    if (!IsHexDigit(static_cast<unsigned char>(pszMac[3 * i])) ||
        !IsHexDigit(static_cast<unsigned char>(pszMac[3 * i + 1]))) {
      return 0;
    }
  }
  if (std::strncmp(pszMac, kVendorPrefixUpper.sz, 8) != 0 &&
      std::strncmp(pszMac, kVendorPrefixLower.sz, 8) != 0) {
    return 0;
  }
  return 1;
}

int ParseMacText(const char* pszMac, BYTE* pOctets) {
  if (!IsValidMacText(pszMac)) return -1;
  for (int i = 0; i < 6; ++i) {
    const int nHigh = HexValue(static_cast<unsigned char>(pszMac[3 * i]));
    const int nLow = HexValue(static_cast<unsigned char>(pszMac[3 * i + 1]));
    pOctets[i] = static_cast<BYTE>(nHigh * 16 + nLow);
  }
  return 0;
}

char* FormatMacText(const BYTE* pOctets, char* pszOut) {
  std::snprintf(
      pszOut, 18, "%02x-%02x-%02x-%02x-%02x-%02x",
      static_cast<unsigned>(pOctets[0]), static_cast<unsigned>(pOctets[1]),
      static_cast<unsigned>(pOctets[2]), static_cast<unsigned>(pOctets[3]),
      static_cast<unsigned>(pOctets[4]), static_cast<unsigned>(pOctets[5]));
  return pszOut;
}

int GetActiveAdapterIndexes(DWORD* pIndexes, ULONG* pulSize) {
  IP_ADAPTER_INFO* pList = ReadAdapterList();
  if (pList == nullptr) {
    *pulSize = 0;
    return 0;
  }
  ULONG ulCount = 0;
  for (const IP_ADAPTER_INFO* p = pList; p != nullptr; p = p->Next) {
    if (IsActiveAdapter(p)) ++ulCount;
  }
  const ULONG ulCallerSize = *pulSize;
  *pulSize = static_cast<ULONG>(sizeof(DWORD)) * ulCount;
  if (*pulSize > ulCallerSize) {
    std::free(pList);
    return 1;
  }
  ULONG i = 0;
  for (const IP_ADAPTER_INFO* p = pList; p != nullptr; p = p->Next) {
    if (IsActiveAdapter(p)) pIndexes[i++] = p->Index;
  }
  std::free(pList);
  return 0;
}

int IsInNeighbourTable(const char* pszIp) {
  MIB_IPNETTABLE* pTable = ReadNeighbourTable();
  if (pTable == nullptr) return 0;
  const DWORD dwAddr = static_cast<DWORD>(inet_addr(pszIp));
  int nFound = 0;
  for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
    if (pTable->table[i].dwAddr == dwAddr) {
      nFound = 1;
      break;
    }
  }
  std::free(pTable);
  return nFound;
}

void DeleteGatewayEntries(const char* pszIp, int* pnDenied) {
  ULONG ulCount = 0;
  DWORD* pIndexes = ReadActiveAdapterIndexes(&ulCount);
  if (pIndexes == nullptr) return;
  const DWORD dwAddr = static_cast<DWORD>(inet_addr(pszIp));
  for (ULONG i = 0; i < ulCount; ++i) {
    DeleteEntryOn(pIndexes[i], dwAddr, pnDenied);
  }
  std::free(pIndexes);
}

void AddStaticGatewayEntries(const char* pszIp, const char* pszMac,
                             int* pnDenied) {
  BYTE octets[6];
  if (ParseMacText(pszMac, octets) == -1) return;
  ULONG ulCount = 0;
  DWORD* pIndexes = ReadActiveAdapterIndexes(&ulCount);
  if (pIndexes == nullptr) return;
  const DWORD dwAddr = static_cast<DWORD>(inet_addr(pszIp));
  for (ULONG i = 0; i < ulCount; ++i) {
    CreateStaticEntryOn(pIndexes[i], dwAddr, octets, pnDenied);
  }
  std::free(pIndexes);
}

void DeleteStaticGatewayEntries(const char* pszIp, const char* pszMac,
                                int* pnDenied) {
  BYTE octets[6];
  if (ParseMacText(pszMac, octets) == -1) return;  // nothing was created
  const DWORD dwAddr = static_cast<DWORD>(inet_addr(pszIp));
  DeleteRowsUntilGone(
      dwAddr,
      [&octets](const MIB_IPNETROW& row) { return IsGuardedRow(row, octets); },
      pnDenied);
}

void DeleteAllGatewayRows(const char* pszIp, int* pnDenied) {
  const DWORD dwAddr = static_cast<DWORD>(inet_addr(pszIp));
  DeleteRowsUntilGone(
      dwAddr, [](const MIB_IPNETROW&) { return true; }, pnDenied);
}

int HasForeignGatewayEntry(const char* pszIp, const char* pszMac) {
  MIB_IPNETTABLE* pTable = ReadNeighbourTable();
  if (pTable == nullptr) return 0;
  const DWORD dwAddr = static_cast<DWORD>(inet_addr(pszIp));
  // Callers pass only a valid saved MAC text; should one ever be invalid,
  // the zeroed octets make rows compare against zeros rather than garbage.
  BYTE octets[6] = {0, 0, 0, 0, 0, 0};
  ParseMacText(pszMac, octets);
  const int nForeign = HoldsForeignRow(pTable, dwAddr, octets) ? 1 : 0;
  std::free(pTable);
  return nForeign;
}

void ApplyGatewayBinding(const char* pszIp, const char* pszMac, int* pnDenied) {
  if (IsInNeighbourTable(pszIp) == 1) DeleteGatewayEntries(pszIp, pnDenied);
  AddStaticGatewayEntries(pszIp, pszMac, pnDenied);
}

void CheckGatewayBinding(const char* pszIp, const char* pszMac) {
  CheckGatewayBinding(pszIp, pszMac, nullptr);
}

void CheckGatewayBinding(const char* pszIp, const char* pszMac,
                         GuardRepairs* pRepairs, int* pnDenied,
                         GuardAdapters* pAdapters) {
  if (pRepairs != nullptr) std::memset(pRepairs, 0, sizeof *pRepairs);
  if (pAdapters != nullptr) std::memset(pAdapters, 0, sizeof *pAdapters);
  if (IsInNeighbourTable(pszIp) == 0) {
    AddStaticGatewayEntries(pszIp, pszMac, pnDenied);
    // Only now, with the repair made, is the list read again to say where.
    ULONG ulCount = 0;
    DWORD* pIndexes =
        pRepairs != nullptr ? ReadActiveAdapterIndexes(&ulCount) : nullptr;
    for (ULONG i = 0; pIndexes != nullptr && i < ulCount; ++i) {
      NoteMissing(pRepairs, pIndexes[i]);
    }
    std::free(pIndexes);
  }

  // The foreign-row check and the check of each active adapter share one
  // read of the table, so a healthy tick reads the neighbour table twice and
  // the adapter list once.  The octets stay zero for an invalid MAC text, as
  // in HasForeignGatewayEntry; no caller passes one.
  BYTE octets[6] = {0, 0, 0, 0, 0, 0};
  const bool bMacValid = ParseMacText(pszMac, octets) == 0;
  MIB_IPNETTABLE* pTable = ReadNeighbourTable();
  if (pTable == nullptr) return;  // nothing foreign seen; the next tick reads
  const DWORD dwAddr = static_cast<DWORD>(inet_addr(pszIp));
  if (HoldsForeignRow(pTable, dwAddr, octets)) {
    DeleteGatewayEntries(pszIp, pnDenied);
    AddStaticGatewayEntries(pszIp, pszMac, pnDenied);
    NoteForeignRows(pRepairs, pTable, dwAddr, octets);
    std::free(pTable);
    return;
  }
  // Every row for the address holds the saved MAC.  That alone does not keep
  // the promise: one adapter may have lost its entry while another keeps
  // its own, and a row the system learnt again by itself is open to the next
  // forged reply.  Each active adapter must hold the static entry.
  if (bMacValid) {
    RestoreEntriesOnActiveAdapters(pTable, dwAddr, octets, pRepairs, pnDenied,
                                   pAdapters);
  }
  std::free(pTable);
}
