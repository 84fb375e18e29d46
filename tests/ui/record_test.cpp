// What the guard writes to the system's log, over the simulated tables and a
// simulated log with its own clock: each kind once with its fields, the
// once-a-minute limit with the count, the program's own change left out,
// and Record=0.

#include <cstring>
#include <string>
#include <vector>

#include "engine/guard_record.h"
#include "tests/named_cases.h"
#include "tests/sim/record_sim.h"
#include "tests/sim/rights_sim.h"
#include "tests/ui/window_fixture.h"

namespace {

constexpr const char* kBinding =
    "[Settings]\nProbeHost=127.0.0.77\n[Data]\nIP=192.168.1.1\n"
    "MAC=02-6C-3A-00-1B-2F\n";
const std::vector<BYTE> kForged{0x02, 0x66, 0x66, 0x66, 0x66, 0x66};

class Records : public WindowTest {
 protected:
  void Tick() { m_dlg->WindowProc(WM_TIMER, TIMER_GUARD, 0); }
  // Replaces the row on interface 7 with a forged dynamic one, as a forged
  // reply leaves it.
  void Forge(const std::vector<BYTE>& mac = {0x02, 0x66, 0x66, 0x66, 0x66,
                                             0x66}) {
    auto& rows = sim::S().neighbours;
    for (auto& r : rows) {
      if (r.dwIndex == 7 && r.dwAddr == sim::Addr(kGw)) {
        std::memcpy(r.bPhysAddr, mac.data(), 6);
        r.dwType = MIB_IPNET_TYPE_DYNAMIC;
      }
    }
  }
  static std::vector<SystemRecord> OfKind(RecordKind kind) {
    std::vector<SystemRecord> out;
    for (const auto& r : sim::Records()) {
      if (r.kind == kind) out.push_back(r);
    }
    return out;
  }
};

// Each kind, made to happen once, gives exactly one record of that kind
// with its fields, and nothing else beside the start-up's own record.
enum class Happening {
  kNothing,  // the start with the binding alone
  kSave,
  kForgedRowTicked,
  kForgedStaticRowNotified,
  kRowMissing,
  kRightMissing,
};
struct KindCase {
  const char* name;
  RecordKind kind;
  Happening happening;  // after a start with the binding
  const char* line;     // sim::RecordLine of the record
};
const KindCase kKindCases[] = {
    {"applied at start-up", RECORD_APPLIED, Happening::kNothing,
     "2 1 192.168.1.1 02-6c-3a-00-1b-2f - - 0 - 2||"},
    {"applied by Save", RECORD_APPLIED, Happening::kSave,
     "2 1 192.168.1.1 02-6c-3a-00-1b-2f - - 0 - 2||"},
    {"a forged row replaced", RECORD_FORGED, Happening::kForgedRowTicked,
     "0 1 192.168.1.1 02-66-66-66-66-66 02-6c-3a-00-1b-2f net7 7 dynamic "
     "0||"},
    {"a forged static row replaced, notified rather than ticked", RECORD_FORGED,
     Happening::kForgedStaticRowNotified,
     "0 1 192.168.1.1 02-66-66-66-66-66 02-6c-3a-00-1b-2f net7 7 static "
     "0||"},
    {"one adapter's missing row restored", RECORD_MISSING,
     Happening::kRowMissing, "1 1 192.168.1.1 - - net7 7 - 0||"},
    {"the right missing", RECORD_UNPROTECTED, Happening::kRightMissing,
     "3 1 - - - - 0 - 0|the process has no right to change the neighbour "
     "table|"},
};

class EachKindOnce : public WithCases<Records, KindCase> {
 protected:
  void MakeHappen(Happening happening) {
    switch (happening) {
      case Happening::kNothing:
      case Happening::kRightMissing:
        break;
      case Happening::kSave:
        sim::Records().clear();
        sim::AdvanceRecordClockMs(GUARD_RECORD_INTERVAL_MS);
        Hotkey();
        Click(IDC_SAVE);
        break;
      case Happening::kForgedRowTicked:
        Forge();
        Tick();
        break;
      case Happening::kForgedStaticRowNotified:
        Forge();
        for (auto& r : sim::S().neighbours) r.dwType = MIB_IPNET_TYPE_STATIC;
        m_dlg->WindowProc(WM_NETWORK_CHANGED, 0, 0);
        break;
      case Happening::kRowMissing: {
        auto& rows = sim::S().neighbours;
        rows.erase(rows.begin());  // interface 7's row
        Tick();
        break;
      }
    }
  }
};

TEST_P(EachKindOnce, WithItsFields) {
  const KindCase& c = GetParam();
  WriteConfig(kBinding);
  if (c.happening == Happening::kRightMissing) sim::R().bRight = false;
  Start();
  MakeHappen(c.happening);
  const auto recs = OfKind(c.kind);
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(sim::RecordLine(recs[0]), c.line);
  // Nothing but the start-up's record of the applied binding beside it.
  for (const auto& r : sim::Records()) {
    if (r.kind != c.kind) {
      EXPECT_EQ(r.kind, RECORD_APPLIED);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Records, EachKindOnce, ::testing::ValuesIn(kKindCases),
                         ByCaseName());

// Every adapter without a row is named: the whole table was emptied.
TEST_F(Records, EmptiedTableNamesEveryAdapter) {
  WriteConfig(kBinding);
  Start();
  sim::S().neighbours.clear();
  Tick();
  const auto recs = OfKind(RECORD_MISSING);
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(sim::RecordLine(recs[0]), "1 1 192.168.1.1 - - net7 7 - 0||");
  EXPECT_EQ(sim::RecordLine(recs[1]), "1 1 192.168.1.1 - - net3 3 - 0||");
}

// A flood of forged replies: 1,000 repairs within a minute give one record;
// once the minute is over the next tick writes the count of the rest, and a
// repair after that starts afresh.  A second MAC is its own subject.
TEST_F(Records, FloodGivesOneRecordAMinuteWithTheCount) {
  WriteConfig(kBinding);
  Start();
  sim::Records().clear();
  for (int i = 0; i < 1000; ++i) {
    Forge();
    m_dlg->WindowProc(WM_NETWORK_CHANGED, 0, 0);
    if (i % 100 == 99) {
      sim::AdvanceRecordClockMs(5000);  // 50 s in all
      Tick();
    }
  }
  ASSERT_EQ(sim::Records().size(), 1u);
  EXPECT_EQ(sim::Records()[0].ulRepairs, 1u);
  EXPECT_STREQ(sim::Records()[0].szMac, "02-66-66-66-66-66");

  // A repair that is only counted costs no more table reads than one with
  // the records off.
  auto adapterReads = [this] {
    sim::S().calls.clear();
    Forge();
    m_dlg->WindowProc(WM_NETWORK_CHANGED, 0, 0);
    int n = 0;
    for (const auto& c : sim::S().calls) n += c.op == "GetAdaptersInfo";
    return n;
  };
  const int nCounted = adapterReads();
  m_dlg->m_guard.EnableRecords(0);
  const int nOff = adapterReads();
  m_dlg->m_guard.EnableRecords(1);
  EXPECT_EQ(nCounted, nOff);
  ASSERT_EQ(sim::Records().size(), 1u);

  // Another attacker's MAC within the same minute is recorded at once.
  Forge({0x02, 0x77, 0x77, 0x77, 0x77, 0x77});
  Tick();
  ASSERT_EQ(sim::Records().size(), 2u);
  EXPECT_STREQ(sim::Records()[1].szMac, "02-77-77-77-77-77");

  // The minute is over: the next tick writes what waited.
  sim::AdvanceRecordClockMs(10000);
  Tick();
  ASSERT_EQ(sim::Records().size(), 3u);
  EXPECT_STREQ(sim::Records()[2].szMac, "02-66-66-66-66-66");
  EXPECT_EQ(sim::Records()[2].ulRepairs, 1000u);  // 999 and the counted one
  EXPECT_EQ(sim::Records()[2].bCountOnly, 1);     // no repair of its own
  EXPECT_EQ(sim::Records()[0].bCountOnly, 0);
  EXPECT_EQ(sim::Records()[2].kind, RECORD_FORGED);

  // Nothing waits any more; the next forged reply a minute later stands
  // for itself.
  sim::AdvanceRecordClockMs(GUARD_RECORD_INTERVAL_MS);
  Tick();
  EXPECT_EQ(sim::Records().size(), 3u);
  Forge();
  Tick();
  ASSERT_EQ(sim::Records().size(), 4u);
  EXPECT_EQ(sim::Records()[3].ulRepairs, 1u);
  EXPECT_EQ(sim::Records()[3].bCountOnly, 0);
}

// Within a minute of a record, a repair of the same subject followed by the
// end of the program: the count is not lost, it comes before the end.
TEST_F(Records, CountsWaitingAtTheEndComeBeforeIt) {
  WriteConfig(kBinding);
  Start();
  sim::Records().clear();
  for (int i = 0; i < 3; ++i) {
    Forge();
    Tick();
  }
  m_dlg->m_guard.End("the exit code was accepted");
  ASSERT_EQ(sim::Records().size(), 3u);
  EXPECT_EQ(sim::Records()[1].kind, RECORD_FORGED);
  EXPECT_EQ(sim::Records()[1].ulRepairs, 2u);
  EXPECT_EQ(sim::Records()[2].kind, RECORD_ENDED);
  EXPECT_STREQ(sim::Records()[2].szEnding, "the exit code was accepted");
}

// An attacker who cycles through many MACs within a minute cannot fill the
// log: beyond the subjects the guard keeps apart, one record stands for the
// rest of the kind.
TEST_F(Records, CyclingMacsAreBounded) {
  WriteConfig(kBinding);
  Start();
  sim::Records().clear();
  for (int i = 0; i < 500; ++i) {
    Forge({0x02, 0x55, 0x00, 0x00, static_cast<BYTE>(i >> 8),
           static_cast<BYTE>(i)});
    Tick();
  }
  // Within the minute, 64 subjects have a slot each, one of them the
  // start's own record: the first 63 MACs are written at once, each on its
  // own, and every later one shares the kind's one overflow slot, written
  // once.
  ASSERT_EQ(sim::Records().size(), 63u + 1u);
  for (size_t i = 0; i < 63; ++i) {
    EXPECT_EQ(sim::Records()[i].ulRepairs, 1u) << "record " << i;
  }
  sim::AdvanceRecordClockMs(GUARD_RECORD_INTERVAL_MS);
  Tick();
  unsigned long ulTotal = 0;
  for (const auto& r : sim::Records()) ulTotal += r.ulRepairs;
  EXPECT_EQ(ulTotal, 500u);
}

// The program's own change is not an attack: Search empties the tables and
// binds what it finds, and the check that follows puts the saved binding
// back without a record.  The check after that records again.
TEST_F(Records, SearchAndItsRepairAreNotRecorded) {
  WriteConfig(kBinding);
  Start();
  sim::Records().clear();
  sim::S().relearnWhileWaiting = {
      sim::Row(7, kGw, {0x02, 0x6c, 0x3a, 0x0a, 0x1b, 0x2c}, 3)};
  Hotkey();
  Click(IDC_SEARCH);
  ASSERT_EQ(Text(IDC_GATEWAY_MAC), "02-6c-3a-0a-1b-2c");
  Tick();
  EXPECT_EQ(sim::MacsFor(kGw), (std::vector<std::string>{"02-6c-3a-00-1b-2f",
                                                         "02-6c-3a-00-1b-2f"}));
  EXPECT_TRUE(sim::Records().empty());
  Forge();
  Tick();
  EXPECT_EQ(OfKind(RECORD_FORGED).size(), 1u);
}

// Record=0 turns every record off; any other value keeps them on.
struct SettingCase {
  const char* name;
  const char* value;  // nullptr: no key
  bool bRecords;
};
const SettingCase kSettingCases[] = {
    {"0", "0", false},  {"absent", nullptr, true}, {"1", "1", true},
    {"no", "no", true}, {"00", "00", true},        {"empty", "", true},
};
using RecordSetting = WithCases<Records, SettingCase>;

TEST_P(RecordSetting, TurnsRecordsOffOnlyWhenZero) {
  const SettingCase& c = GetParam();
  std::string cfg = "[Settings]\n";
  if (c.value != nullptr) cfg += std::string("Record=") + c.value + "\n";
  WriteConfig(cfg + "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n");
  Start();
  Forge();
  Tick();
  sim::S().neighbours.clear();
  Tick();
  EXPECT_EQ(sim::Records().size(), c.bRecords ? 4u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Records, RecordSetting,
                         ::testing::ValuesIn(kSettingCases), ByCaseName());

}  // namespace
