// The window toolkit seam over Qt 6 Widgets: windows, message maps, control
// access, message boxes and the application object.

#include <unistd.h>

#include <QAbstractButton>
#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTimerEvent>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>

#include "platform/qt/ipaddress_qt.h"
#include "platform/qt/qt_private.h"
#include "platform/qt/qt_testing.h"
#include "platform/qt/qt_toolkit.h"

namespace qtk {

// Carries a message-driven window interface on Qt widgets. A message enters through SendMessage or
// WindowProc, is kept on the window's message stack while OnWndMsg looks for a handler, and falls
// through to DefaultProc when none takes it; a handler reaches the same default through Default().
// Each window's state hangs off m_pImpl, where a dialog also keeps the map from control ids to
// control objects that GetDlgItem and DDX_Control fill. DoModal runs a nested event loop, lists
// its dialog in g_modalDialogs meanwhile, and leaves the loop when EndDialog has stored a result.
std::vector<CDialog*> g_modalDialogs;
// Above zero while DefaultProc works on a combo box. It is a counter rather than a flag, so that a
// CB_ message sent from within another one's signals does not end the outer one's mark early.
int g_nProgrammaticCombo = 0;

namespace {

CWinApp* g_pApp = nullptr;
// When set, ShowBox returns this function's answer and creates no box at all.
std::function<int(const qtk_testing::MessageBoxCall&)> g_boxInterceptor;

std::string ExecutableBaseName() {
  // readlink adds no terminator, so one byte of the buffer is held back for it. "/opt/x/tool.bin"
  // becomes "tool.bin" and then "tool"; only the last dot counts, and a dot in first place is
  // kept, so ".tool" stays whole. If the link cannot be read, the preset name serves.
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  std::string name = "Movelinth";
  if (n > 0) {
    path[n] = '\0';
    name = path;
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) name = name.substr(slash + 1);
  }
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

// Tries the candidates from the most to the least specific: a box must sit above the modal window
// that is blocking the others, or it could open behind it. The list of running dialogs helps when
// no window of the application is active. A null result gives a box without a parent.
QWidget* OwnerForBox() {
  if (QWidget* w = QApplication::activeModalWidget()) return w;
  if (QWidget* w = QApplication::activeWindow()) return w;
  if (!g_modalDialogs.empty()) {
    if (QWidget* w = WidgetOf(g_modalDialogs.back())) return w;
  }
  if (g_pApp != nullptr) return WidgetOf(g_pApp->m_pMainWnd);
  return nullptr;
}

int ShowBox(const qtk_testing::MessageBoxCall& call, QWidget* pOwner) {
  if (g_boxInterceptor) return g_boxInterceptor(call);
  // A question offers Yes and No (Escape and the close button answer No);
  // every other box has the single button OK.
  const bool bYesNo = (call.nType & MB_TYPEMASK) == MB_YESNO;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  if (call.bWarningIcon) {
    icon = QMessageBox::Warning;
  } else if ((call.nType & MB_ICONMASK) == MB_ICONQUESTION) {
    icon = QMessageBox::Question;
  }
  QMessageBox box(
      icon, FromUtf8(call.caption.c_str()), FromUtf8(call.text.c_str()),
      bYesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok, pOwner);
  // Left to itself QMessageBox guesses the format, and a text that looks like markup would be
  // shown as rich text.
  box.setTextFormat(Qt::PlainText);
  // Runs a nested event loop, so timers and other messages still reach the windows while the box
  // is open.
  const int nButton = box.exec();
  if (bYesNo) return nButton == QMessageBox::Yes ? IDYES : IDNO;
  return IDOK;
}

// Copies UTF-8 text into a sized buffer, cutting at a character boundary.
int CopyOut(const QByteArray& utf8, LPSTR psz, int nMax) {
  if (psz == nullptr || nMax <= 0) return 0;
  int n = static_cast<int>(utf8.size());
  if (n > nMax - 1) {
    // The byte at n is the first one cut off; while it is a UTF-8 continuation byte, the cut lies
    // inside a character and moves back. With the bytes 61 C3 A9 and nMax 3, n starts at 2, finds
    // A9, steps to 1, finds the lead byte C3 and stops, so only 61 is copied.
    n = nMax - 1;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(psz, utf8.constData(), n);
  psz[n] = '\0';
  return n;
}

QString TextOf(const QWidget* w) {
  if (auto* ip = dynamic_cast<const IpAddressEdit*>(w)) return ip->text();
  if (w == nullptr) return QString();
  // Tested before the widget classes, so a top-level widget answers with its title whatever its
  // class. A class not listed below gives an empty text.
  if (w->isWindow()) return w->windowTitle();
  if (auto* l = qobject_cast<const QLabel*>(w)) return l->text();
  if (auto* b = qobject_cast<const QAbstractButton*>(w)) return b->text();
  if (auto* g = qobject_cast<const QGroupBox*>(w)) return g->title();
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  return QString();
}

}  // namespace

QString FromUtf8(const char* psz) {
  return psz ? QString::fromUtf8(psz) : QString();
}

std::string AppName() {
  if (g_pApp != nullptr && g_pApp->m_pszAppName != nullptr) {
    return g_pApp->m_pszAppName;
  }
  return ExecutableBaseName();
}

// --- timers ----------------------------------------------------------------

UINT_PTR TimerHost::Set(UINT_PTR nID, UINT nElapse) {
  // Setting a running id again replaces its timer. Without this the old Qt timer would go on
  // firing, and its number would be lost from m_byId, so Kill could no longer stop it.
  Kill(nID);
  // startTimer takes an int here; without the cap, an interval above INT_MAX would turn negative.
  const int qtId = startTimer(static_cast<int>(qMin<UINT>(nElapse, INT_MAX)));
  if (qtId == 0) return 0;
  // The two maps mirror each other: m_byId serves Kill and Elapse, m_byQtId serves timerEvent.
  // Entries must be added and removed in both together.
  m_byId[nID] = qtId;
  m_byQtId[qtId] = nID;
  // 0 means failure to the caller, so a timer started with id 0 reports 1. It stays filed under 0,
  // and that is the id its WM_TIMER carries.
  return nID == 0 ? 1 : nID;
}

bool TimerHost::Kill(UINT_PTR nID) {
  auto it = m_byId.find(nID);
  if (it == m_byId.end()) return false;
  killTimer(it->second);
  m_byQtId.erase(it->second);
  m_byId.erase(it);
  return true;
}

void TimerHost::KillAll() {
  for (const auto& t : m_byId) killTimer(t.second);
  m_byId.clear();
  m_byQtId.clear();
}

// The interval is not stored in the maps, so it is asked of the event dispatcher of this object's
// thread. The result is in milliseconds, and 0 when the id has no timer.
int TimerHost::Elapse(UINT_PTR nID) {
  auto it = m_byId.find(nID);
  QAbstractEventDispatcher* pDispatcher =
      QAbstractEventDispatcher::instance(thread());
  if (it == m_byId.end() || pDispatcher == nullptr) return 0;
  for (const auto& t : pDispatcher->registeredTimers(this)) {
    if (t.timerId == it->second) return t.interval;
  }
  return 0;
}

void TimerHost::timerEvent(QTimerEvent* e) {
  auto it = m_byQtId.find(e->timerId());
  if (it == m_byQtId.end()) return;
  // The id is passed by value and the iterator is not used afterwards, so the handler may kill or
  // restart its own timer.
  m_pWnd->WindowProc(WM_TIMER, it->second, 0);
}

// --- default processing ----------------------------------------------------

LRESULT DefaultProc(CWnd* pWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  QWidget* w = WidgetOf(pWnd);
  CWnd::Impl* impl = pWnd->m_pImpl;
  // Messages without a case here, WM_TIMER among them, have no default effect and give 0.
  switch (message) {
    case WM_CLOSE:
      // A dialog's close request is its Cancel command.
      if (impl->pTemplate != nullptr && w != nullptr) {
        // Sent through WindowProc, so that the dialog's own handler for Cancel decides what
        // happens. The default processing itself closes nothing.
        return pWnd->WindowProc(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED),
                                0);
      }
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system and must be masked off:
      // 0xF063 still means SC_CLOSE, 0xF060.
      if ((wParam & 0xFFF0) == SC_CLOSE) return pWnd->SendMessage(WM_CLOSE);
      return 0;
    case WM_SETICON: {
      HICON hIcon = reinterpret_cast<HICON>(lParam);
      HICON* slot = wParam == ICON_BIG ? &impl->hIconBig : &impl->hIconSmall;
      HICON hOld = *slot;
      *slot = hIcon;
      if (w != nullptr) {
        // A widget has one window icon, so the big one wins whenever it is set; a small icon set
        // beside it is stored but not shown. A null handle clears its slot, and clearing both
        // removes the icon.
        HICON hShown = impl->hIconBig ? impl->hIconBig : impl->hIconSmall;
        w->setWindowIcon(hShown ? qtk_toolkit::IconFromHandle(hShown)
                                : QIcon());
      }
      return reinterpret_cast<LRESULT>(hOld);
    }
    case BM_GETCHECK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
      }
      return 0;
    case BM_SETCHECK:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (b->isCheckable()) b->setChecked(wParam == BST_CHECKED);
      }
      return 0;
    case CB_RESETCONTENT:
    case CB_ADDSTRING:
    case CB_SETCURSEL:
    case CB_GETCURSEL: {
      auto* c = qobject_cast<QComboBox*>(w);
      if (c == nullptr) return CB_ERR;
      // Qt emits the index-change signals from inside these calls, so the counter must be up
      // before the first of them. Even adding an item can emit one, because the first item added
      // to an empty combo box becomes the current one.
      ++g_nProgrammaticCombo;
      LRESULT r = 0;
      if (message == CB_RESETCONTENT) {
        c->clear();
      } else if (message == CB_ADDSTRING) {
        c->addItem(FromUtf8(reinterpret_cast<const char*>(lParam)));
        r = c->count() - 1;
      } else if (message == CB_SETCURSEL) {
        // An index of -1 arrives as a huge unsigned wParam and turns back into -1 here. It fails
        // the range test, so the selection is cleared and the result is CB_ERR, even when clearing
        // was what the caller wanted.
        const int n = static_cast<int>(static_cast<INT_PTR>(wParam));
        if (n >= 0 && n < c->count()) {
          c->setCurrentIndex(n);
          r = n;
        } else {
          c->setCurrentIndex(-1);
          r = CB_ERR;
        }
      } else {
        r = c->currentIndex() < 0 ? CB_ERR : c->currentIndex();
      }
      --g_nProgrammaticCombo;
      return r;
    }
    default:
      return 0;
  }
}

}  // namespace qtk

using qtk::WidgetOf;

LRESULT CWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  // Handlers may send further messages to the same window, so the messages form a stack and
  // Default() finds the innermost one on top.
  m_pImpl->messages.push_back({message, wParam, lParam});
  LRESULT r = 0;
  if (!OnWndMsg(message, wParam, lParam, &r)) {
    r = qtk::DefaultProc(this, message, wParam, lParam);
  }
  // Reads m_pImpl after the handler has run, so a handler must not delete the CWnd it is running
  // for.
  m_pImpl->messages.pop_back();
  return r;
}

LRESULT CWnd::Default() {
  if (m_pImpl->messages.empty()) return 0;
  // A copy, because the default processing may send messages that push onto this same stack. It
  // holds the original parameters, so arguments a handler has changed have no effect on the
  // default.
  const qtk::Message m = m_pImpl->messages.back();
  return qtk::DefaultProc(this, m.message, m.wParam, m.lParam);
}

void CWnd::OnPaint() { Default(); }
void CWnd::OnTimer(UINT_PTR) { Default(); }
void CWnd::OnClose() { Default(); }
HCURSOR CWnd::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }

void CWnd::OnSysCommand(UINT nID, LPARAM) {
  if ((nID & 0xFFF0) == SC_CLOSE) SendMessage(WM_CLOSE);
}

// --- windows ---------------------------------------------------------------

CWnd::CWnd() : m_pImpl(new Impl) {}

CWnd::~CWnd() {
  if (m_pImpl->pTemplate != nullptr && m_pImpl->widget) {
    qtk::EndDialogWindow(static_cast<CDialog*>(this));
  }
  // A control object bound to a living dialog leaves it.
  if (CWnd* pDlg = m_pImpl->pOwnerDlg) {
    auto& controls = pDlg->m_pImpl->controls;
    auto it = controls.find(m_pImpl->nCtrlID);
    // The id may by now belong to another object: when GetDlgItem made a temporary and DDX_Control
    // later bound a member to the same id, the end of the temporary must not remove the member's
    // entry.
    if (it != controls.end() && it->second == this) controls.erase(it);
  }
  // The registrations refer to this object, so they have to go before it does.
  qtk::UnregisterAllHotKeys(this);
  delete m_pImpl;
}

CWnd* CWnd::GetDlgItem(int nID) const {
  Impl* impl = m_pImpl;
  if (!impl->widget) return nullptr;
  // A bound control, or a temporary made by an earlier call, is returned again, so one id keeps
  // giving the same pointer until something else is bound to it.
  auto it = impl->controls.find(nID);
  if (it != impl->controls.end()) return it->second;
  for (const auto& c : impl->ctlWidgets) {
    if (c.first != nID) continue;
    auto p = std::make_unique<CWnd>();
    p->m_hWnd = c.second;
    p->m_pImpl->widget = c.second;
    p->m_pImpl->pOwnerDlg = const_cast<CWnd*>(this);
    p->m_pImpl->nCtrlID = nID;
    p->m_pImpl->kind =
        static_cast<res::ControlKind>(c.second->property("mvl_kind").toInt());
    CWnd* pCtl = p.get();
    // The dialog owns the temporary; the caller gets a plain pointer and must not delete it.
    impl->tempControls.push_back(std::move(p));
    impl->controls[nID] = pCtl;
    return pCtl;
  }
  return nullptr;
}

void CWnd::SetWindowText(LPCSTR lpszString) {
  QWidget* w = WidgetOf(this);
  if (w == nullptr) return;
  const QString text = qtk::FromUtf8(lpszString);
  if (auto* ip = dynamic_cast<qtk::IpAddressEdit*>(w)) {
    ip->setText(text);
  } else if (w->isWindow()) {
    w->setWindowTitle(text);
  } else if (auto* l = qobject_cast<QLabel*>(w)) {
    // Setting a text on a QLabel drops its pixmap, so a label that shows a picture is left alone.
    if (l->pixmap().isNull()) {
      l->setText(text);
      qtk::FitToText(l);
    }
  } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
    b->setText(text);
    // Of the buttons, only check boxes are fitted to their new text; push buttons keep the size
    // they have.
    if (qobject_cast<QCheckBox*>(w)) qtk::FitToText(w);
  } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
    g->setTitle(text);
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    e->setText(text);
  }
}

int CWnd::GetWindowText(LPSTR lpszStringBuf, int nMaxCount) const {
  return qtk::CopyOut(qtk::TextOf(WidgetOf(this)).toUtf8(), lpszStringBuf,
                      nMaxCount);
}

int CWnd::GetWindowTextLength() const {
  // Counts UTF-8 bytes, not characters, and leaves out the terminator: "é" gives 2, and the buffer
  // for GetWindowText needs 3.
  return static_cast<int>(qtk::TextOf(WidgetOf(this)).toUtf8().size());
}

namespace {

// The control object of the widget that has the focus, if it belongs to one
// of the toolkit's dialogs.
CWnd* FocusOwner() {
  QWidget* f = QApplication::focusWidget();
  if (f == nullptr) return nullptr;
  auto* win = dynamic_cast<qtk::DialogWindow*>(f->window());
  if (win == nullptr || win->Dialog() == nullptr) return nullptr;
  CWnd* pDlg = win->Dialog();
  for (const auto& c : pDlg->m_pImpl->ctlWidgets) {
    // In a compound control such as the address field, the focus lies on an inner widget, so the
    // ancestors count too.
    if (c.second == f || c.second->isAncestorOf(f)) {
      return pDlg->GetDlgItem(c.first);
    }
  }
  return pDlg;
}

}  // namespace

CWnd* CWnd::SetFocus() {
  // Must be read before the focus moves, since the result is the previous owner.
  CWnd* pOld = FocusOwner();
  if (QWidget* w = WidgetOf(this)) {
    if (auto* ip = dynamic_cast<qtk::IpAddressEdit*>(w)) {
      // The address control takes the focus in its first field, as the focus belongs to a field
      // and not to the frame around them.
      ip->field(0)->setFocus(Qt::OtherFocusReason);
      ip->field(0)->selectAll();
    } else {
      w->setFocus(Qt::OtherFocusReason);
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
    }
  }
  return pOld;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  return WindowProc(message, wParam, lParam);
}

BOOL CWnd::ShowWindow(int nCmdShow) {
  QWidget* w = WidgetOf(this);
  if (w == nullptr) return FALSE;
  const BOOL bWasVisible = IsWindowVisible();
  if (nCmdShow != SW_HIDE && nCmdShow != SW_SHOW) return bWasVisible;
  if (m_pImpl->nPaintDepth > 0) {
    // Showing or hiding a window while it paints itself would pull the
    // backing store from under the paint: apply it right after.
    m_pImpl->nPendingShow = nCmdShow;
    // The window may be destroyed before the queued call runs; the guard then reads as null.
    QPointer<QWidget> guard(w);
    QMetaObject::invokeMethod(
        w,
        [this, guard] {
          // Several requests during one paint share nPendingShow, so the last one wins. After a
          // hide and then a show, the first queued call applies the show and sets -1, and the
          // second finds -1 and does nothing.
          if (!guard || m_pImpl->nPendingShow < 0) return;
          const int n = m_pImpl->nPendingShow;
          m_pImpl->nPendingShow = -1;
          qtk::ApplyShow(this, n);
        },
        Qt::QueuedConnection);
    return bWasVisible;
  }
  // A direct request overrides one still queued, which then finds nothing to apply.
  m_pImpl->nPendingShow = -1;
  qtk::ApplyShow(this, nCmdShow);
  return bWasVisible;
}

BOOL CWnd::IsWindowVisible() const {
  QWidget* w = WidgetOf(this);
  if (w == nullptr) return FALSE;
  // A request waiting for the end of a paint counts as done, so the caller sees the state it has
  // just asked for.
  if (m_pImpl->nPendingShow >= 0) return m_pImpl->nPendingShow != SW_HIDE;
  return w->isVisible();
}

BOOL CWnd::IsIconic() const {
  QWidget* w = WidgetOf(this);
  return w != nullptr && w->isMinimized();
}

void CWnd::GetClientRect(RECT* lpRect) const {
  if (lpRect == nullptr) return;
  *lpRect = RECT{0, 0, 0, 0};
  QWidget* w = WidgetOf(this);
  if (w == nullptr) return;
  int nBorder = 0;
  if (auto* win = dynamic_cast<qtk::DialogWindow*>(w)) nBorder = win->m_nBorder;
  // The frame is drawn inside the widget, so it comes off on both sides: a width of 300 with a
  // border of 1 leaves 298. DrawIcon adds the same border to its coordinates.
  lpRect->right = w->width() - 2 * nBorder;
  lpRect->bottom = w->height() - 2 * nBorder;
}

HICON CWnd::SetIcon(HICON hIcon, BOOL bBigIcon) {
  return reinterpret_cast<HICON>(SendMessage(WM_SETICON,
                                             bBigIcon ? ICON_BIG : ICON_SMALL,
                                             reinterpret_cast<LPARAM>(hIcon)));
}

CMenu* CWnd::GetSystemMenu(BOOL bRevert) {
  QWidget* w = WidgetOf(this);
  const res::DialogTemplate* t = m_pImpl->pTemplate;
  if (w == nullptr || t == nullptr || (t->dwStyle & WS_SYSMENU) == 0) {
    return nullptr;
  }
  if (bRevert) {
    // The menu holds a plain pointer to its data, so both are dropped together. Pointers from
    // earlier calls are invalid after this, and the next call without bRevert starts an empty
    // menu.
    m_pImpl->sysMenu.reset();
    m_pImpl->sysMenuData.reset();
    return nullptr;
  }
  if (!m_pImpl->sysMenu) {
    m_pImpl->sysMenuData = std::make_unique<qtk::MenuData>();
    m_pImpl->sysMenu = std::make_unique<CMenu>();
    m_pImpl->sysMenu->m_hMenu = m_pImpl->sysMenuData.get();
  }
  return m_pImpl->sysMenu.get();
}

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCSTR lpszNewItem) {
  auto* data = static_cast<qtk::MenuData*>(m_hMenu);
  if (data == nullptr) return FALSE;
  const bool bSeparator = (nFlags & MF_SEPARATOR) != 0;
  // The entry keeps its own copy of the label, so the caller's buffer need not outlive the call.
  data->entries.push_back(
      {bSeparator, nIDNewItem,
       bSeparator || lpszNewItem == nullptr ? std::string() : lpszNewItem});
  return TRUE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
  if (WidgetOf(this) == nullptr) return 0;
  if (!m_pImpl->timers)
    m_pImpl->timers = std::make_unique<qtk::TimerHost>(this);
  return m_pImpl->timers->Set(nIDEvent, nElapse);
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
  return m_pImpl->timers && m_pImpl->timers->Kill(nIDEvent);
}

BOOL CWnd::RegisterHotKey(int id, UINT fsModifiers, UINT vk) {
  return qtk::RegisterHotKey(this, id, fsModifiers, vk);
}

BOOL CWnd::UnregisterHotKey(int id) { return qtk::UnregisterHotKey(this, id); }

int CWnd::MessageBox(LPCSTR lpszText, LPCSTR lpszCaption, UINT nType) {
  qtk_testing::MessageBoxCall call;
  call.bApplication = false;
  call.text = lpszText ? lpszText : "";
  call.caption = lpszCaption ? lpszCaption : qtk::AppName();
  call.nType = nType;
  call.bWarningIcon = (nType & 0xF0) == MB_ICONWARNING;
  QWidget* w = WidgetOf(this);
  // The box belongs to the top-level window, also when it is a control that asks for it.
  return qtk::ShowBox(call, w ? w->window() : qtk::OwnerForBox());
}

// --- buttons and data exchange -----------------------------------------------

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
  // Only the first exchange binds, so the data exchange may run again and again on the same
  // dialog.
  if (rControl.m_hWnd != nullptr) return;  // bound already
  CWnd* pDlg = pDX->m_pDlgWnd;
  for (const auto& c : pDlg->m_pImpl->ctlWidgets) {
    if (c.first != nIDC) continue;
    rControl.m_hWnd = c.second;
    rControl.m_pImpl->widget = c.second;
    rControl.m_pImpl->pOwnerDlg = pDlg;
    rControl.m_pImpl->nCtrlID = nIDC;
    rControl.m_pImpl->kind =
        static_cast<res::ControlKind>(c.second->property("mvl_kind").toInt());
    // Replaces a temporary that GetDlgItem may have filed under this id; from here on GetDlgItem
    // returns the bound object.
    pDlg->m_pImpl->controls[nIDC] = &rControl;
    return;
  }
}

// --- dialogs ---------------------------------------------------------------

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::~CDialog() {
  if (m_pImpl->widget) qtk::EndDialogWindow(this);
}

INT_PTR CDialog::DoModal() {
  // -1 tells the caller that no window came up, so no dialog result should use that value.
  if (!qtk::BeginDialog(this)) return -1;
  Impl* impl = m_pImpl;
  qtk::g_modalDialogs.push_back(this);
  // EndDialog may already have been called while the dialog was being set up. There was no loop to
  // quit then, and one entered now would wait for a quit that has already passed.
  if (!impl->bEnded) {
    QEventLoop loop;
    impl->pLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    impl->pLoop = nullptr;
  }
  qtk::g_modalDialogs.erase(
      std::find(qtk::g_modalDialogs.begin(), qtk::g_modalDialogs.end(), this));
  // The loop can also stop without EndDialog, for example when the application quits; that gives
  // -1 as well.
  const int nResult = impl->bEnded ? impl->nResult : -1;
  qtk::EndDialogWindow(this);
  return nResult;
}

void CDialog::EndDialog(int nResult) {
  m_pImpl->bEnded = true;
  m_pImpl->nResult = nResult;
  // Only hides the window. DoModal destroys it after its loop has returned, so the handler that
  // called EndDialog can still use the dialog's controls.
  ShowWindow(SW_HIDE);
  if (m_pImpl->pLoop != nullptr) m_pImpl->pLoop->quit();
}

// --- application -----------------------------------------------------------

CWinApp::CWinApp(LPCSTR lpszAppName) {
  qtk::g_pApp = this;
  const std::string name =
      lpszAppName ? std::string(lpszAppName) : qtk::ExecutableBaseName();
  // A private copy, as the caller's string may be short-lived; the destructor frees it, which is
  // why it must come from malloc.
  m_pszAppName = strdup(name.c_str());
}

CWinApp::~CWinApp() {
  // An application object constructed later has taken over the pointer, and its registration must
  // survive the end of this one.
  if (qtk::g_pApp == this) qtk::g_pApp = nullptr;
  std::free(const_cast<char*>(m_pszAppName));
}

BOOL CWinApp::InitInstance() { return TRUE; }

void CWinApp::SetRegistryKey(LPCSTR) {}

CWinApp* AfxGetApp() { return qtk::g_pApp; }

int AfxMessageBox(LPCSTR lpszText, UINT nType, UINT) {
  qtk_testing::MessageBoxCall call;
  call.bApplication = true;
  call.text = lpszText ? lpszText : "";
  call.caption = qtk::AppName();
  call.nType = nType;
  // Without an icon of its own, the application box warns, or asks when it
  // is a question.
  call.bWarningIcon =
      (nType & MB_ICONMASK) == MB_ICONWARNING ||
      ((nType & MB_ICONMASK) == 0 && (nType & MB_TYPEMASK) != MB_YESNO);
  return qtk::ShowBox(call, qtk::OwnerForBox());
}

int AfxMessageBox(UINT nIDPrompt, UINT nType, UINT nIDHelp) {
  const char* psz = res::FindString(nIDPrompt);
  return AfxMessageBox(psz ? psz : "", nType, nIDHelp);
}

int AfxLoadString(UINT nID, LPSTR lpszBuf, int nMaxBuf) {
  const char* psz = res::FindString(nID);
  if (psz == nullptr) {
    // The buffer is terminated even for an unknown id, so a caller that ignores the result reads
    // an empty text.
    if (lpszBuf != nullptr && nMaxBuf > 0) lpszBuf[0] = '\0';
    return 0;
  }
  return qtk::CopyOut(QByteArray(psz), lpszBuf, nMaxBuf);
}

// Q_INIT_RESOURCE must not be used inside a namespace, hence this function at file scope. The call
// registers icons linked in from a static library, which the linker could otherwise leave out.
static void InitIconResources() { Q_INIT_RESOURCE(movelinth_icons); }

HICON AfxLoadIcon(UINT nIDResource) {
  // Icons live as long as the program, as loaded resources do.
  static auto& icons = *new std::map<UINT, QIcon*>;
  // One handle per id, so repeated loads allocate nothing and callers must not free what they get.
  auto it = icons.find(nIDResource);
  if (it != icons.end()) return it->second;
  const res::IconResource* r = res::FindIcon(nIDResource);
  if (r == nullptr) return nullptr;
  static bool bInit = false;
  if (!bInit) {
    InitIconResources();
    bInit = true;
  }
  QImageReader reader(QStringLiteral(":/movelinth/icons/") +
                      QString::fromLatin1(r->pszFileName));
  auto* icon = new QIcon;
  for (int i = 0; i < qMax(1, reader.imageCount()); ++i) {
    if (!reader.jumpToImage(i)) break;
    // The images of one file are gathered in one QIcon, which then picks the best size for each
    // use; an image that cannot be read is skipped.
    const QImage img = reader.read();
    if (!img.isNull()) icon->addPixmap(QPixmap::fromImage(img));
  }
  if (icon->isNull()) {
    // A failed load is not remembered, so the next call for this id tries again.
    delete icon;
    return nullptr;
  }
  icons[nIDResource] = icon;
  return icon;
}

QIcon qtk_toolkit::IconFromHandle(HICON hIcon) {
  return hIcon ? *static_cast<QIcon*>(hIcon) : QIcon();
}

BOOL AfxSocketInit() { return TRUE; }
void AfxEnableControlContainer() {}
void InitCommonControls() {}

int GetSystemMetrics(int nIndex) {
  switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON:
      return 32;
    default:
      return 0;
  }
}

// --- painting --------------------------------------------------------------

CPaintDC::CPaintDC(CWnd* pWnd) : m_pWnd(pWnd) {
  QWidget* w = WidgetOf(pWnd);
  // Qt allows a painter on a widget only during its paint event. Outside one m_hDC stays null, and
  // DrawIcon answers FALSE.
  if (w != nullptr && pWnd->m_pImpl->nPaintDepth > 0) {
    m_hDC = new QPainter(w);
  }
}

// Deleting the painter ends the painting, which has to happen before the paint event returns; a
// CPaintDC should therefore be local to the paint handler.
CPaintDC::~CPaintDC() { delete static_cast<QPainter*>(m_hDC); }

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
  auto* p = static_cast<QPainter*>(m_hDC);
  if (p == nullptr || hIcon == nullptr) return FALSE;
  int nBorder = 0;
  if (auto* win = dynamic_cast<qtk::DialogWindow*>(WidgetOf(m_pWnd))) {
    nBorder = win->m_nBorder;
  }
  const int n = GetSystemMetrics(SM_CXICON);
  p->drawPixmap(x + nBorder, y + nBorder,
                qtk_toolkit::IconFromHandle(hIcon).pixmap(n, n));
  return TRUE;
}

// --- test hooks ------------------------------------------------------------

namespace qtk_testing {

void InterceptMessageBoxes(std::function<int(const MessageBoxCall&)> fn) {
  // An empty function brings the real boxes back.
  qtk::g_boxInterceptor = std::move(fn);
}

// Enters no event loop and bypasses DoModal, so the caller has to run the events and end the
// window with DestroyModeless.
BOOL CreateModeless(CDialog& dlg) { return qtk::BeginDialog(&dlg); }

void DestroyModeless(CDialog& dlg) {
  if (dlg.m_pImpl->widget) qtk::EndDialogWindow(&dlg);
}

QWidget* WidgetOf(CWnd* pWnd) { return qtk::WidgetOf(pWnd); }

bool IsTimerRunning(CWnd* pWnd, UINT_PTR id) {
  return pWnd != nullptr && pWnd->m_pImpl->timers &&
         pWnd->m_pImpl->timers->IsRunning(id);
}

int TimerElapse(CWnd* pWnd, UINT_PTR id) {
  return pWnd != nullptr && pWnd->m_pImpl->timers
             ? pWnd->m_pImpl->timers->Elapse(id)
             : 0;
}

CDialog* ActiveModalDialog() {
  return qtk::g_modalDialogs.empty() ? nullptr : qtk::g_modalDialogs.back();
}

int FocusedControlId(CWnd* pDlg) {
  QWidget* w = qtk::WidgetOf(pDlg);
  if (w == nullptr) return 0;
  // Asks the window for the widget that has or would get the focus, so it also answers while the
  // window is not active, where FocusOwner finds nothing.
  QWidget* f = w->focusWidget();
  if (f == nullptr) return 0;
  for (const auto& c : pDlg->m_pImpl->ctlWidgets) {
    if (c.second == f || c.second->isAncestorOf(f)) return c.first;
  }
  return 0;
}

bool DialogEnded(CDialog& dlg, int* pnResult) {
  // Written even when the dialog has not ended; the value means something only when the function
  // returns true.
  if (pnResult != nullptr) *pnResult = dlg.m_pImpl->nResult;
  return dlg.m_pImpl->bEnded;
}

QFont DialogFont() { return qtk::DialogFont(); }

QRect MapDialogRect(const QFont& font, int x, int y, int cx, int cy) {
  return qtk::MapDialogRect(font, x, y, cx, cy);
}

}  // namespace qtk_testing
