// The engine's neighbour-table procedures and the guard, through the
// rtnetlink provider, against the real kernel and a real forged ARP reply.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/kernel/arp_forge.h"
#include "tests/kernel/lan_fixture.h"

namespace {

std::vector<DWORD> IndexesOf(const std::vector<MIB_IPNETROW>& rows) {
  std::vector<DWORD> indexes;
  for (const MIB_IPNETROW& row : rows) indexes.push_back(row.dwIndex);
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

// One UDP datagram to the discard port of an address on the LAN, which makes
// the kernel resolve it the ordinary way.
void SendDatagramTo(const char* ip) {
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp < 0) return;
  sockaddr_in to;
  std::memset(&to, 0, sizeof(to));
  to.sin_family = AF_INET;
  to.sin_port = htons(9);
  to.sin_addr.s_addr = inet_addr(ip);
  sendto(udp, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  close(udp);
}

// Expects exactly one static row with the gateway's MAC on each of the two
// active adapters, and no other row for the address.
#define EXPECT_BOUND_ON_ACTIVE_ADAPTERS(rows)                           \
  do {                                                                  \
    const std::vector<MIB_IPNETROW> bound = (rows);                     \
    std::vector<DWORD> active = {Index("h0"), Index("h1")};             \
    std::sort(active.begin(), active.end());                            \
    EXPECT_EQ(IndexesOf(bound), active);                                \
    for (const MIB_IPNETROW& row : bound) {                             \
      EXPECT_EQ(row.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC)); \
      EXPECT_EQ(row.dwPhysAddrLen, 6u);                                 \
      EXPECT_EQ(MacOf(row), Mac(kGatewayMac));                          \
    }                                                                   \
  } while (0)

TEST_F(GatewayLan, StaticEntriesGoOnEveryActiveAdapterAndAreDeletedThere) {
  // h2 has no address, so it is no active adapter: its row stays untouched.
  // The row the kernel learnt meanwhile on h1 gives way to the static one.
  HostIp(
      "neigh add 10.77.1.1 dev h2 lladdr 02:6c:3a:00:00:09 nud permanent\n"
      "neigh add 10.77.1.1 dev h1 lladdr 02:6c:3a:00:00:08 nud stale\n");
  const DWORD h2 = Index("h2");
  const auto active_rows = [&] {
    std::vector<MIB_IPNETROW> rows;
    for (const MIB_IPNETROW& row : RowsFor(kGatewayIp)) {
      if (row.dwIndex != h2) rows.push_back(row);
    }
    return rows;
  };

  AddStaticGatewayEntries(kGatewayIp, kGatewayMacText);
  EXPECT_BOUND_ON_ACTIVE_ADAPTERS(active_rows());

  DeleteGatewayEntries(kGatewayIp);
  const std::vector<MIB_IPNETROW> left = RowsFor(kGatewayIp);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].dwIndex, h2);

  // Binding over an address that already has rows replaces them.
  HostIp("neigh add 10.77.1.1 dev h0 lladdr 02:6c:3a:00:00:07 nud stale\n");
  ApplyGatewayBinding(kGatewayIp, kGatewayMacText);
  EXPECT_BOUND_ON_ACTIVE_ADAPTERS(active_rows());
}

// The endings delete the program's own static entries and Search deletes
// the gateway's rows: on every interface, and not one row of another
// address, whoever made it.
TEST_F(GatewayLan, DeletingTheGatewaysRowsSparesEveryOtherEntry) {
  // Enough rows of other addresses that reading the table takes several
  // reads from the kernel, with the gateway's rows among them.
  std::string others;
  for (int i = 0; i < 1200; ++i) {
    others += "neigh add 10.77." + std::to_string(100 + i / 250) + "." +
              std::to_string(1 + i % 250) +
              " dev h0 lladdr 02:6c:3a:00:00:01 nud " +
              (i % 2 ? "permanent" : "stale") + "\n";
  }
  others +=
      "neigh add 10.77.2.1 dev h1 lladdr 02:6c:3a:00:00:01 nud permanent\n"
      "neigh add 10.77.9.9 dev h2 lladdr 02:6c:3a:00:00:09 nud permanent\n"
      "neigh add 127.0.0.9 dev lo lladdr 02:6c:3a:00:00:05 nud permanent\n";
  const auto snapshot = [this](const char* exclude) {
    std::vector<std::string> rows;
    for (const MIB_IPNETROW& r : NeighbourRows()) {
      if (r.dwAddr == inet_addr(exclude)) continue;
      std::string mac;
      for (uint8_t b : MacOf(r)) mac += std::to_string(b) + ":";
      rows.push_back(std::to_string(r.dwIndex) + " " +
                     std::to_string(r.dwAddr) + " " + mac + " " +
                     std::to_string(r.dwType));
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  };
  const struct {
    const char* name;
    void (*run)();
    // The gateway's rows left afterwards, by interface name.
    std::vector<const char*> left_on;
  } cases[] = {
      // The program's entries: static with the bound MAC, on an active
      // adapter and on h2, which has lost its address since.  Rows of the
      // address with another MAC or learnt by the system are not the
      // program's.
      {"the program's own static entries",
       [] { DeleteStaticGatewayEntries(kGatewayIp, kGatewayMacText); },
       {"h1", "h3"}},
      {"every row of the gateway's address",
       [] { DeleteAllGatewayRows(kGatewayIp); },
       {}},
  };
  HostIp(others);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HostIp(
        "neigh replace 10.77.1.1 dev h0 lladdr 02:6c:3a:00:00:01 nud "
        "permanent\n"
        "neigh replace 10.77.1.1 dev h1 lladdr 02:6c:3a:00:00:01 nud stale\n"
        "neigh replace 10.77.1.1 dev h2 lladdr 02:6c:3a:00:00:01 nud "
        "permanent\n"
        "neigh replace 10.77.1.1 dev h3 lladdr 02:6c:3a:00:00:07 nud "
        "permanent\n");
    const std::vector<std::string> before = snapshot(kGatewayIp);
    ASSERT_EQ(before.size(), 1203u);
    c.run();
    EXPECT_EQ(snapshot(kGatewayIp), before);
    std::vector<DWORD> left;
    for (const char* name : c.left_on) left.push_back(Index(name));
    std::sort(left.begin(), left.end());
    EXPECT_EQ(IndexesOf(RowsFor(kGatewayIp)), left);
  }
}

// Each active adapter's entry lost on its own, with the address still bound
// right elsewhere: one check makes it static again, and leaves the row of h2,
// which is no active adapter, as it was.
TEST_F(GatewayLan, OneCheckRestoresTheEntryOfEachActiveAdapterThatLostIt) {
  struct Case {
    const char* name;
    const char* lost_on;
    // Traffic to the gateway makes the kernel learn it again, as a dynamic
    // row with the right MAC, before the check runs.
    bool relearnt;
  };
  const Case cases[] = {
      {"h0's entry deleted, learnt again by traffic", "h0", true},
      {"h0's entry deleted, nothing learnt since", "h0", false},
      {"h1's entry deleted while h0 keeps its own", "h1", false},
  };
  const DWORD h0 = Index("h0");
  const DWORD h2 = Index("h2");
  HostIp("neigh add 10.77.1.1 dev h2 lladdr 02:6c:3a:00:00:01 nud stale\n");
  const auto rows_on = [&](DWORD index) {
    std::vector<MIB_IPNETROW> rows;
    for (const MIB_IPNETROW& row : RowsFor(kGatewayIp)) {
      if (row.dwIndex == index) rows.push_back(row);
    }
    return rows;
  };
  const auto active_rows = [&] {
    std::vector<MIB_IPNETROW> rows;
    for (const MIB_IPNETROW& row : RowsFor(kGatewayIp)) {
      if (row.dwIndex != h2) rows.push_back(row);
    }
    return rows;
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApplyGatewayBinding(kGatewayIp, kGatewayMacText);
    EXPECT_BOUND_ON_ACTIVE_ADAPTERS(active_rows());

    HostIp(std::string("neigh del 10.77.1.1 dev ") + c.lost_on + "\n");
    if (c.relearnt) {
      const auto relearnt = [&] {
        const auto rows = rows_on(h0);
        return rows.size() == 1 && rows[0].dwType == MIB_IPNET_TYPE_DYNAMIC &&
               MacOf(rows[0]) == Mac(kGatewayMac);
      };
      ASSERT_TRUE(WaitFor(relearnt, [] { SendDatagramTo(kGatewayIp); }))
          << "the gateway was never learnt again";
    }
    // Every row for the address holds the right MAC: nothing foreign.
    ASSERT_EQ(IsInNeighbourTable(kGatewayIp), 1);
    ASSERT_EQ(HasForeignGatewayEntry(kGatewayIp, kGatewayMacText), 0);

    CheckGatewayBinding(kGatewayIp, kGatewayMacText);

    EXPECT_BOUND_ON_ACTIVE_ADAPTERS(active_rows());
    const auto on_h2 = rows_on(h2);
    ASSERT_EQ(on_h2.size(), 1u);
    EXPECT_NE(on_h2[0].dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
  }
}

TEST_F(GatewayLan, ForgedReplyPoisonsTheGatewayAndOneCheckRestoresIt) {
  const DWORD h0 = Index("h0");
  const auto gateway_row_on_h0 = [&](const std::vector<uint8_t>& mac) {
    for (const MIB_IPNETROW& row : RowsFor(kGatewayIp)) {
      if (row.dwIndex == h0 && row.dwType == MIB_IPNET_TYPE_DYNAMIC &&
          MacOf(row) == mac) {
        return true;
      }
    }
    return false;
  };

  // The kernel takes a reply into an existing entry only once the entry's
  // locktime has passed since its last update; with no locktime that is the
  // next clock tick.
  ASSERT_TRUE(netns_lab::WriteSysctl("net/ipv4/neigh/h0/locktime", "0"));

  // Resolve the gateway, as any traffic through it would.
  ASSERT_TRUE(WaitFor([&] { return gateway_row_on_h0(Mac(kGatewayMac)); },
                      [] { SendDatagramTo(kGatewayIp); }))
      << "the gateway was never resolved";

  // The attacker claims the gateway's address, until the host believes it.
  const auto forge = [&] {
    netns_lab::Enter inside(attacker());
    ASSERT_TRUE(inside.ok());
    std::string error;
    ASSERT_TRUE(arp_forge::SendReply("a0", kAttackerMac, inet_addr(kGatewayIp),
                                     kH0Mac, inet_addr(kHostIp), &error))
        << error;
  };
  ASSERT_TRUE(
      WaitFor([&] { return gateway_row_on_h0(Mac(kAttackerMac)); }, forge))
      << "the forged reply never took";
  ASSERT_EQ(HasForeignGatewayEntry(kGatewayIp, kGatewayMacText), 1);

  CheckGatewayBinding(kGatewayIp, kGatewayMacText);

  EXPECT_BOUND_ON_ACTIVE_ADAPTERS(RowsFor(kGatewayIp));
  EXPECT_EQ(HasForeignGatewayEntry(kGatewayIp, kGatewayMacText), 0);
}

}  // namespace
