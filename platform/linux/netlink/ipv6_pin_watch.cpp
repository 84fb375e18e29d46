// The notice of changes to the router pins (ipv6_linux.h): one rtnetlink
// socket in the neighbour and IPv6 route groups, read without waiting at
// each check, so that a quiet check learns in one system call that it need
// not dump the neighbour and route tables to verify the pins.
//
// A busy LAN changes IPv6 neighbour entries all the time; a socket filter
// lets through only what can touch a pin: changes of the pinned routers'
// entries and of routes of the program's protocol (a link that goes down
// deletes both, and says so).  It is set again whenever the pinned routers
// change.  What the filter passes is only counted, never parsed: any of it
// means "verify".
// glibc's network headers before the kernel's, which defer to them.
#include <arpa/inet.h>
#include <netinet/in.h>
// clang-format off
#include <errno.h>
#include <linux/filter.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>
// clang-format on

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/linux/netlink/ipv6_linux.h"

namespace {

int g_watch = -1;
// The watch is new or its filter changed since the last look: the pins have
// not been verified against what it reports.
bool g_fresh = false;

constexpr uint8_t kProtocol = ipv6_linux::kPinProtocol;

// The socket filter for the routers of plan (their entries) and the
// program's routes.  Classic BPF over one notification per datagram; loads
// are big-endian, hence the byte-order conversions of the constants.
std::vector<sock_filter> PinFilter(const Ipv6FilterPlan& plan) {
  // The distinct pinned router addresses.
  std::vector<const BYTE*> routers;
  static const BYTE kNone[16] = {};
  for (int i = 0; i < plan.nAdapters && i < IPV6_MAX_ADAPTERS; ++i) {
    const BYTE* r = plan.routers[i];
    if (std::memcmp(r, kNone, 16) == 0) continue;
    bool bKnown = false;
    for (const BYTE* k : routers) bKnown = bKnown || std::memcmp(k, r, 16) == 0;
    if (!bKnown) routers.push_back(r);
  }

  const uint32_t kAccept = 0xffffffff;
  const uint32_t kDst = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg));
  // The neighbour part starts at 10; after it come one drop and one accept.
  const size_t kNeighbour = 10;
  const size_t nDrop = kNeighbour + 4 + 8 * routers.size();
  const size_t nAccept = nDrop + 1;
  std::vector<sock_filter> code;
  // Jumps are relative to the next instruction.
  auto to = [&code](size_t target) {
    return static_cast<uint8_t>(target - code.size() - 1);
  };
  code.push_back(
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)));
  code.push_back(
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(RTM_NEWROUTE), 4, 0));
  code.push_back(
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(RTM_DELROUTE), 3, 0));
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(RTM_NEWNEIGH),
                          to(kNeighbour), 0));
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(RTM_DELNEIGH),
                          to(kNeighbour), 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  // 6: a route passes when it is the program's.
  code.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS,
                          NLMSG_HDRLEN + offsetof(rtmsg, rtm_protocol)));
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kProtocol, 0, 1));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, kAccept));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  // 10: an IPv6 entry passes when it is a pinned router's.
  code.push_back(BPF_STMT(BPF_LD | BPF_B | BPF_ABS,
                          NLMSG_HDRLEN + offsetof(ndmsg, ndm_family)));
  code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET6, 0, to(nDrop)));
  // The kernel puts NDA_DST first; should it not be, the message passes.
  code.push_back(
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, kDst + offsetof(nlattr, nla_type)));
  code.push_back(
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(NDA_DST), 0, to(nAccept)));
  for (size_t r = 0; r < routers.size(); ++r) {
    const size_t nNext = kNeighbour + 4 + 8 * (r + 1);
    for (uint32_t w = 0; w < 4; ++w) {
      uint32_t word;
      std::memcpy(&word, routers[r] + 4 * w, 4);
      code.push_back(
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kDst + NLA_HDRLEN + 4 * w));
      code.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(word),
                              w == 3 ? to(nAccept) : uint8_t{0}, to(nNext)));
    }
  }
  code.push_back(BPF_STMT(BPF_RET | BPF_K, 0));
  code.push_back(BPF_STMT(BPF_RET | BPF_K, kAccept));
  return code;
}

int OpenWatch() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                        NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    close(fd);
    return -1;
  }
  for (int group : {RTNLGRP_NEIGH, RTNLGRP_IPV6_ROUTE}) {
    if (setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group,
                   sizeof group) < 0) {
      close(fd);
      return -1;
    }
  }
  return fd;
}

}  // namespace

namespace ipv6_linux {

void WatchPins(const Ipv6FilterPlan& plan) {
  if (g_watch < 0) {
    g_watch = OpenWatch();
    WakeFollow(kWakePins, g_watch);
  }
  if (g_watch < 0) return;
  std::vector<sock_filter> code = PinFilter(plan);
  sock_fprog program{};
  program.len = static_cast<unsigned short>(code.size());
  program.filter = code.data();
  // Without its filter the socket would hear of every neighbour: no watch
  // is better, every check then verifies.
  if (setsockopt(g_watch, SOL_SOCKET, SO_ATTACH_FILTER, &program,
                 sizeof program) != 0) {
    EndPinWatch();
    return;
  }
  g_fresh = true;
}

int PinsMayHaveChanged() {
  if (g_watch < 0) return 1;
  bool bChanged = g_fresh;
  g_fresh = false;
  if (TakeQuiet(kWakePins)) return bChanged ? 1 : 0;
  alignas(nlmsghdr) char buffer[8192];
  // Bounded: a stream of changes ends the reading as "changed" anyway.
  for (int reads = 0; reads < 64; ++reads) {
    sockaddr_nl from{};
    socklen_t fromLength = sizeof from;
    const ssize_t n = recvfrom(g_watch, buffer, sizeof buffer, MSG_DONTWAIT,
                               reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Notices were lost for want of room: anything may have changed.
      if (errno == ENOBUFS) {
        bChanged = true;
        continue;
      }
      return bChanged ? 1 : 0;  // EAGAIN: all read
    }
    // Only the kernel speaks for the tables.
    if (from.nl_pid == 0) bChanged = true;
  }
  return 1;
}

void EndPinWatch() {
  WakeForget(kWakePins);
  if (g_watch >= 0) close(g_watch);
  g_watch = -1;
  g_fresh = false;
}

}  // namespace ipv6_linux
