// The gateway binding engine: address text rules and the neighbour-table
// procedures over all active adapters that the guard (engine/guard.h) is
// built from.  The procedures keep no state between calls; they reach the
// system only through the IP Helper seam (platform/iphlp.h).
//
// Every procedure that changes the table takes an optional pnDenied: set to
// 1 when the system refused a change for want of the right to change the
// neighbour table (ERROR_ACCESS_DENIED), and left alone otherwise.  The
// procedures act the same whatever their platform calls give; they only
// report this one refusal, since unlike a transient failure it does not pass
// with the next tick, and the guard must not claim to work while it holds.
#pragma once

#include "platform/iphlp.h"

// The saved gateway binding.
struct GatewayBinding {
  char szIp[16];   // IPv4 text, at most 15 characters
  char szMac[18];  // MAC text, 17 characters
};

// Address text rules.
int IsValidIpText(const char* pszIp);
int IsValidMacText(const char* pszMac);
// 0 and six octets written, or -1 (nothing written) for an invalid MAC text.
int ParseMacText(const char* pszMac, BYTE* pOctets);
// Writes 17 lower-case characters and a NUL into pszOut (room for 18).
char* FormatMacText(const BYTE* pOctets, char* pszOut);

// The system's tables, read afresh by the two-call size protocol: nullptr on
// its negative outcome.  The caller frees what it gets with std::free.
IP_ADAPTER_INFO* ReadAdapterList();
MIB_IPNETTABLE* ReadNeighbourTable();
// The first active adapter of a list (its first IPv4 address is set), or
// nullptr when there is none.
const IP_ADAPTER_INFO* FindFirstActiveAdapter(const IP_ADAPTER_INFO* pList);

// Neighbour-table procedures.
int GetActiveAdapterIndexes(DWORD* pIndexes, ULONG* pulSize);
int IsInNeighbourTable(const char* pszIp);
void DeleteGatewayEntries(const char* pszIp, int* pnDenied = nullptr);
void AddStaticGatewayEntries(const char* pszIp, const char* pszMac,
                             int* pnDenied = nullptr);
// The static entries address -> MAC that the program made, on every
// interface (an adapter may have lost its address since): each row of the
// address that holds that MAC as a static entry is deleted; rows of the
// address with another MAC or of another type, and rows of other addresses,
// stay.  Nothing for a MAC text that is not valid, since nothing was made.
void DeleteStaticGatewayEntries(const char* pszIp, const char* pszMac,
                                int* pnDenied = nullptr);
// Every row of the address, of any MAC and type, on every interface; rows of
// other addresses stay.
void DeleteAllGatewayRows(const char* pszIp, int* pnDenied = nullptr);

// The guard.
int HasForeignGatewayEntry(const char* pszIp, const char* pszMac);
void ApplyGatewayBinding(const char* pszIp, const char* pszMac,
                         int* pnDenied = nullptr);
// One tick's check of the neighbour table against a saved binding: creates
// the static entries when the address has no row, and replaces them when a
// row holds another MAC; otherwise puts the static entry back on each active
// adapter whose row for the address is missing or not static with the saved
// MAC.  A table that is right on every active adapter is not written to.
void CheckGatewayBinding(const char* pszIp, const char* pszMac);

// What one check repaired, for the system's log: the rows with another MAC
// that it replaced, and the active adapters that had no row and got the
// static entry (a few of each; the counts go on beyond them).  A healthy
// check leaves both counts 0 and reads nothing more for it.
#define GUARD_REPAIRS_KEPT 8
struct GuardRepairRow {
  DWORD dwIndex;   // the row's interface
  BYTE octets[6];  // the MAC it held
  DWORD dwType;    // MIB_IPNET_TYPE_*
};
struct GuardRepairs {
  int nForged;
  GuardRepairRow forged[GUARD_REPAIRS_KEPT];
  int nMissing;
  DWORD missing[GUARD_REPAIRS_KEPT];  // interface indexes
};
// The active adapters as one check read them, for what else the same tick
// checks: the adapter list costs three table reads, and it does not change
// within a tick.  bRead stays 0 when the check did not read the list once
// (a repair reads it several times, an unreadable table not at all).
#define GUARD_ADAPTERS_KEPT 16
struct GuardAdapters {
  int bRead;
  int nCount;  // at most GUARD_ADAPTERS_KEPT: the first ones of the list
  DWORD indexes[GUARD_ADAPTERS_KEPT];
};
// CheckGatewayBinding, telling what it repaired into *pRepairs (which may be
// nullptr) once the repair is done, and the active adapters it read into
// *pAdapters (which may be nullptr).
void CheckGatewayBinding(const char* pszIp, const char* pszMac,
                         GuardRepairs* pRepairs, int* pnDenied = nullptr,
                         GuardAdapters* pAdapters = nullptr);
