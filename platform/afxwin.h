// The window toolkit seam: the small part of an MFC-style toolkit that the
// program's windows rely on.  The system's dialogs are written once against
// these classes; one implementation draws them with Qt 6 Widgets
// (platform/qt), another with plain Win32 dialogs from the resource
// templates (platform/win).
//
// All text crossing this seam is UTF-8; an implementation converts where it
// hands text to its window system.
#pragma once

#include "platform/winapi.h"

class CWnd;
class CDialog;
class CDataExchange;

// ---------------------------------------------------------------------------
// Message maps: a static table per class from a message, or a control's
// notification by control id, to a member handler.  What a class's table does
// not list goes to its base class's table and then to default processing.

typedef void (CWnd::*AFX_PMSG)();

enum AfxSig : UINT {
  AfxSig_end = 0,
  AfxSig_vv,   // void ()                       commands, WM_PAINT, WM_CLOSE
  AfxSig_vwl,  // void (UINT, LPARAM)           WM_SYSCOMMAND
  AfxSig_vt,   // void (UINT_PTR)               WM_TIMER
  AfxSig_hv,   // HCURSOR ()                    WM_QUERYDRAGICON
  AfxSig_lwl,  // LRESULT (WPARAM, LPARAM)      ON_MESSAGE
  AfxSig_vb,   // void (BOOL)                   WM_ENDSESSION
};

struct AFX_MSGMAP_ENTRY {
  UINT nMessage;  // WM_...
  UINT nCode;     // notification code for WM_COMMAND, else 0
  UINT nID;       // control id for WM_COMMAND, else 0
  UINT nSig;      // AfxSig_...
  AFX_PMSG pfn;
};

struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                   \
 protected:                                     \
  static const AFX_MSGMAP* GetThisMessageMap(); \
  const AFX_MSGMAP* GetMessageMap() const override;

// Handlers of other signatures are stored as AFX_PMSG and cast back to their
// own type, by the entry's signature, before they are called; that round
// trip is well defined, so the cast warning is silenced for the table.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                   \
  _Pragma("GCC diagnostic push")                                 \
      _Pragma("GCC diagnostic ignored \"-Wcast-function-type\"") \
          const AFX_MSGMAP*                                      \
          theClass::GetMessageMap() const {                      \
    return GetThisMessageMap();                                  \
  }                                                              \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {              \
    typedef theClass ThisClass;                                  \
    typedef baseClass TheBaseClass;                              \
    (void)sizeof(ThisClass);                                     \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
#define END_MESSAGE_MAP()                                                 \
  { 0, 0, 0, AfxSig_end, nullptr }                                        \
  }                                                                       \
  ;                                                                       \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, \
                                        &_messageEntries[0]};             \
  return &messageMap;                                                     \
  }                                                                       \
  _Pragma("GCC diagnostic pop")

#define ON_COMMAND(id, memberFxn)                 \
  {WM_COMMAND, BN_CLICKED, (UINT)(id), AfxSig_vv, \
   static_cast<AFX_PMSG>(memberFxn)},
#define ON_BN_CLICKED(id, memberFxn)              \
  {WM_COMMAND, BN_CLICKED, (UINT)(id), AfxSig_vv, \
   static_cast<AFX_PMSG>(memberFxn)},
#define ON_CBN_SELCHANGE(id, memberFxn)              \
  {WM_COMMAND, CBN_SELCHANGE, (UINT)(id), AfxSig_vv, \
   static_cast<AFX_PMSG>(memberFxn)},
#define ON_WM_PAINT() \
  {WM_PAINT, 0, 0, AfxSig_vv, static_cast<AFX_PMSG>(&ThisClass::OnPaint)},
#define ON_WM_CLOSE() \
  {WM_CLOSE, 0, 0, AfxSig_vv, static_cast<AFX_PMSG>(&ThisClass::OnClose)},
#define ON_WM_SYSCOMMAND()          \
  {WM_SYSCOMMAND, 0, 0, AfxSig_vwl, \
   reinterpret_cast<AFX_PMSG>(      \
       static_cast<void (CWnd::*)(UINT, LPARAM)>(&ThisClass::OnSysCommand))},
#define ON_WM_TIMER()          \
  {WM_TIMER, 0, 0, AfxSig_vt,  \
   reinterpret_cast<AFX_PMSG>( \
       static_cast<void (CWnd::*)(UINT_PTR)>(&ThisClass::OnTimer))},
#define ON_WM_QUERYDRAGICON()         \
  {WM_QUERYDRAGICON, 0, 0, AfxSig_hv, \
   reinterpret_cast<AFX_PMSG>(        \
       static_cast<HCURSOR (CWnd::*)()>(&ThisClass::OnQueryDragIcon))},
// The session ends (bEnding TRUE) or a shutdown was called off (FALSE).
// The toolkits also deliver it when the system ends the program by other
// means it can still notice: on Linux a termination signal or the loss of
// the display connection.
#define ON_WM_ENDSESSION()         \
  {WM_ENDSESSION, 0, 0, AfxSig_vb, \
   reinterpret_cast<AFX_PMSG>(     \
       static_cast<void (CWnd::*)(BOOL)>(&ThisClass::OnEndSession))},
#define ON_MESSAGE(message, memberFxn) \
  {(UINT)(message), 0, 0, AfxSig_lwl,  \
   reinterpret_cast<AFX_PMSG>(         \
       static_cast<LRESULT (CWnd::*)(WPARAM, LPARAM)>(memberFxn))},

// ---------------------------------------------------------------------------

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
};

class CMenu {
 public:
  // Appends an entry (MF_STRING with an id and a text) or a separator.
  BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0,
                  LPCSTR lpszNewItem = nullptr);
  HMENU m_hMenu = nullptr;
};

// A window.  m_hWnd is the implementation's handle: the HWND on Windows, an
// opaque pointer to the peer widget with Qt.  Child controls are reached by
// id through GetDlgItem, which gives an object owned by the parent dialog.
class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;

  CWnd* GetDlgItem(int nID) const;
  void SetWindowText(LPCSTR lpszString);
  // Copies at most nMaxCount - 1 characters and a NUL; gives the number
  // copied.  A longer text is cut.
  int GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const;
  int GetWindowTextLength() const;
  CWnd* SetFocus();
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  BOOL ShowWindow(int nCmdShow);
  BOOL IsWindowVisible() const;
  BOOL IsIconic() const;
  void GetClientRect(RECT* lpRect) const;
  HICON SetIcon(HICON hIcon, BOOL bBigIcon);
  CMenu* GetSystemMenu(BOOL bRevert);

  UINT_PTR SetTimer(UINT_PTR nIDEvent, UINT nElapse, void* lpfnTimer = nullptr);
  BOOL KillTimer(UINT_PTR nIDEvent);
  BOOL RegisterHotKey(int id, UINT fsModifiers, UINT vk);
  BOOL UnregisterHotKey(int id);

  // The window's own message box: no icon, the application name as caption
  // when none is given.
  int MessageBox(LPCSTR lpszText, LPCSTR lpszCaption = nullptr,
                 UINT nType = MB_OK);

  // Routes a message through the message map; what no map lists goes to
  // Default().
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // The default processing of the message being handled.
  LRESULT Default();

  // Implementation state of the toolkit; not for the system's code.
  struct Impl;
  Impl* m_pImpl = nullptr;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;
  BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

  // Default handling, reached through CWnd's own map entries or Default().
  void OnPaint();
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnTimer(UINT_PTR nIDEvent);
  void OnClose();
  HCURSOR OnQueryDragIcon();
  void OnEndSession(BOOL bEnding);

  friend class CDialog;
};

class CButton : public CWnd {
 public:
  int GetCheck() const;
  void SetCheck(int nCheck);
};

// Data exchange between a dialog and its members.
class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
      : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

// Binds a control of the dialog's template to a member window object.
void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);

// A dialog built on a template of res/ (dialog ids IDD_...).
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT nIDTemplate, CWnd* pParentWnd = nullptr);
  ~CDialog() override;

  // Creates the dialog, disables its parent, runs a modal loop that goes on
  // dispatching the messages of every window of the thread, and gives the
  // code that ended it (IDOK, IDCANCEL), or -1 when it cannot be created.
  virtual INT_PTR DoModal();
  void EndDialog(int nResult);
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  UINT m_nIDTemplate;
  CWnd* m_pParentWnd;

  // Runs DoDataExchange; TRUE puts the focus on the first tab stop.
  virtual BOOL OnInitDialog();
  virtual void OnOK();
  virtual void OnCancel();

 protected:
  virtual void DoDataExchange(CDataExchange* pDX);
  static const AFX_MSGMAP* GetThisMessageMap();
  const AFX_MSGMAP* GetMessageMap() const override;
};

// The application object.  Exactly one exists, as a global; the toolkit's
// entry point calls its InitInstance once, and the program ends after it.
class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(LPCSTR lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance();
  void SetRegistryKey(LPCSTR lpszRegistryKey);

  CWnd* m_pMainWnd = nullptr;
  // The application name: the executable's file name without its extension
  // when none was given.  Caption of every message box.
  LPCSTR m_pszAppName = nullptr;
};

CWinApp* AfxGetApp();

// The application message box: warning icon, application name as caption,
// modal over the program's active window.
int AfxMessageBox(LPCSTR lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);
int AfxMessageBox(UINT nIDPrompt, UINT nType = MB_OK, UINT nIDHelp = (UINT)-1);

// Loads a string of the string table into the buffer; gives its length, 0
// when there is none.
int AfxLoadString(UINT nID, LPSTR lpszBuf, int nMaxBuf);

// Loads an icon of res/ (IDR_..., IDI_...).
HICON AfxLoadIcon(UINT nIDResource);

// Starts the sockets layer, asking for version 1.1; TRUE only when exactly
// that version is granted (always on a system whose sockets need no start).
BOOL AfxSocketInit();
void AfxEnableControlContainer();
void InitCommonControls();

// Painting of a window, as between BeginPaint and EndPaint.
class CPaintDC {
 public:
  explicit CPaintDC(CWnd* pWnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL DrawIcon(int x, int y, HICON hIcon);
  HDC m_hDC = nullptr;

 private:
  CWnd* m_pWnd;
};

// An unconnected datagram (or stream) socket of the sockets layer.
class CSocket {
 public:
  CSocket();
  virtual ~CSocket();  // closes the socket
  CSocket(const CSocket&) = delete;
  CSocket& operator=(const CSocket&) = delete;

  // Opens the socket and binds it to lpszSocketAddress (any when none) and
  // nSocketPort (chosen by the system when 0).
  BOOL Create(UINT nSocketPort = 0, int nSocketType = SOCK_STREAM,
              long lEvent = FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT |
                            FD_CONNECT | FD_CLOSE,
              LPCSTR lpszSocketAddress = nullptr);
  // Sends one datagram to a dotted IPv4 text (or a host name) and port.
  // Gives the number of bytes sent, or -1.
  int SendTo(const void* lpBuf, int nBufLen, UINT nHostPort,
             LPCSTR lpszHostAddress = nullptr, int nFlags = 0);
  void Close();

  intptr_t m_hSocket;
};
