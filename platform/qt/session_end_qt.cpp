// Endings that the system imposes on the Linux program: termination signals
// and the loss of the display connection, handed to the main window as
// WM_ENDSESSION so that it leaves through its own exit steps.
//
// A signal handler may do almost nothing safely, so it only writes the
// signal's number into a non-blocking pipe; the event loop sees the pipe
// readable through a socket notifier and does the real work on the one
// user-interface thread, between two messages, as Windows would deliver
// WM_ENDSESSION.  Modal loops (message boxes, the exit-code dialog) go on
// dispatching it too.
//
// Qt's X11 platform calls exit() when its connection to the server breaks
// (and Xlib does the same on an I/O error); it never returns to the event
// loop, so an exit handler is the one place where that ending can still be
// noticed.  Only an exit() while the main window exists counts: the
// program's own endings never go through exit().

#include "platform/qt/session_end_qt.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <cstdlib>

#include "platform/afxwin.h"
#include "platform/qt/qt_private.h"

namespace qtk {
namespace {

const int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

int g_nPipe[2] = {-1, -1};

extern "C" void OnEndingSignal(int nSignal) {
  const int nSavedErrno = errno;
  const unsigned char c = static_cast<unsigned char>(nSignal);
  // Non-blocking: when the pipe is full a wake-up is already pending.
  ssize_t n = write(g_nPipe[1], &c, 1);
  (void)n;
  errno = nSavedErrno;
}

// The main window while its window exists: from its initialisation, which
// already applies the binding, to the end of its modal run.  Found through
// the living dialog windows, since the application's pointer outlives the
// object it names.
CWnd* RunningMainWindow() {
  CWinApp* pApp = AfxGetApp();
  if (pApp == nullptr || pApp->m_pMainWnd == nullptr || qApp == nullptr) {
    return nullptr;
  }
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* win = dynamic_cast<DialogWindow*>(w);
    if (win != nullptr && win->Dialog() != nullptr &&
        win->Dialog() == pApp->m_pMainWnd) {
      return win->Dialog();
    }
  }
  return nullptr;
}

// lParam as Windows gives it: ENDSESSION_CLOSEAPP when the system asks the
// program itself to end (a signal), ENDSESSION_LOGOFF when the session goes
// (the display is lost).
void DeliverEndSession(LPARAM lHow) {
  if (CWnd* pMain = RunningMainWindow()) {
    pMain->SendMessage(WM_ENDSESSION, TRUE, lHow);
  }
}

void EndBySignal(int nSignal) {
  signal(nSignal, SIG_DFL);
  raise(nSignal);
  _exit(128 + nSignal);  // only if the default action did not end us
}

void OnPipeReadable() {
  unsigned char buf[64];
  int nSignal = 0;
  for (;;) {
    const ssize_t n = read(g_nPipe[0], buf, sizeof buf);
    if (n > 0) {
      if (nSignal == 0) nSignal = buf[0];
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  if (nSignal == 0) return;
  DeliverEndSession(ENDSESSION_CLOSEAPP);
  EndBySignal(nSignal);
}

void OnExit() {
  // The windows belong to the user-interface thread; an exit() from any
  // other thread cannot reach them safely.
  if (qApp == nullptr || QThread::currentThread() != qApp->thread()) return;
  DeliverEndSession(ENDSESSION_LOGOFF);
}

}  // namespace

void WatchSystemEndings() {
  if (g_nPipe[0] >= 0 || QCoreApplication::instance() == nullptr) return;
  if (pipe2(g_nPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_nPipe[0] = g_nPipe[1] = -1;
    return;
  }
  auto* notifier = new QSocketNotifier(g_nPipe[0], QSocketNotifier::Read,
                                       QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                   [] { OnPipeReadable(); });

  struct sigaction sa = {};
  sa.sa_handler = OnEndingSignal;
  sigemptyset(&sa.sa_mask);
  for (int nSignal : kEndingSignals) sigaddset(&sa.sa_mask, nSignal);
  // Interrupted system calls (a netlink read, Search's short sleep) go on.
  sa.sa_flags = SA_RESTART;
  for (int nSignal : kEndingSignals) {
    // A signal ignored from the start stays ignored: whoever started us
    // asked for that (nohup, a background job of a script).
    struct sigaction old = {};
    if (sigaction(nSignal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
      continue;
    }
    sigaction(nSignal, &sa, nullptr);
  }

  std::atexit(OnExit);
}

}  // namespace qtk
