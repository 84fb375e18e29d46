#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/engine/fixture.h"
#include "tests/named_cases.h"

namespace {

using Guard = SimHost;

constexpr const char* kGw = SimHost::kGw;
const std::vector<BYTE>& kGwOctets = SimHost::kGwOctets;
const std::vector<BYTE>& kForged = SimHost::kForged;
const std::vector<BYTE> kZero{0, 0, 0, 0, 0, 0};

// What one guard tick does, by the state of the neighbour table for the
// gateway's address.
struct TickCase {
  const char* name;
  std::vector<MIB_IPNETROW> rows;
  bool bActiveAdapters;
  int nCreates;
  int nDeletes;
};
const TickCase kTickCases[] = {
    {"no row", {}, true, 2, 0},
    {"forged row on an active adapter",
     {sim::Row(7, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC),
      sim::Row(3, kGw, kForged, MIB_IPNET_TYPE_DYNAMIC)},
     true,
     2,
     2},
    {"forged row on an interface that is not an active adapter",
     {sim::Row(5, kGw, kForged, MIB_IPNET_TYPE_DYNAMIC)},
     true,
     2,
     2},
    // Not forged: only the adapter's own entry is made again.
    {"incomplete row with zero address bytes",
     {sim::Row(7, kGw, kZero, MIB_IPNET_TYPE_INVALID)},
     true,
     2,
     1},
    {"no row and no active adapter", {}, false, 0, 0},
};
using TickByStateOfTheTable = WithCases<SimHost, TickCase>;

TEST_P(TickByStateOfTheTable, RepairsOnlyWhatIsWrong) {
  const TickCase& c = GetParam();
  if (!c.bActiveAdapters) sim::S().adapters.clear();
  sim::S().neighbours = c.rows;
  CheckGatewayBinding(kGw, kGwMac);
  EXPECT_EQ(CallsOf("CreateIpNetEntry").size(), size_t(c.nCreates));
  EXPECT_EQ(CallsOf("DeleteIpNetEntry").size(), size_t(c.nDeletes));
}

INSTANTIATE_TEST_SUITE_P(Guard, TickByStateOfTheTable,
                         ::testing::ValuesIn(kTickCases), ByCaseName());

TEST_F(Guard, RepairLeavesSavedStaticEntriesOnEveryActiveAdapter) {
  sim::S().neighbours = {sim::Row(7, kGw, kForged, MIB_IPNET_TYPE_DYNAMIC),
                         sim::Row(3, "192.168.1.99", kForged, 3)};
  CheckGatewayBinding(kGw, kGwMac);
  const auto rows = sim::RowsFor(kGw);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) {
    EXPECT_EQ(sim::MacOf(r), "02-6c-3a-00-1b-2f");
    EXPECT_EQ(r.dwType, static_cast<DWORD>(MIB_IPNET_TYPE_STATIC));
  }
  EXPECT_EQ(sim::RowsFor("192.168.1.99").size(), 1u);  // others untouched
  // The next tick finds nothing to repair.
  sim::S().calls.clear();
  CheckGatewayBinding(kGw, kGwMac);
  EXPECT_TRUE(CallsOf("CreateIpNetEntry").empty());
  EXPECT_TRUE(CallsOf("DeleteIpNetEntry").empty());
}

// When every row for the address holds the saved MAC, the tick still makes
// sure that each active adapter (7 and 3) holds it as a static entry, and
// touches nothing else: not the rows of interface 5, which has no IPv4
// address, nor the loopback's.
const MIB_IPNETROW kRightOn7 = sim::Row(7, kGw, kGwOctets, 4);
const MIB_IPNETROW kRightOn3 = sim::Row(3, kGw, kGwOctets, 4);
struct PutBackCase {
  const char* name;
  std::vector<MIB_IPNETROW> rows;
  // The writes of the tick, in order: "delete <index>", "create <index>".
  std::vector<std::string> writes;
};
const PutBackCase kPutBackCases[] = {
    {"one of two adapters lost its row", {kRightOn7}, {"create 3"}},
    {"a dynamic row with the saved MAC, learnt again after a deletion",
     {kRightOn7, sim::Row(3, kGw, kGwOctets, MIB_IPNET_TYPE_DYNAMIC)},
     {"delete 3", "create 3"}},
    {"an incomplete row that still holds the saved MAC",
     {sim::Row(7, kGw, kGwOctets, MIB_IPNET_TYPE_INVALID), kRightOn3},
     {"delete 7", "create 7"}},
    {"a row of type other with the saved MAC",
     {kRightOn7, sim::Row(3, kGw, kGwOctets, MIB_IPNET_TYPE_OTHER)},
     {"delete 3", "create 3"}},
    {"a static row whose address length is not six",
     {kRightOn7,
      sim::Row(3, kGw, {0x02, 0x6C, 0x3A, 0x00, 0x1B, 0x2F, 0, 0}, 4)},
     {"delete 3", "create 3"}},
    {"static rows with the saved MAC on both adapters",
     {kRightOn7, kRightOn3},
     {}},
    {"right static rows, and rows of other kinds on other interfaces",
     {kRightOn7, sim::Row(5, kGw, kGwOctets, MIB_IPNET_TYPE_DYNAMIC),
      sim::Row(1, kGw, kGwOctets, MIB_IPNET_TYPE_OTHER), kRightOn3},
     {}},
    {"the only row is on an interface that is not an active adapter",
     {sim::Row(5, kGw, kGwOctets, MIB_IPNET_TYPE_DYNAMIC)},
     {"create 7", "create 3"}},
    {"an incomplete row with zero bytes stands for a missing entry",
     {kRightOn7, sim::Row(3, kGw, kZero, MIB_IPNET_TYPE_INVALID)},
     {"delete 3", "create 3"}},
    {"a row without a hardware address stands for a missing entry",
     {kRightOn7, sim::Row(3, kGw, {}, MIB_IPNET_TYPE_DYNAMIC)},
     {"delete 3", "create 3"}},
    {"an incomplete row on another interface is left alone",
     {kRightOn7, sim::Row(5, kGw, kZero, MIB_IPNET_TYPE_INVALID), kRightOn3},
     {}},
};
using TickPutsTheStaticEntryBack = WithCases<SimHost, PutBackCase>;

TEST_P(TickPutsTheStaticEntryBack, OnEachActiveAdapter) {
  const PutBackCase& c = GetParam();
  sim::S().neighbours = c.rows;
  // Other addresses' rows are never touched.
  sim::S().neighbours.push_back(
      sim::Row(3, "192.168.1.99", kGwOctets, MIB_IPNET_TYPE_DYNAMIC));
  CheckGatewayBinding(kGw, kGwMac);

  std::vector<std::string> writes;
  for (const auto& call : sim::S().calls) {
    if (call.op == "CreateIpNetEntry" || call.op == "DeleteIpNetEntry") {
      writes.push_back((call.op == "CreateIpNetEntry" ? "create " : "delete ") +
                       std::to_string(call.row.dwIndex));
      EXPECT_EQ(call.row.dwAddr, sim::Addr(kGw));
    }
  }
  EXPECT_EQ(writes, c.writes);

  // Afterwards each active adapter holds the static entry, and the rows of
  // other interfaces are as they were.
  for (DWORD index : {7u, 3u}) {
    int nGuarded = 0;
    for (const auto& r : sim::RowsFor(kGw)) {
      if (r.dwIndex == index && r.dwType == MIB_IPNET_TYPE_STATIC &&
          r.dwPhysAddrLen == 6 && sim::MacOf(r) == "02-6c-3a-00-1b-2f") {
        ++nGuarded;
      }
    }
    EXPECT_EQ(nGuarded, 1) << "adapter " << index;
  }
  for (const auto& before : c.rows) {
    if (before.dwIndex == 7 || before.dwIndex == 3) continue;
    bool bKept = false;
    for (const auto& r : sim::RowsFor(kGw)) {
      bKept = bKept || std::memcmp(&r, &before, sizeof(r)) == 0;
    }
    EXPECT_TRUE(bKept) << "interface " << before.dwIndex;
  }
  EXPECT_EQ(sim::RowsFor("192.168.1.99").size(), 1u);

  // The next tick finds the table right and writes nothing.
  sim::S().calls.clear();
  CheckGatewayBinding(kGw, kGwMac);
  EXPECT_TRUE(CallsOf("CreateIpNetEntry").empty());
  EXPECT_TRUE(CallsOf("DeleteIpNetEntry").empty());
}

INSTANTIATE_TEST_SUITE_P(Guard, TickPutsTheStaticEntryBack,
                         ::testing::ValuesIn(kPutBackCases), ByCaseName());

// What a check reports it repaired: a row the system has not resolved is a
// missing entry, never a forged one, wherever it stands.
struct UnresolvedCase {
  const char* name;
  std::vector<MIB_IPNETROW> rows;
  int nForged;
  std::vector<DWORD> missing;
};
const UnresolvedCase kUnresolvedCases[] = {
    {"invalid row with zero bytes on an active adapter",
     {kRightOn7, sim::Row(3, kGw, kZero, MIB_IPNET_TYPE_INVALID)},
     0,
     {3}},
    {"row without a hardware address on an active adapter",
     {kRightOn7, sim::Row(3, kGw, {}, MIB_IPNET_TYPE_DYNAMIC)},
     0,
     {3}},
    {"invalid row on an interface that is not an active adapter",
     {kRightOn7, sim::Row(5, kGw, kZero, MIB_IPNET_TYPE_INVALID), kRightOn3},
     0,
     {}},
    {"invalid row beside a forged one",
     {sim::Row(7, kGw, kForged, MIB_IPNET_TYPE_DYNAMIC),
      sim::Row(3, kGw, kZero, MIB_IPNET_TYPE_INVALID)},
     1,
     {}},
};
using UnresolvedRows = WithCases<SimHost, UnresolvedCase>;

TEST_P(UnresolvedRows, AreMissingNotForged) {
  const UnresolvedCase& c = GetParam();
  sim::S().neighbours = c.rows;
  GuardRepairs repairs;
  CheckGatewayBinding(kGw, kGwMac, &repairs);
  EXPECT_EQ(repairs.nForged, c.nForged);
  ASSERT_EQ(repairs.nMissing, static_cast<int>(c.missing.size()));
  for (size_t i = 0; i < c.missing.size(); ++i) {
    EXPECT_EQ(repairs.missing[i], c.missing[i]);
  }
  // Repaired once: the next check finds nothing to do.
  sim::S().calls.clear();
  CheckGatewayBinding(kGw, kGwMac, &repairs);
  EXPECT_EQ(repairs.nForged + repairs.nMissing, 0);
  EXPECT_TRUE(CallsOf("CreateIpNetEntry").empty());
}

INSTANTIATE_TEST_SUITE_P(Guard, UnresolvedRows,
                         ::testing::ValuesIn(kUnresolvedCases), ByCaseName());

// The system puts a learnt row back between the guard's delete and its
// create, so that the create fails: the guard tries again at once instead of
// leaving that row to the next tick, and gives up after a few tries.
struct PutBackRaceCase {
  const char* name;
  int nPutBacks;  // how often the row slips in again
  bool bGuarded;  // adapter 3 holds the static entry after one check
  int nCreatesOn3;
};
const PutBackRaceCase kPutBackRaceCases[] = {
    {"once", 1, true, 2},
    {"twice", 2, true, 3},
    {"every time: a few tries, then the next tick", 10, false, 3},
};
using CreateAfterADeleteFails = WithCases<SimHost, PutBackRaceCase>;

TEST_P(CreateAfterADeleteFails, IsTriedAgainAtOnce) {
  const PutBackRaceCase& c = GetParam();
  const MIB_IPNETROW kLearnt =
      sim::Row(3, kGw, kForged, MIB_IPNET_TYPE_DYNAMIC);
  sim::S().neighbours = {kRightOn7, kLearnt};
  sim::S().putBackAfterDelete.assign(c.nPutBacks, kLearnt);
  CheckGatewayBinding(kGw, kGwMac);
  bool bGuarded = false;
  for (const auto& r : sim::RowsFor(kGw)) {
    bGuarded = bGuarded || (r.dwIndex == 3 && r.dwType == 4 &&
                            sim::MacOf(r) == "02-6c-3a-00-1b-2f");
  }
  EXPECT_EQ(bGuarded, c.bGuarded);
  int nCreatesOn3 = 0;
  for (const auto& call : CallsOf("CreateIpNetEntry")) {
    nCreatesOn3 += call.row.dwIndex == 3;
  }
  EXPECT_EQ(nCreatesOn3, c.nCreatesOn3);
}

INSTANTIATE_TEST_SUITE_P(Guard, CreateAfterADeleteFails,
                         ::testing::ValuesIn(kPutBackRaceCases), ByCaseName());

struct SavedMacCase {
  const char* name;
  const char* mac;
};
const SavedMacCase kSavedMacCases[] = {
    {"upper case", "02-6C-3A-00-1B-2F"},
    {"lower case", "02-6c-3a-00-1b-2f"},
};
using SavedMacInEitherCase = WithCases<SimHost, SavedMacCase>;

TEST_P(SavedMacInEitherCase, MatchesTheSameRow) {
  sim::S().neighbours = {sim::Row(7, kGw, kGwOctets, 3)};
  EXPECT_EQ(HasForeignGatewayEntry(kGw, GetParam().mac), 0);
}

INSTANTIATE_TEST_SUITE_P(Guard, SavedMacInEitherCase,
                         ::testing::ValuesIn(kSavedMacCases), ByCaseName());

TEST_F(Guard, ApplyDeletesExistingEntriesFirstOnlyWhenTheAddressHasARow) {
  ApplyGatewayBinding(kGw, kGwMac);
  EXPECT_TRUE(CallsOf("DeleteIpNetEntry").empty());
  EXPECT_EQ(CallsOf("CreateIpNetEntry").size(), 2u);

  SetUp();
  sim::S().neighbours = {sim::Row(7, kGw, kForged, MIB_IPNET_TYPE_DYNAMIC)};
  ApplyGatewayBinding(kGw, kGwMac);
  EXPECT_EQ(CallsOf("DeleteIpNetEntry").size(), 2u);
  const auto rows = sim::RowsFor(kGw);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_EQ(sim::MacOf(r), "02-6c-3a-00-1b-2f");
}

}  // namespace
