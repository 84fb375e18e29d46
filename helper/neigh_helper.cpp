// movelinth-neigh: the one part of the product that holds CAP_NET_ADMIN.
//
// The window program starts it once, with one end of a socketpair as
// descriptor neigh::kHelperFd, and sends it the neighbour-table changes its
// guard makes (see helper/neigh_protocol.h); the program itself runs without
// any privilege, so that nothing a desktop toolkit loads into it (plugins,
// themes, input methods) ever runs with one.  The helper is kept small and
// strict instead: it links no toolkit, reads no file and no environment
// variable, ignores its arguments, checks every request before it acts,
// keeps nothing beyond this run, prints nothing, and ends when its socket
// ends.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/linux/neigh/neigh_protocol.h"
#include "platform/linux/neigh/neigh_server.h"

namespace {

using neigh::kHelperFd;
using neigh::NeighAnswer;
using neigh::NeighRequest;

// Reduces the process to CAP_NET_ADMIN, whoever started it: a start by
// root (the program run by root starts its helper so) would otherwise keep
// root's every capability, and a user's inheritable or ambient set (pam_cap,
// a service unit) would reach past this process.  Effective and permitted
// keep CAP_NET_ADMIN where permitted had it and nothing else; inheritable
// and ambient are emptied.  The bounding set, which limits what a later
// exec could gain, is emptied where the process may change it (CAP_SETPCAP,
// a start by root); a start through the file capability has no
// CAP_SETPCAP, and there no exec can gain anything anyway, as
// PR_SET_NO_NEW_PRIVS follows.  The user id stays as it is.  False when a
// step fails: the helper then ends before it does anything else.
bool KeepOnlyNetAdmin() {
  __user_cap_header_struct header{};
  header.version = _LINUX_CAPABILITY_VERSION_3;
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned word = CAP_NET_ADMIN / 32;
  const uint32_t bit = 1u << (CAP_NET_ADMIN % 32);
  const bool permitted = (data[word].permitted & bit) != 0;
  if ((data[CAP_SETPCAP / 32].effective & (1u << (CAP_SETPCAP % 32))) != 0) {
    for (int cap = 0; prctl(PR_CAPBSET_READ, cap, 0, 0, 0) >= 0; ++cap) {
      if (prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return false;
    }
  }
  if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0 &&
      errno != EINVAL) {  // EINVAL: a kernel without ambient capabilities
    return false;
  }
  for (auto& d : data) d = __user_cap_data_struct{0, 0, 0};
  if (permitted) {
    data[word].effective = bit;
    data[word].permitted = bit;
  }
  header.version = _LINUX_CAPABILITY_VERSION_3;
  header.pid = 0;
  return syscall(SYS_capset, &header, data) == 0;
}

// Keeps only the socket: standard input, output and error go to /dev/null
// (a stray library message must not land on a socket), every other
// descriptor the program might have leaked is closed.
void CloseEverythingButTheSocket() {
  if (syscall(SYS_close_range, kHelperFd + 1, ~0u, 0) != 0) {
    rlimit limit{};
    int most = 1024;
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 &&
        limit.rlim_cur != RLIM_INFINITY)
      most = static_cast<int>(limit.rlim_cur);
    for (int fd = kHelperFd + 1; fd < most; ++fd) close(fd);
  }
  for (int fd = 0; fd < kHelperFd; ++fd) close(fd);
  const int null = open("/dev/null", O_RDWR);
  for (int fd = 0; fd < kHelperFd; ++fd) {
    if (null >= 0 && null != fd) dup2(null, fd);
  }
  if (null >= kHelperFd) close(null);
}

// Whether descriptor kHelperFd is a SOCK_SEQPACKET socket made by the
// process that started the helper, and that process is still there.  The
// death signal was asked for before: a parent that ends from here on sends
// it; one that ended before shows as another parent now.
bool ParentHoldsTheOtherEnd() {
  int type = 0;
  socklen_t length = sizeof(type);
  if (getsockopt(kHelperFd, SOL_SOCKET, SO_TYPE, &type, &length) != 0 ||
      type != SOCK_SEQPACKET) {
    return false;
  }
  ucred peer{};
  length = sizeof(peer);
  if (getsockopt(kHelperFd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    return false;
  }
  return peer.pid == getppid();
}

// Whether the socket's other end is closed (as opposed to a message of no
// bytes, which reads the same).
bool PeerClosed() {
  pollfd p{kHelperFd, POLLIN | POLLRDHUP, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLRDHUP | POLLERR));
}

}  // namespace

int main() {
  if (!KeepOnlyNetAdmin()) return 2;
  // Nothing this process starts may gain a privilege, and it starts
  // nothing; the setting also keeps the rules plain.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return 2;
  CloseEverythingButTheSocket();

  // The end of the program reaches the helper as SIGTERM, read like any
  // other ending from a signalfd, so that a signal never cuts a change or
  // the clean-up short.
  sigset_t endings;
  sigemptyset(&endings);
  sigaddset(&endings, SIGTERM);
  sigaddset(&endings, SIGINT);
  sigaddset(&endings, SIGHUP);
  sigaddset(&endings, SIGPIPE);
  // An ending ignored by whoever started the program (nohup) would be
  // dropped rather than queued: back to the default first, then blocked.
  for (int signo : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) signal(signo, SIG_DFL);
  if (sigprocmask(SIG_BLOCK, &endings, nullptr) != 0) return 2;
  const int signals = signalfd(-1, &endings, SFD_CLOEXEC);
  if (signals < 0) return 2;
  if (prctl(PR_SET_PDEATHSIG, SIGTERM, 0, 0, 0) != 0) return 2;
  if (!ParentHoldsTheOtherEnd()) return 2;

  neigh::NeighServer helper;
  for (;;) {
    pollfd fds[2] = {{kHelperFd, POLLIN, 0}, {signals, POLLIN, 0}};
    // A Search's listening ends when it is due, asked to or not.
    const int ready = poll(fds, 2, helper.WatchMillisecondsLeft());
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) {
      helper.EndWatch();
      continue;
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      if (read(signals, &info, sizeof(info)) == sizeof(info) &&
          info.ssi_signo == SIGPIPE) {
        continue;
      }
      break;
    }
    if (fds[0].revents == 0) continue;
    // One byte more than a request, so that a longer message shows.
    alignas(8) unsigned char message[sizeof(NeighRequest) + 1];
    const ssize_t got =
        recv(kHelperFd, message, sizeof(message), MSG_TRUNC | MSG_DONTWAIT);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0 && PeerClosed()) break;
    NeighRequest request;
    NeighAnswer answer{0, 0, 0, {}};
    const int error =
        neigh::ParseRequest(message, static_cast<size_t>(got), &request);
    if (error != 0) {
      answer.error = error;
      if (got == static_cast<ssize_t>(sizeof(NeighRequest))) {
        std::memcpy(&answer.type, message, sizeof(answer.type));
      }
    } else if (request.type == neigh::kGoodbye) {
      return 0;  // the program cleaned up itself
    } else {
      answer = helper.Serve(request);
    }
    if (send(kHelperFd, &answer, sizeof(answer), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(sizeof(answer))) {
      break;
    }
  }
  helper.CleanUp();
  return 0;
}
