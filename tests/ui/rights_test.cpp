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
#include "settings/texts.h"
#include "tests/sim/process_sim.h"
#include "tests/sim/rights_sim.h"
#include "tests/ui/window_fixture.h"
#include "ui/elevation.h"

namespace {

class Rights : public WindowTest {
 protected:
  // As the application object does: hold the marker, then decide.
  int Decide() {
    EXPECT_TRUE(ClaimSingleInstance("Movelinth"));
    sim::HandOverLog().clear();
    return SeekRightToGuard("Movelinth");
  }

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

TEST_F(Rights, StartUpDecision) {
  using sim::Task;
  enum { H = RIGHTS_HELD, O = RIGHTS_HANDED_OVER, M = RIGHTS_MISSING };
  const struct {
    const char* name;
    // the situation
    bool bRight;
    Task task;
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
  } cases[] = {
      {"right held, binding", true, Task::kPresent, true, IDYES, true, true, 0,
       H, false, false, true},
      {"right held, no binding", true, Task::kAbsent, true, IDYES, true, false,
       0, H, false, false, false},
      {"task starts, binding", false, Task::kPresent, true, IDYES, true, true,
       0, O, false, false, false},
      {"task starts, no binding", false, Task::kPresent, false, IDNO, false,
       false, 1, O, false, false, false},
      {"task fails, Yes, restarted", false, Task::kFailsToStart, true, IDYES,
       true, true, 0, O, true, true, false},
      {"no task, Yes, prompt refused", false, Task::kAbsent, true, IDYES, false,
       true, 1, M, true, true, false},
      {"no task, No, binding", false, Task::kAbsent, true, IDNO, true, true, 0,
       M, true, false, false},
      {"task fails, No, no binding", false, Task::kFailsToStart, true, IDNO,
       true, false, 1, M, true, false, false},
      {"no task, no prompt, binding", false, Task::kAbsent, false, IDYES, true,
       true, 0, M, false, false, false},
      {"no task, no prompt, no binding", false, Task::kAbsent, false, IDYES,
       true, false, 1, M, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh (the last one is torn down by the framework).
    TearDown();
    SetUp();
    WriteConfig(std::string(c.bBinding ? kBinding : "[Data]\n") +
                "Language=" + std::to_string(c.nLanguage) + "\n");
    sim::R().bRight = c.bRight;
    sim::R().task = c.task;
    sim::R().bCanRestart = c.bCanRestart;
    sim::R().bPromptAccepts = c.bPromptAccepts;
    m_nAnswer = c.nAnswer;

    const int nOutcome = Decide();
    EXPECT_EQ(nOutcome, c.nOutcome);
    EXPECT_EQ(Logged("RunElevatedTask Movelinth"), !c.bRight);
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
    } else {
      // Going on: this process is again the one instance.
      EXPECT_TRUE(sim::MarkerHeld());
      m_boxes.clear();
      Start();
      EXPECT_EQ(Visible(), !c.bHidden);
      EXPECT_EQ(m_dlg->m_nShowState, c.bHidden ? SW_HIDE : SW_SHOW);
      // The binding is applied and the guard runs all the same: nothing
      // about it changes but what the window claims.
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
  }
}

// A started copy counts once it holds the marker.  The scheduler queues a
// task whose action then fails (a moved file, a refused start) all the
// same, and a prompt may start a copy that ends at once: after a few
// seconds without the marker taken, this process takes it back and goes
// on as if nothing had been started: the prompt where there is one, else
// the message that the gateway is not protected.
TEST_F(Rights, StartedCopyThatNeverTakesTheMarker) {
  using sim::Task;
  enum { O = RIGHTS_HANDED_OVER, M = RIGHTS_MISSING };
  const struct {
    const char* name;
    Task task;
    int nLooksBeforeClaim;  // by the copy that is started, when one is
    bool bCanRestart;
    int nAnswer;
    bool bRestartedCopyClaims;
    // what happens
    int nOutcome;
    bool bAsked;
    bool bRestarted;
  } cases[] = {
      {"the task's copy takes the marker after a while", Task::kPresent, 12,
       true, IDYES, true, O, false, false},
      {"the task's copy never does, no prompt", Task::kCopyNeverRuns, 0, false,
       IDYES, true, M, false, false},
      {"the task's copy never does, No", Task::kCopyNeverRuns, 0, true, IDNO,
       true, M, true, false},
      {"the task's copy never does, Yes, the restarted copy does",
       Task::kCopyNeverRuns, 3, true, IDYES, true, O, true, true},
      {"neither copy ever does", Task::kCopyNeverRuns, 0, true, IDYES, false, M,
       true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    WriteConfig(kBinding);
    sim::R().bRight = false;
    sim::R().task = c.task;
    sim::R().nLooksBeforeClaim = c.nLooksBeforeClaim;
    sim::R().bCanRestart = c.bCanRestart;
    sim::R().bRestartedCopyClaims = c.bRestartedCopyClaims;
    m_nAnswer = c.nAnswer;

    EXPECT_EQ(Decide(), c.nOutcome);
    EXPECT_TRUE(Logged("RunElevatedTask Movelinth"));
    EXPECT_EQ(Logged("RestartElevated " + Exe()), c.bRestarted);
    EXPECT_EQ(Questions().size(), c.bAsked ? 1u : 0u);
    EXPECT_TRUE(MarkerReleasedBeforeEachHandOver());
    // The waits between the looks: a few seconds for each copy that never
    // took the marker, and no more than it needed for one that did.
    DWORD dwWaited = 0;
    for (DWORD dw : sim::Sleeps()) dwWaited += dw;
    const int nCopiesThatNeverClaimed =
        (c.task == Task::kCopyNeverRuns ? 1 : 0) +
        (c.bRestarted && !c.bRestartedCopyClaims ? 1 : 0);
    if (nCopiesThatNeverClaimed == 0) {
      EXPECT_LT(dwWaited, 2000u);
      EXPECT_GE(sim::LooksAtMarker(), c.nLooksBeforeClaim);
    } else {
      EXPECT_GE(dwWaited, 3000u * nCopiesThatNeverClaimed);
      EXPECT_LE(dwWaited, 15000u * nCopiesThatNeverClaimed);
    }
    if (c.nOutcome == RIGHTS_MISSING) {
      // This process is the one instance again, and its window says that
      // nothing guards.
      EXPECT_TRUE(sim::MarkerHeld());
      m_boxes.clear();
      Start();
      EXPECT_TRUE(Visible());
      ASSERT_EQ(m_boxes.size(), 1u);
      EXPECT_EQ(m_boxes[0].text, GetText(MSG_NOT_GUARDED, 0));
    }
  }
}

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
TEST_F(Rights, CopyOpenToUsersIsNotRestartedElevated) {
  using sim::Task;
  for (Task task : {Task::kAbsent, Task::kPresent}) {
    SCOPED_TRACE(task == Task::kAbsent ? "no task" : "task");
    TearDown();
    SetUp();
    sim::R().bRight = false;
    sim::R().task = task;
    sim::R().bCanRestart = true;
    sim::R().bProtectedPlace = false;
    m_nAnswer = IDYES;
    EXPECT_EQ(Decide(),
              task == Task::kPresent ? RIGHTS_HANDED_OVER : RIGHTS_MISSING);
    EXPECT_TRUE(Questions().empty());
    EXPECT_FALSE(Logged("RestartElevated " + Exe()));
  }
}

// A refusal for want of the right, from the IP Helper itself, counts as the
// missing right even where the rights service says it is there; any other
// failure is left to the next tick, as before.
TEST_F(Rights, RefusedChangeAtStartUp) {
  const struct {
    DWORD dwError;
    bool bReported;
  } cases[] = {
      {ERROR_ACCESS_DENIED, true},
      {ERROR_GEN_FAILURE, false},
      {ERROR_NOT_SUPPORTED, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dwError);
    // Each case starts afresh (the last one is torn down by the framework).
    TearDown();
    SetUp();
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
}

// Where the system has a command that gives the right for good (setcap on
// Linux), the message names it under the text, in either language.
TEST_F(Rights, MessageNamesTheCureWhereThereIsOne) {
  for (int nLanguage : {0, 1}) {
    SCOPED_TRACE(nLanguage);
    TearDown();
    SetUp();
    WriteConfig(std::string(kBinding) + (nLanguage == 0 ? "" : "Language=1\n"));
    sim::R().bRight = false;
    sim::R().cure = "setcap cap_net_admin+ep " + Exe();
    Start();
    ASSERT_EQ(m_boxes.size(), 1u);
    EXPECT_EQ(m_boxes[0].text,
              std::string(GetText(MSG_NOT_GUARDED, nLanguage)) +
                  "\n\nsetcap cap_net_admin+ep " + Exe());
  }
}

TEST_F(Rights, SaveWithoutTheRightStoresButClaimsNoSuccess) {
  const struct {
    const char* name;
    bool bRight;    // as the rights service reports it
    DWORD dwError;  // what the table changes give at Save
    int nLanguage;
    bool bGuarded;
  } cases[] = {
      {"all well", true, NO_ERROR, 0, true},
      {"transient failure", true, ERROR_GEN_FAILURE, 1, true},
      {"change refused", true, ERROR_ACCESS_DENIED, 1, false},
      {"right missing", false, NO_ERROR, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts afresh (the last one is torn down by the framework).
    TearDown();
    SetUp();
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
}

}  // namespace
