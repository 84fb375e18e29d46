// The wake descriptor of the IPv6 side (ipv6_linux.h): one epoll set that
// follows the nflog socket and the pins' notice socket, for a host loop that
// waits on descriptors anyway (the system service).
//
// A quiet check of the IPv6 side costs two reads that find nothing: the log
// and the notices.  A loop that waits on this descriptor learns that for
// free, since poll reports every descriptor's state when it returns; it says
// so with NoteQuiet, and the next check skips the two reads.  Nothing can be
// lost by it: what arrives after the poll keeps the descriptor readable
// (epoll is level-triggered here), and the loop then lets the next check
// read.
#include <sys/epoll.h>
#include <unistd.h>

#include "platform/linux/netlink/ipv6_linux.h"

namespace {

int g_wake = -1;
// The sockets the set follows, and whether a NoteQuiet still covers each.
int g_followed[2] = {-1, -1};
bool g_quiet[2] = {false, false};

bool Add(int fd) {
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = fd;
  return epoll_ctl(g_wake, EPOLL_CTL_ADD, fd, &event) == 0;
}

}  // namespace

namespace ipv6_linux {

int WakeDescriptor() {
  if (g_wake >= 0) return g_wake;
  g_wake = epoll_create1(EPOLL_CLOEXEC);
  if (g_wake < 0) return -1;
  // The sockets opened before the first call.
  for (int& fd : g_followed) {
    if (fd >= 0 && !Add(fd)) fd = -1;
  }
  return g_wake;
}

void WakeFollow(int slot, int fd) {
  WakeForget(slot);
  g_followed[slot] = fd;
  if (g_wake >= 0 && fd >= 0 && !Add(fd)) g_followed[slot] = -1;
}

void WakeForget(int slot) {
  const int fd = g_followed[slot];
  if (fd >= 0 && g_wake >= 0) epoll_ctl(g_wake, EPOLL_CTL_DEL, fd, nullptr);
  g_followed[slot] = -1;
  g_quiet[slot] = false;
}

void NoteQuiet(bool bQuiet) {
  // Only a socket the set follows can have been seen quiet.
  for (int slot = 0; slot < 2; ++slot) {
    g_quiet[slot] = bQuiet && g_wake >= 0 && g_followed[slot] >= 0;
  }
}

bool TakeQuiet(int slot) {
  const bool bQuiet = g_quiet[slot];
  g_quiet[slot] = false;
  return bQuiet;
}

}  // namespace ipv6_linux
