#include "ui/guard_dlg.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/copy_text.h"
#include "platform/rights.h"
#include "platform/show_request.h"
#include "settings/settings.h"
#include "settings/texts.h"
#include "ui/ipv6_line.h"
#include "ui/password_dlg.h"

namespace {

// Controls whose text follows the language, in the order they are written.
const struct {
  int nID;
  TextKey key;
} kLanguageTexts[] = {
    {IDC_LOCAL_GROUP, TXT_LOCAL},
    {IDC_HOTKEY_LABEL, TXT_HOTKEY},
    {IDC_LOCAL_IP_LABEL, TXT_IP_ADDRESS},
    {IDC_LOCAL_MAC_LABEL, TXT_MAC_ADDRESS},
    {IDC_IPV6_LABEL, TXT_IPV6_GATEWAY},
    {IDC_GATEWAY_GROUP, TXT_GATEWAY},
    {IDC_GATEWAY_IP_LABEL, TXT_IP_ADDRESS},
    {IDC_GATEWAY_MAC_LABEL, TXT_MAC_ADDRESS},
    {IDC_SETTINGS_GROUP, TXT_SETTINGS},
    {IDC_AUTOSTART, TXT_AUTOSTART},
    {IDC_SAVE, TXT_SAVE},
    {IDC_HIDE, TXT_CANCEL},
    {IDC_EXIT, TXT_EXIT},
    {IDC_SEARCH, TXT_SEARCH},
    {IDC_OK, TXT_OK},
    {IDC_LANGUAGE_LABEL, TXT_SELECT_LANGUAGE},
};

// The messages of start-up, held back until the guard runs.  Each is the
// application's box (warning icon) or the window's own.
class StartupBoxes {
 public:
  void Add(bool bApplication, const char* pszText) {
    if (m_nCount < kMax) m_boxes[m_nCount++] = {bApplication, pszText};
  }
  void Show(CWnd* pWnd) const {
    for (int i = 0; i < m_nCount; ++i) {
      if (m_boxes[i].bApplication) {
        AfxMessageBox(m_boxes[i].pszText, MB_OK);
      } else {
        pWnd->MessageBox(m_boxes[i].pszText);
      }
    }
  }

 private:
  // The hotkey, the autostart entry and the configuration file.
  static const int kMax = 3;
  struct Box {
    bool bApplication;
    const char* pszText;  // from the text table, which outlives the box
  };
  Box m_boxes[kMax];
  int m_nCount = 0;
};

// How the program is ending, for the record of its end.
const char kEndedByExitCode[] = "the exit code was accepted";

}  // namespace

BEGIN_MESSAGE_MAP(CGuardDlg, CDialog)
ON_WM_SYSCOMMAND()
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_WM_TIMER()
ON_BN_CLICKED(IDC_SAVE, &CGuardDlg::OnBnClickedSave)
ON_BN_CLICKED(IDC_HIDE, &CGuardDlg::OnBnClickedHide)
ON_BN_CLICKED(IDC_EXIT, &CGuardDlg::OnBnClickedExit)
ON_MESSAGE(WM_HOTKEY, &CGuardDlg::OnHotKey)
ON_MESSAGE(WM_SHOW_REQUEST, &CGuardDlg::OnShowRequest)
ON_BN_CLICKED(IDC_SEARCH, &CGuardDlg::DiscoverGateway)
ON_CBN_SELCHANGE(IDC_LANGUAGE, &CGuardDlg::OnLanguageSelChange)
ON_BN_CLICKED(IDC_AUTOSTART, &CGuardDlg::OnBnClickedAutostart)
ON_BN_CLICKED(IDC_OK, &CGuardDlg::OnBnClickedOk)
ON_WM_CLOSE()
ON_MESSAGE(WM_ENDSESSION, &CGuardDlg::OnEndSessionMessage)
ON_MESSAGE(WM_NETWORK_CHANGED, &CGuardDlg::OnNetworkChanged)
END_MESSAGE_MAP()

CGuardDlg::CGuardDlg(CWnd* pParent)
    : CDialog(IDD_MAIN, pParent), m_binding(m_guard.Binding()) {
  // Everything else gets its value in OnInitDialog.  The start-up messages
  // that come before the language is chosen are shown in English, and a
  // hotkey press before the show state is set is ignored.
  m_szExePath[0] = '\0';
  m_szIniPath[0] = '\0';
  m_nShowState = -1;
  m_nLanguage = 0;
  m_bGuardTimer = 0;
  m_pszEnding = kEndedByExitCode;
  m_hIcon = AfxLoadIcon(IDR_MAINFRAME);
  m_bServiceView = 0;
  std::memset(&m_service, 0, sizeof m_service);
  m_bServiceGuarded = 0;
}

CGuardDlg::~CGuardDlg() = default;

void CGuardDlg::DoDataExchange(CDataExchange* pDX) {
  CDialog::DoDataExchange(pDX);
}

BOOL CGuardDlg::OnInitDialog() {
  CDialog::OnInitDialog();

  CMenu* pSysMenu = GetSystemMenu(FALSE);
  if (pSysMenu != nullptr) {
    char szAbout[128];
    if (AfxLoadString(IDS_ABOUTBOX, szAbout, sizeof szAbout) > 0) {
      pSysMenu->AppendMenu(MF_SEPARATOR);
      pSysMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, szAbout);
    }
  }

  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);

  m_bGuardTimer = 0;
  ShowLocalAdapter();

  // Start-up never waits on a person: what it has to say is said once the
  // stored binding is applied and guarded, in the order it was found and in
  // the language of that moment.
  StartupBoxes boxes;

  if (!RegisterHotKey(HOTKEY_SHOW_HIDE, MOD_CONTROL | MOD_SHIFT, VK_F12)) {
    boxes.Add(false, GetText(MSG_HOTKEY_FAILED, m_nLanguage));
  }

  // No path is better than one cut to the buffer; start-up reports it
  // through the messages below.
  GetExecutablePath(m_szExePath);

  // The entry is renewed only for an executable that nobody but an
  // administrator can change; for any other, the user learns where to put
  // it where the system says so, and nothing is written.
  if (!IsAutostartRegistered() && !RegisterAutostart()) {
    if (m_szExePath[0] == '\0' || IsAutostartPlaceSafe(m_szExePath)) {
      boxes.Add(true, GetText(MSG_REG_WRITE_FAILED, m_nLanguage));
    } else if (ShouldExplainAutostartPlace(m_szExePath)) {
      boxes.Add(true, GetText(MSG_AUTOSTART_PLACE, m_nLanguage));
    }
  }

  BuildIniPath();
  if (m_bServiceView) {
    // The service guards; the window shows it, and makes no file of its own.
    StartServiceView();
    boxes.Show(this);
    // A service that holds a binding but may not change the table only
    // pretends; the window says so, as it does of itself.
    if (m_service.flags & kCannotGuard) {
      AfxMessageBox(GetText(MSG_SERVICE_STOPPED, m_nLanguage), MB_OK);
    }
    return TRUE;
  }
  if (!EnsureIniFile()) {
    boxes.Add(true, GetText(MSG_INI_CREATE_FAILED, m_nLanguage));
  }
  m_guard.EnableRecords(ReadRecordSetting(m_szIniPath));
  char szIpv6Routers[kIpv6RoutersSize];
  ReadIpv6Routers(m_szIniPath, szIpv6Routers);
  m_guard.ConfigureIpv6(ReadIpv6Setting(m_szIniPath), szIpv6Routers);

  m_nLanguage = ChooseLanguage(DetectSystemLanguage(), ReadIniLanguage());
  ApplyLanguage(m_nLanguage);

  GatewayBinding stored;
  ReadIniBinding(&stored);
  m_guard.SetBinding(stored.szIp, stored.szMac);

  if (IsValidIpText(m_binding.szIp) && IsValidMacText(m_binding.szMac)) {
    GetDlgItem(IDC_GATEWAY_IP)->SetWindowText(m_binding.szIp);
    GetDlgItem(IDC_GATEWAY_MAC)->SetWindowText(m_binding.szMac);
    SetAutostartCheckFromEntry();
    m_guard.GuardBinding();
    SetTimer(TIMER_GUARD, TIMER_GUARD_PERIOD_MS, nullptr);
    m_bGuardTimer = 1;
    WatchNetworkChanges();
    m_nShowState = SW_HIDE;
  } else {
    if (IsValidIpText(m_binding.szIp)) {
      GetDlgItem(IDC_GATEWAY_IP)->SetWindowText(m_binding.szIp);
    }
    if (IsValidMacText(m_binding.szMac)) {
      GetDlgItem(IDC_GATEWAY_MAC)->SetWindowText(m_binding.szMac);
    }
    SetAutostartCheckFromEntry();
    m_nShowState = SW_SHOW;
  }
  boxes.Show(this);
  if (!m_guard.CanGuard()) {
    // A window that vanished would claim a guard that does not work.
    m_nShowState = SW_SHOW;
    ReportNotGuarded();
  }
  return TRUE;
}

// Enter and Escape reach these; the main window ignores both.
void CGuardDlg::OnOK() {}
void CGuardDlg::OnCancel() {}

void CGuardDlg::OnPaint() {
  // The only place where the show state reaches the window.
  ShowWindow(m_nShowState);
  if (IsIconic()) {
    CPaintDC dc(this);
    SendMessage(WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc.GetSafeHdc()),
                0);
    const int cxIcon = GetSystemMetrics(SM_CXICON);
    const int cyIcon = GetSystemMetrics(SM_CYICON);
    RECT rect;
    GetClientRect(&rect);
    const int x = (rect.right - rect.left - cxIcon + 1) / 2;
    const int y = (rect.bottom - rect.top - cyIcon + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialog::OnPaint();
  }
}

HCURSOR CGuardDlg::OnQueryDragIcon() { return static_cast<HCURSOR>(m_hIcon); }

void CGuardDlg::OnSysCommand(UINT nID, LPARAM lParam) {
  if ((nID & 0xFFF0) == IDM_ABOUTBOX) {
    CAboutDlg dlgAbout;
    dlgAbout.DoModal();
  } else {
    CDialog::OnSysCommand(nID, lParam);
  }
}

void CGuardDlg::OnTimer(UINT_PTR nIDEvent) {
  if (m_bServiceView) {
    RefreshServiceView();
    CDialog::OnTimer(nIDEvent);
    return;
  }
  m_guard.Check();
  m_guard.FlushDueRecords();
  ShowIpv6Line(GetDlgItem(IDC_IPV6_STATE), m_guard.Ipv6(), m_nLanguage);
  CDialog::OnTimer(nIDEvent);
}

// The system's change notifications run beside the guard timer, from when it
// starts until it stops, and follow the saved binding.  The timer stays the
// safety net for a notification that never comes.
void CGuardDlg::WatchNetworkChanges() {
  StartNetChangeNotify(this, WM_NETWORK_CHANGED, m_binding.szIp,
                       m_binding.szMac);
}

// The same check as a tick, at once.
LRESULT CGuardDlg::OnNetworkChanged(WPARAM, LPARAM) {
  m_guard.Check();
  return 0;
}

LRESULT CGuardDlg::OnHotKey(WPARAM wParam, LPARAM) {
  if (wParam != HOTKEY_SHOW_HIDE) return 0;
  if (m_nShowState == SW_SHOW) {
    OnBnClickedHide();
    m_nShowState = SW_HIDE;
    OnPaint();
  } else if (m_nShowState == SW_HIDE) {
    m_nShowState = SW_SHOW;
    OnPaint();
  }
  return 0;
}

// Another start of the program asks for the window: the hotkey's show, but
// never its hide, since the user who starts the program wants to see it.
LRESULT CGuardDlg::OnShowRequest(WPARAM, LPARAM) {
  if (m_nShowState == SW_HIDE) OnHotKey(HOTKEY_SHOW_HIDE, 0);
  return 0;
}

void CGuardDlg::RestoreGatewayFields() {
  GetDlgItem(IDC_GATEWAY_IP)
      ->SetWindowText(IsValidIpText(m_binding.szIp) ? m_binding.szIp : "");
  GetDlgItem(IDC_GATEWAY_MAC)
      ->SetWindowText(IsValidMacText(m_binding.szMac) ? m_binding.szMac : "");
}

void CGuardDlg::SetAutostartCheckFromEntry() {
  GetDlgItem(IDC_AUTOSTART)
      ->SendMessage(BM_SETCHECK,
                    IsAutostartRegistered() ? BST_CHECKED : BST_UNCHECKED);
}

void CGuardDlg::ReportNotGuarded() {
  m_guard.RecordNotGuarded();
  // Where the system has a command that gives the right for good, the
  // message names it under the text, so the cure is at hand.
  char szCure[MAX_PATH + 64];
  DescribeRightCure(m_szExePath, szCure, sizeof szCure);
  char szText[sizeof szCure + 512];
  std::snprintf(szText, sizeof szText, "%s%s%s",
                GetText(MSG_NOT_GUARDED, m_nLanguage),
                szCure[0] != '\0' ? "\n\n" : "", szCure);
  AfxMessageBox(szText, MB_OK);
}

void CGuardDlg::OnBnClickedHide() {
  RestoreGatewayFields();
  SetAutostartCheckFromEntry();
  m_nShowState = SW_HIDE;
  OnPaint();
}

void CGuardDlg::ShowLocalAdapter() {
  CWnd* pIp = GetDlgItem(IDC_LOCAL_IP);
  CWnd* pMac = GetDlgItem(IDC_LOCAL_MAC);
  pIp->SetWindowText("");
  pMac->SetWindowText("");

  IP_ADAPTER_INFO* pList = ReadAdapterList();
  if (pList == nullptr) return;
  if (const IP_ADAPTER_INFO* p = FindFirstActiveAdapter(pList)) {
    char szIp[32];
    CopyText(szIp, p->IpAddressList.IpAddress.String);
    char szMac[18];
    // The first six bytes, whatever length the adapter reports.
    FormatMacText(p->Address, szMac);
    pIp->SetWindowText(szIp);
    pMac->SetWindowText(szMac);
  }
  std::free(pList);
}

// --- configuration file, autostart and language -----------------------------

void CGuardDlg::BuildIniPath() {
  ::BuildIniPath(m_szExePath, m_szIniPath, sizeof m_szIniPath);
}

int CGuardDlg::EnsureIniFile() { return ::EnsureIniFile(m_szIniPath); }

int CGuardDlg::ReadIniLanguage() { return ::ReadIniLanguage(m_szIniPath); }

void CGuardDlg::ReadIniBinding(GatewayBinding* pBinding) {
  ::ReadIniBinding(m_szIniPath, pBinding);
}

void CGuardDlg::WriteIniBinding(const char* pszIp, const char* pszMac) {
  ::WriteIniBinding(m_szIniPath, pszIp, pszMac);
}

void CGuardDlg::WriteIniLanguage(int nLanguage) {
  ::WriteIniLanguage(m_szIniPath, nLanguage);
}

int CGuardDlg::IsAutostartRegistered() {
  return ::IsAutostartRegistered(m_szExePath);
}

int CGuardDlg::RegisterAutostart() { return ::RegisterAutostart(m_szExePath); }

void CGuardDlg::UnregisterAutostart() { ::UnregisterAutostart(); }

int CGuardDlg::DetectSystemLanguage() { return ::DetectSystemLanguage(); }

void CGuardDlg::ApplyLanguage(int nIndex) {
  if (nIndex < 0 || nIndex > 1) {
    MessageBox("Illegal language!");
    return;
  }
  SetWindowText(GetText(TXT_CAPTION, nIndex));
  for (const auto& t : kLanguageTexts) {
    GetDlgItem(t.nID)->SetWindowText(GetText(t.key, nIndex));
  }
  ShowIpv6Line(GetDlgItem(IDC_IPV6_STATE), m_guard.Ipv6(), nIndex);
  CWnd* pCombo = GetDlgItem(IDC_LANGUAGE);
  pCombo->SendMessage(CB_RESETCONTENT);
  pCombo->SendMessage(CB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>(GetLanguageName(0, nIndex)));
  pCombo->SendMessage(CB_ADDSTRING, 0,
                      reinterpret_cast<LPARAM>(GetLanguageName(1, nIndex)));
  pCombo->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(nIndex));
}

void CGuardDlg::OnLanguageSelChange() {
  const int nSel =
      static_cast<int>(GetDlgItem(IDC_LANGUAGE)->SendMessage(CB_GETCURSEL));
  // The list offers exactly the two languages and always has a selection;
  // anything else would index the text table out of range.
  if (nSel < 0 || nSel > 1 || nSel == m_nLanguage) return;
  m_nLanguage = nSel;
  ApplyLanguage(nSel);
}

// --- commands
// -----------------------------------------------------------------

void CGuardDlg::OnBnClickedSave() {
  char szIp[16];
  CWnd* pIp = GetDlgItem(IDC_GATEWAY_IP);
  pIp->GetWindowText(szIp, sizeof szIp);
  if (!IsValidIpText(szIp)) {
    AfxMessageBox(GetText(MSG_ILLEGAL_IP, m_nLanguage), MB_OK);
    pIp->SetFocus();
    return;
  }

  char szMac[18];
  CWnd* pMac = GetDlgItem(IDC_GATEWAY_MAC);
  pMac->GetWindowText(szMac, sizeof szMac);
  // The whole text's length is asked of the control, so that a longer text
  // whose first 17 characters would pass is refused.
  if (pMac->GetWindowTextLength() > 17 || !IsValidMacText(szMac)) {
    AfxMessageBox(GetText(MSG_ILLEGAL_MAC, m_nLanguage), MB_OK);
    pMac->SetFocus();
    return;
  }

  if (m_bServiceView) {
    SaveThroughService(szIp, szMac);
    return;
  }
  WriteIniBinding(szIp, szMac);
  m_guard.SetBinding(szIp, szMac);
  if (!m_bGuardTimer) {
    SetTimer(TIMER_GUARD, TIMER_GUARD_PERIOD_MS, nullptr);
    m_bGuardTimer = 1;
  }
  WatchNetworkChanges();
  m_guard.GuardBinding();
  if (m_guard.CanGuard()) {
    MessageBox(GetText(MSG_SAVED, m_nLanguage));
  } else {
    // Stored, but not in force: no success is claimed.
    ReportNotGuarded();
  }
}

void CGuardDlg::OnBnClickedOk() {
  if (m_bServiceView) {
    SendLanguageToService();
  } else {
    WriteIniLanguage(m_nLanguage);
  }
  if (GetDlgItem(IDC_AUTOSTART)->SendMessage(BM_GETCHECK) == BST_CHECKED) {
    RegisterAutostart();
  } else {
    UnregisterAutostart();
  }
  m_nShowState = SW_HIDE;
  OnPaint();
}

// The check box ticks and clears itself; its state takes effect on OK.
void CGuardDlg::OnBnClickedAutostart() {}

char* CGuardDlg::BuildExitCode(char* pszOut) {
  // The file is read only when the MAC text gives no code.
  char szDefault[kExitCodeSize] = "";
  if (!IsValidMacText(m_binding.szMac)) {
    ReadDefaultExitCode(m_szIniPath, szDefault);
  }
  return BuildExitCodeFor(m_binding, szDefault, pszOut);
}

void CGuardDlg::OnBnClickedExit() {
  CDlgPassword dlg(this);
  char szCode[5];
  BuildExitCode(szCode);
  dlg.SetLanguageAndCode(m_nLanguage, szCode);
  if (dlg.DoModal() != IDOK) return;
  // The service checks the code as well, and stops the machine's guard.
  if (m_bServiceView && !StopServiceGuard(szCode)) return;
  LeaveProgram();
}

void CGuardDlg::LeaveProgram() {
  if (m_bGuardTimer == 1) {
    KillTimer(TIMER_GUARD);
    if (!m_bServiceView) StopNetChangeNotify();
  }
  UnregisterHotKey(HOTKEY_SHOW_HIDE);
  m_guard.End(m_pszEnding);
  ExitProcess(0);
}

// The user's session or the system is ending the program: there is nobody
// to ask for the exit code, and the static entries must not outlive it, so
// the exit steps run at once.  A shutdown that was called off changes
// nothing.
void CGuardDlg::OnEndSession(BOOL bEnding) {
  if (bEnding) LeaveProgram();
}

// The message's lParam tells how the session ends, which the record of the
// end names.
LRESULT CGuardDlg::OnEndSessionMessage(WPARAM wParam, LPARAM lParam) {
  const unsigned long ulHow = static_cast<unsigned long>(lParam);
  if (ulHow & ENDSESSION_CLOSEAPP) {
    m_pszEnding = "the system asked the program to end";
  } else if (ulHow & ENDSESSION_LOGOFF) {
    m_pszEnding = "the desktop session ended";
  } else {
    m_pszEnding = "the system is shutting down";
  }
  OnEndSession(wParam != 0 ? TRUE : FALSE);
  m_pszEnding = kEndedByExitCode;
  return 0;
}

// A close request never closes the window by itself: it leads out of the
// program through the exit code, as the Exit button does.
void CGuardDlg::OnClose() { OnBnClickedExit(); }

// --- About box
// ------------------------------------------------------------------

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

BEGIN_MESSAGE_MAP(CAboutDlg, CDialog)
END_MESSAGE_MAP()
