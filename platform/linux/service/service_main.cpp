// movelinthd: the guard of the machine as a system service.  systemd starts
// it at boot under a user of its own with CAP_NET_ADMIN alone (see
// packaging/systemd/movelinth.service); it links no toolkit, guards the
// binding of its configuration file (root's, not the users') before anyone
// logs on, and makes its changes itself, without the helper.
//
//   movelinthd [--config FILE] [--state FILE] [--socket PATH]
//
// FILE defaults: /etc/movelinth/cfg.ini (section Data, keys IP and MAC, and
// Record of section Settings, as the window program's cfg.ini) and
// /run/movelinth/applied (the bindings this run applied, so that a run
// after a crash or SIGKILL removes the entries the last one left).
//
// The window programs of every session reach it through the socket PATH
// (default /run/movelinth/guard.sock; messages of engine/guard_channel.h,
// each client identified by SO_PEERCRED): any local user reads its state;
// Save, Search and the language are anyone's unless LockBinding=1 in
// [Settings] of the configuration file, then root's alone; Exit needs the
// exit code.  An accepted Exit stops the guard with its entries deleted;
// the service stays, idle, until the next boot or until a window program
// starts again (its hello), whichever comes first.
//
// SIGTERM and SIGINT end it after deleting its own static entries, and only
// those; SIGHUP reads the configuration file again.

#include <arpa/inet.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/guard_channel.h"
#include "platform/linux/netlink/ipv6_linux.h"
#include "platform/linux/netlink/netwatch.h"
#include "platform/process.h"
#include "platform/record.h"
#include "service/guard_service.h"

namespace {

const char kDefaultConfig[] = "/etc/movelinth/cfg.ini";
const char kDefaultState[] = "/run/movelinth/applied";
const char kDefaultSocket[] = "/run/movelinth/guard.sock";

// The tick, as the window program's timer: the safety net for a
// notification that never comes.
const long long kTickMs = 1000;

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

struct Watch {
  rtnl::ChangeSocket socket;
  rtnl::ChangeFilter filter;
  bool bOpen = false;

  void Follow(const GatewayBinding& b) {
    if (!bOpen) bOpen = socket.Open() == 0;
    BYTE octets[6] = {0, 0, 0, 0, 0, 0};
    ParseMacText(b.szMac, octets);
    filter.SetGateway(inet_addr(b.szIp), octets);
    if (bOpen) socket.PassNeighbourOnly(inet_addr(b.szIp));
  }
};

// The listening socket of the channel: any local user may connect, and
// each request is judged by who sent it.
int Listen(const char* pszPath) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(pszPath) >= sizeof addr.sun_path) return -1;
  std::strcpy(addr.sun_path, pszPath);
  const int fd =
      socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  unlink(pszPath);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
      chmod(pszPath, 0666) != 0 || listen(fd, 16) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Search's probe, as the window program sends it: one datagram to port 53
// of the probe address, then the time for the gateway's answer.
void SendProbe(const char* pszHost) {
  const int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (udp >= 0) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(53);
    to.sin_addr.s_addr = inet_addr(pszHost);
    const char payload[4] = {'a', 'b', 'c', '\0'};
    sendto(udp, payload, sizeof payload, 0,
           reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(udp);
  }
  const timespec wait{0, 200 * 1000 * 1000};
  nanosleep(&wait, nullptr);
}

// The service of the platform-neutral guard, with the change watch that
// follows its binding.
struct Service {
  CGuardService core;
  Watch watch;

  // The watch follows the binding in force, whatever changed it.
  void Follow() {
    if (core.Guard().IsGuarding()) watch.Follow(core.Guard().Binding());
  }

  // One request of a client that has something to read: checked, judged by
  // the sender's identity, answered; the connection then ends.
  void Serve(int fd) {
    alignas(8) unsigned char message[kGuardMessageSize + 1];
    const ssize_t got =
        recv(fd, message, sizeof message, MSG_TRUNC | MSG_DONTWAIT);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (got < 0 ||
        getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      return;
    }
    GuardRequest request;
    const int error =
        ParseGuardRequest(message, static_cast<size_t>(got), &request);
    const GuardAnswer answer =
        error != 0 ? core.Refuse(error) : core.Handle(request, peer.uid == 0);
    send(fd, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
    Follow();
  }
};

// The connections waiting for their one request; a client that says
// nothing is dropped after a while, and no more than a few wait at once, so
// that no client holds the guard up.
struct Client {
  int fd;
  long long deadline;
};
const size_t kMaxClients = 16;
const long long kClientMs = 2000;

}  // namespace

int main(int argc, char** argv) {
  const char* pszConfig = kDefaultConfig;
  const char* pszState = kDefaultState;
  const char* pszSocket = kDefaultSocket;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      pszConfig = argv[++i];
    } else if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
      pszState = argv[++i];
    } else if (std::strcmp(argv[i], "--socket") == 0 && i + 1 < argc) {
      pszSocket = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: movelinthd [--config FILE] [--state FILE] "
                   "[--socket PATH]\n");
      return 2;
    }
  }

  // The endings are read from a signalfd, so that a signal never cuts a
  // repair or the clean-up short.  An ending ignored by whoever started the
  // service would be dropped rather than queued: back to the default first.
  sigset_t signals;
  sigemptyset(&signals);
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    signal(signo, SIG_DFL);
    sigaddset(&signals, signo);
  }
  signal(SIGPIPE, SIG_IGN);
  if (sigprocmask(SIG_BLOCK, &signals, nullptr) != 0) return 1;
  const int sigfd = signalfd(-1, &signals, SFD_CLOEXEC);
  if (sigfd < 0) return 1;

  Service service{CGuardService(pszConfig, pszState, &SendProbe), {}};
  service.core.Start();
  service.Follow();
  // Without its channel the service still guards; the windows then find no
  // service and guard themselves, as without one.
  const int listener = Listen(pszSocket);
  sd_notify(0, "READY=1");

  const char* pszHow = kEndedByStop;
  int bStopped = 0;
  Client clients[kMaxClients];
  size_t nClients = 0;
  // The IPv6 side's log and notices, so that a quiet tick need not read
  // them.  Once something came, the descriptor stays out of the wait until
  // the tick has read it: the tick keeps its pace under a flood.
  const int ipv6Wake = ipv6_linux::WakeDescriptor();
  bool bIpv6Came = false;
  long long nextTick = NowMs() + kTickMs;
  for (;;) {
    long long wait = nextTick - NowMs();
    pollfd fds[4 + kMaxClients];
    fds[0] = {sigfd, POLLIN, 0};
    fds[1] = {service.watch.bOpen ? service.watch.socket.fd() : -1, POLLIN, 0};
    fds[2] = {nClients < kMaxClients ? listener : -1, POLLIN, 0};
    fds[3] = {bIpv6Came ? -1 : ipv6Wake, POLLIN, 0};
    for (size_t c = 0; c < nClients; ++c) {
      fds[4 + c] = {clients[c].fd, POLLIN, 0};
      wait = std::min(wait, clients[c].deadline - NowMs());
    }
    const int n =
        poll(fds, 4 + nClients, wait > 0 ? static_cast<int>(wait) : 0);
    if (n < 0 && errno != EINTR) break;
    // poll tells every descriptor's state when it returns, for whatever
    // reason it returns.
    const bool bIpv6Quiet = n >= 0 && fds[3].fd >= 0 && fds[3].revents == 0;
    if (n > 0 && fds[3].revents != 0) bIpv6Came = true;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info;
      if (read(sigfd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP) {
          service.core.TakeConfiguration();
          service.Follow();
          continue;
        }
        break;
      }
    }
    if (n > 0 && (fds[1].revents & POLLIN) &&
        service.core.Guard().IsGuarding() &&
        service.watch.socket.Drain(&service.watch.filter)) {
      service.core.Guard().Check();
    }
    // Requests of the clients that spoke, and the end of those that did not
    // in time; each client gets one answer.
    size_t kept = 0;
    for (size_t c = 0; c < nClients; ++c) {
      if (n > 0 && fds[4 + c].revents != 0) {
        if (fds[4 + c].revents & POLLIN) service.Serve(clients[c].fd);
        close(clients[c].fd);
      } else if (NowMs() >= clients[c].deadline) {
        close(clients[c].fd);
      } else {
        clients[kept++] = clients[c];
      }
    }
    nClients = kept;
    // An accepted Exit stopped the guard and deleted its entries; the
    // service stays, idle, for the next window program that starts.
    if (service.core.ExitAccepted() != bStopped) {
      bStopped = service.core.ExitAccepted();
      sd_notify(0, bStopped ? "STATUS=Stopped by the exit code; guarding "
                              "again when a window program starts"
                            : "STATUS=Guarding");
    }
    if (n > 0 && (fds[2].revents & POLLIN)) {
      const int fd =
          accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) clients[nClients++] = {fd, NowMs() + kClientMs};
    }
    if (NowMs() >= nextTick) {
      ipv6_linux::NoteQuiet(bIpv6Quiet);
      service.core.Tick();
      ipv6_linux::NoteQuiet(false);
      bIpv6Came = false;
      nextTick = NowMs() + kTickMs;
    }
  }

  sd_notify(0, "STOPPING=1");
  if (listener >= 0) unlink(pszSocket);
  service.core.End(pszHow);
  DrainSystemRecords();
  unlink(pszState);
  // At once, as the window program ends: the records' writer thread still
  // waits on its queue, and the exit handlers must not tear it down under it.
  ExitProcess(0);
}
