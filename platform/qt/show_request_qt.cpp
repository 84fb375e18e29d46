// Show requests between two starts of the program on Linux.
//
// The running instance listens on a stream socket file in a folder that
// only its user may enter: the user's $XDG_RUNTIME_DIR (which the session
// makes 0700 and the user's own), or for root a root-only folder under
// /run.  Nobody else can connect to it, bind the name before the program
// does, or answer in its place: both sides check the folder's owner and
// mode before they trust it, the asking side checks that the socket there
// is its own user's and that the process that answers is its own user's
// or root's, and the listener asks the kernel who connected (SO_PEERCRED)
// and takes the request only from its own user or root.  The connection
// itself is the request: nothing is read from it, so there is nothing to
// parse.  An accepted request is answered with one byte before the
// connection is closed; a refused one is closed without an answer.
//
// Connections are taken at a bounded rate: a flood of them costs the
// window's thread a few of them a second and cannot delay a check of the
// neighbour table by more than a handful of them.
//
// The instance marker keeps a second instance from running, so a socket
// file found where the running instance listens is one a killed instance
// left behind, and is replaced.

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstring>
#include <string>

#include "platform/afxwin.h"
#include "platform/linux/runtime_folder.h"
#include "platform/show_request.h"

namespace {

const char kAccepted = '1';
// How long a second start waits for the running instance to take its
// request: the running instance answers from its event loop, which only a
// blocked user-interface thread would hold up.
const int kAnswerTimeoutMs = 5000;
// How long listening pauses when no descriptor is left for a connection.
const int kRetryMs = 1000;
// At most this many connections are taken in a second, and as many in one
// wake-up: each is an accept, a credentials query and a close.
const int kMaxPerSecond = 8;

// Root's folder, made by the running instance inside the folder of the
// instance marker (root's and 0755); this one is root's alone.
std::string RootFolder() { return std::string(kRuntimeFolder) + "/show"; }

// A folder of this user's alone: a directory (not a link to one), owned by
// the effective user, that nobody else may enter or change.
bool IsPrivateFolder(const std::string& dir) {
  struct stat st;
  return !dir.empty() && dir[0] == '/' && lstat(dir.c_str(), &st) == 0 &&
         S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

// The folder of the channel for this user; "" when there is none that can
// be trusted.  bCreate: the listener makes root's folder when it is missing.
std::string ChannelFolder(bool bCreate) {
  if (geteuid() == 0) {
    const std::string dir = RootFolder();
    if (bCreate) {
      mkdir(kRuntimeFolder, 0755);
      mkdir(dir.c_str(), 0700);
    }
    return IsPrivateFolder(dir) ? dir : std::string();
  }
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr) return std::string();
  const std::string dir = runtime;
  return IsPrivateFolder(dir) ? dir : std::string();
}

// The socket address of the channel of instance pszName; false when there
// is no trusted folder or the path does not fit.
bool ChannelAddress(LPCSTR pszName, bool bCreate, sockaddr_un* pAddr,
                    socklen_t* pLen) {
  if (pszName == nullptr || *pszName == '\0' ||
      std::strchr(pszName, '/') != nullptr) {
    return false;
  }
  const std::string dir = ChannelFolder(bCreate);
  if (dir.empty()) return false;
  const std::string path = dir + "/" + pszName + ".show-window";
  std::memset(pAddr, 0, sizeof *pAddr);
  pAddr->sun_family = AF_UNIX;
  if (path.size() + 1 > sizeof pAddr->sun_path) return false;
  std::memcpy(pAddr->sun_path, path.c_str(), path.size() + 1);
  *pLen = static_cast<socklen_t>(sizeof *pAddr);
  return true;
}

bool MayRequest(uid_t peer) { return peer == 0 || peer == geteuid(); }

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

// The connections that may still be taken in the current second.
struct Budget {
  time_t second = 0;
  int left = 0;
};

time_t MonotonicSecond() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec;
}

// Stops listening for the rest of the second (or for kRetryMs), so that
// waiting connections do not wake the loop again at once.
void PauseListening(QSocketNotifier* pNotifier, int nMs) {
  pNotifier->setEnabled(false);
  QTimer::singleShot(nMs, pNotifier,
                     [pNotifier] { pNotifier->setEnabled(true); });
}

// Takes the waiting connections within the second's budget.  When the
// budget is spent, or none can be taken for want of descriptors, listening
// pauses; what waits meanwhile stays in the kernel's short queue, and
// anything beyond it is refused there at no cost to this process.
void AcceptPending(QSocketNotifier* pNotifier, int listener, Budget* pBudget) {
  const time_t now = MonotonicSecond();
  if (now != pBudget->second) {
    pBudget->second = now;
    pBudget->left = kMaxPerSecond;
  }
  while (pBudget->left > 0) {
    const int fd =
        accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        PauseListening(pNotifier, kRetryMs);
      }
      return;
    }
    --pBudget->left;
    if (TakeRequest(fd)) {
      // The caller waits for this byte; a caller that has gone gets none.
      (void)send(fd, &kAccepted, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    close(fd);
  }
  // Until the next second begins.
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  PauseListening(pNotifier, static_cast<int>(1000 - ts.tv_nsec / 1000000));
}

// The process at the other end of a connected socket is this user's or
// root's: anyone else has no business answering.
bool AnsweredByOwnSide(int fd) {
  ucred cred;
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 &&
         len == sizeof cred && (cred.uid == 0 || cred.uid == geteuid());
}

}  // namespace

int RequestShowWindow(LPCSTR pszName) {
  sockaddr_un addr;
  socklen_t addrLen;
  if (!ChannelAddress(pszName, false, &addr, &addrLen)) return 0;
  // Only the running instance of this user can have made the socket.
  struct stat st;
  if (lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) ||
      st.st_uid != geteuid()) {
    return 0;
  }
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
  if (rc == 0 && AnsweredByOwnSide(fd)) {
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
  if (!ChannelAddress(pszName, true, &addr, &addrLen)) return 0;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // A socket left by a killed instance: nobody else can have put anything
  // into the folder.
  struct stat st;
  if (lstat(addr.sun_path, &st) == 0 && S_ISSOCK(st.st_mode)) {
    unlink(addr.sun_path);
  }
  // The folder keeps everyone else out; the socket itself needs no more.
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
  static Budget budget;
  QObject::connect(notifier, &QSocketNotifier::activated,
                   [pNotifier, fd] { AcceptPending(pNotifier, fd, &budget); });
  return 1;
}
