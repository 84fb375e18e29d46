// Show requests between two starts of the program on Linux.
//
// The running instance listens on a stream socket in the abstract Unix
// namespace: nothing on disk goes stale when the process is killed, and the
// kernel frees the name with the process.  Anyone may connect to such a
// socket, so the listener asks the kernel who connected (SO_PEERCRED) and
// takes the request only from its own user, from root, or, when it runs as
// root on behalf of a desktop user (sudo, pkexec), from that user.  The
// connection itself is the request: nothing is read from it, so there is
// nothing to parse.  An accepted request is answered with one byte before the
// connection is closed; a refused one is closed without an answer.
//
// The abstract namespace belongs to the network namespace; a start in
// another network namespace does not reach the running instance and gives
// way silently, as it did before.

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstring>
#include <string>

#include "platform/afxwin.h"
#include "platform/show_request.h"

namespace {

const char kAccepted = '1';
// How long a second start waits for the running instance to take its
// request: the running instance answers from its event loop, which only a
// blocked user-interface thread would hold up.
const int kAnswerTimeoutMs = 5000;
// How long listening pauses when no descriptor is left for a connection.
const int kRetryMs = 1000;
const int kMaxPerWakeUp = 16;

// The socket address of the channel of instance pszName; false when the name
// does not fit.
bool ChannelAddress(LPCSTR pszName, sockaddr_un* pAddr, socklen_t* pLen) {
  if (pszName == nullptr || *pszName == '\0') return false;
  const std::string name = std::string(pszName) + "/show-window";
  std::memset(pAddr, 0, sizeof *pAddr);
  pAddr->sun_family = AF_UNIX;
  // Abstract: a leading NUL, and the length says where the name ends.
  if (name.size() + 1 > sizeof pAddr->sun_path) return false;
  std::memcpy(pAddr->sun_path + 1, name.data(), name.size());
  *pLen =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  return true;
}

// The desktop user on whose behalf a root process was started, or -1.
long DelegatingUser() {
  for (const char* var : {"PKEXEC_UID", "SUDO_UID"}) {
    const char* v = getenv(var);
    if (v == nullptr || *v == '\0') continue;
    char* end = nullptr;
    errno = 0;
    const long uid = strtol(v, &end, 10);
    if (errno == 0 && *end == '\0' && uid >= 0) return uid;
  }
  return -1;
}

bool MayRequest(uid_t peer) {
  if (peer == 0 || peer == geteuid() || peer == getuid()) return true;
  if (geteuid() != 0) return false;
  const long delegating = DelegatingUser();
  return delegating >= 0 && static_cast<long>(peer) == delegating;
}

// Takes one connection: true when it came from a user who may ask and the
// request reached the main window.
bool TakeRequest(int fd) {
  ucred cred;
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      len != sizeof cred || !MayRequest(cred.uid)) {
    return false;
  }
  CWinApp* pApp = AfxGetApp();
  CWnd* pWnd = pApp != nullptr ? pApp->m_pMainWnd : nullptr;
  if (pWnd == nullptr || pWnd->m_hWnd == nullptr) return false;
  pWnd->WindowProc(WM_SHOW_REQUEST, 0, 0);
  return true;
}

// Takes the waiting connections, a few at a time so that a flood of them
// cannot hold up the window.  When none can be taken for want of
// descriptors, the waiting one would wake the loop again at once: listening
// pauses for a moment instead.
void AcceptPending(QSocketNotifier* pNotifier, int listener) {
  for (int n = 0; n < kMaxPerWakeUp; ++n) {
    const int fd =
        accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        pNotifier->setEnabled(false);
        QTimer::singleShot(kRetryMs, pNotifier,
                           [pNotifier] { pNotifier->setEnabled(true); });
      }
      return;
    }
    if (TakeRequest(fd)) {
      // The caller waits for this byte; a caller that has gone gets none.
      (void)send(fd, &kAccepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    close(fd);
  }
}

}  // namespace

int RequestShowWindow(LPCSTR pszName) {
  sockaddr_un addr;
  socklen_t addrLen;
  if (!ChannelAddress(pszName, &addr, &addrLen)) return 0;
  // Non-blocking: with the running instance's queue full (someone flooding
  // it) the connection fails at once instead of waiting for room.
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen);
  } while (rc != 0 && errno == EINTR);
  char answer = 0;
  ssize_t n = 0;
  if (rc == 0) {
    pollfd p{fd, POLLIN, 0};
    int ready;
    do {
      ready = poll(&p, 1, kAnswerTimeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready > 0) n = recv(fd, &answer, 1, 0);
  }
  close(fd);
  return n == 1 && answer == kAccepted ? 1 : 0;
}

int ListenForShowRequests(LPCSTR pszName) {
  static QSocketNotifier* notifier = nullptr;
  if (notifier != nullptr) return 1;
  if (QCoreApplication::instance() == nullptr) return 0;
  sockaddr_un addr;
  socklen_t addrLen;
  if (!ChannelAddress(pszName, &addr, &addrLen)) return 0;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // Taken by another process of the name's user or by someone squatting
  // it: then no later start can reach this one, which still runs as before.
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), addrLen) != 0 ||
      listen(fd, 8) != 0) {
    close(fd);
    return 0;
  }
  // Lives, with its socket, as long as the process.
  notifier =
      new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read,
                          QCoreApplication::instance());
  QSocketNotifier* pNotifier = notifier;
  QObject::connect(notifier, &QSocketNotifier::activated,
                   [pNotifier, fd] { AcceptPending(pNotifier, fd); });
  return 1;
}
