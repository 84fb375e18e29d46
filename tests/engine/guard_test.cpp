#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/engine/fixture.h"

namespace {

using Guard = SimHost;

// What one guard tick does, by the state of the neighbour table for the
// gateway's address.
TEST_F(Guard, TickByStateOfTheTable) {
  const std::vector<BYTE> kZero{0, 0, 0, 0, 0, 0};
  struct Case {
    const char* name;
    std::vector<MIB_IPNETROW> rows;
    bool bActiveAdapters;
    int nCreates;
    int nDeletes;
  };
  const Case cases[] = {
      {"no row", {}, true, 2, 0},
      {"dynamic row with the saved MAC on one adapter",
       {sim::Row(7, kGw, kGwOctets, MIB_IPNET_TYPE_DYNAMIC)},
       true,
       0,
       0},
      {"rows with the saved MAC of any type, also on a non-active interface",
       {sim::Row(7, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC),
        sim::Row(5, kGw, kGwOctets, MIB_IPNET_TYPE_OTHER)},
       true,
       0,
       0},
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
      {"incomplete row with zero address bytes",
       {sim::Row(7, kGw, kZero, MIB_IPNET_TYPE_INVALID)},
       true,
       2,
       2},
      {"no row and no active adapter", {}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SetUp();
    if (!c.bActiveAdapters) sim::S().adapters.clear();
    sim::S().neighbours = c.rows;
    CheckGatewayBinding(kGw, kGwMac);
    EXPECT_EQ(CallsOf("CreateIpNetEntry").size(), size_t(c.nCreates)) << c.name;
    EXPECT_EQ(CallsOf("DeleteIpNetEntry").size(), size_t(c.nDeletes)) << c.name;
  }
}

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

TEST_F(Guard, OneAdapterLosingItsEntryIsNotNoticed) {
  // The address still has a right row, and no row is foreign.
  sim::S().neighbours = {sim::Row(7, kGw, kGwOctets, MIB_IPNET_TYPE_STATIC)};
  CheckGatewayBinding(kGw, kGwMac);
  EXPECT_EQ(sim::RowsFor(kGw).size(), 1u);
}

TEST_F(Guard, UpperAndLowerCaseSavedMacMatchTheSameRow) {
  for (const char* mac : {"02-6C-3A-00-1B-2F", "02-6c-3a-00-1b-2f"}) {
    SetUp();
    sim::S().neighbours = {sim::Row(7, kGw, kGwOctets, 3)};
    EXPECT_EQ(HasForeignGatewayEntry(kGw, mac), 0) << mac;
  }
}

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
