// The IP Helper seam: the adapter list, the interface table and the IPv4
// neighbour table, with the system's six operations on them, plus inet_addr
// from the sockets layer.
//
// The engine uses four of them: GetAdaptersInfo, GetIpNetTable,
// CreateIpNetEntry and DeleteIpNetEntry.  GetIfTable and FlushIpNetTable
// belong to the same interface, which the program is written against, and
// every provider keeps them; nothing in the program calls them now, since
// leaving it and Search delete the gateway's rows only instead of emptying
// whole tables, so that no other entry of the system is lost.
//
// On Windows these are the system's own (iphlpapi).  Elsewhere the types are
// declared here with the fields and widths the engine relies on, and one
// provider defines the operations: the rtnetlink provider on Linux, or the
// simulated one that the engine's unit tests link instead.
#pragma once

#include "platform/winapi.h"

#ifdef _WIN32
#include <iphlpapi.h>
#else

#define MAX_ADAPTER_NAME_LENGTH 256
#define MAX_ADAPTER_ADDRESS_LENGTH 8
#define MAXLEN_PHYSADDR 8

#define MIB_IPNET_TYPE_OTHER 1
#define MIB_IPNET_TYPE_INVALID 2
#define MIB_IPNET_TYPE_DYNAMIC 3
#define MIB_IPNET_TYPE_STATIC 4

#define NO_ERROR 0L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_BUFFER_OVERFLOW 111L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_NOT_FOUND 1168L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_GEN_FAILURE 31L
#define ERROR_NO_DATA 232L

// Dotted IPv4 text, at most 15 characters and the terminating NUL.
struct IP_ADDRESS_STRING {
  char String[16];
};

// One entry of an adapter's address or gateway list.
struct IP_ADDR_STRING {
  IP_ADDR_STRING* Next;
  IP_ADDRESS_STRING IpAddress;
  IP_ADDRESS_STRING IpMask;
};

// One adapter of the adapter list; records are chained by Next, in the
// system's stable adapter order.
struct IP_ADAPTER_INFO {
  IP_ADAPTER_INFO* Next;
  char AdapterName[MAX_ADAPTER_NAME_LENGTH + 4];
  UINT AddressLength;
  BYTE Address[MAX_ADAPTER_ADDRESS_LENGTH];
  DWORD Index;
  IP_ADDR_STRING IpAddressList;  // first IPv4 address, "0.0.0.0" when none
  IP_ADDR_STRING GatewayList;    // first default gateway, "" when none
};
typedef IP_ADAPTER_INFO* PIP_ADAPTER_INFO;

struct MIB_IPNETROW {
  DWORD dwIndex;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[MAXLEN_PHYSADDR];
  DWORD dwAddr;  // network byte order, as inet_addr gives it
  DWORD dwType;
};
typedef MIB_IPNETROW* PMIB_IPNETROW;

struct MIB_IPNETTABLE {
  DWORD dwNumEntries;
  MIB_IPNETROW table[1];
};
typedef MIB_IPNETTABLE* PMIB_IPNETTABLE;

struct MIB_IFROW {
  char szName[MAX_ADAPTER_NAME_LENGTH + 4];
  DWORD dwIndex;
};
typedef MIB_IFROW* PMIB_IFROW;

struct MIB_IFTABLE {
  DWORD dwNumEntries;
  MIB_IFROW table[1];
};
typedef MIB_IFTABLE* PMIB_IFTABLE;

// Each table operation follows the system's size protocol: with no buffer or
// one too small it sets *size to the bytes needed and gives a non-zero
// result; zero means the table was written.
DWORD GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen);
DWORD GetIfTable(PMIB_IFTABLE pIfTable, PULONG pdwSize, BOOL bOrder);
DWORD GetIpNetTable(PMIB_IPNETTABLE pIpNetTable, PULONG pdwSize, BOOL bOrder);
DWORD CreateIpNetEntry(PMIB_IPNETROW pArpEntry);
DWORD DeleteIpNetEntry(PMIB_IPNETROW pArpEntry);
DWORD FlushIpNetTable(DWORD dwIfIndex);

#endif
