// The rtnetlink provider of the IP Helper operations against the real kernel.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/kernel/lan_fixture.h"

namespace {

struct Adapter {
  std::string name;
  DWORD index;
  std::vector<uint8_t> mac;
  std::string ip;
  std::string mask;
  std::string gateway;
};

// The adapter list through the two-call protocol, flattened.
std::vector<Adapter> ReadAdapters() {
  ULONG size = 0;
  EXPECT_NE(GetAdaptersInfo(nullptr, &size), NO_ERROR);
  std::vector<char> buffer(size);
  auto* list = reinterpret_cast<IP_ADAPTER_INFO*>(buffer.data());
  EXPECT_EQ(GetAdaptersInfo(list, &size), NO_ERROR);
  std::vector<Adapter> adapters;
  for (const IP_ADAPTER_INFO* a = list; a != nullptr; a = a->Next) {
    EXPECT_EQ(a->AddressLength, 6u) << a->AdapterName;
    EXPECT_EQ(a->IpAddressList.Next, nullptr);
    EXPECT_EQ(a->GatewayList.Next, nullptr);
    adapters.push_back({a->AdapterName, a->Index,
                        std::vector<uint8_t>(a->Address, a->Address + 6),
                        a->IpAddressList.IpAddress.String,
                        a->IpAddressList.IpMask.String,
                        a->GatewayList.IpAddress.String});
  }
  return adapters;
}

std::vector<DWORD> ActiveAdapterIndexes() {
  ULONG size = 0;
  if (GetActiveAdapterIndexes(nullptr, &size) == 0) return {};
  std::vector<DWORD> indexes(size / sizeof(DWORD));
  EXPECT_EQ(GetActiveAdapterIndexes(indexes.data(), &size), 0);
  indexes.resize(size / sizeof(DWORD));
  return indexes;
}

TEST_F(GatewayLan, AdapterListHoldsTheArpAdaptersByIndexWithFirstAddresses) {
  // Later addresses must not displace the first one.
  HostIp(
      "addr add 10.77.1.99/24 dev h0\n"
      "addr add 10.77.9.2/16 dev h1\n");

  const std::vector<Adapter> adapters = ReadAdapters();

  // Loopback and the ARP-less h3 are no adapters; h2 is one, without address.
  ASSERT_EQ(adapters.size(), 3u);
  std::vector<std::string> names;
  for (const Adapter& a : adapters) names.push_back(a.name);
  std::vector<std::string> by_index = {"h0", "h1", "h2"};
  std::sort(by_index.begin(), by_index.end(),
            [this](const std::string& a, const std::string& b) {
              return Index(a.c_str()) < Index(b.c_str());
            });
  EXPECT_EQ(names, by_index);

  for (const Adapter& a : adapters) {
    EXPECT_EQ(a.index, Index(a.name.c_str()));
    const uint8_t last = static_cast<uint8_t>(0xa0 + (a.name[1] - '0'));
    EXPECT_EQ(a.mac, (std::vector<uint8_t>{0x02, 0, 0, 0, 0, last})) << a.name;
    if (a.name == "h0") {
      EXPECT_EQ(a.ip, "10.77.1.2");
      EXPECT_EQ(a.mask, "255.255.255.0");
      EXPECT_EQ(a.gateway, "10.77.1.1");
    } else if (a.name == "h1") {
      EXPECT_EQ(a.ip, "10.77.2.2");
      EXPECT_EQ(a.gateway, "");
    } else {
      EXPECT_EQ(a.ip, "0.0.0.0");
      EXPECT_EQ(a.gateway, "");
    }
  }

  // The engine's active adapters follow: the two with an address, in order.
  std::vector<DWORD> expected;
  for (const Adapter& a : adapters) {
    if (a.name != "h2") expected.push_back(a.index);
  }
  EXPECT_EQ(ActiveAdapterIndexes(), expected);

  // Octets of every width, with zero digits inside and whole, as text.
  HostIp("addr add 100.105.0.9/20 dev h2\n");
  bool seen = false;
  for (const Adapter& a : ReadAdapters()) {
    if (a.name != "h2") continue;
    seen = true;
    EXPECT_EQ(a.ip, "100.105.0.9");
    EXPECT_EQ(a.mask, "255.255.240.0");
  }
  EXPECT_TRUE(seen);
}

TEST_F(GatewayLan, InterfaceTableListsEveryInterfaceLoopbackIncluded) {
  ULONG size = 0;
  ASSERT_NE(GetIfTable(nullptr, &size, FALSE), NO_ERROR);
  std::vector<char> buffer(size);
  auto* table = reinterpret_cast<MIB_IFTABLE*>(buffer.data());
  ASSERT_EQ(GetIfTable(table, &size, FALSE), NO_ERROR);

  std::vector<std::pair<std::string, DWORD>> rows;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    rows.emplace_back(table->table[i].szName, table->table[i].dwIndex);
  }
  std::sort(rows.begin(), rows.end());
  std::vector<std::pair<std::string, DWORD>> expected;
  for (const char* name : {"h0", "h1", "h2", "h3", "lo"}) {
    expected.emplace_back(name, Index(name));
  }
  EXPECT_EQ(rows, expected);
}

TEST_F(GatewayLan, GatewayIsTheFirstMainDefaultRouteThroughEachAdapter) {
  struct Case {
    const char* what;
    const char* routes;
    const char* h0;
    const char* h1;
  };
  const Case cases[] = {
      {"one default route", "route add default via 10.77.1.1 dev h0\n",
       "10.77.1.1", ""},
      {"multipath default route",
       "route add default nexthop via 10.77.1.1 dev h0 "
       "nexthop via 10.77.2.1 dev h1\n",
       "10.77.1.1", "10.77.2.1"},
      {"the lower metric wins on one adapter",
       "route add default via 10.77.1.1 dev h0 metric 20\n"
       "route add default via 10.77.1.3 dev h0 metric 10\n",
       "10.77.1.3", ""},
      {"default route of another table",
       "route add default via 10.77.2.1 dev h1 table 100\n", "", ""},
      {"route that is not the default",
       "route add 10.0.0.0/8 via 10.77.2.1 dev h1\n", "", ""},
      {"default route without gateway", "route add default dev h1\n", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clear what earlier cases set up; a route that is not there is fine.
    netns_lab::Run({"ip", "-force", "-batch", "-"},
                   "route flush exact 0.0.0.0/0\n"
                   "route flush table 100\n"
                   "route del 10.0.0.0/8\n");
    HostIp(c.routes);
    std::string h0 = "?", h1 = "?";
    for (const Adapter& a : ReadAdapters()) {
      if (a.name == "h0") h0 = a.gateway;
      if (a.name == "h1") h1 = a.gateway;
    }
    EXPECT_EQ(h0, c.h0);
    EXPECT_EQ(h1, c.h1);
  }
}

TEST_F(GatewayLan, NeighbourRowsCarryTheKernelStateAsType) {
  // h2 sees no traffic; long timers keep each state where it was put.
  for (const char* knob : {"retrans_time_ms", "base_reachable_time_ms"}) {
    ASSERT_TRUE(netns_lab::WriteSysctl(std::string("net/ipv4/neigh/h2/") + knob,
                                       "3600000"));
  }
  struct Case {
    const char* state;
    DWORD type;
    DWORD hardware_length;  // the kernel reports no address unless valid
  };
  const Case cases[] = {
      {"permanent", MIB_IPNET_TYPE_STATIC, 6},
      {"reachable", MIB_IPNET_TYPE_DYNAMIC, 6},
      {"stale", MIB_IPNET_TYPE_DYNAMIC, 6},
      {"probe", MIB_IPNET_TYPE_DYNAMIC, 6},
      {"incomplete", MIB_IPNET_TYPE_INVALID, 0},
      {"failed", MIB_IPNET_TYPE_INVALID, 0},
      {"noarp", MIB_IPNET_TYPE_OTHER, 6},
      {"none", MIB_IPNET_TYPE_OTHER, 0},
  };
  std::string commands;
  int n = 0;
  for (const Case& c : cases) {
    const std::string octet = std::to_string(++n);
    commands += "neigh replace 10.77.5." + octet +
                " dev h2 lladdr 02:6c:3a:00:05:0" + octet + " nud " + c.state +
                "\n";
  }
  HostIp(commands);

  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    const std::string ip = "10.77.5." + std::to_string(++n);
    const std::vector<MIB_IPNETROW> rows = RowsFor(ip.c_str());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].dwIndex, Index("h2"));
    EXPECT_EQ(rows[0].dwType, c.type);
    EXPECT_EQ(rows[0].dwPhysAddrLen, c.hardware_length);
    const std::vector<uint8_t> expected =
        c.hardware_length == 0
            ? std::vector<uint8_t>(6, 0)
            : std::vector<uint8_t>{0x02, 0x6c, 0x3a,
                                   0x00, 0x05, static_cast<uint8_t>(n)};
    EXPECT_EQ(MacOf(rows[0]), expected);
  }
}

// One table read by the two-call protocol, and a change that makes it grow.
struct TwoCallCase {
  const char* table;
  std::function<DWORD(void* buffer, ULONG* size)> read;
  std::function<void()> grow;
  DWORD too_small;  // the result for a missing or short buffer
};

TEST_F(GatewayLan, EveryTableFollowsTheTwoCallSizeProtocol) {
  int added = 0;
  const auto add_links = [&] {
    ++added;
    HostIp("link add x" + std::to_string(added) + "a type veth peer name x" +
           std::to_string(added) + "b\n");
  };
  const TwoCallCase cases[] = {
      // The list read for a size query is held for the fill call that comes
      // at once; any other provider call in between drops it, as the
      // interface table's size query does here, so the fill call reads the
      // links afresh.
      {"adapter list",
       [](void* b, ULONG* s) {
         return GetAdaptersInfo(static_cast<IP_ADAPTER_INFO*>(b), s);
       },
       [&] {
         add_links();
         ULONG size = 0;
         GetIfTable(nullptr, &size, FALSE);
       },
       ERROR_BUFFER_OVERFLOW},
      {"interface table",
       [](void* b, ULONG* s) {
         return GetIfTable(static_cast<MIB_IFTABLE*>(b), s, FALSE);
       },
       add_links, ERROR_INSUFFICIENT_BUFFER},
      // A change made through the provider between the two calls must show:
      // the table held from the size query is not handed out after it.
      {"neighbour table",
       [](void* b, ULONG* s) {
         return GetIpNetTable(static_cast<MIB_IPNETTABLE*>(b), s, FALSE);
       },
       [&] {
         MIB_IPNETROW row;
         std::memset(&row, 0, sizeof(row));
         row.dwIndex = Index("h1");
         row.dwAddr =
             inet_addr(("10.77.2." + std::to_string(100 + ++added)).c_str());
         row.dwPhysAddrLen = 6;
         std::memcpy(row.bPhysAddr, kGatewayMac, 6);
         row.dwType = MIB_IPNET_TYPE_STATIC;
         ASSERT_EQ(CreateIpNetEntry(&row), NO_ERROR);
       },
       ERROR_INSUFFICIENT_BUFFER},
  };
  for (const TwoCallCase& c : cases) {
    SCOPED_TRACE(c.table);
    c.grow();  // the neighbour table starts empty; give every table a row

    ULONG size = 0;
    ASSERT_EQ(c.read(nullptr, &size), c.too_small);
    const ULONG needed = size;
    ASSERT_GT(needed, 0u);

    std::vector<char> buffer(needed + 4096, '\x5a');
    size = needed - 1;
    EXPECT_EQ(c.read(buffer.data(), &size), c.too_small);
    EXPECT_EQ(size, needed);
    // The short call wrote nothing.
    EXPECT_EQ(std::count(buffer.begin(), buffer.end(), '\x5a'),
              static_cast<long>(buffer.size()));

    size = 0;
    ASSERT_EQ(c.read(nullptr, &size), c.too_small);
    c.grow();
    size = needed;
    EXPECT_EQ(c.read(buffer.data(), &size), c.too_small)
        << "a table that grew between the calls must not fit";
    EXPECT_GT(size, needed);
    EXPECT_EQ(c.read(buffer.data(), &size), NO_ERROR);
  }
}

TEST_F(GatewayLan, FailuresGiveNonZeroResults) {
  HostIp("link add gone0 type veth peer name gone1\n");
  const DWORD gone = Index("gone0");
  HostIp("link del gone0\n");

  const auto row_on = [](DWORD index, const char* ip, DWORD length) {
    MIB_IPNETROW row;
    std::memset(&row, 0, sizeof(row));
    row.dwIndex = index;
    row.dwAddr = inet_addr(ip);
    row.dwPhysAddrLen = length;
    std::memcpy(row.bPhysAddr, kGatewayMac, 6);
    row.dwType = MIB_IPNET_TYPE_STATIC;
    return row;
  };
  MIB_IPNETROW on_gone = row_on(gone, kGatewayIp, 6);
  MIB_IPNETROW absent = row_on(Index("h0"), "10.77.1.200", 6);
  MIB_IPNETROW too_long = row_on(Index("h0"), kGatewayIp, MAXLEN_PHYSADDR + 1);

  struct Case {
    const char* what;
    DWORD result;
    DWORD expected;
  };
  const Case cases[] = {
      {"create on an interface that is gone", CreateIpNetEntry(&on_gone),
       ERROR_NOT_FOUND},
      {"delete on an interface that is gone", DeleteIpNetEntry(&on_gone),
       ERROR_NOT_FOUND},
      {"flush of an interface that is gone", FlushIpNetTable(gone),
       ERROR_NOT_FOUND},
      {"delete of an entry that does not exist", DeleteIpNetEntry(&absent),
       ERROR_NOT_FOUND},
      {"create with an overlong hardware address", CreateIpNetEntry(&too_long),
       ERROR_INVALID_PARAMETER},
      {"create without row", CreateIpNetEntry(nullptr),
       ERROR_INVALID_PARAMETER},
      {"delete without row", DeleteIpNetEntry(nullptr),
       ERROR_INVALID_PARAMETER},
      {"adapter list without size", GetAdaptersInfo(nullptr, nullptr),
       ERROR_INVALID_PARAMETER},
      {"interface table without size", GetIfTable(nullptr, nullptr, FALSE),
       ERROR_INVALID_PARAMETER},
      {"neighbour table without size", GetIpNetTable(nullptr, nullptr, FALSE),
       ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.result, c.expected) << c.what;
  }
}

// The provider keeps one socket per thread from one operation to the next,
// and a socket stays in the namespace it was opened in.  A thread that moves
// to another namespace must read and change that namespace's tables from its
// next operation on, and its own again once it is back; an operation that
// failed must not spoil the next one.
TEST_F(GatewayLan, OperationsFollowTheThreadAcrossNamespacesAndFailures) {
  HostIp("neigh add 10.77.1.1 dev h0 lladdr 02:6c:3a:00:00:01 nud permanent\n");
  ASSERT_EQ(RowsFor(kGatewayIp).size(), 1u);
  ASSERT_EQ(ReadAdapters().size(), 3u);  // h0, h1, h2

  netns_lab::Netns other("kernel", "other");
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE(
      other.Ip("link add o0 type veth peer name o1\n"
               "addr add 10.88.0.2/24 dev o0\n"
               "link set o0 up\n"
               "link set o1 up\n"))
      << other.error();
  MIB_IPNETROW row;
  std::memset(&row, 0, sizeof(row));
  row.dwAddr = inet_addr("10.88.0.1");
  row.dwPhysAddrLen = 6;
  std::memcpy(row.bPhysAddr, kGatewayMac, 6);
  row.dwType = MIB_IPNET_TYPE_STATIC;
  {
    netns_lab::Enter inside(other);
    ASSERT_TRUE(inside.ok());
    EXPECT_TRUE(RowsFor(kGatewayIp).empty()) << "the host's table was read";
    const std::vector<Adapter> adapters = ReadAdapters();
    ASSERT_EQ(adapters.size(), 2u);  // o0, o1
    for (const Adapter& a : adapters) {
      EXPECT_EQ(a.ip, a.name == "o0" ? "10.88.0.2" : "0.0.0.0") << a.name;
    }
    row.dwIndex = Index("o0");
    EXPECT_EQ(CreateIpNetEntry(&row), static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(RowsFor("10.88.0.1").size(), 1u);

    MIB_IPNETROW absent = row;
    absent.dwAddr = inet_addr("10.88.0.200");
    EXPECT_EQ(DeleteIpNetEntry(&absent), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(RowsFor("10.88.0.1").size(), 1u) << "after a failed delete";
    EXPECT_EQ(FlushIpNetTable(9999), static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_EQ(ReadAdapters().size(), 2u) << "after a failed flush";
  }
  EXPECT_EQ(RowsFor(kGatewayIp).size(), 1u);
  EXPECT_TRUE(RowsFor("10.88.0.1").empty()) << "the other namespace's row";
  EXPECT_EQ(ReadAdapters().size(), 3u);
  row.dwIndex = Index("h0");
  EXPECT_EQ(DeleteIpNetEntry(&row), static_cast<DWORD>(ERROR_NOT_FOUND));
}

// The exit steps may run from an exit handler, after the objects of the
// exiting thread are gone, the provider's kept socket and tables among them.
void ReadFromExitHandler() {
  ULONG size = 0;
  bool read = GetIfTable(nullptr, &size, FALSE) ==
                  static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER) &&
              size > 0;
  // The neighbour table and the adapter list by both calls, as the exit
  // steps read them.
  size = 0;
  GetIpNetTable(nullptr, &size, FALSE);
  std::vector<char> table(size);
  read = read && GetIpNetTable(reinterpret_cast<MIB_IPNETTABLE*>(table.data()),
                               &size, FALSE) == NO_ERROR;
  size = 0;
  GetAdaptersInfo(nullptr, &size);
  std::vector<char> adapters(size);
  read = read &&
         GetAdaptersInfo(reinterpret_cast<IP_ADAPTER_INFO*>(adapters.data()),
                         &size) == NO_ERROR;
  _exit(read ? 0 : 3);
}

TEST_F(GatewayLan, OperationsStillWorkFromAnExitHandler) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ULONG size = 0;
    GetIfTable(nullptr, &size, FALSE);  // the thread's socket is open now
    // And its tables hold rows.
    size = 0;
    GetIpNetTable(nullptr, &size, FALSE);
    size = 0;
    GetAdaptersInfo(nullptr, &size);
    std::atexit(ReadFromExitHandler);
    std::exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(GatewayLan, WithoutNetAdminChangesAreDeniedAndTablesStillRead) {
  HostIp("neigh add 10.77.1.1 dev h0 lladdr 02:6c:3a:00:00:01 nud permanent\n");
  const DWORD h0 = Index("h0");

  // The child gives up root, and with it every capability, then reports the
  // results through a pipe.
  DWORD out[4] = {~0u, ~0u, ~0u, ~0u};
  ASSERT_TRUE(ReportFromChild(out, [h0](DWORD(&report)[4]) {
    if (setresgid(65534, 65534, 65534) == 0 &&
        setresuid(65534, 65534, 65534) == 0) {
      MIB_IPNETROW row;
      std::memset(&row, 0, sizeof(row));
      row.dwIndex = h0;
      row.dwAddr = inet_addr("10.77.1.5");
      row.dwPhysAddrLen = 6;
      std::memcpy(row.bPhysAddr, kGatewayMac, 6);
      row.dwType = MIB_IPNET_TYPE_STATIC;
      report[0] = CreateIpNetEntry(&row);
      row.dwAddr = inet_addr("10.77.1.1");
      report[1] = DeleteIpNetEntry(&row);
      report[2] = FlushIpNetTable(h0);
      ULONG size = 0;
      GetIpNetTable(nullptr, &size, FALSE);
      std::vector<char> buffer(size);
      report[3] = GetIpNetTable(
          reinterpret_cast<MIB_IPNETTABLE*>(buffer.data()), &size, FALSE);
    }
  }));
  EXPECT_EQ(out[0], ERROR_ACCESS_DENIED) << "create";
  EXPECT_EQ(out[1], ERROR_ACCESS_DENIED) << "delete";
  EXPECT_EQ(out[2], ERROR_ACCESS_DENIED) << "flush";
  EXPECT_EQ(out[3], NO_ERROR) << "read";
  EXPECT_EQ(RowsFor(kGatewayIp).size(), 1u);
  EXPECT_TRUE(RowsFor("10.77.1.5").empty());
}

}  // namespace
