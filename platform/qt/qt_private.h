// Inside the Qt implementation of the window toolkit: the state behind a
// CWnd, the top-level widget of a dialog, and the helpers the parts of the
// implementation share.  Not for the system's code.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/afxwin.h"
#include "res/dialogs.h"

class QEventLoop;

namespace qtk {

class DialogWindow;

// Delivers WM_TIMER for the ids of one window.  Qt timers can be started and
// killed anywhere, also from inside the window's own tick.
class TimerHost : public QObject {
 public:
  explicit TimerHost(CWnd* pWnd) : m_pWnd(pWnd) {}
  UINT_PTR Set(UINT_PTR nID, UINT nElapse);
  bool Kill(UINT_PTR nID);
  void KillAll();
  bool IsRunning(UINT_PTR nID) const { return m_byId.count(nID) != 0; }
  // The period a running id was set with, in ms (0: not running); for tests.
  int Elapse(UINT_PTR nID);

 protected:
  void timerEvent(QTimerEvent* e) override;

 private:
  CWnd* m_pWnd;
  std::map<UINT_PTR, int> m_byId;
  std::map<int, UINT_PTR> m_byQtId;
};

struct MenuData {
  struct Entry {
    bool bSeparator;
    UINT_PTR nID;
    std::string text;
  };
  std::vector<Entry> entries;
};

struct Message {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

}  // namespace qtk

struct CWnd::Impl {
  // The peer widget; also in m_hWnd.
  QPointer<QWidget> widget;
  std::vector<qtk::Message> messages;  // being handled, innermost last

  // A control: the dialog it belongs to, its id and kind.
  CWnd* pOwnerDlg = nullptr;
  int nCtrlID = 0;
  res::ControlKind kind = res::ControlKind::kStaticText;

  // A dialog window.
  const res::DialogTemplate* pTemplate = nullptr;
  std::vector<std::pair<int, QWidget*>> ctlWidgets;  // template order
  std::map<int, CWnd*> controls;  // bound by DDX_Control or made on demand
  std::vector<std::unique_ptr<CWnd>> tempControls;
  CWnd* pOwner = nullptr;  // disabled while this dialog runs
  int nDisabled = 0;       // dialogs running over this window
  int nPaintDepth = 0;     // inside the widget's paint event
  int nPendingShow = -1;   // show command deferred out of a paint event
  std::unique_ptr<qtk::TimerHost> timers;
  std::unique_ptr<CMenu> sysMenu;
  std::unique_ptr<qtk::MenuData> sysMenuData;
  HICON hIconBig = nullptr;
  HICON hIconSmall = nullptr;
  QEventLoop* pLoop = nullptr;
  bool bEnded = false;
  int nResult = -1;
};

namespace qtk {

// The top-level widget of a dialog: turns window-system events into the
// dialog's messages.
class DialogWindow : public QWidget {
 public:
  DialogWindow(CWnd* pDlg, QWidget* pParent, Qt::WindowFlags flags);
  CWnd* Dialog() const { return m_pDlg; }
  void Detach() { m_pDlg = nullptr; }
  // Sends a message to the dialog unless it has gone; counts as busy so the
  // window is not deleted under the caller.
  LRESULT Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  bool Busy() const { return m_nBusy > 0; }
  int m_nBorder = 0;  // thin border drawn around a window without caption

 protected:
  void paintEvent(QPaintEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  CWnd* m_pDlg;
  int m_nBusy = 0;
};

inline QWidget* WidgetOf(const CWnd* pWnd) {
  return pWnd ? static_cast<QWidget*>(pWnd->m_hWnd) : nullptr;
}

// The dialog font and its base units.
QFont DialogFont();
QRect MapDialogRect(const QFont& font, int x, int y, int cx, int cy);

// Builds the window of a dialog from its template, runs OnInitDialog and
// shows it; false when the template does not exist.
bool BeginDialog(CDialog* pDlg);
// Hides and destroys the window, re-enabling its owner.
void EndDialogWindow(CDialog* pDlg);
void ApplyShow(CWnd* pWnd, int nCmdShow);

// Default processing of messages no map handles.
LRESULT DefaultProc(CWnd* pWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Converts to and from the UTF-8 of the seam.
QString FromUtf8(const char* psz);

// Widens a static text or check box to its text (see dialog_qt.cpp).
void FitToText(QWidget* w);

// Above 0 while a combo box is changed by a message rather than the user.
extern int g_nProgrammaticCombo;

// The application name: of the application object, else the executable's.
std::string AppName();

// Hotkeys (X11 grab, or the test override).
bool RegisterHotKey(CWnd* pWnd, int id, UINT fsModifiers, UINT vk);
bool UnregisterHotKey(CWnd* pWnd, int id);
void UnregisterAllHotKeys(CWnd* pWnd);

extern std::vector<CDialog*> g_modalDialogs;

}  // namespace qtk
