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
// exit code.  An accepted Exit ends the service with its entries deleted,
// until the next boot or until an administrator starts it again.
//
// SIGTERM and SIGINT end it after deleting its own static entries, and only
// those; SIGHUP reads the configuration file again.

#include <arpa/inet.h>
#include <fcntl.h>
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
#include <string>

#include "engine/guard.h"
#include "engine/guard_channel.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/netlink/netwatch.h"
#include "platform/process.h"
#include "platform/profile.h"
#include "platform/record.h"
#include "settings/settings.h"

namespace {

const char kDefaultConfig[] = "/etc/movelinth/cfg.ini";
const char kDefaultState[] = "/run/movelinth/applied";
const char kDefaultSocket[] = "/run/movelinth/guard.sock";
const char kEndedByStop[] = "the service was stopped";
const char kEndedByExitCode[] = "the exit code was accepted";

// The tick, as the window program's timer: the safety net for a
// notification that never comes.
const long long kTickMs = 1000;

long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The bindings of the state file, one "IP MAC" line each; unreadable or
// malformed lines are skipped (only valid bindings ever made an entry).
void RemoveEntriesOfLastRun(const char* pszState) {
  std::string text;
  if (!movelinth_posix::ReadWholeFile(pszState, &text)) return;
  size_t begin = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    char szIp[16];
    char szMac[18];
    if (std::sscanf(line.c_str(), "%15s %17s", szIp, szMac) == 2 &&
        IsValidIpText(szIp) && IsValidMacText(szMac)) {
      DeleteStaticGatewayEntries(szIp, szMac);
    }
  }
}

void WriteState(const char* pszState, const CGatewayGuard& guard) {
  std::string text;
  for (int i = 0; i < guard.AppliedCount(); ++i) {
    text += guard.Applied(i).szIp;
    text += ' ';
    text += guard.Applied(i).szMac;
    text += '\n';
  }
  // Replaced whole, never seen half written: a run after SIGKILL reads it.
  const std::string temp = std::string(pszState) + ".new";
  const int fd =
      open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool bWritten =
      write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  if (!bWritten || rename(temp.c_str(), pszState) != 0) unlink(temp.c_str());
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

// Reads the configuration and guards its binding when it is valid and not
// the one guarded already.  1 when a binding is guarded afterwards.
int TakeConfiguration(const char* pszConfig, const char* pszState,
                      CGatewayGuard* pGuard, Watch* pWatch) {
  pGuard->EnableRecords(ReadRecordSetting(pszConfig));
  char szIpv6Routers[kIpv6RoutersSize];
  ReadIpv6Routers(pszConfig, szIpv6Routers);
  pGuard->ConfigureIpv6(ReadIpv6Setting(pszConfig), szIpv6Routers);
  GatewayBinding stored;
  ReadIniBinding(pszConfig, &stored);
  if (!IsValidIpText(stored.szIp) || !IsValidMacText(stored.szMac)) {
    return pGuard->IsGuarding();
  }
  const GatewayBinding& now = pGuard->Binding();
  if (pGuard->IsGuarding() && std::strcmp(now.szIp, stored.szIp) == 0 &&
      std::strcmp(now.szMac, stored.szMac) == 0) {
    return 1;
  }
  pGuard->SetBinding(stored.szIp, stored.szMac);
  pGuard->GuardBinding();
  WriteState(pszState, *pGuard);
  if (!pGuard->CanGuard()) pGuard->RecordNotGuarded();
  pWatch->Follow(pGuard->Binding());
  return 1;
}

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

struct Service {
  const char* pszConfig;
  const char* pszState;
  CGatewayGuard guard;
  Watch watch;
  bool bExit = false;  // an accepted Exit

  int Locked() const {
    return GetPrivateProfileIntA("Settings", "LockBinding", 0, pszConfig) == 1
               ? 1
               : 0;
  }

  GuardAnswer Answer(uint32_t type, int error) const {
    GuardAnswer a;
    std::memset(&a, 0, sizeof a);
    a.magic = kGuardMagic;
    a.type = type;
    a.error = error;
    a.flags = 0;
    if (guard.IsGuarding()) a.flags |= kGuarding;
    if (!guard.CanGuard()) a.flags |= kCannotGuard;
    if (Locked()) a.flags |= kBindingLocked;
    std::memcpy(a.szIp, guard.Binding().szIp, sizeof a.szIp);
    std::memcpy(a.szMac, guard.Binding().szMac, sizeof a.szMac);
    const int nLanguage =
        GetPrivateProfileIntA("Data", "Language", 0, pszConfig);
    a.nLanguage = nLanguage == 1 ? 1 : 0;
    return a;
  }

  GuardAnswer Handle(const GuardRequest& r, uid_t peer) {
    if (!IsGuardRequestAllowed(r, peer == 0, Locked())) {
      return Answer(r.type, EPERM);
    }
    switch (r.type) {
      case kGuardSave: {
        WriteIniBinding(pszConfig, r.szIp, r.szMac);
        // The binding is the file's: a Save that did not reach it is no
        // Save, and the window must not say it was.
        GatewayBinding stored;
        ReadIniBinding(pszConfig, &stored);
        if (std::strcmp(stored.szIp, r.szIp) != 0 ||
            std::strcmp(stored.szMac, r.szMac) != 0) {
          return Answer(r.type, EIO);
        }
        TakeConfiguration(pszConfig, pszState, &guard, &watch);
        break;
      }
      case kGuardSearch: {
        char szHost[kProbeHostSize];
        ReadProbeHost(pszConfig, szHost);
        GatewayBinding found;
        if (!guard.Discover(szHost, &SendProbe, &found)) {
          return Answer(r.type, ENOENT);
        }
        WriteState(pszState, guard);
        GuardAnswer a = Answer(r.type, 0);
        std::memcpy(a.szIp, found.szIp, sizeof a.szIp);
        std::memcpy(a.szMac, found.szMac, sizeof a.szMac);
        return a;
      }
      case kGuardLanguage:
        WriteIniLanguage(pszConfig, r.nLanguage);
        break;
      case kGuardExit: {
        char szDefault[kExitCodeSize] = "";
        if (!IsValidMacText(guard.Binding().szMac)) {
          ReadDefaultExitCode(pszConfig, szDefault);
        }
        char szCode[5];
        BuildExitCodeFor(guard.Binding(), szDefault, szCode);
        if (std::strcmp(szCode, r.szCode) != 0) return Answer(r.type, EACCES);
        bExit = true;
        break;
      }
      default:
        break;
    }
    return Answer(r.type, 0);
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
        error != 0 ? Answer(0, error) : Handle(request, peer.uid);
    send(fd, &answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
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

  Service service{pszConfig, pszState, {}, {}, false};
  // What a killed run left goes first; the binding is then made afresh.
  RemoveEntriesOfLastRun(pszState);
  TakeConfiguration(pszConfig, pszState, &service.guard, &service.watch);
  // Without its channel the service still guards; the windows then find no
  // service and guard themselves, as without one.
  const int listener = Listen(pszSocket);
  sd_notify(0, "READY=1");

  const char* pszHow = kEndedByStop;
  Client clients[kMaxClients];
  size_t nClients = 0;
  long long nextTick = NowMs() + kTickMs;
  for (;;) {
    long long wait = nextTick - NowMs();
    pollfd fds[3 + kMaxClients];
    fds[0] = {sigfd, POLLIN, 0};
    fds[1] = {service.watch.bOpen ? service.watch.socket.fd() : -1, POLLIN, 0};
    fds[2] = {nClients < kMaxClients ? listener : -1, POLLIN, 0};
    for (size_t c = 0; c < nClients; ++c) {
      fds[3 + c] = {clients[c].fd, POLLIN, 0};
      wait = std::min(wait, clients[c].deadline - NowMs());
    }
    const int n =
        poll(fds, 3 + nClients, wait > 0 ? static_cast<int>(wait) : 0);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info;
      if (read(sigfd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP) {
          TakeConfiguration(pszConfig, pszState, &service.guard,
                            &service.watch);
          continue;
        }
        break;
      }
    }
    if (n > 0 && (fds[1].revents & POLLIN) && service.guard.IsGuarding() &&
        service.watch.socket.Drain(&service.watch.filter)) {
      service.guard.Check();
    }
    // Requests of the clients that spoke, and the end of those that did not
    // in time; each client gets one answer.
    size_t kept = 0;
    for (size_t c = 0; c < nClients; ++c) {
      if (n > 0 && fds[3 + c].revents != 0) {
        if (fds[3 + c].revents & POLLIN) service.Serve(clients[c].fd);
        close(clients[c].fd);
      } else if (NowMs() >= clients[c].deadline) {
        close(clients[c].fd);
      } else {
        clients[kept++] = clients[c];
      }
    }
    nClients = kept;
    if (service.bExit) {
      pszHow = kEndedByExitCode;
      break;
    }
    if (n > 0 && (fds[2].revents & POLLIN)) {
      const int fd =
          accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) clients[nClients++] = {fd, NowMs() + kClientMs};
    }
    if (NowMs() >= nextTick) {
      if (service.guard.IsGuarding()) {
        service.guard.Check();
        service.guard.FlushDueRecords();
      }
      nextTick = NowMs() + kTickMs;
    }
  }

  sd_notify(0, "STOPPING=1");
  if (listener >= 0) unlink(pszSocket);
  service.guard.End(pszHow);
  DrainSystemRecords();
  unlink(pszState);
  // At once, as the window program ends: the records' writer thread still
  // waits on its queue, and the exit handlers must not tear it down under it.
  ExitProcess(0);
}
