// Small dialogs on the program's templates, with message maps of their own,
// that record what reaches them.
#pragma once

#include <functional>
#include <vector>

#include "platform/afxwin.h"
#include "res/resource.h"

// On IDD_PASSWORD: handles Cancel itself, so only IDOK falls through to
// CDialog's map.
class CProbeDlg : public CDialog {
 public:
  explicit CProbeDlg(CWnd* pParent = nullptr)
      : CDialog(IDD_PASSWORD, pParent) {}

  int m_nCancelClicks = 0;
  int m_nCloses = 0;
  int m_nTicks = 0;
  std::vector<UINT_PTR> m_timerIds;
  std::vector<std::pair<WPARAM, LPARAM>> m_hotkeys;
  std::function<void()> m_onTick;

  void OnCancelClicked() { ++m_nCancelClicks; }
  void OnClose() { ++m_nCloses; }
  void OnTimer(UINT_PTR nIDEvent) {
    ++m_nTicks;
    m_timerIds.push_back(nIDEvent);
    if (m_onTick) m_onTick();
  }
  LRESULT OnHotKey(WPARAM wParam, LPARAM lParam) {
    m_hotkeys.push_back({wParam, lParam});
    return 0;
  }
  LRESULT OnSum(WPARAM wParam, LPARAM lParam) {
    return static_cast<LRESULT>(wParam) + lParam;
  }

 protected:
  DECLARE_MESSAGE_MAP()
};

// On IDD_MAIN: a show state applied by every paint, the combo box's
// notification, the system menu, and a check box bound by data exchange.
class CMainProbe : public CDialog {
 public:
  CMainProbe() : CDialog(IDD_MAIN) {}

  int m_nShowState = SW_SHOW;
  int m_nPaints = 0;
  int m_nSelChanges = 0;
  std::vector<UINT> m_sysCommands;
  CButton m_chkAutostart;

  void OnOK() override {}
  void OnCancel() override {}

  void OnPaint() {
    ++m_nPaints;
    ShowWindow(m_nShowState);
    CDialog::OnPaint();
  }
  void OnSelChange() { ++m_nSelChanges; }
  void OnSysCommand(UINT nID, LPARAM lParam) {
    m_sysCommands.push_back(nID);
    CDialog::OnSysCommand(nID, lParam);
  }

 protected:
  void DoDataExchange(CDataExchange* pDX) override {
    CDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_AUTOSTART, m_chkAutostart);
  }
  DECLARE_MESSAGE_MAP()
};

// On IDD_ABOUTBOX with an empty map: everything goes to CDialog.
class CPlainDlg : public CDialog {
 public:
  explicit CPlainDlg(CWnd* pParent = nullptr)
      : CDialog(IDD_ABOUTBOX, pParent) {}

 protected:
  DECLARE_MESSAGE_MAP()
};
