/*
 * Gives each window test a private folder, freshly reset simulators and a real CGuardDlg to drive.
 * SetUp must run before Start or StartAsView, because the window finds its configuration,
 * autostart entry and simulated network where SetUp put them. Message boxes are answered by a
 * handler that also records them in m_boxes, so no test waits for a person. The helpers after that
 * act on m_dlg and need a started window, and several of them run Qt's pending events so that a
 * test sees the settled state.
 */
#include "tests/ui/window_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "engine/guard_record.h"
#include "platform/linux/autostart_linux.h"
#include "tests/sim/guard_link_sim.h"
#include "tests/sim/process_sim.h"
#include "tests/sim/record_sim.h"
#include "tests/sim/rights_sim.h"
#include "ui/service_view.h"

namespace {

// Where a test's folder lives: a death test's child runs its test again from
// the start, in a process that ends without tearing down, so its folder
// goes inside the parent's folder, which the parent removes.
constexpr const char* kParentDirVar = "MVL_UI_TEST_DIR";

// Clears the name it was given, so a second call returns at the empty check. The variable is unset
// only by the process whose own folder it names; a child's folder has a longer path and leaves it
// alone.
void RemoveDir(std::string& dir) {
  if (dir.empty()) return;
  std::system(("rm -rf '" + dir + "'").c_str());
  if (const char* p = getenv(kParentDirVar); p != nullptr && dir == p) {
    unsetenv(kParentDirVar);
  }
  dir.clear();
}

}  // namespace

void WindowTest::SetUp() {
  const char* parent = getenv(kParentDirVar);
  std::string tmpl = parent != nullptr ? std::string(parent) + "/child-XXXXXX"
                                       : std::string("/tmp/mvl-ui-XXXXXX");
  // mkdtemp writes the final name over the X's in tmpl. On failure SetUp ends here with m_dir
  // still empty, and RemoveDir then deletes nothing.
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  m_dir = tmpl;
  if (parent == nullptr) setenv(kParentDirVar, m_dir.c_str(), 1);
  mkdir((m_dir + "/autostart").c_str(), 0755);
  SetAutostartDirectory((m_dir + "/autostart").c_str());
  sim::SetExecutablePath(m_dir + "/Movelinth");
  sim::Sleeps().clear();
  sim::SetSleepHook(sim::LearnWhileWaiting);
  setenv("LC_ALL", "en_US.UTF-8", 1);

  sim::Reset();
  sim::ResetRights();
  sim::ResetMarker();
  sim::ResetRecords();
  sim::ResetLink();
  auto& s = sim::S();
  s.adapters = {
      {2, "0.0.0.0", "", {0x00, 0x1b, 0x2f, 0x0a, 0x11, 0x3b}},
      {7, "192.168.1.20", kGw, {0x00, 0x1b, 0x2f, 0x0a, 0x11, 0x3c}},
      {3, "10.0.0.5", "10.0.0.1", {0x00, 0x1b, 0x2f, 0x0a, 0x11, 0x3e}},
  };
  s.interfaces = {1, 2, 3, 7};

  m_boxes.clear();
  m_nAnswer = IDNO;
  // The handler holds this, so TearDown has to take it away before the fixture dies.
  qtk_testing::InterceptMessageBoxes(
      [this](const qtk_testing::MessageBoxCall& c) {
        // Counted while the box is opening, not after the test. A row counts only if it is static
        // and all six octets match: with two active adapters guarded the result is 2, and with one
        // row's last octet changed to 0x99 it is 1.
        size_t nGuarded = 0;
        for (const auto& row : sim::RowsFor(kGw)) {
          nGuarded +=
              row.dwType == MIB_IPNET_TYPE_STATIC &&
              std::vector<BYTE>(row.bPhysAddr, row.bPhysAddr + 6) == kGwOctets;
        }
        // A box can come up before there is a window, hence the check of m_dlg.
        m_boxes.push_back({c.bApplication, c.text, c.nType, c.bWarningIcon,
                           m_dlg && m_dlg->m_bGuardTimer == 1, nGuarded});
        return (c.nType & MB_TYPEMASK) == MB_YESNO ? m_nAnswer : IDOK;
      });
  qtk_testing::SetHotKeyRegistrationResult(1);
}

// The window goes first, while the box handler and the simulators it uses are still in place; its
// folder goes last.
void WindowTest::TearDown() {
  Stop();
  sim::ResetLink();
  qtk_testing::InterceptMessageBoxes(nullptr);
  qtk_testing::SetHotKeyRegistrationResult(-1);
  RemoveDir(m_dir);
}

void WindowTest::WriteConfig(const std::string& text) {
  std::ofstream(m_dir + "/cfg.ini") << text;
}

// A missing file reads as "" just like an empty one; ConfigExists tells them apart.
std::string WindowTest::ReadConfig() const {
  std::ifstream in(m_dir + "/cfg.ini");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool WindowTest::ConfigExists() const {
  struct stat st;
  return stat((m_dir + "/cfg.ini").c_str(), &st) == 0;
}

std::string WindowTest::AutostartFile() const {
  return m_dir + "/autostart/Movelinth.desktop";
}

std::string WindowTest::UserOverrideFile() const {
  return m_dir + "/autostart.user/Movelinth.desktop";
}

std::string WindowTest::ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void WindowTest::Start() {
  m_dlg = std::make_unique<CGuardDlg>();
  ASSERT_TRUE(qtk_testing::CreateModeless(*m_dlg));
  QApplication::processEvents();
}

void WindowTest::StartAsView() {
  GuardAnswer answer;
  ASSERT_TRUE(GreetGuardService(&answer)) << "no service answered";
  m_dlg = std::make_unique<CGuardDlg>();
  // Handed over before the window is created, so that its start-up already has the service's
  // answer.
  m_dlg->UseGuardService(answer);
  ASSERT_TRUE(qtk_testing::CreateModeless(*m_dlg));
  QApplication::processEvents();
}

void WindowTest::Stop() {
  if (m_dlg) {
    qtk_testing::DestroyModeless(*m_dlg);
    m_dlg.reset();
  }
}

std::string WindowTest::Text(int nID) const {
  char sz[256];
  m_dlg->GetDlgItem(nID)->GetWindowText(sz, sizeof sz);
  return sz;
}

void WindowTest::SetText(int nID, const char* psz) {
  m_dlg->GetDlgItem(nID)->SetWindowText(psz);
}

bool WindowTest::Checked(int nID) const {
  return m_dlg->GetDlgItem(nID)->SendMessage(BM_GETCHECK) == BST_CHECKED;
}

void WindowTest::SetChecked(int nID, bool b) {
  m_dlg->GetDlgItem(nID)->SendMessage(BM_SETCHECK,
                                      b ? BST_CHECKED : BST_UNCHECKED);
}

bool WindowTest::Visible() const {
  QApplication::processEvents();
  return qtk_testing::WidgetOf(m_dlg.get())->isVisible();
}

bool WindowTest::HasFocus(int nID) const {
  QWidget* w = qtk_testing::WidgetOf(m_dlg->GetDlgItem(nID));
  QWidget* f = QApplication::focusWidget();
  // A control built from several widgets has the focus when one of its children holds it.
  return f != nullptr && (f == w || w->isAncestorOf(f));
}

void WindowTest::Click(int nID) {
  auto* b = qobject_cast<QAbstractButton*>(
      qtk_testing::WidgetOf(m_dlg->GetDlgItem(nID)));
  ASSERT_NE(b, nullptr);
  b->click();
  QApplication::processEvents();
}

// Packed as WM_HOTKEY carries it: the key in the high word, the modifiers in the low one. It goes
// straight to WindowProc, so no key needs to be grabbed.
void WindowTest::Hotkey() {
  m_dlg->WindowProc(
      WM_HOTKEY, HOTKEY_SHOW_HIDE,
      static_cast<LPARAM>((VK_F12 << 16) | MOD_CONTROL | MOD_SHIFT));
  QApplication::processEvents();
}

// Counts from the sim::Reset in SetUp, unless the test resets again.
int WindowTest::CreatesSinceReset() const {
  int n = 0;
  for (const auto& c : sim::S().calls) n += c.op == "CreateIpNetEntry";
  return n;
}

void WindowTest::WhenModal(std::function<void(CDialog*)> fn) {
  // Polls from the event loop until a modal dialog runs; the modal loop
  // keeps dispatching timers, so this fires inside it.
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, fn] {
    if (CDialog* pDlg = qtk_testing::ActiveModalDialog()) {
      // Stopped before fn runs, since an event loop inside fn would otherwise fire it again. The
      // timer is still emitting its signal here, so it is deleted later, not at once.
      timer->stop();
      timer->deleteLater();
      fn(pDlg);
    }
  });
  timer->start();
}

void TypeCodeAndPress(CDialog* pDlg, const char* pszCode, int nButton) {
  pDlg->GetDlgItem(IDC_PASSWORD)->SetWindowText(pszCode);
  auto* b = qobject_cast<QAbstractButton*>(
      qtk_testing::WidgetOf(pDlg->GetDlgItem(nButton)));
  if (b != nullptr) b->click();
}
