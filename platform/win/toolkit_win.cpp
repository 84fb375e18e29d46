// The window toolkit over plain Win32.
//
// Dialogs are created by the dialog manager from the templates compiled into
// the executable (res/movelinth.rc).  One dialog procedure serves every
// dialog: it finds the CDialog object that runs the window and hands each
// message to CWnd::WindowProc, which looks it up in the class's message map.
// What no map lists, and what a handler passes on through Default(), goes
// back to the dialog manager by returning FALSE from the dialog procedure.
//
// The program's texts are UTF-8.  They reach the window system through the
// wide (UTF-16) calls, so the Chinese texts show correctly whatever the
// system's ANSI code page is.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "platform/afxwin.h"
#include "platform/win/text_win.h"

void InitCommonControlsWin();  // comctl_win.cpp

namespace {

CWinApp* g_pApp = nullptr;
std::string g_strAppName;

HINSTANCE ModuleInstance() { return GetModuleHandleW(nullptr); }

// The message being handled, innermost first.  Default() marks it, and the
// dialog procedure then leaves it to the dialog manager.  One thread only,
// so a plain chain of frames on the stack serves.
struct MessageFrame {
  HWND hWnd;
  UINT message;
  bool bDefault;
  MessageFrame* pOuter;
};
MessageFrame* g_pFrame = nullptr;

// Wrappers for windows that the program reaches by handle only (the previous
// focus window that SetFocus gives).  Wrappers of windows that no longer
// exist are dropped whenever a new one is made.
std::map<HWND, std::unique_ptr<CWnd>> g_temporaries;

CWnd* TemporaryWnd(HWND hWnd) {
  if (hWnd == nullptr) return nullptr;
  for (auto it = g_temporaries.begin(); it != g_temporaries.end();) {
    it = IsWindow(it->first) ? std::next(it) : g_temporaries.erase(it);
  }
  std::unique_ptr<CWnd>& pWnd = g_temporaries[hWnd];
  if (!pWnd) {
    pWnd = std::make_unique<CWnd>();
    pWnd->m_hWnd = hWnd;
  }
  return pWnd.get();
}

// Messages whose result the dialog procedure returns itself instead of
// through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
  switch (message) {
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_CHARTOITEM:
    case WM_QUERYDRAGICON:
    case WM_INITDIALOG:
      return true;
    default:
      return false;
  }
}

// Centres a dialog over its owner, or over the work area of its monitor
// when it has no visible owner, keeping it on that work area.
void CenterDialog(HWND hWnd) {
  HWND hOwner = GetWindow(hWnd, GW_OWNER);
  const bool bOverOwner =
      hOwner != nullptr && IsWindowVisible(hOwner) && !IsIconic(hOwner);
  MONITORINFO mi;
  mi.cbSize = sizeof mi;
  GetMonitorInfoW(
      MonitorFromWindow(bOverOwner ? hOwner : hWnd, MONITOR_DEFAULTTONEAREST),
      &mi);
  RECT rcCenter = mi.rcWork;
  if (bOverOwner) GetWindowRect(hOwner, &rcCenter);
  RECT rc;
  GetWindowRect(hWnd, &rc);
  const LONG cx = rc.right - rc.left;
  const LONG cy = rc.bottom - rc.top;
  LONG x = (rcCenter.left + rcCenter.right) / 2 - cx / 2;
  LONG y = (rcCenter.top + rcCenter.bottom) / 2 - cy / 2;
  x = std::max(mi.rcWork.left, std::min(x, mi.rcWork.right - cx));
  y = std::max(mi.rcWork.top, std::min(y, mi.rcWork.bottom - cy));
  SetWindowPos(hWnd, nullptr, x, y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// True when the dialog template nIDTemplate gives the dialog a place of
// its own, that is a position other than (0, 0).  The dialog manager has
// put such a dialog there already, relative to its owner's client area;
// only a template at (0, 0) asks to be centred.
bool IsPlacedByTemplate(UINT nIDTemplate) {
  HRSRC hRes = FindResourceW(ModuleInstance(), MAKEINTRESOURCEW(nIDTemplate),
                             reinterpret_cast<LPCWSTR>(RT_DIALOG));
  if (hRes == nullptr) return false;
  HGLOBAL hData = LoadResource(ModuleInstance(), hRes);
  const BYTE* p = static_cast<const BYTE*>(
      hData != nullptr ? LockResource(hData) : nullptr);
  const DWORD cb = SizeofResource(ModuleInstance(), hRes);
  // An extended template begins with version 1 and the signature 0xFFFF;
  // its position follows 14 bytes later than in a plain one.
  WORD wVersion = 0;
  WORD wSignature = 0;
  if (p == nullptr || cb < 2 * sizeof(WORD)) return false;
  std::memcpy(&wVersion, p, sizeof wVersion);
  std::memcpy(&wSignature, p + sizeof wVersion, sizeof wSignature);
  const size_t offset = (wVersion == 1 && wSignature == 0xFFFF)
                            ? 2 + 2 + 4 + 4 + 4 + 2
                            : 4 + 4 + 2;
  short x = 0;
  short y = 0;
  if (cb < offset + 2 * sizeof(short)) return false;
  std::memcpy(&x, p + offset, sizeof x);
  std::memcpy(&y, p + offset + sizeof x, sizeof y);
  return x != 0 || y != 0;
}

INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam,
                            LPARAM lParam);

}  // namespace

// ---------------------------------------------------------------------------

struct CWnd::Impl {
  // Controls bound to member objects by DDX_Control, by handle.
  std::map<HWND, CWnd*> bound;
  // Wrappers that GetDlgItem made for the other controls; they live as long
  // as the dialog's window.
  std::map<HWND, std::unique_ptr<CWnd>> controls;
  CMenu systemMenu;
  // Where CPaintDC keeps what EndPaint needs.
  PAINTSTRUCT paint;
};

CWnd::CWnd() : m_pImpl(new Impl) {}

CWnd::~CWnd() { delete m_pImpl; }

CWnd* CWnd::GetDlgItem(int nID) const {
  HWND hItem = ::GetDlgItem(m_hWnd, nID);
  if (hItem == nullptr) return nullptr;
  auto itBound = m_pImpl->bound.find(hItem);
  if (itBound != m_pImpl->bound.end()) return itBound->second;
  std::unique_ptr<CWnd>& pItem = m_pImpl->controls[hItem];
  if (!pItem) {
    pItem = std::make_unique<CWnd>();
    pItem->m_hWnd = hItem;
  }
  return pItem.get();
}

void CWnd::SetWindowText(LPCSTR lpszString) {
  SetWindowTextW(m_hWnd, WideFromUtf8(lpszString).c_str());
}

int CWnd::GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
  if (lpszStringBuf == nullptr || nMaxCount <= 0) return 0;
  const std::string text = Utf8WindowText(m_hWnd);
  return static_cast<int>(
      CopyUtf8Cut(text, lpszStringBuf, static_cast<size_t>(nMaxCount)));
}

int CWnd::GetWindowTextLength() const {
  return static_cast<int>(Utf8WindowText(m_hWnd).size());
}

CWnd* CWnd::SetFocus() { return TemporaryWnd(::SetFocus(m_hWnd)); }

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Messages that carry a text in lParam: UTF-8 here, UTF-16 for the
    // window.
    case WM_SETTEXT:
    case CB_ADDSTRING:
    case CB_INSERTSTRING:
    case CB_FINDSTRING:
    case CB_FINDSTRINGEXACT:
    case CB_SELECTSTRING: {
      if (lParam == 0) break;
      const std::wstring text =
          WideFromUtf8(reinterpret_cast<const char*>(lParam));
      return SendMessageW(m_hWnd, message, wParam,
                          reinterpret_cast<LPARAM>(text.c_str()));
    }
    case WM_GETTEXT: {
      if (lParam == 0 || wParam == 0) return 0;
      return static_cast<LRESULT>(CopyUtf8Cut(Utf8WindowText(m_hWnd),
                                              reinterpret_cast<char*>(lParam),
                                              static_cast<size_t>(wParam)));
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(Utf8WindowText(m_hWnd).size());
    default:
      break;
  }
  return SendMessageW(m_hWnd, message, wParam, lParam);
}

BOOL CWnd::ShowWindow(int nCmdShow) { return ::ShowWindow(m_hWnd, nCmdShow); }

BOOL CWnd::IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }

BOOL CWnd::IsIconic() const { return ::IsIconic(m_hWnd); }

void CWnd::GetClientRect(RECT* lpRect) const {
  ::GetClientRect(m_hWnd, lpRect);
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(SendMessageW(m_hWnd, WM_SETICON,
                                              bBigIcon ? ICON_BIG : ICON_SMALL,
                                              reinterpret_cast<LPARAM>(hIcon)));
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
  HMENU hMenu = ::GetSystemMenu(m_hWnd, bRevert);
  if (hMenu == nullptr) return nullptr;
  m_pImpl->systemMenu.m_hMenu = hMenu;
  return &m_pImpl->systemMenu;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer) {
  // The program never passes a timer procedure: its ticks arrive as
  // WM_TIMER through the message map.
  (void)lpfnTimer;
  return ::SetTimer(m_hWnd, nIDEvent, nElapse, nullptr);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  return ::KillTimer(m_hWnd, nIDEvent);
}

BOOL CWnd::RegisterHotKey(int id, UINT fsModifiers, UINT vk) {
  return ::RegisterHotKey(m_hWnd, id, fsModifiers, vk);
}

BOOL CWnd::UnregisterHotKey(int id) { return ::UnregisterHotKey(m_hWnd, id); }

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  const std::wstring caption =
      WideFromUtf8(lpszCaption != nullptr ? lpszCaption : g_strAppName.c_str());
  return MessageBoxW(m_hWnd, WideFromUtf8(lpszText).c_str(), caption.c_str(),
                     nType);
}

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT lResult = 0;
  if (!OnWndMsg(message, wParam, lParam, &lResult)) lResult = Default();
  return lResult;
}

LRESULT CWnd::Default() {
  // Only the innermost message of this window can be passed on: the dialog
  // manager processes it once the dialog procedure has returned FALSE.
  if (g_pFrame != nullptr && g_pFrame->hWnd == m_hWnd) {
    g_pFrame->bDefault = true;
  }
  return 0;
}

void CWnd::OnPaint() { Default(); }

void CWnd::OnSysCommand(UINT, LPARAM) { Default(); }

void CWnd::OnTimer(UINT_PTR) { Default(); }

void CWnd::OnClose() { Default(); }

HCURSOR CWnd::OnQueryDragIcon() {
  Default();
  return nullptr;
}

// ---------------------------------------------------------------------------

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem) {
  if ((nFlags & (MF_SEPARATOR | MF_BITMAP | MF_OWNERDRAW)) != 0 ||
      lpszNewItem == nullptr) {
    return AppendMenuW(m_hMenu, nFlags, nIDNewItem, nullptr);
  }
  return AppendMenuW(m_hMenu, nFlags, nIDNewItem,
                     WideFromUtf8(lpszNewItem).c_str());
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  if (rControl.m_hWnd != nullptr) return;  // bound by an earlier exchange
  CWnd* pDlg = pDX->m_pDlgWnd;
  HWND hControl = ::GetDlgItem(pDlg->m_hWnd, nIDC);
  if (hControl == nullptr) return;
  rControl.m_hWnd = hControl;
  pDlg->m_pImpl->bound[hControl] = &rControl;
  pDlg->m_pImpl->controls.erase(hControl);
}

// ---------------------------------------------------------------------------

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
  // A dialog without a parent is owned by the main window, unless it is the
  // main window itself.
  HWND hOwner = m_pParentWnd != nullptr ? m_pParentWnd->m_hWnd : nullptr;
  if (hOwner == nullptr && g_pApp != nullptr && g_pApp->m_pMainWnd != nullptr &&
      g_pApp->m_pMainWnd != this) {
    hOwner = g_pApp->m_pMainWnd->m_hWnd;
  }
  // The dialog manager disables the owner and runs a modal loop that
  // dispatches the messages of every window of the thread: the main
  // window's timer ticks, hotkeys and paints go on while a dialog is open.
  const INT_PTR nResult =
      DialogBoxParamW(ModuleInstance(), MAKEINTRESOURCEW(m_nIDTemplate), hOwner,
                      DialogProc, reinterpret_cast<LPARAM>(this));

  // The window is gone: forget its handle and those of its controls.
  for (auto& entry : m_pImpl->bound) entry.second->m_hWnd = nullptr;
  m_pImpl->bound.clear();
  m_pImpl->controls.clear();
  m_pImpl->systemMenu.m_hMenu = nullptr;
  m_hWnd = nullptr;
  // 0 comes back when the owner is not a window: no dialog was shown.
  return nResult <= 0 ? -1 : nResult;
}

void CDialog::EndDialog(int nResult) { ::EndDialog(m_hWnd, nResult); }

namespace {

INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam,
                            LPARAM lParam) {
  CDialog* pDlg = nullptr;
  if (message == WM_INITDIALOG) {
    pDlg = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(pDlg));
    pDlg->m_hWnd = hWnd;
  } else {
    pDlg = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hWnd, DWLP_USER));
  }
  // Messages before WM_INITDIALOG (WM_SETFONT) belong to the dialog manager.
  if (pDlg == nullptr) return FALSE;

  MessageFrame frame = {hWnd, message, false, g_pFrame};
  g_pFrame = &frame;
  INT_PTR nReturn = FALSE;
  if (message == WM_INITDIALOG) {
    RECT rcBefore;
    GetWindowRect(hWnd, &rcBefore);
    nReturn = pDlg->OnInitDialog();
    // Centre a dialog that did not place itself during its initialisation
    // and whose template leaves its place open, when it has no owner or its
    // owner is disabled (a modal dialog).
    RECT rcAfter;
    GetWindowRect(hWnd, &rcAfter);
    HWND hOwner = GetWindow(hWnd, GW_OWNER);
    if (!IsWindowVisible(hWnd) && !IsPlacedByTemplate(pDlg->m_nIDTemplate) &&
        (GetWindowLongW(hWnd, GWL_STYLE) & WS_CHILD) == 0 &&
        rcBefore.left == rcAfter.left && rcBefore.top == rcAfter.top &&
        (hOwner == nullptr || !IsWindowEnabled(hOwner))) {
      CenterDialog(hWnd);
    }
  } else {
    const LRESULT lResult = pDlg->WindowProc(message, wParam, lParam);
    if (frame.bDefault) {
      nReturn = FALSE;
    } else if (ReturnsResultDirectly(message)) {
      nReturn = static_cast<INT_PTR>(lResult);
    } else {
      SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, lResult);
      nReturn = TRUE;
    }
  }
  g_pFrame = frame.pOuter;
  return nReturn;
}

}  // namespace

// ---------------------------------------------------------------------------

CWinApp::CWinApp(LPCSTR lpszAppName) {
  g_pApp = this;
  if (lpszAppName != nullptr) {
    g_strAppName = lpszAppName;
  } else {
    // The executable's file name without its extension.
    wchar_t szPath[MAX_PATH];
    const DWORD cch = GetModuleFileNameW(nullptr, szPath, MAX_PATH);
    std::wstring name(szPath, cch < MAX_PATH ? cch : 0);
    const size_t slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    const size_t dot = name.rfind(L'.');
    if (dot != std::wstring::npos && dot > 0) name.erase(dot);
    g_strAppName = Utf8FromWide(name.c_str(), name.size());
  }
  m_pszAppName = g_strAppName.c_str();
}

CWinApp::~CWinApp() {
  if (g_pApp == this) g_pApp = nullptr;
}

BOOL CWinApp::InitInstance() { return TRUE; }

// Nothing of the program lives under the toolkit's own registry key.
void CWinApp::SetRegistryKey(LPCSTR) {}

CWinApp* AfxGetApp() { return g_pApp; }

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT) {
  // Modal over the program's active window, else over the main window.
  HWND hOwner = GetActiveWindow();
  if (hOwner == nullptr && g_pApp != nullptr && g_pApp->m_pMainWnd != nullptr) {
    hOwner = g_pApp->m_pMainWnd->m_hWnd;
  }
  if (hOwner != nullptr) hOwner = GetLastActivePopup(hOwner);
  // An OK box without an icon of its own carries the warning icon.
  if ((nType & MB_ICONMASK) == 0 && ((nType & MB_TYPEMASK) == MB_OK ||
                                     (nType & MB_TYPEMASK) == MB_OKCANCEL)) {
    nType |= MB_ICONWARNING;
  }
  return MessageBoxW(hOwner, WideFromUtf8(lpszText).c_str(),
                     WideFromUtf8(g_strAppName.c_str()).c_str(), nType);
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  char szText[1024];
  if (AfxLoadString(nIDPrompt, szText, sizeof szText) == 0) szText[0] = '\0';
  return AfxMessageBox(szText, nType, nIDHelp);
}

int AfxLoadString(UINT nID, LPSTR lpszBuf, int nMaxBuf) {
  if (lpszBuf == nullptr || nMaxBuf <= 0) return 0;
  // With a zero size LoadStringW gives a pointer to the resource's own text,
  // which is not NUL-terminated, and its length.
  const wchar_t* pText = nullptr;
  const int cch =
      LoadStringW(ModuleInstance(), nID, reinterpret_cast<LPWSTR>(&pText), 0);
  if (cch <= 0 || pText == nullptr) {
    lpszBuf[0] = '\0';
    return 0;
  }
  return static_cast<int>(
      CopyUtf8Cut(Utf8FromWide(pText, static_cast<size_t>(cch)), lpszBuf,
                  static_cast<size_t>(nMaxBuf)));
}

HICON AfxLoadIcon(UINT nIDResource) {
  return LoadIconW(ModuleInstance(), MAKEINTRESOURCEW(nIDResource));
}

BOOL AfxSocketInit() {
  WSADATA wsaData;
  if (WSAStartup(MAKEWORD(1, 1), &wsaData) != 0) return FALSE;
  if (LOBYTE(wsaData.wVersion) != 1 || HIBYTE(wsaData.wVersion) != 1) {
    WSACleanup();
    return FALSE;
  }
  return TRUE;
}

// The program's dialogs hold no ActiveX controls.
void AfxEnableControlContainer() {}

void InitCommonControls() { InitCommonControlsWin(); }

// ---------------------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {
  m_hDC = BeginPaint(pWnd->m_hWnd, &pWnd->m_pImpl->paint);
}

CPaintDC::~CPaintDC() { EndPaint(m_pWnd->m_hWnd, &m_pWnd->m_pImpl->paint); }

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
  return ::DrawIcon(m_hDC, x, y, hIcon);
}

// ---------------------------------------------------------------------------
// A blocking socket of Windows Sockets.  The notification events of Create
// are not delivered: the program sends and never waits for an answer.

CSocket::CSocket() : m_hSocket(static_cast<intptr_t>(INVALID_SOCKET)) {}

CSocket::~CSocket() { Close(); }

namespace {

// A dotted IPv4 text, or a host name looked up by the sockets layer.
bool ResolveIpv4(LPCSTR lpszHost, in_addr* pAddr) {
  pAddr->s_addr = inet_addr(lpszHost);
  if (pAddr->s_addr != INADDR_NONE) return true;
  const hostent* pHost = gethostbyname(lpszHost);
  if (pHost == nullptr || pHost->h_addrtype != AF_INET ||
      pHost->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(&pAddr->s_addr, pHost->h_addr_list[0], sizeof pAddr->s_addr);
  return true;
}

}  // namespace

BOOL CSocket::Create(UINT nSocketPort, int nSocketType, long lEvent,
                     LPCSTR lpszSocketAddress) {
  (void)lEvent;
  if (m_hSocket != static_cast<intptr_t>(INVALID_SOCKET)) return FALSE;
  SOCKET s = socket(AF_INET, nSocketType, 0);
  if (s == INVALID_SOCKET) return FALSE;
  sockaddr_in local;
  std::memset(&local, 0, sizeof local);
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<u_short>(nSocketPort));
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  if (lpszSocketAddress != nullptr &&
      !ResolveIpv4(lpszSocketAddress, &local.sin_addr)) {
    closesocket(s);
    return FALSE;
  }
  if (bind(s, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    closesocket(s);
    return FALSE;
  }
  m_hSocket = static_cast<intptr_t>(s);
  return TRUE;
}

int CSocket::SendTo(const void* lpBuf, int nBufLen, UINT nHostPort,
                    LPCSTR lpszHostAddress, int nFlags) {
  if (m_hSocket == static_cast<intptr_t>(INVALID_SOCKET)) return -1;
  sockaddr_in remote;
  std::memset(&remote, 0, sizeof remote);
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<u_short>(nHostPort));
  if (lpszHostAddress == nullptr) {
    remote.sin_addr.s_addr = htonl(INADDR_BROADCAST);
  } else if (!ResolveIpv4(lpszHostAddress, &remote.sin_addr)) {
    return -1;
  }
  const int nSent = sendto(
      static_cast<SOCKET>(m_hSocket), static_cast<const char*>(lpBuf), nBufLen,
      nFlags, reinterpret_cast<const sockaddr*>(&remote), sizeof remote);
  return nSent == SOCKET_ERROR ? -1 : nSent;
}

void CSocket::Close() {
  if (m_hSocket == static_cast<intptr_t>(INVALID_SOCKET)) return;
  closesocket(static_cast<SOCKET>(m_hSocket));
  m_hSocket = static_cast<intptr_t>(INVALID_SOCKET);
}
