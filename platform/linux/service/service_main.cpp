// movelinthd: the guard of the machine as a system service.  systemd starts
// it at boot under a user of its own with CAP_NET_ADMIN alone (see
// packaging/systemd/movelinth.service); it links no toolkit, guards the
// binding of its configuration file (root's, not the users') before anyone
// logs on, and makes its changes itself, without the helper.
//
//   movelinthd [--config FILE] [--state FILE]
//
// FILE defaults: /etc/movelinth/cfg.ini (section Data, keys IP and MAC, and
// Record of section Settings, as the window program's cfg.ini) and
// /run/movelinth/applied (the bindings this run applied, so that a run
// after a crash or SIGKILL removes the entries the last one left).
//
// SIGTERM and SIGINT end it after deleting its own static entries, and only
// those; SIGHUP reads the configuration file again.

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <systemd/sd-daemon.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/guard.h"
#include "platform/linux/atomic_file.h"
#include "platform/linux/netlink/netwatch.h"
#include "platform/process.h"
#include "platform/record.h"
#include "settings/settings.h"

namespace {

const char kDefaultConfig[] = "/etc/movelinth/cfg.ini";
const char kDefaultState[] = "/run/movelinth/applied";
const char kEndedByStop[] = "the service was stopped";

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

}  // namespace

int main(int argc, char** argv) {
  const char* pszConfig = kDefaultConfig;
  const char* pszState = kDefaultState;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--config") == 0 && i + 1 < argc) {
      pszConfig = argv[++i];
    } else if (std::strcmp(argv[i], "--state") == 0 && i + 1 < argc) {
      pszState = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: movelinthd [--config FILE] [--state FILE]\n");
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

  CGatewayGuard guard;
  Watch watch;
  // What a killed run left goes first; the binding is then made afresh.
  RemoveEntriesOfLastRun(pszState);
  TakeConfiguration(pszConfig, pszState, &guard, &watch);
  sd_notify(0, "READY=1");

  long long nextTick = NowMs() + kTickMs;
  for (;;) {
    const long long wait = nextTick - NowMs();
    pollfd fds[2] = {{sigfd, POLLIN, 0},
                     {watch.bOpen ? watch.socket.fd() : -1, POLLIN, 0}};
    const int n = poll(fds, 2, wait > 0 ? static_cast<int>(wait) : 0);
    if (n < 0 && errno != EINTR) break;
    if (n > 0 && (fds[0].revents & POLLIN)) {
      signalfd_siginfo info;
      if (read(sigfd, &info, sizeof info) == sizeof info) {
        if (info.ssi_signo == SIGHUP) {
          TakeConfiguration(pszConfig, pszState, &guard, &watch);
          continue;
        }
        break;
      }
    }
    if (n > 0 && (fds[1].revents & POLLIN) && guard.IsGuarding() &&
        watch.socket.Drain(&watch.filter)) {
      guard.Check();
    }
    if (NowMs() >= nextTick) {
      if (guard.IsGuarding()) {
        guard.Check();
        guard.FlushDueRecords();
      }
      nextTick = NowMs() + kTickMs;
    }
  }

  sd_notify(0, "STOPPING=1");
  guard.End(kEndedByStop);
  DrainSystemRecords();
  unlink(pszState);
  // At once, as the window program ends: the records' writer thread still
  // waits on its queue, and the exit handlers must not tear it down under it.
  ExitProcess(0);
}
