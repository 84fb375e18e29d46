// The provider operations that the netlink fuzzer drives and the recorder
// records, chosen by the first byte of an input.  Each runs the callers' way:
// the two-call size protocol, then a look at what was filled in.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/iphlp.h"

namespace netlink_ops {

enum Op : uint8_t {
  kAdapters,
  kInterfaces,
  kNeighbours,
  kFlush,
  kCreateDelete,
  kAll,
  kOpCount
};

inline void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

template <size_t N>
void CheckText(const char (&text)[N], const char* what) {
  Check(strnlen(text, N) < N, what);
}

inline void CheckAddressText(const char (&text)[16]) {
  CheckText(text, "address text terminated");
  in_addr parsed;
  Check(inet_pton(AF_INET, text, &parsed) == 1, "address text is dotted IPv4");
}

inline void Adapters() {
  ULONG size = 0;
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW) return;
  Check(size % sizeof(IP_ADAPTER_INFO) == 0, "adapter list size");
  std::vector<IP_ADAPTER_INFO> list(size / sizeof(IP_ADAPTER_INFO));
  if (GetAdaptersInfo(list.data(), &size) != NO_ERROR) return;
  size_t count = 0;
  for (const IP_ADAPTER_INFO* a = list.data(); a != nullptr; a = a->Next) {
    Check(count < list.size(), "adapter chain stays in the buffer");
    Check(a == &list[count], "adapters in buffer order");
    ++count;
    CheckText(a->AdapterName, "adapter name terminated");
    Check(a->AddressLength == 6, "adapters have six-byte addresses");
    CheckAddressText(a->IpAddressList.IpAddress.String);
    CheckAddressText(a->IpAddressList.IpMask.String);
    if (a->GatewayList.IpAddress.String[0] != '\0') {
      CheckAddressText(a->GatewayList.IpAddress.String);
    }
  }
}

inline void Interfaces() {
  ULONG size = 0;
  if (GetIfTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return;
  std::vector<char> buffer(size);
  auto* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
  if (GetIfTable(table, &size, FALSE) != NO_ERROR) return;
  Check(
      offsetof(MIB_IFTABLE, table) + table->dwNumEntries * sizeof(MIB_IFROW) <=
          buffer.size(),
      "interface rows fit the size given");
}

inline void Neighbours(BOOL order) {
  ULONG size = 0;
  if (GetIpNetTable(nullptr, &size, order) != ERROR_INSUFFICIENT_BUFFER) {
    return;
  }
  std::vector<char> buffer(size);
  auto* table = reinterpret_cast<MIB_IPNETTABLE*>(buffer.data());
  if (GetIpNetTable(table, &size, order) != NO_ERROR) return;
  Check(offsetof(MIB_IPNETTABLE, table) +
                table->dwNumEntries * sizeof(MIB_IPNETROW) <=
            buffer.size(),
        "neighbour rows fit the size given");
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    const MIB_IPNETROW& row = table->table[i];
    Check(row.dwPhysAddrLen <= MAXLEN_PHYSADDR, "hardware address length");
    Check(row.dwType >= MIB_IPNET_TYPE_OTHER &&
              row.dwType <= MIB_IPNET_TYPE_STATIC,
          "row type");
    if (order && i > 0) {
      Check(ntohl(table->table[i - 1].dwAddr) <= ntohl(row.dwAddr),
            "sorted rows");
    }
  }
}

inline void CreateDelete(DWORD index) {
  MIB_IPNETROW row;
  std::memset(&row, 0, sizeof(row));
  row.dwIndex = index;
  row.dwAddr = inet_addr("10.0.0.1");
  row.dwPhysAddrLen = 6;
  const BYTE mac[6] = {0x02, 0x6c, 0x3a, 0x00, 0x00, 0x01};
  std::memcpy(row.bPhysAddr, mac, 6);
  row.dwType = MIB_IPNET_TYPE_STATIC;
  CreateIpNetEntry(&row);
  DeleteIpNetEntry(&row);
}

// Runs one operation; `selector` is the input's first byte.
inline void Run(uint8_t selector, DWORD index) {
  // Nothing may be held over from the previous input: a failing create drops
  // the provider's held neighbour table without any socket traffic.
  CreateIpNetEntry(nullptr);
  const BOOL order = (selector & 0x80) ? TRUE : FALSE;
  switch ((selector & 0x7f) % kOpCount) {
    case kAdapters:
      Adapters();
      break;
    case kInterfaces:
      Interfaces();
      break;
    case kNeighbours:
      Neighbours(order);
      break;
    case kFlush:
      FlushIpNetTable(index);
      break;
    case kCreateDelete:
      CreateDelete(index);
      break;
    default:
      Adapters();
      Interfaces();
      Neighbours(order);
      FlushIpNetTable(index);
      break;
  }
}

}  // namespace netlink_ops
