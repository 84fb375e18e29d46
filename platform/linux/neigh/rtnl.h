// A small rtnetlink channel over libmnl, shared by the Linux IP Helper
// provider and the neighbour helper.
//
// Provider operations share one channel per thread (ThreadChannel), kept
// open from one operation to the next: the guard reads its tables every
// second, and opening, binding and closing a socket for each operation was a
// measurable part of an idle wake.  A netlink socket stays tied to the
// network namespace in which it was opened, and a failed operation may leave
// the rest of an answer queued on it; so the thread's channel is opened
// afresh whenever the thread may be in another namespace (or process) than
// the socket, and after any operation that failed.
//
// The programs never leave the namespace they were started in; code that
// moves a thread into another one (setns) says so with NamespaceMoving(),
// so that an operation need not look at the thread's namespace each time:
// that look (a stat of /proc/thread-self/ns/net) cost as much as a table
// read.
#pragma once

#include <libmnl/libmnl.h>
#include <linux/netlink.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace rtnl {

class Channel {
 public:
  Channel();
  ~Channel();
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;

  // 0 when the socket is open and bound, else the errno value of the failure.
  int OpenError() const { return open_error_; }

  // Closes the socket and opens a fresh one, dropping whatever the kernel
  // still had queued on the old one (the rest of an abandoned dump).  Gives
  // OpenError() of the new socket.
  int Reopen();

  // Whether an operation on this socket failed since it was opened: what
  // the kernel still had to say may be queued on it.
  bool Spoilt() const { return spoilt_; }

  // Sends a dump request (flags and sequence number are set here) and hands
  // every answer message to cb until the dump ends.  0, or an errno value:
  // EINTR when the kernel reports that the table changed during a dump that
  // took more than one read.
  int Dump(nlmsghdr* request, mnl_cb_t cb, void* data);

  // Sends one request that asks for an acknowledgement and waits for it.
  // 0, or the errno value the kernel answered with.
  int Request(nlmsghdr* request);

  // A request buffer large enough for any single request the provider sends.
  static constexpr size_t kRequestSize = 512;

 private:
  void Open();
  void Close();
  // Passes an operation's result on, noting a failure.
  int Note(int error) {
    if (error != 0) spoilt_ = true;
    return error;
  }
  int Send(const void* data, size_t length);
  // Reads answers to the request with this sequence number, handing each
  // message to cb, until the kernel's last one (done, or the ack).
  int ReceiveUntilDone(unsigned seq, mnl_cb_t cb, void* data);

  mnl_socket* socket_ = nullptr;
  unsigned int portid_ = 0;
  unsigned int seq_ = 0;
  int open_error_ = 0;
  bool spoilt_ = false;
  std::unique_ptr<char[]> buffer_;
};

// Puts a request for the link table (RTM_GETLINK, every family) at the start
// of buffer, which must hold Channel::kRequestSize bytes: for every link
// when index is 0, else for that one.
nlmsghdr* PutLinkRequest(void* buffer, int index);

// Puts a request about the IPv4 neighbour entry of `address` (network byte
// order) on interface `index` at the start of buffer (Channel::kRequestSize
// bytes): RTM_DELNEIGH, or with PutPermanentEntryRequest an RTM_NEWNEIGH
// that creates the permanent entry address -> hardware address, replacing
// whatever entry the address has on that interface.
nlmsghdr* PutNeighbourRequest(void* buffer, uint16_t type, uint16_t flags,
                              uint32_t index, uint32_t address);
nlmsghdr* PutPermanentEntryRequest(void* buffer, uint32_t index,
                                   uint32_t address, const uint8_t* hardware,
                                   size_t hardware_length);

// Puts a dump request for the IPv4 neighbour table at the start of buffer:
// of every interface when index is 0, else of that one (the kernel filters
// when it can; readers check the index in any case).
nlmsghdr* PutNeighbourDumpRequest(void* buffer, uint32_t index);

// Runs a dump, again when the kernel reports it interrupted (EINTR: the
// table changed during a dump that took more than one read), up to
// `attempts` runs in all.  The abandoned dump's remaining messages are still
// queued on the socket and would answer the next request, so every retry
// goes out on a fresh socket; reset() empties what the callbacks gathered
// before each run.  0, or the errno value of the last run.
template <typename Reset>
int DumpWithRetry(Channel& channel, nlmsghdr* request, mnl_cb_t cb, void* data,
                  int attempts, Reset reset) {
  int error = 0;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (attempt > 0 && (error = channel.Reopen()) != 0) break;
    reset();
    error = channel.Dump(request, cb, data);
    if (error != EINTR) break;
  }
  return error;
}

// Whoever is about to move a thread into another network namespace calls
// this first: every thread's channel is opened again, in its thread's
// namespace, before its next operation.
void NamespaceMoving();

// The calling thread's channel for one operation, open in the thread's
// current network namespace and unspoilt (see above); it lives as long as the
// thread.  Only one operation at a time may use it, as the provider's
// operations do.  Operations that come after the thread's own objects were
// destroyed (from an exit handler, say) get a channel of their own.
class ThreadChannel {
 public:
  ThreadChannel();
  ThreadChannel(const ThreadChannel&) = delete;
  ThreadChannel& operator=(const ThreadChannel&) = delete;

  Channel& operator*() const { return *channel_; }
  Channel* operator->() const { return channel_; }

 private:
  std::optional<Channel> own_;
  Channel* channel_ = nullptr;
};

}  // namespace rtnl
