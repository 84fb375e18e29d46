/*
 * Drives the neighbour-table procedures against the simulated host held in sim::S(). A test puts
 * adapters, table rows, an error or a read fault there, runs a procedure, then checks the calls
 * recorded by the simulation and the rows left in its table. Adapter tests come first, since
 * creating and deleting depend on the list of active indexes; table-driven cases for deletion and
 * for failed reads follow. That state is shared by all steps of a test, so a test with a second
 * scenario calls SetUp() again and only then sets its rows and faults.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/fixture.h"
#include "tests/named_cases.h"

namespace {

using NeighbourOps = SimHost;

TEST_F(NeighbourOps, ActiveAdaptersInListOrderSkippingUnaddressed) {
  ULONG ulSize = 0;
  // With no buffer, 1 means that more room is needed and ulSize receives the bytes required: two
  // active adapters of 4 bytes each give 8.
  ASSERT_EQ(GetActiveAdapterIndexes(nullptr, &ulSize), 1);
  ASSERT_EQ(ulSize, 8u);

  // An array of 4 bytes is too small for two adapters: nothing is written.
  DWORD small[2] = {99, 99};
  ulSize = 4;
  EXPECT_EQ(GetActiveAdapterIndexes(small, &ulSize), 1);
  EXPECT_EQ(ulSize, 8u);
  EXPECT_EQ(small[0], 99u);

  DWORD indexes[2] = {};
  ulSize = sizeof indexes;
  ASSERT_EQ(GetActiveAdapterIndexes(indexes, &ulSize), 0);
  EXPECT_EQ(ulSize, 8u);
  // 7 before 3 shows that the indexes are not sorted.
  EXPECT_EQ(indexes[0], 7u);
  EXPECT_EQ(indexes[1], 3u);
}

TEST_F(NeighbourOps, AdapterWithUnsetFirstAddressIsInactiveWhateverFollows) {
  // Only the first address counts; "0.0.0.0" exactly marks no address.
  sim::S().adapters = {{4, "0.0.0.0", "192.168.1.1", {1, 2, 3, 4, 5, 6}},
                       {6, "0.0.0.00", "", {1, 2, 3, 4, 5, 7}}};
  // Of the two adapters only 6 counts, so the size asked for is one DWORD.
  ULONG ulSize = 0;
  ASSERT_EQ(GetActiveAdapterIndexes(nullptr, &ulSize), 1);
  EXPECT_EQ(ulSize, 4u);  // "0.0.0.00" is not exactly "0.0.0.0"
}

TEST_F(NeighbourOps, NoActiveAdapterMeansNoTableChange) {
  sim::S().adapters = {{5, "0.0.0.0", "", {1, 2, 3, 4, 5, 6}}};
  // The odd start value shows that the procedure itself writes the 0. With nothing to return, a
  // null buffer gives 0 and not the 1 that asks for room.
  ULONG ulSize = 123;
  EXPECT_EQ(GetActiveAdapterIndexes(nullptr, &ulSize), 0);
  EXPECT_EQ(ulSize, 0u);

  // Drops the calls recorded for the size query above, so that the loop sees only those of add and
  // delete.
  sim::S().calls.clear();
  AddStaticGatewayEntries(kGw, kGwMac);
  DeleteGatewayEntries(kGw);
  for (const auto& name : sim::CallNames()) {
    EXPECT_EQ(name, "GetAdaptersInfo");
  }
  EXPECT_TRUE(sim::S().neighbours.empty());
}

TEST_F(NeighbourOps, AddCreatesOneStaticRowPerActiveAdapterInOrder) {
  AddStaticGatewayEntries(kGw, kGwMac);
  const auto creates = CallsOf("CreateIpNetEntry");
  ASSERT_EQ(creates.size(), 2u);
  const DWORD order[] = {7, 3};
  for (size_t i = 0; i < 2; ++i) {
    const MIB_IPNETROW& r = creates[i].row;
    EXPECT_EQ(r.dwIndex, order[i]);
    EXPECT_EQ(r.dwAddr, sim::Addr(kGw));
    EXPECT_EQ(r.dwPhysAddrLen, 6u);
    EXPECT_EQ(sim::MacOf(r), "02-6c-3a-00-1b-2f");
    // The row has room for 8 octets and a MAC fills 6, so the last two must be zeroed and not left
    // as they were.
    EXPECT_EQ(r.bPhysAddr[6], 0);
    EXPECT_EQ(r.bPhysAddr[7], 0);
    EXPECT_EQ(r.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
  }
  EXPECT_TRUE(CallsOf("DeleteIpNetEntry").empty());  // add never deletes
}

TEST_F(NeighbourOps, AddRefusesInvalidMacText) {
  for (const char* mac : {"0A-11-22-33-44-55", "02-6C-3A-00-1B", ""}) {
    // Without clearing, a call made for one text would also fail the texts after it.
    sim::S().calls.clear();
    AddStaticGatewayEntries(kGw, mac);
    EXPECT_TRUE(sim::S().calls.empty()) << mac;  // not even the adapter list
  }
}

TEST_F(NeighbourOps, DeleteFillsOnlyIndexAndAddressOnEveryActiveAdapter) {
  // The table starts empty, yet two deletes are expected: this procedure asks per active adapter
  // without looking for a row first.
  DeleteGatewayEntries(kGw);
  const auto deletes = CallsOf("DeleteIpNetEntry");
  ASSERT_EQ(deletes.size(), 2u);
  EXPECT_EQ(deletes[0].row.dwIndex, 7u);
  EXPECT_EQ(deletes[1].row.dwIndex, 3u);
  for (const auto& d : deletes) {
    EXPECT_EQ(d.row.dwAddr, sim::Addr(kGw));
    // Zero type and length show that the rest of the row is cleared; index and address alone name
    // the entry.
    EXPECT_EQ(d.row.dwType, 0u);
    EXPECT_EQ(d.row.dwPhysAddrLen, 0u);
  }
}

TEST_F(NeighbourOps, PresenceCountsRowsOfAnyInterfaceAndType) {
  EXPECT_EQ(IsInNeighbourTable(kGw), 0);  // empty table
  const DWORD types[] = {MIB_IPNET_TYPE_INVALID, MIB_IPNET_TYPE_DYNAMIC,
                         MIB_IPNET_TYPE_STATIC, MIB_IPNET_TYPE_OTHER};
  for (DWORD type : types) {
    // Interface 5 is no active adapter.
    sim::S().neighbours = {sim::Row(5, kGw, kForged, type)};
    EXPECT_EQ(IsInNeighbourTable(kGw), 1) << type;
    // A row for one address must not count for another, whatever its type.
    EXPECT_EQ(IsInNeighbourTable("192.168.1.2"), 0) << type;
  }
}

// The endings delete the program's own static entries, on every interface
// and nothing else; Search deletes every row of the gateway's address.
constexpr const char* kGw = SimHost::kGw;
const std::vector<BYTE>& kGwOctets = SimHost::kGwOctets;
// Rows 1 and 3 are the program's own: the gateway's address, its MAC and static type. Rows 0 and 2
// differ from them in address, row 4 in type, row 5 in MAC, and row 6 in both address and MAC. The
// cases below refer to rows by position, so a row inserted here shifts their lists.
const std::vector<MIB_IPNETROW> kTable = {
    sim::Row(1, "127.0.0.2", kGwOctets, MIB_IPNET_TYPE_STATIC),
    sim::Row(7, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC),
    sim::Row(7, "192.168.1.50", kGwOctets, MIB_IPNET_TYPE_STATIC),
    sim::Row(5, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC),  // no address
    sim::Row(3, kGw, kGwOctets, MIB_IPNET_TYPE_DYNAMIC),
    sim::Row(1, kGw, {0x02, 0x6C, 0x3A, 0x00, 0x00, 0x09},
             MIB_IPNET_TYPE_STATIC),
    sim::Row(5, "10.0.0.9", SimHost::kForged, MIB_IPNET_TYPE_STATIC),
};
struct DeletionCase {
  const char* name;
  void (*run)(const char* pszIp, const char* pszMac);
  // Must be ascending, because the test erases from the back of this list.
  std::vector<size_t> deleted;  // indexes into the table, in order
};
const DeletionCase kDeletionCases[] = {
    {"static entries with the MAC",
     [](const char* ip, const char* mac) {
       DeleteStaticGatewayEntries(ip, mac);
     },
     {1, 3}},
    {"static entries, MAC text in lower case",
     [](const char* ip, const char*) {
       // The table holds octets, so the case of the text must make no difference to the rows
       // found.
       DeleteStaticGatewayEntries(ip, "02-6c-3a-00-1b-2f");
     },
     {1, 3}},
    {"static entries of a MAC text that is not valid",
     [](const char* ip, const char*) {
       // A text that fails the MAC rule matches no row, so nothing may be deleted.
       DeleteStaticGatewayEntries(ip, "DE-AD-BE-EF-00-01");
     },
     {}},
    {"every row of the address",
     [](const char* ip, const char*) { DeleteAllGatewayRows(ip); },
     {1, 3, 4, 5}},
};
using DeletingTheGatewaysRows = WithCases<SimHost, DeletionCase>;

TEST_P(DeletingTheGatewaysRows, SparesEveryOtherRow) {
  const DeletionCase& c = GetParam();
  sim::S().neighbours = kTable;
  c.run(kGw, kGwMac);
  const auto deletes = CallsOf("DeleteIpNetEntry");
  ASSERT_EQ(deletes.size(), c.deleted.size());
  std::vector<MIB_IPNETROW> left = kTable;
  // Runs backwards so that an erase does not shift the positions still to come. For {1, 3} row 3
  // goes first, then row 1; forwards, erasing 1 would move row 4 to position 3 and the wrong row
  // would go. An empty list gives no pass.
  for (size_t i = c.deleted.size(); i-- > 0;) {
    EXPECT_EQ(deletes[i].row.dwIndex, kTable[c.deleted[i]].dwIndex);
    EXPECT_EQ(deletes[i].row.dwAddr, sim::Addr(kGw));
    left.erase(left.begin() + static_cast<long>(c.deleted[i]));
  }
  ASSERT_EQ(sim::S().neighbours.size(), left.size());
  for (size_t i = 0; i < left.size(); ++i) {
    EXPECT_EQ(std::memcmp(&sim::S().neighbours[i], &left[i], sizeof left[i]), 0)
        << i;
  }
  // A flush would take other rows of an interface along with the gateway's.
  EXPECT_TRUE(CallsOf("FlushIpNetTable").empty());
}

INSTANTIATE_TEST_SUITE_P(NeighbourOps, DeletingTheGatewaysRows,
                         ::testing::ValuesIn(kDeletionCases), ByCaseName());

// At an ending a row left behind is a static entry that outlives the
// program: a table that grew between the two calls of its read is read
// again, and so is the table after the deletions, until no row is left.
TEST_F(NeighbourOps, DeletingReadsTheTableAgainUntilNoRowIsLeft) {
  sim::S().neighbours = {sim::Row(3, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC),
                         sim::Row(7, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC)};
  sim::S().netTableFault = sim::Fault::kGrowsOnce;
  DeleteStaticGatewayEntries(kGw, kGwMac);
  EXPECT_TRUE(sim::S().neighbours.empty());
  // Exactly one delete per row: reading the table again must not repeat a delete that took.
  EXPECT_EQ(CallsOf("DeleteIpNetEntry").size(), 2u);

  // Deletes that do not take are tried again, a bounded number of times.
  SetUp();
  sim::S().neighbours = {sim::Row(7, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC)};
  // The delete reports failure and the row stays, so the procedure keeps finding it.
  sim::S().changeError = ERROR_GEN_FAILURE;
  DeleteAllGatewayRows(kGw);
  const size_t tries = CallsOf("DeleteIpNetEntry").size();
  // With one row in the table the number of deletes is the number of rounds: more than one proves
  // a retry, and the upper limit proves that the loop ends.
  EXPECT_GT(tries, 1u);
  EXPECT_LE(tries, 8u);
}

// Every negative outcome of the two-call protocol ends the procedure without
// effect on the tables.
struct FaultCase {
  const char* name;
  sim::Fault fault;
};
const FaultCase kFaultCases[] = {
    {"size call succeeds", sim::Fault::kSizeCallSucceeds},
    {"fill call fails", sim::Fault::kFillCallFails},
    {"grows between calls", sim::Fault::kGrowsBetweenCalls},
};
using TwoCallProtocol = WithCases<SimHost, FaultCase>;

TEST_P(TwoCallProtocol, NegativeOutcomeChangesNothing) {
  const sim::Fault f = GetParam().fault;
  // The row is there to be found, so the 0 below comes from the failed read and not from an empty
  // table.
  sim::S().neighbours = {sim::Row(7, kGw, kGwOctets, 3)};
  sim::S().netTableFault = f;
  EXPECT_EQ(IsInNeighbourTable(kGw), 0);
  EXPECT_EQ(HasForeignGatewayEntry("192.168.1.1", "02-6C-3A-11-11-11"), 0);
  // A size query that "succeeds" allocates nothing and asks nothing more.
  if (f == sim::Fault::kSizeCallSucceeds) {
    for (const auto& c : CallsOf("GetIpNetTable")) EXPECT_FALSE(c.bWithBuffer);
  }

  SetUp();
  // The same fault now hits the adapter list. Without indexes, add and delete have no interface to
  // name and must ask for nothing.
  sim::S().adaptersFault = f;
  AddStaticGatewayEntries(kGw, kGwMac);
  DeleteGatewayEntries(kGw);
  EXPECT_TRUE(CallsOf("CreateIpNetEntry").empty());
  EXPECT_TRUE(CallsOf("DeleteIpNetEntry").empty());
  ULONG ulSize = 77;
  EXPECT_EQ(GetActiveAdapterIndexes(nullptr, &ulSize), 0);
  EXPECT_EQ(ulSize, 0u);

  SetUp();
  // Type 4 is a static entry, so both deletions would match this row if the table could be read.
  sim::S().neighbours = {sim::Row(7, kGw, kGwOctets, 4)};
  sim::S().netTableFault = f;
  DeleteStaticGatewayEntries(kGw, kGwMac);
  DeleteAllGatewayRows(kGw);
  EXPECT_TRUE(CallsOf("DeleteIpNetEntry").empty());
}

INSTANTIATE_TEST_SUITE_P(NeighbourOps, TwoCallProtocol,
                         ::testing::ValuesIn(kFaultCases), ByCaseName());

}  // namespace
