// The kernel's change notifications for the guard: one rtnetlink socket
// subscribed to neighbour, link and IPv4 address changes, and the filter
// that decides from them alone whether the neighbour table needs a look.
//
// A busy LAN changes the neighbour table thousands of times a second, almost
// always for other addresses than the gateway's.  Those changes must cost
// nothing: the kernel drops them before they reach the socket (a socket
// filter on the address), and the filter below ignores any that still come
// through without reading a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtnl {

// Reads the notifications of one wake-up, a batch, and tells whether the
// guard's check must run.
//
// It must, after any link or IPv4 address change (an adapter came, went, or
// got another address), after a lost notification (receive overflow) or one
// that cannot be read, and when the gateway's address ended the batch, on
// some interface, in any other state than the static entry with the saved
// MAC.  The
// last notification per interface counts: the guard's own repair (delete,
// then the right static entry) shows up as such a pair, and needs no work,
// so repairs do not feed on themselves.
class ChangeFilter {
 public:
  // The saved gateway: its IPv4 address in network byte order, its MAC.
  void SetGateway(uint32_t address, const uint8_t (&mac)[6]);

  // Starts a batch.
  void Begin();
  // One datagram as the socket gave it: one or more netlink messages.
  void Feed(const void* data, size_t length);
  // The socket reported that notifications were lost.
  void Overrun() { any_change_ = true; }
  // At the end of the batch: whether the guard's check must run.
  bool NeedsCheck() const;

 private:
  void FeedNeighbour(const void* message, size_t length, bool deleted);

  uint32_t address_ = 0;
  uint8_t mac_[6] = {0, 0, 0, 0, 0, 0};
  bool any_change_ = false;
  // The gateway's interfaces seen in this batch, with whether the last
  // notification there left the entry in need of a check.
  struct Last {
    int ifindex;
    bool needs_check;
  };
  std::vector<Last> gateway_;
};

// The notification socket.
class ChangeSocket {
 public:
  ChangeSocket() = default;
  ~ChangeSocket();
  ChangeSocket(const ChangeSocket&) = delete;
  ChangeSocket& operator=(const ChangeSocket&) = delete;

  // Opens the socket in the calling thread's network namespace, non-blocking,
  // and joins the three groups.  0, or the errno value of the failure.
  int Open();
  int fd() const { return fd_; }

  // Has the kernel pass on neighbour notifications for this IPv4 address
  // (network byte order) only; links and addresses always pass.  False when
  // the kernel refused the filter: then everything comes through and the
  // ChangeFilter sorts it out.
  bool PassNeighbourOnly(uint32_t address);

  // Reads what is queued into the filter as one batch; true when the guard's
  // check must run.  Reads at most a bounded number of datagrams, so that a
  // stream of relevant changes cannot hold the thread; what is left wakes
  // the reader again.
  bool Drain(ChangeFilter* filter);

 private:
  int fd_ = -1;
};

}  // namespace rtnl
