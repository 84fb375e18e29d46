// neighwatch: prints every change of the IPv4 neighbour table of the current
// network namespace as one line, stamped with the wall clock in microseconds
// at the moment the kernel's notification arrived.
//
//   neighwatch [IPV4]
//
// Output, one line per notification (flushed at once, so a script can follow
// the file while it grows):
//
//   READY <time>                       subscription is live
//   <time> NEW|DEL <ip> <ifname> <mac|-> <STATE>
//   <time> OVERRUN                     the socket buffer overflowed
//
// <time> is CLOCK_REALTIME in seconds with six decimals, the same clock as
// bash's $EPOCHREALTIME, so a script can put its own actions on the same
// timeline.  With IPV4 given, only rows for that address are printed.
//
// The demo and the benchmark measure how long a tampered gateway entry lasts
// from these stamps: the tampering and its repair are both kernel
// notifications seen by the same reader, so their difference is free of the
// script's own scheduling delays.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

namespace {

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

void PrintStamp() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  printf("%lld.%06ld", static_cast<long long>(ts.tv_sec), ts.tv_nsec / 1000);
}

// The kernel's NUD_* bits, named as `ip neigh` names them.
const char* StateName(unsigned state) {
  if (state & NUD_PERMANENT) return "PERMANENT";
  if (state & NUD_NOARP) return "NOARP";
  if (state & NUD_REACHABLE) return "REACHABLE";
  if (state & NUD_STALE) return "STALE";
  if (state & NUD_DELAY) return "DELAY";
  if (state & NUD_PROBE) return "PROBE";
  if (state & NUD_INCOMPLETE) return "INCOMPLETE";
  if (state & NUD_FAILED) return "FAILED";
  return "NONE";
}

void PrintNeighbour(const nlmsghdr* nh, in_addr_t filter, bool filtered) {
  const auto* nd = static_cast<const ndmsg*>(NLMSG_DATA(nh));
  if (nd->ndm_family != AF_INET) return;
  int len = static_cast<int>(nh->nlmsg_len) - NLMSG_LENGTH(sizeof(*nd));
  if (len < 0) return;
  in_addr dst{};
  bool have_dst = false;
  char mac[3 * 32] = "-";
  for (const rtattr* a = RTM_RTA(nd); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (a->rta_type == NDA_DST && RTA_PAYLOAD(a) == sizeof(dst)) {
      memcpy(&dst, RTA_DATA(a), sizeof(dst));
      have_dst = true;
    } else if (a->rta_type == NDA_LLADDR && RTA_PAYLOAD(a) > 0 &&
               RTA_PAYLOAD(a) <= 32) {
      const auto* b = static_cast<const unsigned char*>(RTA_DATA(a));
      char* p = mac;
      for (unsigned i = 0; i < RTA_PAYLOAD(a); ++i) {
        p += snprintf(p, 4, i ? ":%02x" : "%02x", b[i]);
      }
    }
  }
  if (!have_dst || (filtered && dst.s_addr != filter)) return;
  char ifname[IF_NAMESIZE] = "?";
  if (!if_indextoname(static_cast<unsigned>(nd->ndm_ifindex), ifname)) {
    snprintf(ifname, sizeof(ifname), "if%d", nd->ndm_ifindex);
  }
  PrintStamp();
  printf(" %s %s %s %s %s\n", nh->nlmsg_type == RTM_DELNEIGH ? "DEL" : "NEW",
         inet_ntoa(dst), ifname, mac, StateName(nd->ndm_state));
  fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  in_addr_t filter = 0;
  bool filtered = false;
  if (argc > 2) {
    fprintf(stderr, "usage: %s [IPV4]\n", argv[0]);
    return 2;
  }
  if (argc == 2) {
    in_addr a{};
    if (inet_pton(AF_INET, argv[1], &a) != 1) {
      fprintf(stderr, "neighwatch: not an IPv4 address: %s\n", argv[1]);
      return 2;
    }
    filter = a.s_addr;
    filtered = true;
  }

  struct sigaction sa {};
  sa.sa_handler = OnSignal;  // no SA_RESTART: recv must return on a signal
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) {
    perror("neighwatch: socket");
    return 1;
  }
  // A burst of changes (a flush of a large table) must not be lost.
  int rcvbuf = 4 << 20;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_NEIGH;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) < 0) {
    perror("neighwatch: bind");
    return 1;
  }
  printf("READY ");
  PrintStamp();
  printf("\n");
  fflush(stdout);

  alignas(nlmsghdr) static char buf[64 * 1024];
  while (!g_stop) {
    ssize_t n = recv(fd, buf, sizeof(buf), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == ENOBUFS) {
        PrintStamp();
        printf(" OVERRUN\n");
        fflush(stdout);
        continue;
      }
      perror("neighwatch: recv");
      return 1;
    }
    int left = static_cast<int>(n);
    for (auto* nh = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(nh, left);
         nh = NLMSG_NEXT(nh, left)) {
      if (nh->nlmsg_type == RTM_NEWNEIGH || nh->nlmsg_type == RTM_DELNEIGH) {
        PrintNeighbour(nh, filter, filtered);
      }
    }
  }
  close(fd);
  return 0;
}
