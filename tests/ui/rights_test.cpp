// The program without the right to change the neighbour table: start-up
// hands over to an elevated copy where it can, and otherwise the window
// stays on screen and says that the gateway is not protected.  Runs the
// application's start-up decision and then the real main window over the
// simulated rights, task, marker and IP Helper services.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/process.h"
#include "settings/settings.h"
#include "settings/texts.h"
#include "tests/named_cases.h"
#include "tests/sim/process_sim.h"
#include "tests/sim/rights_sim.h"
#include "tests/ui/window_fixture.h"
#include "ui/elevation.h"

namespace {

class Rights : public WindowTest {
 protected:
  // As the application object does: hold the marker, then decide.  The
  // marker has a name of its own here, so that a task named after the
  // instance instead of the one the autostart registration keeps shows.
  int Decide() {
    EXPECT_TRUE(ClaimSingleInstance(kInstance));
    sim::HandOverLog().clear();
    return SeekRightToGuard(kInstance);
  }
  static constexpr char kInstance[] = "mvl-rights-instance";

  const std::vector<std::string>& Log() const { return sim::HandOverLog(); }
  bool Logged(const std::string& entry) const {
    return std::find(Log().begin(), Log().end(), entry) != Log().end();
  }
  // Every start of another copy comes right after the marker was given up.
  bool MarkerReleasedBeforeEachHandOver() const {
    for (size_t i = 0; i < Log().size(); ++i) {
      const bool bHandOver = Log()[i].rfind("RunElevatedTask", 0) == 0 ||
                             Log()[i].rfind("RestartElevated", 0) == 0;
      if (bHandOver && (i == 0 || Log()[i - 1] != "ReleaseSingleInstance")) {
        return false;
      }
    }
    return !sim::R().bMarkerHeldAtHandOver;
  }
  std::vector<ShownBox> Questions() const {
    std::vector<ShownBox> out;
    for (const auto& b : m_boxes) {
      if ((b.nType & MB_TYPEMASK) == MB_YESNO) out.push_back(b);
    }
    return out;
  }
  std::string Exe() const { return m_dir + "/Movelinth"; }
};

const char kBinding[] = "[Data]\nIP=192.168.1.1\nMAC=02-6C-3A-00-1B-2F\n";

enum { H = RIGHTS_HELD, O = RIGHTS_HANDED_OVER, M = RIGHTS_MISSING };

struct DecisionCase {
  const char* name;
  // the situation
  bool bRight;
  sim::Task task;
  bool bCanRestart;
  int nAnswer;          // to the question, when asked
  bool bPromptAccepts;  // the system's elevation prompt
  bool bBinding;
  int nLanguage;
  // what happens
  int nOutcome;  // handed over: the process ends with exit code 0
  bool bAsked;
  bool bRestarted;
  bool bHidden;  // the window, when start-up goes on
};
const DecisionCase kDecisionCases[] = {
    {"right held, binding", true, sim::Task::kPresent, true, IDYES, true, true,
     0, H, false, false, true},
    {"right held, no binding", true, sim::Task::kAbsent, true, IDYES, true,
     false, 0, H, false, false, false},
    {"task starts, binding", false, sim::Task::kPresent, true, IDYES, true,
     true, 0, O, false, false, false},
    {"task starts, no binding", false, sim::Task::kPresent, false, IDNO, false,
     false, 1, O, false, false, false},
    {"task fails, Yes, restarted", false, sim::Task::kFailsToStart, true, IDYES,
     true, true, 0, O, true, true, false},
    {"no task, Yes, prompt refused", false, sim::Task::kAbsent, true, IDYES,
     false, true, 1, M, true, true, false},
    {"no task, No, binding", false, sim::Task::kAbsent, true, IDNO, true, true,
     0, M, true, false, false},
    {"task fails, No, no binding", false, sim::Task::kFailsToStart, true, IDNO,
     true, false, 1, M, true, false, false},
    {"no task, no prompt, binding", false, sim::Task::kAbsent, false, IDYES,
     true, true, 0, M, false, false, false},
    {"no task, no prompt, no binding", false, sim::Task::kAbsent, false, IDYES,
     true, false, 1, M, false, false, false},
};
using StartUpDecision = WithCases<Rights, DecisionCase>;

TEST_P(StartUpDecision, HandsOverOrGoesOn) {
  const DecisionCase& c = GetParam();
  WriteConfig(std::string(c.bBinding ? kBinding : "[Data]\n") +
              "Language=" + std::to_string(c.nLanguage) + "\n");
  sim::R().bRight = c.bRight;
  sim::R().task = c.task;
  sim::R().bCanRestart = c.bCanRestart;
  sim::R().bPromptAccepts = c.bPromptAccepts;
  m_nAnswer = c.nAnswer;

  const int nOutcome = Decide();
  EXPECT_EQ(nOutcome, c.nOutcome);
  EXPECT_EQ(Logged(std::string("RunElevatedTask ") + kElevatedTaskName),
            !c.bRight);
  EXPECT_EQ(Logged("RestartElevated " + Exe()), c.bRestarted);
  EXPECT_TRUE(MarkerReleasedBeforeEachHandOver());

  const auto questions = Questions();
  ASSERT_EQ(questions.size(), c.bAsked ? 1u : 0u);
  if (c.bAsked) {
    EXPECT_EQ(questions[0].text, GetText(MSG_ASK_RESTART_ADMIN, c.nLanguage));
    EXPECT_TRUE(questions[0].bApplication);
  }

  if (nOutcome == RIGHTS_HANDED_OVER) {
    // Nothing else is shown; the process ends with exit code 0 here.
    EXPECT_EQ(m_boxes.size(), questions.size());
    return;
  }
  // Going on: this process is again the one instance.
  EXPECT_TRUE(sim::MarkerHeld());
  m_boxes.clear();
  Start();
  EXPECT_EQ(Visible(), !c.bHidden);
  EXPECT_EQ(m_dlg->m_nShowState, c.bHidden ? SW_HIDE : SW_SHOW);
  // The binding is applied and the guard runs all the same: nothing about it
  // changes but what the window claims.
  EXPECT_EQ(m_dlg->m_bGuardTimer, c.bBinding ? 1 : 0);
  if (c.bRight) {
    EXPECT_TRUE(m_boxes.empty());
  } else {
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_TRUE(m_boxes[0].bApplication);
    EXPECT_TRUE(m_boxes[0].bWarningIcon);
    EXPECT_EQ(m_boxes[0].nType & MB_TYPEMASK, static_cast<UINT>(MB_OK));
    EXPECT_EQ(m_boxes[0].text, GetText(MSG_NOT_GUARDED, c.nLanguage));
  }
}

INSTANTIATE_TEST_SUITE_P(Rights, StartUpDecision,
                         ::testing::ValuesIn(kDecisionCases), ByCaseName());

// A started copy counts once it holds the marker.  The scheduler queues a
// task whose action then fails (a moved file, a refused start) all the
// same, and a prompt may start a copy that ends at once: after a few
// seconds without the marker taken, this process takes it back and goes
// on as if nothing had been started: the prompt where there is one, else
// the message that the gateway is not protected.
struct TakeOverCase {
  const char* name;
  sim::Task task;
  int nLooksBeforeClaim;  // by the copy that is started, when one is
  bool bCanRestart;
  int nAnswer;
  bool bRestartedCopyClaims;
  // what happens
  int nOutcome;
  bool bAsked;
  bool bRestarted;
};
const TakeOverCase kTakeOverCases[] = {
    {"the task's copy takes the marker after a while", sim::Task::kPresent, 12,
     true, IDYES, true, O, false, false},
    {"the task's copy never does, no prompt", sim::Task::kCopyNeverRuns, 0,
     false, IDYES, true, M, false, false},
    {"the task's copy never does, No", sim::Task::kCopyNeverRuns, 0, true, IDNO,
     true, M, true, false},
    {"the task's copy never does, Yes, the restarted copy does",
     sim::Task::kCopyNeverRuns, 3, true, IDYES, true, O, true, true},
    {"neither copy ever does", sim::Task::kCopyNeverRuns, 0, true, IDYES, false,
     M, true, true},
};
using StartedCopy = WithCases<Rights, TakeOverCase>;

TEST_P(StartedCopy, CountsOnceItHoldsTheMarker) {
  const TakeOverCase& c = GetParam();
  WriteConfig(kBinding);
  sim::R().bRight = false;
  sim::R().task = c.task;
  sim::R().nLooksBeforeClaim = c.nLooksBeforeClaim;
  sim::R().bCanRestart = c.bCanRestart;
  sim::R().bRestartedCopyClaims = c.bRestartedCopyClaims;
  m_nAnswer = c.nAnswer;

  EXPECT_EQ(Decide(), c.nOutcome);
  EXPECT_TRUE(Logged(std::string("RunElevatedTask ") + kElevatedTaskName));
  EXPECT_EQ(Logged("RestartElevated " + Exe()), c.bRestarted);
  EXPECT_EQ(Questions().size(), c.bAsked ? 1u : 0u);
  EXPECT_TRUE(MarkerReleasedBeforeEachHandOver());
  // The waits between the looks: a few seconds for each copy that never
  // took the marker, and no more than it needed for one that did.
  DWORD dwWaited = 0;
  for (DWORD dw : sim::Sleeps()) dwWaited += dw;
  const int nCopiesThatNeverClaimed =
      (c.task == sim::Task::kCopyNeverRuns ? 1 : 0) +
      (c.bRestarted && !c.bRestartedCopyClaims ? 1 : 0);
  if (nCopiesThatNeverClaimed == 0) {
    EXPECT_LT(dwWaited, 2000u);
    EXPECT_GE(sim::LooksAtMarker(), c.nLooksBeforeClaim);
  } else {
    EXPECT_GE(dwWaited, 3000u * nCopiesThatNeverClaimed);
    EXPECT_LE(dwWaited, 15000u * nCopiesThatNeverClaimed);
  }
  if (c.nOutcome != RIGHTS_MISSING) return;
  // This process is the one instance again, and its window says that
  // nothing guards.
  EXPECT_TRUE(sim::MarkerHeld());
  m_boxes.clear();
  Start();
  EXPECT_TRUE(Visible());
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, GetText(MSG_NOT_GUARDED, 0));
}

INSTANTIATE_TEST_SUITE_P(Rights, StartedCopy,
                         ::testing::ValuesIn(kTakeOverCases), ByCaseName());

TEST_F(Rights, AnotherInstanceStartedDuringTheHandOverWins) {
  // The task cannot start, and while the marker was free another copy took
  // it: this one gives way without asking anything.
  sim::R().bRight = false;
  sim::R().task = sim::Task::kFailsToStart;
  sim::R().bCanRestart = true;
  ASSERT_TRUE(ClaimSingleInstance("Movelinth"));
  sim::SetMarkerTakenElsewhere(true);
  EXPECT_EQ(SeekRightToGuard("Movelinth"), RIGHTS_HANDED_OVER);
  EXPECT_TRUE(m_boxes.empty());
  EXPECT_FALSE(Logged("RestartElevated " + Exe()));
}

// A copy that users could change is never started with full rights: the
// task may still start the installed copy, but nobody is asked to restart
// this one through the prompt.
struct OpenCopyCase {
  const char* name;
  sim::Task task;
  int nOutcome;
};
const OpenCopyCase kOpenCopyCases[] = {
    {"no task", sim::Task::kAbsent, RIGHTS_MISSING},
    {"task", sim::Task::kPresent, RIGHTS_HANDED_OVER},
};
using CopyOpenToUsers = WithCases<Rights, OpenCopyCase>;

TEST_P(CopyOpenToUsers, IsNotRestartedElevated) {
  const OpenCopyCase& c = GetParam();
  sim::R().bRight = false;
  sim::R().task = c.task;
  sim::R().bCanRestart = true;
  sim::R().bProtectedPlace = false;
  m_nAnswer = IDYES;
  EXPECT_EQ(Decide(), c.nOutcome);
  EXPECT_TRUE(Questions().empty());
  EXPECT_FALSE(Logged("RestartElevated " + Exe()));
}

INSTANTIATE_TEST_SUITE_P(Rights, CopyOpenToUsers,
                         ::testing::ValuesIn(kOpenCopyCases), ByCaseName());

// A refusal for want of the right, from the IP Helper itself, counts as the
// missing right even where the rights service says it is there; any other
// failure is left to the next tick, as before.
struct RefusalCase {
  const char* name;
  DWORD dwError;
  bool bReported;
};
const RefusalCase kRefusalCases[] = {
    {"access denied", ERROR_ACCESS_DENIED, true},
    {"general failure", ERROR_GEN_FAILURE, false},
    {"not supported", ERROR_NOT_SUPPORTED, false},
};
using RefusedChangeAtStartUp = WithCases<Rights, RefusalCase>;

TEST_P(RefusedChangeAtStartUp, IsReportedOnlyForWantOfTheRight) {
  const RefusalCase& c = GetParam();
  WriteConfig(kBinding);
  sim::S().changeError = c.dwError;
  Start();
  EXPECT_EQ(Visible(), c.bReported);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 1);
  ASSERT_EQ(m_boxes.size(), c.bReported ? 1u : 0u);
  if (c.bReported) {
    EXPECT_EQ(m_boxes[0].text, GetText(MSG_NOT_GUARDED, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Rights, RefusedChangeAtStartUp,
                         ::testing::ValuesIn(kRefusalCases), ByCaseName());

// Where the system has a command that gives the right for good (setcap on
// Linux), the message names it under the text, in either language.
struct CureCase {
  const char* name;
  int nLanguage;
};
const CureCase kCureCases[] = {{"English", 0}, {"Chinese", 1}};
using MessageNamesTheCure = WithCases<Rights, CureCase>;

TEST_P(MessageNamesTheCure, WhereThereIsOne) {
  const int nLanguage = GetParam().nLanguage;
  WriteConfig(std::string(kBinding) + (nLanguage == 0 ? "" : "Language=1\n"));
  sim::R().bRight = false;
  sim::R().cure = "setcap cap_net_admin+ep " + Exe();
  Start();
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, std::string(GetText(MSG_NOT_GUARDED, nLanguage)) +
                                 "\n\nsetcap cap_net_admin+ep " + Exe());
}

INSTANTIATE_TEST_SUITE_P(Rights, MessageNamesTheCure,
                         ::testing::ValuesIn(kCureCases), ByCaseName());

struct SaveCase {
  const char* name;
  bool bRight;    // as the rights service reports it
  DWORD dwError;  // what the table changes give at Save
  int nLanguage;
  bool bGuarded;
};
const SaveCase kSaveCases[] = {
    {"all well", true, NO_ERROR, 0, true},
    {"transient failure", true, ERROR_GEN_FAILURE, 1, true},
    {"change refused", true, ERROR_ACCESS_DENIED, 1, false},
    {"right missing", false, NO_ERROR, 0, false},
};
using SaveWithoutTheRight = WithCases<Rights, SaveCase>;

TEST_P(SaveWithoutTheRight, StoresButClaimsNoSuccess) {
  const SaveCase& c = GetParam();
  WriteConfig("[Data]\nLanguage=" + std::to_string(c.nLanguage) + "\n");
  sim::R().bRight = c.bRight;
  Start();
  m_boxes.clear();
  sim::S().changeError = c.dwError;
  SetText(IDC_GATEWAY_IP, kGw);
  SetText(IDC_GATEWAY_MAC, kGwMac);
  Click(IDC_SAVE);
  EXPECT_NE(ReadConfig().find("MAC=02-6C-3A-00-1B-2F"), std::string::npos);
  EXPECT_STREQ(m_dlg->m_binding.szMac, kGwMac);
  EXPECT_EQ(m_dlg->m_bGuardTimer, 1);
  EXPECT_TRUE(Visible());
  ASSERT_EQ(m_boxes.size(), 1u);
  if (c.bGuarded) {
    EXPECT_FALSE(m_boxes[0].bApplication);
    EXPECT_EQ(m_boxes[0].text, GetText(MSG_SAVED, c.nLanguage));
  } else {
    EXPECT_TRUE(m_boxes[0].bApplication);
    EXPECT_TRUE(m_boxes[0].bWarningIcon);
    EXPECT_EQ(m_boxes[0].text, GetText(MSG_NOT_GUARDED, c.nLanguage));
  }
}

INSTANTIATE_TEST_SUITE_P(Rights, SaveWithoutTheRight,
                         ::testing::ValuesIn(kSaveCases), ByCaseName());

}  // namespace
