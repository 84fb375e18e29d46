// Dialog windows built from the templates of res/: the controls placed in
// dialog units scaled by the dialog font, and the window-system events of
// the dialog turned into its messages.

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>

#include "platform/qt/ipaddress_qt.h"
#include "platform/qt/qt_private.h"
#include "platform/qt/qt_toolkit.h"

namespace qtk {

namespace {

// Rounds a * b / c to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
  // The product is formed in 64 bits, so it cannot overflow before the division. Half of c is
  // added with the sign of n because integer division truncates toward zero: 10 * 7 / 4 gives (70
  // + 2) / 4 = 18, and -10 * 7 / 4 gives (-70 - 2) / 4 = -18. This holds for a positive c.
  const long long n = static_cast<long long>(a) * b;
  const long long r = (n >= 0 ? n + c / 2 : n - c / 2) / c;
  return static_cast<int>(r);
}

// Builds one child widget of win and returns it; win owns it as its Qt parent, and BeginDialog
// records it under its ID. User actions reach the dialog as WM_COMMAND through win->Dispatch,
// which also marks the window busy while the handler runs.
QWidget* CreateControl(DialogWindow* win, const res::ControlTemplate& c,
                       const QFont& font) {
  const int nBorder = win->m_nBorder;
  QRect r =
      MapDialogRect(font, c.x, c.y, c.cx, c.cy).translated(nBorder, nBorder);
  const QString text = FromUtf8(c.pszText);
  // The control ID goes in the low word and the notification in the high word. It is computed here
  // so that the handlers can capture it by value; the template reference is not kept.
  const WPARAM wClicked = MAKEWPARAM(c.nID, BN_CLICKED);
  QWidget* w = nullptr;
  bool bFocusable = true;
  switch (c.kind) {
    case res::ControlKind::kStaticText: {
      auto* l = new QLabel(win);
      // Without this, QLabel would guess the format and could render text containing tags as
      // markup.
      l->setTextFormat(Qt::PlainText);
      l->setText(text);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      w = l;
      bFocusable = false;
      break;
    }
    case res::ControlKind::kStaticIcon: {
      auto* l = new QLabel(win);
      const int n = GetSystemMetrics(SM_CXICON);
      // If no icon is loaded the label stays empty, but it still gets its place and size.
      if (HICON h = AfxLoadIcon(c.nIconID)) {
        l->setPixmap(qtk_toolkit::IconFromHandle(h).pixmap(n, n));
      }
      if (c.dwStyle & SS_CENTERIMAGE) {
        l->setAlignment(Qt::AlignCenter);
      } else {
        // An icon control takes the size of its icon.
        l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        r.setSize(QSize(n, n));
      }
      w = l;
      bFocusable = false;
      break;
    }
    case res::ControlKind::kGroupBox:
      w = new QGroupBox(text, win);
      bFocusable = false;
      break;
    case res::ControlKind::kPushButton:
    case res::ControlKind::kDefPushButton: {
      auto* b = new QPushButton(text, win);
      // With auto-default off, a focused button that is not the default leaves Enter to the
      // window's keyPressEvent, which clicks it.
      b->setAutoDefault(false);
      b->setDefault(c.kind == res::ControlKind::kDefPushButton);
      QObject::connect(b, &QPushButton::clicked, win, [win, wClicked, b] {
        win->Dispatch(WM_COMMAND, wClicked, reinterpret_cast<LPARAM>(b));
      });
      w = b;
      break;
    }
    case res::ControlKind::kAutoCheckBox: {
      auto* b = new QCheckBox(text, win);
      // The clicked signal comes from the user or from click(), not from setChecked, so setting
      // the state in code sends no command. With win as the context object, the connection ends
      // with the window.
      QObject::connect(b, &QCheckBox::clicked, win, [win, wClicked, b] {
        win->Dispatch(WM_COMMAND, wClicked, reinterpret_cast<LPARAM>(b));
      });
      w = b;
      break;
    }
    case res::ControlKind::kEdit:
    case res::ControlKind::kPasswordEdit: {
      auto* e = new QLineEdit(text, win);
      if (c.kind == res::ControlKind::kPasswordEdit ||
          (c.dwStyle & ES_PASSWORD)) {
        e->setEchoMode(QLineEdit::Password);
      }
      w = e;
      break;
    }
    case res::ControlKind::kIpAddress: {
      auto* ip = new IpAddressEdit(win);
      ip->setText(text);
      w = ip;
      break;
    }
    case res::ControlKind::kDropDownCombo: {
      auto* cb = new QComboBox(win);
      // The template height includes the dropped list; the closed box has
      // its usual height.
      r.setHeight(qMin(r.height(), cb->sizeHint().height()));
      const WPARAM wChange = MAKEWPARAM(c.nID, CBN_SELCHANGE);
      QObject::connect(
          cb, &QComboBox::currentIndexChanged, win, [win, wChange, cb](int) {
            // currentIndexChanged also fires when code changes the selection. A count above zero
            // marks such a change, which must not be reported as the user's.
            if (g_nProgrammaticCombo > 0) return;
            win->Dispatch(WM_COMMAND, wChange, reinterpret_cast<LPARAM>(cb));
          });
      w = cb;
      break;
    }
  }
  // Set only after the switch, because the icon and combo cases may have changed the size in r.
  w->setGeometry(r);
  w->setProperty("mvl_id", c.nID);
  w->setProperty("mvl_kind", static_cast<int>(c.kind));
  // FitToText reads this width back as its lower limit.
  w->setProperty("mvl_cx", r.width());
  // Without WS_TABSTOP a control can still take the focus by mouse but is left out of the tab
  // chain. For an IP address control the policy is set on its first field instead of on the outer
  // widget.
  if (bFocusable && !(c.dwStyle & WS_TABSTOP)) {
    if (auto* ip = dynamic_cast<IpAddressEdit*>(w)) {
      ip->field(0)->setFocusPolicy(Qt::ClickFocus);
    } else {
      w->setFocusPolicy(Qt::ClickFocus);
    }
  }
  if (c.dwStyle & WS_DISABLED) w->setEnabled(false);
  // A child hidden explicitly stays hidden when its window is shown later.
  if (!(c.dwStyle & WS_VISIBLE)) w->hide();
  // This needs the geometry and the mvl_cx property set above.
  if (c.kind == res::ControlKind::kStaticText ||
      c.kind == res::ControlKind::kAutoCheckBox) {
    FitToText(w);
  }
  return w;
}

// Moves the finished window; its size must already be fixed, since centring uses it.
void Position(DialogWindow* win, const res::DialogTemplate* t,
              QWidget* pOwner) {
  const QSize size = win->size();
  if (t->x == 0 && t->y == 0) {
    // Not placed by its template: centred over the owner, or on the screen.
    QRect area;
    // A hidden or minimized owner has no useful frame to centre over, so its screen is used
    // instead.
    if (pOwner != nullptr && pOwner->isVisible() && !pOwner->isMinimized()) {
      area = pOwner->frameGeometry();
    } else {
      QScreen* s = pOwner != nullptr ? pOwner->screen()
                                     : QGuiApplication::primaryScreen();
      area = s != nullptr ? s->availableGeometry() : QRect(QPoint(), size);
    }
    // For an owner frame 800 wide at x = 0 the centre is 399, so a window 400 wide goes to x =
    // 199.
    win->move(area.center() - QPoint(size.width() / 2, size.height() / 2));
    return;
  }
  // Placed relative to the owner's client area.
  const QRect r = MapDialogRect(win->font(), t->x, t->y, 0, 0);
  QPoint p = r.topLeft();
  // With no owner, the template position is taken as a screen position.
  if (pOwner != nullptr) {
    int nBorder = 0;
    // A captionless owner draws its border inside its own widget, so its client area starts that
    // much further in.
    if (auto* ow = dynamic_cast<DialogWindow*>(pOwner)) nBorder = ow->m_nBorder;
    p = pOwner->mapToGlobal(p + QPoint(nBorder, nBorder));
  }
  win->move(p);
}

// Goes by the template's styles in template order and stops at the first match, even if GetDlgItem
// finds no control for it.
void FocusFirstTabStop(CDialog* pDlg) {
  const res::DialogTemplate* t = pDlg->m_pImpl->pTemplate;
  for (int i = 0; i < t->nControls; ++i) {
    const res::ControlTemplate& c = t->pControls[i];
    if ((c.dwStyle & WS_TABSTOP) && !(c.dwStyle & WS_DISABLED)) {
      if (CWnd* pCtl = pDlg->GetDlgItem(c.nID)) pCtl->SetFocus();
      return;
    }
  }
}

}  // namespace

QFont DialogFont() {
  QFont font = QApplication::font();
  // About the size of the 8-point dialog font of Windows.
  font.setPointSize(9);
  return font;
}

// Converts dialog units to pixels: four horizontal units make one average character width, eight
// vertical units one character height. Position and size are rounded separately.
QRect MapDialogRect(const QFont& font, int x, int y, int cx, int cy) {
  const QFontMetrics fm(font);
  const int nWidth52 = fm.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  // The average character width, rounded as the Windows dialog manager
  // rounds it, and the character height.
  const int nBaseX = (nWidth52 / 26 + 1) / 2;
  const int nBaseY = fm.height();
  return QRect(MulDiv(x, nBaseX, 4), MulDiv(y, nBaseY, 8),
               MulDiv(cx, nBaseX, 4), MulDiv(cy, nBaseY, 8));
}

// Widens a control to its text, but not past the parent's right edge and never below its template
// width. With a template width of 80 and room for 100, a text wanting 120 gets 100 and one wanting
// 50 gets 80.
void FitToText(QWidget* w) {
  if (w->isWindow() || w->parentWidget() == nullptr) return;
  const int nWant = w->sizeHint().width();
  const int nRoom = w->parentWidget()->width() - w->x();
  // The template width is used, not the current one, so a control widened earlier can shrink again
  // when its text gets shorter.
  const int nTemplate = w->property("mvl_cx").toInt();
  const int cx = qMax(nTemplate, qMin(nWant, nRoom));
  if (cx != w->width()) w->resize(cx, w->height());
}

// --- the dialog window -------------------------------------------------------

DialogWindow::DialogWindow(CWnd* pDlg, QWidget* pParent, Qt::WindowFlags flags)
    : QWidget(pParent, flags), m_pDlg(pDlg) {}

// Sends a message to the dialog object, or returns 0 when there is none. Calls can nest, so
// m_nBusy is a count; EndDialogWindow defers deletion while the window is busy.
LRESULT DialogWindow::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  if (m_pDlg == nullptr) return 0;
  QPointer<DialogWindow> self(this);
  ++m_nBusy;
  const LRESULT r = m_pDlg->WindowProc(message, wParam, lParam);
  // The handler may have destroyed this window, so the member is touched only if the guard still
  // holds.
  if (self) --m_nBusy;
  return r;
}

void DialogWindow::paintEvent(QPaintEvent*) {
  if (m_pDlg != nullptr) {
    CWnd::Impl* impl = m_pDlg->m_pImpl;
    // The depth is raised only around the WM_PAINT handler, so other code can tell that a paint is
    // in progress.
    ++impl->nPaintDepth;
    Dispatch(WM_PAINT, 0, 0);
    --impl->nPaintDepth;
  }
  // Drawn after the handler so that its painting cannot cover the border.
  if (m_nBorder > 0) {
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // A one-pixel outline extends one pixel past the rectangle's width and height, so both are
    // reduced by one to stay inside the widget.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void DialogWindow::closeEvent(QCloseEvent* e) {
  // The window closes only through its own handling of the request.
  e->ignore();
  // nDisabled is above zero while this dialog owns another open one, and a close request is then
  // dropped.
  if (m_pDlg != nullptr && m_pDlg->m_pImpl->nDisabled == 0) {
    Dispatch(WM_CLOSE, 0, 0);
  }
}

void DialogWindow::keyPressEvent(QKeyEvent* e) {
  if (m_pDlg == nullptr) return QWidget::keyPressEvent(e);
  // Enter on the numeric keypad carries the keypad modifier, which must not make it count as a
  // modified key.
  const Qt::KeyboardModifiers mods = e->modifiers() & ~Qt::KeypadModifier;
  if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) &&
      mods == Qt::NoModifier) {
    // Enter presses the focused push button, else the default button, else
    // gives the command IDOK.
    if (auto* b = qobject_cast<QPushButton*>(focusWidget())) {
      // A disabled focused button still uses up the key, so the default button is not pressed in
      // its place.
      if (b->isEnabled()) b->click();
      return;
    }
    WPARAM wId = IDOK;
    const res::DialogTemplate* t = m_pDlg->m_pImpl->pTemplate;
    for (int i = 0; t != nullptr && i < t->nControls; ++i) {
      if (t->pControls[i].kind == res::ControlKind::kDefPushButton) {
        wId = static_cast<WORD>(t->pControls[i].nID);
        CWnd* pButton = m_pDlg->GetDlgItem(t->pControls[i].nID);
        QWidget* bw = WidgetOf(pButton);
        // A disabled default button blocks Enter altogether; the command is not sent and IDOK is
        // not tried.
        if (bw != nullptr && !bw->isEnabled()) return;
        break;
      }
    }
    // The last argument is 0 because no control widget sent this command.
    Dispatch(WM_COMMAND, MAKEWPARAM(wId, BN_CLICKED), 0);
    return;
  }
  if (e->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
    Dispatch(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    return;
  }
  QWidget::keyPressEvent(e);
}

void DialogWindow::contextMenuEvent(QContextMenuEvent* e) {
  // What the program appends to its system menu is offered here, as the
  // window's context menu.
  const MenuData* pSysMenu =
      m_pDlg != nullptr ? m_pDlg->m_pImpl->sysMenuData.get() : nullptr;
  bool bAny = false;
  for (size_t i = 0; pSysMenu != nullptr && i < pSysMenu->entries.size(); ++i) {
    bAny = bAny || !pSysMenu->entries[i].bSeparator;
  }
  // With no entry besides separators there is nothing to choose, so the event is left to be
  // handled elsewhere.
  if (!bAny) {
    e->ignore();
    return;
  }
  QMenu menu(this);
  for (const MenuData::Entry& entry : pSysMenu->entries) {
    if (entry.bSeparator) {
      menu.addSeparator();
    } else {
      menu.addAction(QString::fromUtf8(entry.text.c_str()))
          ->setData(QVariant::fromValue<qulonglong>(entry.nID));
    }
  }
  // An entry triggered by any means counts, not only a click.
  QAction* chosen = nullptr;
  QObject::connect(&menu, &QMenu::triggered,
                   [&chosen](QAction* a) { chosen = a; });
  QPointer<DialogWindow> self(this);
  // exec runs its own event loop, in which the dialog may end. The raised count makes
  // EndDialogWindow defer the deletion, and the guard covers a window destroyed some other way.
  ++m_nBusy;
  QAction* clicked = menu.exec(e->globalPos());
  if (!self) return;
  if (chosen == nullptr) chosen = clicked;
  --m_nBusy;
  if (chosen == nullptr) return;
  const QPoint g = e->globalPos();
  // The position is packed with y in the high word and x in the low word: (300, 200) becomes
  // 0x00C8012C. The WORD casts keep a negative x from spilling into the y half.
  const LPARAM lPos =
      static_cast<LPARAM>((static_cast<DWORD>(static_cast<WORD>(g.y())) << 16) |
                          static_cast<WORD>(g.x()));
  Dispatch(WM_SYSCOMMAND, static_cast<WPARAM>(chosen->data().toULongLong()),
           lPos);
}

// --- building and ending -----------------------------------------------------

void ApplyShow(CWnd* pWnd, int nCmdShow) {
  QWidget* w = WidgetOf(pWnd);
  if (w == nullptr) return;
  if (nCmdShow == SW_HIDE) {
    w->hide();
    return;
  }
  // A child control only needs showing; raising and activating are for windows. Every command
  // other than SW_HIDE counts as show.
  if (!w->isWindow()) {
    w->show();
    return;
  }
  if (!w->isVisible()) {
    w->show();
    // The offscreen platform of the tests has no stacking to change.
    if (QGuiApplication::platformName() != QLatin1String("offscreen")) {
      w->raise();
    }
    w->activateWindow();
  }
}

// Creates the window and its controls, runs OnInitDialog, then places and shows the window.
// Returns false, changing nothing, if the template is not found, the dialog already has a window
// or no QApplication exists. It returns true even if OnInitDialog ended the dialog.
bool BeginDialog(CDialog* pDlg) {
  const res::DialogTemplate* t = res::FindDialog(pDlg->m_nIDTemplate);
  CWnd::Impl* impl = pDlg->m_pImpl;
  if (t == nullptr || impl->widget || qApp == nullptr) return false;
  // The program ends only by its own decision, never because its last
  // window was closed or hidden.
  QApplication::setQuitOnLastWindowClosed(false);

  impl->bEnded = false;
  impl->nResult = -1;
  impl->pTemplate = t;

  // A dialog without a parent is owned by the main window, unless it is the
  // main window.
  CWnd* pOwner = pDlg->m_pParentWnd;
  if (pOwner == nullptr && AfxGetApp() != nullptr &&
      AfxGetApp()->m_pMainWnd != pDlg) {
    pOwner = AfxGetApp()->m_pMainWnd;
  }
  QWidget* ownerWidget = WidgetOf(pOwner);
  if (ownerWidget != nullptr) {
    // The owner given may be a child control, so its top-level window is taken.
    ownerWidget = ownerWidget->window();
  } else {
    // An owner without a window is dropped, so that nothing is counted as disabled for it below.
    pOwner = nullptr;
  }

  // WS_CAPTION is made of two bits, one of them WS_BORDER, so the whole mask is compared; a plain
  // border would otherwise pass for a caption.
  const bool bCaption = (t->dwStyle & WS_CAPTION) == WS_CAPTION;
  Qt::WindowFlags flags;
  if (!bCaption) {
    flags = Qt::Dialog | Qt::FramelessWindowHint;
  } else {
    flags = ((t->dwExStyle & WS_EX_APPWINDOW) ? Qt::Window : Qt::Dialog) |
            Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (t->dwStyle & WS_SYSMENU) {
      flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    }
  }
  auto* win = new DialogWindow(pDlg, ownerWidget, flags);
  const QFont font = DialogFont();
  win->setFont(font);
  win->m_nBorder = (!bCaption && (t->dwStyle & WS_BORDER)) ? 1 : 0;
  const QRect client = MapDialogRect(font, 0, 0, t->cx, t->cy);
  // The border lies inside the widget, so it is added on both sides: a client area of 200 by 100
  // needs 202 by 102.
  win->setFixedSize(client.width() + 2 * win->m_nBorder,
                    client.height() + 2 * win->m_nBorder);
  if (t->pszCaption != nullptr) win->setWindowTitle(FromUtf8(t->pszCaption));
  // Set before the controls and OnInitDialog, so the dialog object already has its window when its
  // code runs.
  impl->widget = win;
  pDlg->m_hWnd = win;

  // Created in template order, which makes it the tab order.
  for (int i = 0; i < t->nControls; ++i) {
    impl->ctlWidgets.push_back(
        {t->pControls[i].nID, CreateControl(win, t->pControls[i], font)});
  }

  impl->pOwner = pOwner;
  if (pOwner != nullptr) {
    // A count, because one owner may have several dialogs open. EndDialogWindow takes this step
    // back.
    ++pOwner->m_pImpl->nDisabled;
    win->setWindowModality(Qt::WindowModal);
  }

  // Runs while the window is still hidden, so its changes are in place before the first display. A
  // nonzero result asks for the default focus; zero leaves the focus as the handler set it.
  const BOOL bFocus = pDlg->OnInitDialog();
  if (!impl->widget) return true;  // destroyed during its initialisation
  if (!impl->bEnded) {
    Position(win, t, ownerWidget);
    ApplyShow(pDlg, SW_SHOW);
    if (bFocus) FocusFirstTabStop(pDlg);
  }
  return true;
}

// Undoes BeginDialog. Timers and hot keys go first, so none can reach a dialog that is half taken
// down.
void EndDialogWindow(CDialog* pDlg) {
  CWnd::Impl* impl = pDlg->m_pImpl;
  if (impl->timers) impl->timers->KillAll();
  UnregisterAllHotKeys(pDlg);

  // Control objects bound by data exchange lose their window; those made on
  // demand go with it.
  for (const auto& c : impl->controls) {
    CWnd* pCtl = c.second;
    pCtl->m_pImpl->pOwnerDlg = nullptr;
    pCtl->m_hWnd = nullptr;
    pCtl->m_pImpl->widget = nullptr;
  }
  impl->controls.clear();
  impl->tempControls.clear();
  impl->ctlWidgets.clear();

  if (CWnd* pOwner = impl->pOwner) {
    // The owner is released before it is activated, while this window still exists.
    --pOwner->m_pImpl->nDisabled;
    impl->pOwner = nullptr;
    QWidget* ow = WidgetOf(pOwner);
    if (ow != nullptr && ow->isVisible()) ow->activateWindow();
  }
  impl->sysMenu.reset();
  impl->sysMenuData.reset();
  impl->hIconBig = impl->hIconSmall = nullptr;
  impl->nPendingShow = -1;

  auto* win = static_cast<DialogWindow*>(impl->widget.data());
  // Cleared before hiding and deleting, so that code run by those steps finds the dialog without a
  // window.
  impl->widget = nullptr;
  pDlg->m_hWnd = nullptr;
  if (win != nullptr) {
    win->Detach();
    win->hide();
    // Not under the feet of one of its own events.
    if (win->Busy()) {
      win->deleteLater();
    } else {
      delete win;
    }
  }
}

}  // namespace qtk
