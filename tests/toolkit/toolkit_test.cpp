// The Qt toolkit seam: message maps, control access, modal loops, layout
// from the templates, message boxes, icons and the datagram socket.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <string>

#include "platform/qt/qt_testing.h"
#include "platform/qt/qt_toolkit.h"
#include "res/dialogs.h"
#include "tests/toolkit/probe_dialogs.h"
#include "tests/toolkit/qt_wait.h"

using qtk_testing::WidgetOf;

namespace {

// A modeless dialog for the length of a test.
template <typename Dlg>
struct Shown {
  // A constructor cannot return the result of the creation, so ok keeps it for the test to assert.
  // The arguments go on to the dialog's own constructor, which is how a test passes an owner.
  template <typename... Args>
  explicit Shown(Args&&... args) : dlg(std::forward<Args>(args)...) {
    ok = qtk_testing::CreateModeless(dlg);
  }
  // The window goes while dlg is still whole, since members are destroyed after this body. Of two
  // Shown objects in one test the later one goes first, so an owned dialog must be declared after
  // its owner.
  ~Shown() { qtk_testing::DestroyModeless(dlg); }
  QWidget* Widget(int nID) { return WidgetOf(dlg.GetDlgItem(nID)); }
  Dlg dlg;
  BOOL ok;
};

// Types into whichever widget of the window has the focus, key by key.
void Type(QWidget* window, const char* psz) {
  // The focus widget is looked up again for each key, because a key can move the focus, as in the
  // fields of the address control.
  for (const char* p = psz; *p; ++p) {
    QTest::keyClick(window->focusWidget(), *p);
  }
}

// Reads through a fixed buffer, so a text of more than 255 bytes would come back cut.
std::string Text(CWnd* pWnd) {
  char sz[256];
  pWnd->GetWindowText(sz, sizeof sz);
  return sz;
}

}  // namespace

// --- message maps ------------------------------------------------------------

TEST(MessageMap, RoutesToTheClassHandlerThenToTheBaseMap) {
  Shown<CProbeDlg> s;
  ASSERT_TRUE(s.ok);
  // Listed in the class's own map: handled there, the dialog goes on.
  s.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED));
  EXPECT_EQ(s.dlg.m_nCancelClicks, 1);
  // The handler only counts the click and does not call CDialog, so nothing has ended the dialog.
  EXPECT_FALSE(qtk_testing::DialogEnded(s.dlg));
  // ON_MESSAGE gives its handler's result back to the sender.
  EXPECT_EQ(s.dlg.SendMessage(WM_USER + 1, 40, 2), 42);
  // A command of another notification code is not the click.
  s.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDCANCEL, CBN_SELCHANGE));
  EXPECT_EQ(s.dlg.m_nCancelClicks, 1);
  // IDOK is not in the class's map: CDialog's OnOK ends the dialog.
  s.dlg.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED));
  int nResult = 0;
  EXPECT_TRUE(qtk_testing::DialogEnded(s.dlg, &nResult));
  EXPECT_EQ(nResult, IDOK);
}

TEST(MessageMap, UnlistedIdOkEndsDoModalWithIdOk) {
  CProbeDlg dlg;
  // Has to be armed before DoModal, which does not return until the dialog ends; the click then
  // comes from inside the modal loop.
  WhenModal([](CDialog* p) {
    static_cast<QAbstractButton*>(WidgetOf(p->GetDlgItem(IDOK)))->click();
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  // The window is gone once DoModal returns, although the dialog object lives on.
  EXPECT_EQ(dlg.m_hWnd, nullptr);
}

TEST(MessageMap, DoModalOfAMissingTemplateFails) {
  CDialog dlg(4242);
  // The value -1 keeps a failed creation apart from results such as IDOK and IDCANCEL.
  EXPECT_EQ(dlg.DoModal(), -1);
}

// Enter and Escape as the dialog manager turns them into commands.
TEST(MessageMap, EnterAndEscapeBecomeCommands) {
  const struct {
    const char* name;
    int nFocus;  // control with the focus
    Qt::Key key;
    int nCancelClicks;  // CProbeDlg handles IDCANCEL itself
    int nResult;        // 0: still running
  } cases[] = {
      {"Enter in the edit presses the default button", IDC_PASSWORD,
       Qt::Key_Return, 0, IDOK},
      {"Enter on a push button presses it", IDCANCEL, Qt::Key_Return, 1, 0},
      {"Escape is IDCANCEL", IDC_PASSWORD, Qt::Key_Escape, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row needs a fresh dialog: the first row ends its dialog, and the click count would
    // carry over.
    Shown<CProbeDlg> s;
    s.dlg.GetDlgItem(c.nFocus)->SetFocus();
    // The key goes to the focus widget, so with the focus elsewhere the row would test another
    // control.
    ASSERT_EQ(qtk_testing::FocusedControlId(&s.dlg), c.nFocus);
    QTest::keyClick(WidgetOf(&s.dlg)->focusWidget(), c.key);
    EXPECT_EQ(s.dlg.m_nCancelClicks, c.nCancelClicks);
    int nResult = 0;
    const bool bEnded = qtk_testing::DialogEnded(s.dlg, &nResult);
    // A dialog that has not ended counts as 0, matching the table. IDOK falls through to CDialog
    // and ends the dialog, while the IDCANCEL rows only raise the count.
    EXPECT_EQ(bEnded ? nResult : 0, c.nResult);
  }
}

TEST(MessageMap, CloseRequestGoesToTheHandlerAndDoesNotClose) {
  Shown<CProbeDlg> s;
  QWidget* w = WidgetOf(&s.dlg);
  ASSERT_TRUE(w->isVisible());
  w->close();
  EXPECT_EQ(s.dlg.m_nCloses, 1);
  // CProbeDlg's OnClose only counts and does not pass the request on, so the window has to stay.
  EXPECT_TRUE(w->isVisible());
  EXPECT_FALSE(qtk_testing::DialogEnded(s.dlg));
  // The system command Close becomes the same request.
  s.dlg.SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_EQ(s.dlg.m_nCloses, 2);
}

// CPlainDlg lists no handlers, so the request reaches CDialog, which ends the modal loop with
// IDCANCEL.
TEST(MessageMap, CloseRequestWithoutHandlerCancelsTheDialog) {
  CPlainDlg dlg;
  WhenModal([](CDialog* p) { WidgetOf(p)->close(); });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// --- control access ----------------------------------------------------------

TEST(Controls, GetWindowTextCutsToTheBuffer) {
  Shown<CProbeDlg> s;
  CWnd* pEdit = s.dlg.GetDlgItem(IDC_PASSWORD);
  ASSERT_NE(pEdit, nullptr);
  pEdit->SetWindowText("abcdef");
  EXPECT_EQ(pEdit->GetWindowTextLength(), 6);
  char sz[8];
  // The filler makes a write past the given size visible: with size 4, sz[4] must still hold its
  // 'x'.
  std::memset(sz, 'x', sizeof sz);
  // The size counts the terminator and the result does not: 4 bytes hold "abc" and the zero,
  // giving 3.
  EXPECT_EQ(pEdit->GetWindowText(sz, 4), 3);
  EXPECT_STREQ(sz, "abc");
  EXPECT_EQ(sz[4], 'x');  // nothing written past the buffer
  // Seven bytes are the exact fit for six characters and the terminator, so nothing is cut.
  EXPECT_EQ(pEdit->GetWindowText(sz, 7), 6);
  EXPECT_STREQ(sz, "abcdef");
  // A character of several bytes is not split.
  pEdit->SetWindowText("ab\xE2\x82\xAC");
  // Lengths are in bytes: two letters and one character of three bytes make 5.
  EXPECT_EQ(pEdit->GetWindowTextLength(), 5);
  // A size of 5 leaves 4 bytes for text. After "ab" only 2 remain, too few for the three-byte
  // character, so it is dropped whole and the result is 2.
  EXPECT_EQ(pEdit->GetWindowText(sz, 5), 2);
  EXPECT_STREQ(sz, "ab");
  // A size of zero has no room even for the terminator.
  EXPECT_EQ(pEdit->GetWindowText(sz, 0), 0);
  // The dialog's own text and a missing control.
  s.dlg.SetWindowText("Exit");
  EXPECT_EQ(Text(&s.dlg), "Exit");
  EXPECT_EQ(s.dlg.GetDlgItem(4242), nullptr);
}

TEST(Controls, IpAddressControlReadsBackDotted) {
  Shown<CMainProbe> s;
  CWnd* pIp = s.dlg.GetDlgItem(IDC_GATEWAY_IP);
  // The control has no empty text: fields without a value read as 0, both at the start and after
  // it is set to "".
  EXPECT_EQ(Text(pIp), "0.0.0.0");
  pIp->SetWindowText("10.1.2.3");
  EXPECT_EQ(Text(pIp), "10.1.2.3");
  pIp->SetWindowText("");
  EXPECT_EQ(Text(pIp), "0.0.0.0");
  EXPECT_EQ(pIp->GetWindowTextLength(), 7);
  char sz[16];
  pIp->SetWindowText("192.168.100.200");
  // The longest address has 15 characters and fills the 16-byte buffer exactly with its
  // terminator.
  EXPECT_EQ(pIp->GetWindowText(sz, sizeof sz), 15);
  EXPECT_STREQ(sz, "192.168.100.200");
}

TEST(Controls, IpAddressControlTakesTypedAddresses) {
  // A third digit moves the focus on by itself, so the dot typed after "192" lands in the empty
  // second field and must not skip it. After a shorter field such as "10" the dot is what moves
  // on. In "192168001002" the fields 001 and 002 read back as 1 and 2, and in "127.300.1" the
  // untouched last field reads as 0.
  const struct {
    const char* typed;
    const char* text;
  } cases[] = {
      {"192.168.0.1", "192.168.0.1"},
      {"10.0.0.138", "10.0.0.138"},
      {"192168001002", "192.168.1.2"},  // three digits move on
      {"127.300.1", "127.255.1.0"},     // above 255 is corrected
      {"127", "127.0.0.0"},
      {"127..2", "127.2.0.0"},  // a dot in an empty field stays there
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    // A new dialog for each row keeps the digits of one address out of the next.
    Shown<CMainProbe> s;
    CWnd* pIp = s.dlg.GetDlgItem(IDC_GATEWAY_IP);
    pIp->SetFocus();
    Type(WidgetOf(&s.dlg), c.typed);
    EXPECT_EQ(Text(pIp), c.text);
  }
}

TEST(Controls, ComboNotifiesOnlyTheUsersChanges) {
  Shown<CMainProbe> s;
  CWnd* pCombo = s.dlg.GetDlgItem(IDC_LANGUAGE);
  EXPECT_EQ(pCombo->SendMessage(CB_GETCURSEL), CB_ERR);
  pCombo->SendMessage(CB_RESETCONTENT);
  // CB_ADDSTRING gives the index of the new entry, so the first is 0 and the second is 1.
  EXPECT_EQ(
      pCombo->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("English")),
      0);
  EXPECT_EQ(pCombo->SendMessage(CB_ADDSTRING, 0,
                                reinterpret_cast<LPARAM>("\xE7\xAE\x80")),
            1);
  pCombo->SendMessage(CB_SETCURSEL, 1);
  EXPECT_EQ(pCombo->SendMessage(CB_GETCURSEL), 1);
  pCombo->SendMessage(CB_RESETCONTENT);
  pCombo->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("A"));
  pCombo->SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("B"));
  pCombo->SendMessage(CB_SETCURSEL, 0);
  // This covers all the messages above: filling, clearing and selecting by program must not reach
  // OnSelChange, or setting up the list would look like a choice by the user.
  EXPECT_EQ(s.dlg.m_nSelChanges, 0);
  // The user picks the other entry with the keyboard.
  QTest::keyClick(WidgetOf(pCombo), Qt::Key_Down);
  EXPECT_EQ(pCombo->SendMessage(CB_GETCURSEL), 1);
  EXPECT_EQ(s.dlg.m_nSelChanges, 1);
  EXPECT_EQ(Text(pCombo), "B");
}

TEST(Controls, CheckBoxAndDataExchange) {
  Shown<CMainProbe> s;
  // The control bound by DDX_Control is the object GetDlgItem gives.
  EXPECT_EQ(s.dlg.GetDlgItem(IDC_AUTOSTART), &s.dlg.m_chkAutostart);
  EXPECT_EQ(s.dlg.m_chkAutostart.GetCheck(), BST_UNCHECKED);
  // The state is set by message and read through the bound object, then set through the object and
  // read from the Qt widget, so the three views have to share one state.
  s.dlg.GetDlgItem(IDC_AUTOSTART)->SendMessage(BM_SETCHECK, BST_CHECKED);
  EXPECT_EQ(s.dlg.m_chkAutostart.GetCheck(), BST_CHECKED);
  s.dlg.m_chkAutostart.SetCheck(BST_UNCHECKED);
  EXPECT_FALSE(
      static_cast<QAbstractButton*>(s.Widget(IDC_AUTOSTART))->isChecked());
}

// --- layout from the templates -----------------------------------------------

TEST(Layout, ControlsArePlacedInDialogUnitsOfTheDialogFont) {
  Shown<CMainProbe> s;
  QWidget* w = WidgetOf(&s.dlg);
  const QFontMetrics fm(w->font());
  // The average letter width, rounded: the 52 letters' advance divided by 26 is twice the average,
  // and adding 1 before halving rounds up. An advance of 364 gives 14, then 15 / 2 = 7.
  const int nBaseX =
      (fm.horizontalAdvance(QStringLiteral(
           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
           26 +
       1) /
      2;
  const int nBaseY = fm.height();
  // A horizontal unit is a quarter of the base width and a vertical one an eighth of the font
  // height; adding half the divisor rounds to the nearest pixel. With a base width of 7, px(214)
  // is (1498 + 2) / 4 = 375.
  auto px = [&](int du) { return (du * nBaseX + 2) / 4; };
  auto py = [&](int du) { return (du * nBaseY + 4) / 8; };
  EXPECT_EQ(w->size(), QSize(px(214), py(231)));
  const res::DialogTemplate* t = res::FindDialog(IDD_MAIN);
  for (int i = 0; i < t->nControls; ++i) {
    const res::ControlTemplate& c = t->pControls[i];
    // IDC_STATIC is by convention shared by labels, so looking it up would not name one particular
    // control.
    if (c.nID == IDC_STATIC) continue;
    SCOPED_TRACE(c.pszIDName);
    const QRect g = s.Widget(c.nID)->geometry();
    EXPECT_EQ(g.topLeft(), QPoint(px(c.x), py(c.y)));
    // Only these kinds must have exactly the template's size; for the others just the position is
    // checked.
    if (c.kind == res::ControlKind::kPushButton ||
        c.kind == res::ControlKind::kEdit ||
        c.kind == res::ControlKind::kIpAddress ||
        c.kind == res::ControlKind::kGroupBox) {
      EXPECT_EQ(g.size(), QSize(px(c.cx), py(c.cy)));
    }
  }
}

TEST(Layout, PlacedDialogSitsInItsOwnersClientArea) {
  Shown<CMainProbe> main;
  // Declared after its owner, so that it is destroyed before it.
  Shown<CProbeDlg> pwd(&main.dlg);
  QWidget* pw = WidgetOf(&pwd.dlg);
  // The units are converted with the placed dialog's own font. The resulting rectangle is relative
  // to the owner's client area, hence mapToGlobal below.
  const QRect r = qtk_testing::MapDialogRect(pw->font(), 19, 134, 176, 53);
  EXPECT_EQ(pw->pos(), WidgetOf(&main.dlg)->mapToGlobal(r.topLeft()));
  // A thin border around the client area, no caption.
  EXPECT_EQ(pw->size(), r.size() + QSize(2, 2));
  EXPECT_TRUE(pw->windowFlags() & Qt::FramelessWindowHint);
  RECT rc;
  pwd.dlg.GetClientRect(&rc);
  // The client area leaves out the border of one pixel on each side, so it is 2 less than the
  // widget's size in both directions.
  EXPECT_EQ(rc.right, r.width());
  EXPECT_EQ(rc.bottom, r.height());
}

TEST(Layout, FocusStartsOnTheFirstTabStopAndTabFollowsTheTemplate) {
  Shown<CMainProbe> s;
  EXPECT_EQ(qtk_testing::FocusedControlId(&s.dlg), IDC_GATEWAY_IP);
  // The last entry is the control the test started on, so the list also checks that Tab wraps
  // round at the end.
  const int order[] = {IDC_GATEWAY_MAC, IDC_SEARCH,    IDC_SAVE,
                       IDC_LANGUAGE,    IDC_AUTOSTART, IDC_EXIT,
                       IDC_OK,          IDC_HIDE,      IDC_GATEWAY_IP};
  QWidget* w = WidgetOf(&s.dlg);
  for (int nID : order) {
    QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(qtk_testing::FocusedControlId(&s.dlg), nID);
  }
  // Going back from the first tab stop wraps to the last one.
  QTest::keyClick(w->focusWidget(), Qt::Key_Backtab);
  EXPECT_EQ(qtk_testing::FocusedControlId(&s.dlg), IDC_HIDE);
}

// --- showing, painting, timers and modal loops -------------------------------

TEST(Show, HidingFromThePaintHandlerHidesTheWindow) {
  Shown<CMainProbe> s;
  // CMainProbe's OnPaint applies m_nShowState, so the next repaint is what hides the window.
  s.dlg.m_nShowState = SW_HIDE;
  QWidget* w = WidgetOf(&s.dlg);
  // update() only schedules the repaint, so the result has to be waited for.
  w->update();
  ASSERT_TRUE(WaitFor([&] { return !w->isVisible(); }));
  EXPECT_GT(s.dlg.m_nPaints, 0);
  EXPECT_FALSE(s.dlg.IsWindowVisible());
  // A handler applies a new state at once by painting directly.
  s.dlg.m_nShowState = SW_SHOW;
  // A hidden widget gets no paint events, so waiting for one would never show the window again;
  // the handler has to be called directly.
  s.dlg.OnPaint();
  EXPECT_TRUE(w->isVisible());
  EXPECT_TRUE(s.dlg.IsWindowVisible());
  EXPECT_FALSE(s.dlg.IsIconic());
}

TEST(Timers, TickAndStop) {
  Shown<CProbeDlg> s;
  // SetTimer gives back the id it was passed, and OnTimer receives the same id.
  EXPECT_EQ(s.dlg.SetTimer(7, 10), 7u);
  EXPECT_TRUE(qtk_testing::IsTimerRunning(&s.dlg, 7));
  ASSERT_TRUE(WaitFor([&] { return s.dlg.m_nTicks >= 2; }));
  EXPECT_EQ(s.dlg.m_timerIds.front(), 7u);
  // Killed from inside its own tick.
  s.dlg.m_onTick = [&] { s.dlg.KillTimer(7); };
  ASSERT_TRUE(WaitFor([&] { return !qtk_testing::IsTimerRunning(&s.dlg, 7); }));
  // Killing a timer that no longer runs reports failure.
  EXPECT_FALSE(s.dlg.KillTimer(7));
}

// The main window's ticks go on while another modal loop runs.
TEST(Timers, TickInsideNestedModalLoops) {
  const char* kinds[] = {"message box", "modal dialog"};
  for (const char* kind : kinds) {
    SCOPED_TRACE(kind);
    Shown<CProbeDlg> s;
    const bool bBox = std::strcmp(kind, "message box") == 0;
    s.dlg.m_onTick = [&] {
      // Acting on the third tick alone proves that ticks arrive inside the nested loop. If they
      // stopped there, nothing would close the box or the dialog and the test would hang.
      if (s.dlg.m_nTicks != 3) return;
      if (bBox) {
        if (auto* box =
                qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
          box->done(QMessageBox::Ok);
        }
      } else if (CDialog* p = qtk_testing::ActiveModalDialog()) {
        p->EndDialog(IDOK);
      }
    };
    // The timer has to run before the nested loop starts, because the calls below block until a
    // tick ends them.
    s.dlg.SetTimer(1, 20);
    if (bBox) {
      EXPECT_EQ(AfxMessageBox("waiting for ticks"), IDOK);
    } else {
      CPlainDlg nested(&s.dlg);
      EXPECT_EQ(nested.DoModal(), IDOK);
    }
    EXPECT_GE(s.dlg.m_nTicks, 3);
  }
}

TEST(Modal, OwnerTakesNoCloseRequestWhileADialogRunsOverIt) {
  Shown<CProbeDlg> owner;
  CPlainDlg dlg(&owner.dlg);
  WhenModal([&](CDialog* p) {
    WidgetOf(&owner.dlg)->close();
    p->EndDialog(IDCANCEL);
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(owner.dlg.m_nCloses, 0);
  // With the nested dialog gone the same request is counted, so the 0 above came from the modal
  // loop and not from a request that never arrives.
  WidgetOf(&owner.dlg)->close();
  EXPECT_EQ(owner.dlg.m_nCloses, 1);
}

// A hotkey may hide and show the main window while a dialog runs over it.
TEST(Modal, DialogStaysOpenWhileItsOwnerHidesAndShows) {
  Shown<CMainProbe> owner;
  CPlainDlg dlg(&owner.dlg);
  bool bStayed = false;
  WhenModal([&](CDialog* p) {
    owner.dlg.ShowWindow(SW_HIDE);
    const bool bHidden = !WidgetOf(&owner.dlg)->isVisible();
    // Lets the events caused by hiding the owner reach the dialog before its visibility is read.
    QApplication::processEvents();
    bStayed = bHidden && WidgetOf(p)->isVisible();
    owner.dlg.ShowWindow(SW_SHOW);
    bStayed = bStayed && WidgetOf(p)->isVisible() &&
              WidgetOf(&owner.dlg)->isVisible();
    p->EndDialog(IDOK);
  });
  // IDOK shows that EndDialog ended the loop; a dialog closed along with its owner would have
  // given another result.
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_TRUE(bStayed);
}

// --- system menu -------------------------------------------------------------

TEST(SystemMenu, EntriesAppearInTheContextMenuAndSendSysCommand) {
  Shown<CMainProbe> s;
  CMenu* pMenu = s.dlg.GetSystemMenu(FALSE);
  ASSERT_NE(pMenu, nullptr);
  // Repeated calls give the same menu, so entries appended through one pointer belong to the menu
  // the window shows.
  EXPECT_EQ(s.dlg.GetSystemMenu(FALSE), pMenu);
  char sz[64];
  ASSERT_GT(AfxLoadString(IDS_ABOUTBOX, sz, sizeof sz), 0);
  pMenu->AppendMenu(MF_SEPARATOR);
  pMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, sz);

  QString shown;
  // Armed before the event is sent: the menu is handled inside sendEvent, and the checks after
  // that call rely on the entry having been triggered by then.
  WhenTrue([] { return QApplication::activePopupWidget() != nullptr; },
           [&] {
             auto* menu =
                 qobject_cast<QMenu*>(QApplication::activePopupWidget());
             for (QAction* a : menu->actions()) {
               // Each entry that is not a separator is triggered, so the single recorded command
               // below also shows that the menu holds no other entry that sends one.
               if (!a->isSeparator()) {
                 shown = a->text();
                 a->trigger();
               }
             }
             menu->close();
           });
  QWidget* w = WidgetOf(&s.dlg);
  QContextMenuEvent e(QContextMenuEvent::Mouse, QPoint(5, 5),
                      w->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(w, &e);
  EXPECT_EQ(shown, QStringLiteral("&About Movelinth..."));
  ASSERT_EQ(s.dlg.m_sysCommands.size(), 1u);
  EXPECT_EQ(s.dlg.m_sysCommands[0], static_cast<UINT>(IDM_ABOUTBOX));
}

TEST(SystemMenu, WindowWithoutCaptionHasNone) {
  // The dialog on IDD_PASSWORD has no caption, so callers must be ready for a null menu.
  Shown<CProbeDlg> s;
  EXPECT_EQ(s.dlg.GetSystemMenu(FALSE), nullptr);
}

// --- message boxes -----------------------------------------------------------

TEST(MessageBoxes, KindsCaptionsAndIcons) {
  std::vector<qtk_testing::MessageBoxCall> calls;
  // The interceptor answers in place of a real box, so nothing blocks. It refers to the local
  // calls and must be removed before the test returns.
  qtk_testing::InterceptMessageBoxes([&](const qtk_testing::MessageBoxCall& c) {
    calls.push_back(c);
    return IDOK;
  });
  Shown<CProbeDlg> s;
  EXPECT_EQ(AfxMessageBox("one\ntwo"), IDOK);
  EXPECT_EQ(s.dlg.MessageBox("plain"), IDOK);
  {
    // The block limits the application object's life, so only the third box takes its caption from
    // it.
    CWinApp app("Named");
    AfxMessageBox(IDP_SOCKETS_INIT_FAILED, MB_OK, IDP_SOCKETS_INIT_FAILED);
  }
  qtk_testing::InterceptMessageBoxes(nullptr);
  // An assertion and not an expectation, because the lines below index the three entries.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].bApplication);
  EXPECT_TRUE(calls[0].bWarningIcon);
  EXPECT_EQ(calls[0].text, "one\ntwo");
  // Without an application object: the executable's name.
  EXPECT_EQ(calls[0].caption, "toolkit_tests");
  EXPECT_FALSE(calls[1].bApplication);
  EXPECT_FALSE(calls[1].bWarningIcon);
  EXPECT_EQ(calls[1].caption, "toolkit_tests");
  EXPECT_EQ(calls[2].caption, "Named");
  EXPECT_EQ(calls[2].text, "Windows sockets initialization failed.");
}

// A question offers exactly Yes and No, with the question icon, and gives
// the answer; Escape answers No.  Real boxes, answered from inside their loop.
TEST(MessageBoxes, QuestionAnswersYesOrNo) {
  const struct {
    const char* how;
    int nExpected;
  } cases[] = {{"Yes", IDYES}, {"No", IDNO}, {"Escape", IDNO}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    // Shows that the answer came through a box on screen; a bare return value of IDNO could also
    // come from a box that never appeared.
    bool bSeen = false;
    // Polls from the event loop until the box runs its own loop.
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      // The modal widget may be set before the box is on screen, and a click is meant for a box
      // that is running; the next tick tries again.
      if (box == nullptr || !box->isVisible()) return;
      // Stopped before answering, so that no later tick answers the box a second time while it
      // closes.
      poll.stop();
      bSeen = true;
      EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
      EXPECT_EQ(box->icon(), QMessageBox::Question);
      if (std::strcmp(c.how, "Yes") == 0) {
        box->button(QMessageBox::Yes)->click();
      } else if (std::strcmp(c.how, "No") == 0) {
        box->button(QMessageBox::No)->click();
      } else {
        // The box has no Cancel button, so Escape has to be turned into No.
        QTest::keyClick(box, Qt::Key_Escape);
      }
    });
    poll.start();
    EXPECT_EQ(AfxMessageBox("Again?", MB_YESNO | MB_ICONQUESTION), c.nExpected);
    EXPECT_TRUE(bSeen);
  }
}

TEST(MessageBoxes, ApplicationNameIsTheExecutablesWithoutExtension) {
  CWinApp app;
  // Without a name the constructor takes the executable's, so this text has to change together
  // with the name of the test program.
  EXPECT_STREQ(app.m_pszAppName, "toolkit_tests");
  EXPECT_EQ(AfxGetApp(), &app);
}

// --- resources ---------------------------------------------------------------

TEST(Resources, StringsAndIcons) {
  char sz[8];
  // The full text is longer than the buffer: 7 characters and the terminator fill its 8 bytes, and
  // the result counts what was copied, not the full length.
  EXPECT_EQ(AfxLoadString(IDS_ABOUTBOX, sz, sizeof sz), 7);
  EXPECT_STREQ(sz, "&About ");
  // An unknown id gives 0 and also empties the buffer, so the text of the previous call does not
  // remain.
  EXPECT_EQ(AfxLoadString(4242, sz, sizeof sz), 0);
  EXPECT_STREQ(sz, "");

  const struct {
    UINT nID;
    std::vector<int> sizes;
  } icons[] = {
      {IDR_MAINFRAME, {16, 32}}, {IDI_MAIN, {16, 32}}, {IDI_PASSWORD, {32}}};
  for (const auto& c : icons) {
    SCOPED_TRACE(c.nID);
    HICON h = AfxLoadIcon(c.nID);
    ASSERT_NE(h, nullptr);
    // Loading an icon again gives the same handle, not a second copy.
    EXPECT_EQ(AfxLoadIcon(c.nID), h);
    const QIcon icon = qtk_toolkit::IconFromHandle(h);
    QList<int> sizes;
    for (const QSize& z : icon.availableSizes()) sizes << z.width();
    // Sorted so that the comparison does not depend on the order in which Qt lists the sizes.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(std::vector<int>(sizes.begin(), sizes.end()), c.sizes);
  }
  EXPECT_EQ(AfxLoadIcon(4242), nullptr);
  // The arrow of IDI_MAIN is light blue and its corners transparent.
  const QImage img = qtk_toolkit::IconFromHandle(AfxLoadIcon(IDI_MAIN))
                         .pixmap(32, 32)
                         .toImage();
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  // This pixel lies on the arrow; a strong blue that exceeds the red tells light blue from white
  // or grey.
  const QColor mid = img.pixelColor(20, 16);
  EXPECT_GT(mid.blue(), 200);
  EXPECT_GT(mid.blue(), mid.red());
}

// Without X11 (the offscreen platform) a registration fails.  With the
// platform's answer forced to success, a combination is held by one id at a
// time and a press reaches that id until it is unregistered.
TEST(Hotkeys, WithoutX11RegistrationFailsAndACombinationIsHeldOnce) {
  Shown<CProbeDlg> s;
  EXPECT_FALSE(s.dlg.RegisterHotKey(13, MOD_CONTROL | MOD_SHIFT, VK_F12));
  // From here the platform's answer counts as success, so a refusal below comes from the toolkit's
  // own record of held combinations.
  qtk_testing::SetHotKeyRegistrationResult(1);
  EXPECT_TRUE(s.dlg.RegisterHotKey(13, MOD_CONTROL | MOD_SHIFT, VK_F12));
  // A combination is held once.
  EXPECT_FALSE(s.dlg.RegisterHotKey(14, MOD_CONTROL | MOD_SHIFT, VK_F12));
  ASSERT_TRUE(qtk_testing::PressHotKey(MOD_CONTROL | MOD_SHIFT, VK_F12));
  // The press reaches OnHotKey through the event loop, so the list may still be empty right after
  // PressHotKey returns.
  ASSERT_TRUE(WaitFor([&] { return !s.dlg.m_hotkeys.empty(); }));
  EXPECT_EQ(s.dlg.m_hotkeys[0].first, 13u);
  EXPECT_TRUE(s.dlg.UnregisterHotKey(13));
  EXPECT_FALSE(qtk_testing::PressHotKey(MOD_CONTROL | MOD_SHIFT, VK_F12));
  // The forced answer is shared by the whole process; -1 takes it back for the tests that follow.
  qtk_testing::SetHotKeyRegistrationResult(-1);
}

// --- sockets -----------------------------------------------------------------

TEST(Socket, SendsOneDatagramOverLoopback) {
  const int rx = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(rx, 0);
  // Zeroing the address leaves the port at 0, which lets the system choose a free one; getsockname
  // below finds out which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  getsockname(rx, reinterpret_cast<sockaddr*>(&a), &len);
  // The port is stored in network order, while SendTo takes it in host order.
  const UINT nPort = ntohs(a.sin_port);

  // Declared outside the loop so that the last descriptor's number is still known after its
  // CSocket has been destroyed.
  intptr_t fd = -1;
  for (const char* host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    CSocket sock;
    ASSERT_TRUE(sock.Create(0, SOCK_DGRAM));
    fd = sock.m_hSocket;
    EXPECT_EQ(sock.SendTo("ping", 4, nPort, host), 4);
    char buf[16];
    // The receiver was bound before the send, so the datagram waits in its queue and recv can run
    // afterwards on the same thread.
    EXPECT_EQ(recv(rx, buf, sizeof buf, 0), 4);
    EXPECT_EQ(std::string(buf, 4), "ping");
  }
  // The destructor closed the socket.
  EXPECT_EQ(fcntl(static_cast<int>(fd), F_GETFD), -1);
  // Create was not called on this one, so sending has to fail and not open a socket by itself.
  CSocket unopened;
  EXPECT_EQ(unopened.SendTo("x", 1, nPort, "127.0.0.1"), -1);
  EXPECT_TRUE(AfxSocketInit());
  close(rx);
}
