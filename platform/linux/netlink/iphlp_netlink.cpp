// The IP Helper operations on Linux, over rtnetlink.
//
// The adapter list, the interface table and the IPv4 neighbour table are read
// from the kernel's link, address, route and neighbour dumps, which need no
// right.  Entries are created and removed by the helper movelinth-neigh,
// which holds the right to (platform/netlink/neigh_client.h).  Netlink messages
// are built and parsed with libmnl, a thin layer over the raw protocol: each
// dump is one pass over the kernel's answer straight into the table's rows.
// libnl-route-3 would first build a cache with one allocated object per
// neighbour and per link, and the guard reads the whole neighbour table twice
// a second; its object model buys nothing for seven flat tables.
#include <errno.h>
#include <linux/if.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/answers.h"
#include "platform/copy_text.h"
#include "platform/iphlp.h"
#include "platform/linux/neigh/neigh_protocol.h"
#include "platform/linux/neigh/rtnl.h"
#include "platform/linux/netlink/neigh_client.h"

#ifndef ERROR_NOT_ENOUGH_MEMORY
#define ERROR_NOT_ENOUGH_MEMORY 8L
#endif

namespace {

// A dump that the kernel reports as interrupted by changes to the table is
// read again, on a fresh socket each time, a bounded number of times.  Each
// attempt costs one dump; a table that changes without pause (links coming
// and going many times a second) can interrupt several in a row, and a tick
// that gives up leaves the guard idle for a second.
constexpr int kDumpAttempts = 8;

DWORD ToWinError(int error) {
  switch (error) {
    case 0:
      return NO_ERROR;
    case EPERM:
    case EACCES:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ESRCH:
      return ERROR_NOT_FOUND;
    case EINVAL:
    case EAFNOSUPPORT:
    case ERANGE:
      return ERROR_INVALID_PARAMETER;
    case EOPNOTSUPP:
    case EPROTONOSUPPORT:
      return ERROR_NOT_SUPPORTED;
    case ENOMEM:
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// The dotted-quad text of an address (network byte order), written out by
// hand: every tick formats each adapter's address, mask and gateway, and
// inet_ntop goes through sprintf, whose code an idle wake finds cold.
template <size_t N>
void CopyAddressText(char (&out)[N], uint32_t address) {
  static_assert(N >= INET_ADDRSTRLEN, "room for a dotted quad");
  const auto* octets = reinterpret_cast<const unsigned char*>(&address);
  char* p = out;
  for (int i = 0; i < 4; ++i) {
    const unsigned v = octets[i];
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    *p++ = i < 3 ? '.' : '\0';
  }
}

// The family header of a message, or nullptr when the message is too short
// to hold one.
template <typename Header>
const Header* HeaderOf(const nlmsghdr* nlh) {
  if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(Header))) return nullptr;
  return static_cast<const Header*>(NLMSG_DATA(nlh));
}

// One attribute's payload.
struct Payload {
  const void* data = nullptr;
  size_t length = 0;
  explicit operator bool() const { return data != nullptr; }
};

// Calls fn(type, payload) for each well-formed attribute in a block, until
// fn gives false.  The walk is inline: the neighbour table is parsed row by row
// on every guard tick, and per-attribute library calls showed in its cost.
template <typename Fn>
void ForEachAttribute(const void* block, size_t length, Fn fn) {
  const auto* p = static_cast<const char*>(block);
  while (length >= NLA_HDRLEN) {
    const auto* attr = reinterpret_cast<const nlattr*>(p);
    if (attr->nla_len < NLA_HDRLEN || attr->nla_len > length) return;
    if (!fn(attr->nla_type & NLA_TYPE_MASK,
            Payload{p + NLA_HDRLEN, attr->nla_len - size_t{NLA_HDRLEN}})) {
      return;
    }
    const size_t step = NLA_ALIGN(attr->nla_len);
    if (step >= length) return;
    p += step;
    length -= step;
  }
}

// The attributes that follow a message's family header.
template <typename Header, typename Fn>
void ForEachAttribute(const nlmsghdr* nlh, Fn fn) {
  const size_t offset = NLMSG_LENGTH(NLMSG_ALIGN(sizeof(Header)));
  if (nlh->nlmsg_len <= offset) return;
  ForEachAttribute(reinterpret_cast<const char*>(nlh) + offset,
                   nlh->nlmsg_len - offset, fn);
}

// A message's attributes by type; readers check each payload's length.
template <int kMax>
struct Attributes {
  Payload at[kMax + 1];
  const Payload& operator[](int type) const { return at[type]; }
};

template <typename Header, int kMax>
Attributes<kMax> AttributesOf(const nlmsghdr* nlh) {
  Attributes<kMax> table;
  ForEachAttribute<Header>(nlh, [&table](int type, Payload payload) {
    if (type <= kMax) table.at[type] = payload;
    return true;
  });
  return table;
}

bool GetU32(const Payload& payload, uint32_t* value) {
  if (!payload || payload.length != sizeof(uint32_t)) return false;
  std::memcpy(value, payload.data, sizeof(uint32_t));
  return true;
}

// IPv4 addresses come in network byte order, as the tables keep them.
bool GetIpv4(const Payload& payload, uint32_t* address) {
  return GetU32(payload, address);
}

// The callbacks append to containers; they report an allocation failure
// as ENOMEM rather than let an exception cross libmnl's C frames.
template <typename Reset>
int DumpWithRetry(rtnl::Channel& channel, nlmsghdr* request, mnl_cb_t cb,
                  void* data, Reset reset) {
  return rtnl::DumpWithRetry(channel, request, cb, data, kDumpAttempts, reset);
}

template <typename Body>
int Guarded(const nlmsghdr* nlh, Body body) {
  try {
    body(nlh);
    return MNL_CB_OK;
  } catch (...) {
    errno = ENOMEM;
    return MNL_CB_ERROR;
  }
}

// ---------------------------------------------------------------------------
// Links

struct Link {
  DWORD index = 0;
  unsigned int flags = 0;
  std::string name;
  std::array<BYTE, MAX_ADAPTER_ADDRESS_LENGTH> hardware{};
  size_t hardware_length = 0;
};

int OnLink(const nlmsghdr* nlh, void* data) {
  return Guarded(nlh, [data](const nlmsghdr* msg) {
    const auto* ifi = HeaderOf<ifinfomsg>(msg);
    if (msg->nlmsg_type != RTM_NEWLINK || ifi == nullptr) return;
    const auto attrs = AttributesOf<ifinfomsg, IFLA_MAX>(msg);
    Link link;
    link.index = static_cast<DWORD>(ifi->ifi_index);
    link.flags = ifi->ifi_flags;
    if (const Payload& name = attrs[IFLA_IFNAME]) {
      const auto* text = static_cast<const char*>(name.data);
      link.name.assign(text, strnlen(text, name.length));
    }
    if (const Payload& address = attrs[IFLA_ADDRESS]) {
      link.hardware_length =
          std::min<size_t>(address.length, link.hardware.size());
      std::memcpy(link.hardware.data(), address.data, link.hardware_length);
    }
    static_cast<std::vector<Link>*>(data)->push_back(std::move(link));
  });
}

// Every interface, by index ascending: the kernel's own dump order depends on
// its version, and the adapter list must keep one order from call to call.
int ReadLinks(rtnl::Channel& channel, std::vector<Link>* links) {
  char buffer[rtnl::Channel::kRequestSize];
  nlmsghdr* request = rtnl::PutLinkRequest(buffer, 0);
  const int error = DumpWithRetry(channel, request, OnLink, links,
                                  [links] { links->clear(); });
  if (error != 0) return error;
  std::sort(links->begin(), links->end(),
            [](const Link& a, const Link& b) { return a.index < b.index; });
  return 0;
}

// An adapter is an interface that resolves IPv4 addresses by ARP: not the
// loopback, ARP not switched off, and a 6-byte hardware address (Ethernet,
// and the wireless and virtual links that present themselves as Ethernet).
bool IsAdapter(const Link& link) {
  if (link.flags & (IFF_LOOPBACK | IFF_NOARP)) return false;
  return link.hardware_length == 6;
}

// ---------------------------------------------------------------------------
// IPv4 addresses and default gateways

struct FirstAddress {
  DWORD index;
  uint32_t address;
  unsigned char prefix;
};

int OnAddress(const nlmsghdr* nlh, void* data) {
  return Guarded(nlh, [data](const nlmsghdr* msg) {
    const auto* ifa = HeaderOf<ifaddrmsg>(msg);
    // A prefix longer than an IPv4 address makes no mask: not an address.
    if (msg->nlmsg_type != RTM_NEWADDR || ifa == nullptr ||
        ifa->ifa_family != AF_INET || ifa->ifa_prefixlen > 32) {
      return;
    }
    const auto attrs = AttributesOf<ifaddrmsg, IFA_MAX>(msg);
    // IFA_LOCAL is the interface's own address; IFA_ADDRESS is the peer's on
    // point-to-point links and equal to it elsewhere.
    uint32_t address = 0;
    if (!GetIpv4(attrs[IFA_LOCAL], &address) &&
        !GetIpv4(attrs[IFA_ADDRESS], &address)) {
      return;
    }
    auto* list = static_cast<std::vector<FirstAddress>*>(data);
    for (const FirstAddress& known : *list) {
      if (known.index == ifa->ifa_index) return;  // only the first counts
    }
    list->push_back({ifa->ifa_index, address, ifa->ifa_prefixlen});
  });
}

int ReadFirstAddresses(rtnl::Channel& channel,
                       std::vector<FirstAddress>* addresses) {
  char buffer[rtnl::Channel::kRequestSize];
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETADDR;
  auto* ifa = static_cast<ifaddrmsg*>(
      mnl_nlmsg_put_extra_header(request, sizeof(ifaddrmsg)));
  ifa->ifa_family = AF_INET;
  return DumpWithRetry(channel, request, OnAddress, addresses,
                       [addresses] { addresses->clear(); });
}

struct Gateway {
  DWORD index;
  uint32_t address;
};

void AddGateway(std::vector<Gateway>* list, DWORD index, uint32_t address) {
  for (const Gateway& known : *list) {
    if (known.index == index) return;  // the first default route wins
  }
  list->push_back({index, address});
}

// Default routes of the main table with an IPv4 gateway, in the kernel's
// order (by metric); a multipath route gives each of its next hops'
// interfaces a gateway.
int OnRoute(const nlmsghdr* nlh, void* data) {
  return Guarded(nlh, [data](const nlmsghdr* msg) {
    const auto* rtm = HeaderOf<rtmsg>(msg);
    if (msg->nlmsg_type != RTM_NEWROUTE || rtm == nullptr ||
        rtm->rtm_family != AF_INET || rtm->rtm_dst_len != 0 ||
        rtm->rtm_type != RTN_UNICAST) {
      return;
    }
    const auto attrs = AttributesOf<rtmsg, RTA_MAX>(msg);
    uint32_t table = rtm->rtm_table;
    GetU32(attrs[RTA_TABLE], &table);
    if (table != RT_TABLE_MAIN) return;
    auto* list = static_cast<std::vector<Gateway>*>(data);
    uint32_t gateway = 0;
    uint32_t oif = 0;
    if (GetIpv4(attrs[RTA_GATEWAY], &gateway) && GetU32(attrs[RTA_OIF], &oif)) {
      AddGateway(list, oif, gateway);
    }
    if (const Payload& multipath = attrs[RTA_MULTIPATH]) {
      const auto* hop = static_cast<const rtnexthop*>(multipath.data);
      size_t left = multipath.length;
      while (left >= sizeof(rtnexthop) && hop->rtnh_len >= sizeof(rtnexthop) &&
             hop->rtnh_len <= left) {
        ForEachAttribute(
            RTNH_DATA(hop), hop->rtnh_len - RTNH_LENGTH(0),
            [&](int type, Payload payload) {
              if (type == RTA_GATEWAY && GetIpv4(payload, &gateway)) {
                AddGateway(list, static_cast<DWORD>(hop->rtnh_ifindex),
                           gateway);
              }
              return true;
            });
        const size_t step = RTNH_ALIGN(hop->rtnh_len);
        if (step >= left) break;
        left -= step;
        hop = reinterpret_cast<const rtnexthop*>(
            reinterpret_cast<const char*>(hop) + step);
      }
    }
  });
}

int ReadGateways(rtnl::Channel& channel, std::vector<Gateway>* gateways) {
  char buffer[rtnl::Channel::kRequestSize];
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETROUTE;
  auto* rtm =
      static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET;
  // With strict checking the kernel dumps the main table only; otherwise the
  // filter above does it.
  rtm->rtm_table = RT_TABLE_MAIN;
  return DumpWithRetry(channel, request, OnRoute, gateways,
                       [gateways] { gateways->clear(); });
}

// ---------------------------------------------------------------------------
// Neighbours

DWORD NeighbourType(uint16_t state) {
  if (state & NUD_PERMANENT) return MIB_IPNET_TYPE_STATIC;
  if (state & (NUD_REACHABLE | NUD_STALE | NUD_DELAY | NUD_PROBE)) {
    return MIB_IPNET_TYPE_DYNAMIC;
  }
  if (state & (NUD_INCOMPLETE | NUD_FAILED)) return MIB_IPNET_TYPE_INVALID;
  return MIB_IPNET_TYPE_OTHER;
}

int OnNeighbour(const nlmsghdr* nlh, void* data) {
  const auto* ndm = HeaderOf<ndmsg>(nlh);
  if (nlh->nlmsg_type != RTM_NEWNEIGH || ndm == nullptr ||
      ndm->ndm_family != AF_INET || (ndm->ndm_flags & NTF_PROXY)) {
    return MNL_CB_OK;
  }
  MIB_IPNETROW row;
  std::memset(&row, 0, sizeof(row));
  bool has_address = false;
  bool has_hardware = false;
  // The kernel puts both first; the walk ends as soon as both are seen.
  ForEachAttribute<ndmsg>(nlh, [&](int type, Payload payload) {
    if (type == NDA_DST) {
      has_address = GetIpv4(payload, &row.dwAddr);
    } else if (type == NDA_LLADDR) {
      const size_t length = std::min(payload.length, sizeof(row.bPhysAddr));
      std::memcpy(row.bPhysAddr, payload.data, length);
      row.dwPhysAddrLen = static_cast<DWORD>(length);
      has_hardware = true;
    }
    return !(has_address && has_hardware);
  });
  if (!has_address) return MNL_CB_OK;
  row.dwIndex = static_cast<DWORD>(ndm->ndm_ifindex);
  row.dwType = NeighbourType(ndm->ndm_state);
  return Guarded(nlh, [data, &row](const nlmsghdr*) {
    static_cast<std::vector<MIB_IPNETROW>*>(data)->push_back(row);
  });
}

// The IPv4 neighbour table; with `index` non-zero only that interface's rows
// (the kernel filters when it can, the callback's caller does in any case).
int ReadNeighbours(rtnl::Channel& channel, DWORD index,
                   std::vector<MIB_IPNETROW>* rows) {
  char buffer[rtnl::Channel::kRequestSize];
  nlmsghdr* request = rtnl::PutNeighbourDumpRequest(buffer, index);
  const int error = DumpWithRetry(channel, request, OnNeighbour, rows,
                                  [rows] { rows->clear(); });
  if (error != 0) return error;
  if (index != 0) {
    rows->erase(std::remove_if(rows->begin(), rows->end(),
                               [index](const MIB_IPNETROW& row) {
                                 return row.dwIndex != index;
                               }),
                rows->end());
  }
  return 0;
}

// The neighbour table or the adapter list read for a size query, held for
// the fill call.
//
// The two-call protocol reads every table twice: once for its size, once to
// fill the caller's buffer.  Done naively, each read of the neighbour table
// is two kernel dumps, each read of the adapter list six (links, addresses
// and routes, twice), and a guard tick, which reads the neighbour table
// twice and the adapter list once, would cost ten dumps.  So the table taken
// for the size query is held, and handed out by the fill call that comes
// next.  The hold is kept tight, because every read must show the table as
// it is now:
//  - it serves only the next provider call on the same thread, and only if
//    that call is the fill call of the same table: every other operation
//    drops it, so a read that follows a change made through this provider
//    always reads afresh;
//  - it expires after kHoldFor, so a fill call that comes late dumps afresh
//    too.
// A fill call served from the hold thus shows the table as it was a moment
// before, at its own size query: exactly what the caller would see had the
// table not changed between its two calls.  Should the table change in that
// moment, the caller sees it at its next read, as it would have had the
// change come a moment later.  (The hold belongs to the thread, not to its
// network namespace: a thread that moved to another namespace between its
// two calls would be handed the first one's table.  Nothing does that.)
constexpr auto kHoldFor = std::chrono::milliseconds(20);

enum class Held { kNothing, kNeighbours, kAdapters };

// The rows of the last neighbour dump and the records of the last adapter
// list on this thread, and which of them is held for a fill call.  The
// vectors keep their capacity from one read to the next, so a tick's reads do
// not reallocate them row by row.
struct ThreadTables {
  std::vector<MIB_IPNETROW> rows;
  std::vector<IP_ADAPTER_INFO> adapters;  // Next is set when handed out
  // What the adapter list is made of, kept for their capacity alone.
  std::vector<Link> links;
  std::vector<FirstAddress> addresses;
  std::vector<Gateway> gateways;
  Held held = Held::kNothing;
  std::chrono::steady_clock::time_point taken;
};

// Whether t_tables is gone: it is destroyed when the thread ends, and when
// the process exits before its exit handlers, which may still read tables
// (the program's last deletions run from one when the display is lost).  A
// plain flag has no destructor and stays readable after that.
thread_local bool t_tables_gone = false;

struct TablesOfThread : ThreadTables {
  ~TablesOfThread() { t_tables_gone = true; }
};

thread_local TablesOfThread t_tables;

// The thread's tables, or `spare` once they are gone: a read then holds
// nothing and dumps afresh for each call.
ThreadTables& TablesOr(ThreadTables& spare) {
  return t_tables_gone ? spare : t_tables;
}

void DropHeldTable() {
  if (!t_tables_gone) t_tables.held = Held::kNothing;
}

void HoldTable(Held table) {
  if (t_tables_gone) return;
  t_tables.held = table;
  t_tables.taken = std::chrono::steady_clock::now();
}

// Whether a fill call may be served from the held table; consumes the hold.
bool TakeHeldTable(Held table) {
  if (t_tables_gone) return false;
  const bool held = t_tables.held == table;
  t_tables.held = Held::kNothing;
  return held && std::chrono::steady_clock::now() - t_tables.taken < kHoldFor;
}

template <typename Table, typename Row>
ULONG TableBytes(size_t rows) {
  const size_t bytes = offsetof(Table, table) + rows * sizeof(Row);
  return static_cast<ULONG>(std::max(bytes, sizeof(Table)));
}

// The adapter records into tables.adapters, Next left empty, from the link,
// address and route dumps.  0, or the errno value of the failed dump.
int ReadAdapters(ThreadTables& tables) {
  std::vector<IP_ADAPTER_INFO>* adapters = &tables.adapters;
  adapters->clear();
  rtnl::ThreadChannel thread_channel;
  rtnl::Channel& channel = *thread_channel;
  std::vector<Link>& links = tables.links;
  std::vector<FirstAddress>& addresses = tables.addresses;
  std::vector<Gateway>& gateways = tables.gateways;
  int error = ReadLinks(channel, &links);
  if (error == 0) error = ReadFirstAddresses(channel, &addresses);
  if (error == 0) error = ReadGateways(channel, &gateways);
  if (error != 0) return error;

  for (const Link& link : links) {
    if (!IsAdapter(link)) continue;
    IP_ADAPTER_INFO info;
    std::memset(&info, 0, sizeof(info));
    CopyText(info.AdapterName, link.name.c_str());
    info.AddressLength = static_cast<UINT>(link.hardware_length);
    std::memcpy(info.Address, link.hardware.data(), link.hardware_length);
    info.Index = link.index;
    CopyText(info.IpAddressList.IpAddress.String, "0.0.0.0");
    CopyText(info.IpAddressList.IpMask.String, "0.0.0.0");
    for (const FirstAddress& a : addresses) {
      if (a.index != link.index) continue;
      CopyAddressText(info.IpAddressList.IpAddress.String, a.address);
      const uint32_t mask =
          a.prefix == 0 ? 0 : htonl(~uint32_t{0} << (32 - a.prefix));
      CopyAddressText(info.IpAddressList.IpMask.String, mask);
    }
    for (const Gateway& g : gateways) {
      if (g.index == link.index) {
        CopyAddressText(info.GatewayList.IpAddress.String, g.address);
      }
    }
    adapters->push_back(info);
  }
  return 0;
}

}  // namespace

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen) {
  const bool from_hold =
      pAdapterInfo != nullptr && TakeHeldTable(Held::kAdapters);
  DropHeldTable();
  if (pOutBufLen == nullptr) return ERROR_INVALID_PARAMETER;
  ThreadTables spare;
  ThreadTables& tables = TablesOr(spare);
  std::vector<IP_ADAPTER_INFO>& adapters = tables.adapters;
  if (!from_hold) {
    try {
      if (int error = ReadAdapters(tables)) {
        adapters.clear();
        return ToWinError(error);
      }
    } catch (...) {
      adapters.clear();
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  if (adapters.empty()) {
    *pOutBufLen = 0;
    return ERROR_NO_DATA;
  }
  const ULONG needed =
      static_cast<ULONG>(adapters.size() * sizeof(IP_ADAPTER_INFO));
  if (pAdapterInfo == nullptr || *pOutBufLen < needed) {
    *pOutBufLen = needed;
    // As with the neighbour table: only a list read just now is held.
    if (!from_hold) HoldTable(Held::kAdapters);
    return ERROR_BUFFER_OVERFLOW;
  }
  std::memcpy(pAdapterInfo, adapters.data(), needed);
  for (size_t i = 0; i < adapters.size(); ++i) {
    pAdapterInfo[i].Next =
        i + 1 < adapters.size() ? &pAdapterInfo[i + 1] : nullptr;
  }
  return NO_ERROR;
}

// Not called by the program (see platform/iphlp.h); kept as part of the seam.
DWORD GetIfTable(PMIB_IFTABLE pIfTable, PULONG pdwSize, BOOL /*bOrder*/) {
  DropHeldTable();
  if (pdwSize == nullptr) return ERROR_INVALID_PARAMETER;
  try {
    rtnl::ThreadChannel thread_channel;
    rtnl::Channel& channel = *thread_channel;
    std::vector<Link> links;
    // Rows are always by index ascending, which is also the sorted order.
    if (int error = ReadLinks(channel, &links)) return ToWinError(error);
    const ULONG needed = TableBytes<MIB_IFTABLE, MIB_IFROW>(links.size());
    if (pIfTable == nullptr || *pdwSize < needed) {
      *pdwSize = needed;
      return ERROR_INSUFFICIENT_BUFFER;
    }
    pIfTable->dwNumEntries = static_cast<DWORD>(links.size());
    for (size_t i = 0; i < links.size(); ++i) {
      MIB_IFROW& row = pIfTable->table[i];
      std::memset(&row, 0, sizeof(row));
      CopyText(row.szName, links[i].name.c_str());
      row.dwIndex = links[i].index;
    }
    return NO_ERROR;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

DWORD GetIpNetTable(PMIB_IPNETTABLE pIpNetTable, PULONG pdwSize, BOOL bOrder) {
  const bool from_hold =
      pIpNetTable != nullptr && TakeHeldTable(Held::kNeighbours);
  DropHeldTable();
  if (pdwSize == nullptr) return ERROR_INVALID_PARAMETER;
  ThreadTables spare;
  std::vector<MIB_IPNETROW>& rows = TablesOr(spare).rows;
  if (!from_hold) {
    rtnl::ThreadChannel thread_channel;
    rtnl::Channel& channel = *thread_channel;
    if (int error = ReadNeighbours(channel, 0, &rows)) {
      rows.clear();
      return ToWinError(error);
    }
  }
  const ULONG needed = TableBytes<MIB_IPNETTABLE, MIB_IPNETROW>(rows.size());
  if (pIpNetTable == nullptr || *pdwSize < needed) {
    *pdwSize = needed;
    // Only rows dumped just now are held; rows that were held once are never
    // handed on a second time.
    if (!from_hold) HoldTable(Held::kNeighbours);
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (bOrder) {
    std::stable_sort(rows.begin(), rows.end(),
                     [](const MIB_IPNETROW& a, const MIB_IPNETROW& b) {
                       return ntohl(a.dwAddr) < ntohl(b.dwAddr);
                     });
  }
  pIpNetTable->dwNumEntries = static_cast<DWORD>(rows.size());
  if (!rows.empty()) {
    std::memcpy(pIpNetTable->table, rows.data(),
                rows.size() * sizeof(MIB_IPNETROW));
  }
  return NO_ERROR;
}

namespace {

// Changes go through the helper, which holds the right to make them
// (helper/neigh_protocol.h); this process holds none.  A helper that cannot
// be started counts as the right missing; one that ended on the way is
// started again at the next change.
DWORD AskHelper(uint32_t type, const MIB_IPNETROW& row) {
  neigh::NeighRequest request{};
  request.type = type;
  request.ifindex = row.dwIndex;
  request.address = row.dwAddr;
  if (type == neigh::kCreate) std::memcpy(request.mac, row.bPhysAddr, 6);
  neigh::NeighAnswer answer{};
  const int error = neigh_client::Ask(request, &answer);
  if (error == EPIPE || error == ECONNRESET) return ERROR_GEN_FAILURE;
  if (error != 0) return ERROR_ACCESS_DENIED;
  // The helper's refusals of what it does not do (another kind of address
  // or MAC) are the caller's invalid parameter.
  return ToWinError(answer.error);
}

}  // namespace

// The entry is permanent (the kernel neither ages nor re-resolves it) and
// replaces whatever entry the address has on that interface: between the
// caller's delete and this create the kernel may have learnt the address
// again, and the static entry must win.
DWORD CreateIpNetEntry(PMIB_IPNETROW pArpEntry) {
  DropHeldTable();
  if (pArpEntry == nullptr || pArpEntry->dwPhysAddrLen != 6) {
    return ERROR_INVALID_PARAMETER;
  }
  return AskHelper(neigh::kCreate, *pArpEntry);
}

DWORD DeleteIpNetEntry(PMIB_IPNETROW pArpEntry) {
  DropHeldTable();
  if (pArpEntry == nullptr) return ERROR_INVALID_PARAMETER;
  return AskHelper(neigh::kDelete, *pArpEntry);
}

// Not called by the program (see platform/iphlp.h); kept as part of the seam.
// The helper deletes single entries only, never a whole table: this reads
// the interface's IPv4 entries and asks for each one's deletion.  Entries
// the helper does not touch (of addresses no gateway has, such as
// multicast) stay.  An entry that vanished in between counts as deleted.
DWORD FlushIpNetTable(DWORD dwIfIndex) {
  DropHeldTable();
  try {
    rtnl::ThreadChannel thread_channel;
    rtnl::Channel& channel = *thread_channel;
    // An interface that does not exist has no table to flush: say so, rather
    // than report an empty dump as success.
    char buffer[rtnl::Channel::kRequestSize];
    nlmsghdr* request =
        rtnl::PutLinkRequest(buffer, static_cast<int>(dwIfIndex));
    if (int error = channel.Request(request)) return ToWinError(error);
    std::vector<MIB_IPNETROW> rows;
    if (int error = ReadNeighbours(channel, dwIfIndex, &rows)) {
      return ToWinError(error);
    }
    DWORD result = NO_ERROR;
    for (const MIB_IPNETROW& row : rows) {
      const DWORD each = AskHelper(neigh::kDelete, row);
      if (each != NO_ERROR && each != ERROR_NOT_FOUND &&
          each != ERROR_INVALID_PARAMETER && result == NO_ERROR) {
        result = each;
      }
    }
    return result;
  } catch (...) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// Search's listening is the helper's (platform/linux/neigh/arp_watch.h): it
// takes the right that this process does not hold.
int BeginGatewayAnswers(DWORD dwAddr) {
  DropHeldTable();
  neigh::NeighRequest request{};
  request.type = neigh::kAnswersBegin;
  request.address = dwAddr;
  neigh::NeighAnswer answer{};
  if (neigh_client::Ask(request, &answer) != 0) return 0;
  return answer.error == 0 && answer.value == 1 ? 1 : 0;
}

void EndGatewayAnswers(DWORD dwAddr, GatewayAnswers* pAnswers) {
  DropHeldTable();
  std::memset(pAnswers, 0, sizeof *pAnswers);
  neigh::NeighRequest request{};
  request.type = neigh::kAnswersEnd;
  request.address = dwAddr;
  neigh::NeighAnswer answer{};
  if (neigh_client::Ask(request, &answer) != 0 || answer.error != 0) return;
  const int nKept =
      std::min<int>(static_cast<int>(answer.value),
                    std::min(neigh::kAnswerMacs, GATEWAY_ANSWERS_KEPT));
  for (int i = 0; i < nKept; ++i) AddGatewayAnswer(pAnswers, answer.macs[i]);
  // Those the helper only counted count here too.
  if (answer.value > static_cast<uint32_t>(nKept)) {
    pAnswers->nMacs = static_cast<int>(answer.value);
  }
}
