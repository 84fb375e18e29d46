// The start-up's single-instance step over the simulated marker and the real
// show-request channel: a start that can neither take the marker nor reach a
// running instance says so, in the user's language, and ends.

#include "ui/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "settings/texts.h"
#include "tests/named_cases.h"
#include "tests/sim/process_sim.h"
#include "tests/ui/window_fixture.h"

namespace {

struct UnsureCase {
  const char* name;
  const char* locale;
  bool bTakenElsewhere;
  bool bVouchedFor;
  int nOutcome;
  int nLanguage;  // of the box; -1 for none
};
const UnsureCase kUnsureCases[] = {
    {"the marker is had", "en_US.UTF-8", false, false, INSTANCE_CLAIMED, -1},
    {"held by an instance the system vouches for", "en_US.UTF-8", true, true,
     INSTANCE_GIVES_WAY, -1},
    {"not had, nobody answers, English", "en_US.UTF-8", true, false,
     INSTANCE_UNSURE, 0},
    {"not had, nobody answers, Chinese", "zh_CN.UTF-8", true, false,
     INSTANCE_UNSURE, 1},
};
using InstanceStart = WithCases<WindowTest, UnsureCase>;

TEST_P(InstanceStart, AStartThatCannotMakeSureSaysSoInTheUsersLanguage) {
  const UnsureCase& c = GetParam();
  // A name of this test's own: no running program can answer for it.
  const std::string name = "mvl-unsure-" + std::to_string(getpid());
  const std::string marker =
      "\n\n/run/" + name + "/" + name + ".lock (group netdev)";
  setenv("LC_ALL", c.locale, 1);
  sim::SetMarkerTakenElsewhere(c.bTakenElsewhere);
  sim::SetMarkerHolderVouchedFor(c.bVouchedFor);
  EXPECT_EQ(ClaimSingleInstanceOrGiveWay(name.c_str()), c.nOutcome);
  EXPECT_EQ(sim::MarkerHeld(), c.nOutcome == INSTANCE_CLAIMED);
  if (c.nLanguage < 0) {
    EXPECT_TRUE(m_boxes.empty());
    return;
  }
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_TRUE(m_boxes[0].bApplication);
  EXPECT_TRUE(m_boxes[0].bWarningIcon);
  EXPECT_EQ(m_boxes[0].nType & MB_TYPEMASK, static_cast<UINT>(MB_OK));
  EXPECT_EQ(m_boxes[0].text,
            GetText(MSG_INSTANCE_UNSURE, c.nLanguage) + marker);
}

INSTANTIATE_TEST_SUITE_P(SingleInstance, InstanceStart,
                         ::testing::ValuesIn(kUnsureCases), ByCaseName());

}  // namespace
