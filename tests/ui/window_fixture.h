// Drives the real main window on Qt's offscreen platform, over the
// simulated IP Helper and process services, with the configuration file and
// the autostart entry in a temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/qt/qt_testing.h"
#include "tests/sim/iphlp_sim.h"
#include "ui/guard_dlg.h"

struct ShownBox {
  bool bApplication;  // application box (warning icon) or window's own
  std::string text;
  UINT nType;
  bool bWarningIcon;
  // The guard when the box came up: its timer, and the gateway's rows that
  // hold the saved static entry.
  bool bGuardTimer;
  size_t nGuardedRows;
};

class WindowTest : public ::testing::Test {
 public:
  // The gateway of the simulated LAN (tables of cases name it too).
  static constexpr const char* kGw = "192.168.1.1";
  static constexpr const char* kGwMac = "02-6C-3A-00-1B-2F";

 protected:
  const std::vector<BYTE> kGwOctets{0x02, 0x6C, 0x3A, 0x00, 0x1B, 0x2F};

  void SetUp() override;
  void TearDown() override;

  // Writes cfg.ini beside the executable before the window starts.
  void WriteConfig(const std::string& text);
  std::string ReadConfig() const;
  bool ConfigExists() const;
  std::string AutostartFile() const;
  // The user's own override of it.
  std::string UserOverrideFile() const;
  static std::string ReadText(const std::string& path);

  // Builds the main window and runs its start-up, as DoModal would.
  void Start();
  // The same as the application object starts it when a system service
  // answers its hello: the window is the service's view.
  void StartAsView();
  void Stop();

  std::string Text(int nID) const;
  void SetText(int nID, const char* psz);
  bool Checked(int nID) const;
  void SetChecked(int nID, bool b);
  bool Visible() const;
  bool HasFocus(int nID) const;
  void Click(int nID);
  void Hotkey();
  int CreatesSinceReset() const;

  // Runs fn as soon as the next modal dialog is running (from inside its
  // loop), e.g. to type into the exit-code dialog.
  void WhenModal(std::function<void(CDialog*)> fn);

  std::string m_dir;
  std::unique_ptr<CGuardDlg> m_dlg;
  std::vector<ShownBox> m_boxes;
  // What the user answers to a Yes/No box.
  int m_nAnswer = IDNO;
};

// Types into the exit-code dialog's field and presses its button.
void TypeCodeAndPress(CDialog* pDlg, const char* pszCode, int nButton);
