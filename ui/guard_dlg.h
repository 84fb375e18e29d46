// The program's only window and the holder of its state.
#pragma once

#include "engine/guard.h"
#include "platform/afxwin.h"
#include "platform/netnotify.h"
#include "res/resource.h"

#define TIMER_GUARD 1
#define TIMER_GUARD_PERIOD_MS 1000
#define HOTKEY_SHOW_HIDE 13
// The system's notice that the network changed (platform/netnotify.h).
#define WM_NETWORK_CHANGED (WM_APP + 1)

class CGuardDlg : public CDialog {
 public:
  explicit CGuardDlg(CWnd* pParent = nullptr);
  ~CGuardDlg() override;

  enum { IDD = IDD_MAIN };

  // Configuration file beside the executable.
  void BuildIniPath();
  int EnsureIniFile();
  int ReadIniLanguage();
  void ReadIniBinding(GatewayBinding* pBinding);
  void WriteIniBinding(const char* pszIp, const char* pszMac);
  void WriteIniLanguage(int nLanguage);

  // Start with the system.
  int IsAutostartRegistered();
  int RegisterAutostart();
  void UnregisterAutostart();

  // Interface language.
  int DetectSystemLanguage();
  void ApplyLanguage(int nIndex);

  // The code that the exit-code dialog expects; pszOut has room for five.
  char* BuildExitCode(char* pszOut);

  void ShowLocalAdapter();
  void DiscoverGateway();

  // The guard itself; the window is its view and its controls.
  CGatewayGuard m_guard;

  char m_szExePath[MAX_PATH];
  // Room for the longest directory of a MAX_PATH executable path plus
  // "cfg.ini", so the derived path always fits.
  char m_szIniPath[MAX_PATH + 8];
  // The guard's saved binding, as the window shows it.
  const GatewayBinding& m_binding;
  int m_nShowState;
  int m_nLanguage;
  int m_bGuardTimer;
  // How the program ends, for the record of its end.
  const char* m_pszEnding;
  HICON m_hIcon;

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;

  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnTimer(UINT_PTR nIDEvent);
  LRESULT OnHotKey(WPARAM wParam, LPARAM lParam);
  LRESULT OnShowRequest(WPARAM wParam, LPARAM lParam);
  LRESULT OnNetworkChanged(WPARAM wParam, LPARAM lParam);
  void OnClose();
  void OnEndSession(BOOL bEnding);
  LRESULT OnEndSessionMessage(WPARAM wParam, LPARAM lParam);
  void OnBnClickedSave();
  void OnBnClickedHide();
  void OnBnClickedExit();
  void OnBnClickedOk();
  void OnBnClickedAutostart();
  void OnLanguageSelChange();

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  DECLARE_MESSAGE_MAP()

 private:
  void SetAutostartCheckFromEntry();
  void RestoreGatewayFields();
  void ReportNotGuarded();
  // Search bound nothing because two machines answered: says so, with the
  // MACs.
  void ReportTwoAnswers(const GatewayAnswers& answers);
  // Stops the guard, releases the hotkey, deletes the static entries of
  // every binding applied in this run and ends the process with exit code 0.
  // Does not return.
  void LeaveProgram();
  void WatchNetworkChanges();
};

// The About box.
class CAboutDlg : public CDialog {
 public:
  CAboutDlg();
  enum { IDD = IDD_ABOUTBOX };

 protected:
  DECLARE_MESSAGE_MAP()
};
