#include "platform/linux/neigh/rtnl.h"

#include <errno.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <pthread.h>
#include <sys/socket.h>

#include <atomic>
#include <new>

namespace rtnl {

namespace {

// Large enough for the kernel to pack a good many rows into each read of a
// dump (it sizes its dump messages after the reader's buffer, up to 32 KiB).
constexpr size_t kReceiveSize = 32768;

int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// Stops the dump with EINTR when the kernel marks a message as part of a dump
// that the table's changes interrupted; otherwise runs the caller's callback.
struct DumpFilter {
  mnl_cb_t cb;
  void* data;
};

int FilterDumpMessage(const nlmsghdr* nlh, void* data) {
  const auto* filter = static_cast<const DumpFilter*>(data);
  if (nlh->nlmsg_flags & NLM_F_DUMP_INTR) {
    errno = EINTR;
    return MNL_CB_ERROR;
  }
  return filter->cb(nlh, filter->data);
}

// Whether a read holds well-formed message lengths only.  libmnl's walk over
// a read takes a length field of 2 GiB or more for a negative number: that
// passes its bounds check, and the walk then either never advances or hands
// on a message that reaches past the read.  The kernel sends no such
// message; a read holding one is refused as a protocol error.
bool WholeMessages(const char* buffer, size_t length) {
  while (length >= sizeof(nlmsghdr)) {
    const auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer);
    if (nlh->nlmsg_len < sizeof(nlmsghdr) || nlh->nlmsg_len > length) {
      return false;
    }
    const size_t step = NLMSG_ALIGN(nlh->nlmsg_len);
    if (step >= length) break;
    buffer += step;
    length -= step;
  }
  return true;
}

// Counts the forks this process came out of.  A child of fork() inherits its
// parent's socket with the forking thread's state; the count tells the child
// to open its own, at no cost to the operations of a process that never
// forks.
std::atomic<unsigned> g_forks{0};

void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

// Counts the announced moves into other network namespaces.
std::atomic<unsigned> g_moves{0};

// Where a socket opened now would belong, as far as it can have changed:
// the process (its forks) and the announced namespace moves.  `known` is
// false when forks cannot be counted, and a place that is not known never
// matches.
struct Place {
  bool known = false;
  unsigned forks = 0;
  unsigned moves = 0;

  static Place Here() {
    static const bool counting =
        pthread_atfork(nullptr, nullptr, CountFork) == 0;
    Place place;
    if (counting) {
      place.known = true;
      place.forks = g_forks.load(std::memory_order_relaxed);
      place.moves = g_moves.load(std::memory_order_acquire);
    }
    return place;
  }

  bool operator==(const Place& other) const {
    return known && other.known && forks == other.forks && moves == other.moves;
  }
};

struct ThreadState {
  Place place = Place::Here();
  Channel channel;  // opened after `place` was taken
  ~ThreadState();
};

// Whether the thread's state is gone: its destructor runs when the thread
// ends, and when the process exits before its exit handlers.  A plain flag
// has no destructor and stays readable after that.
thread_local bool t_state_gone = false;

ThreadState::~ThreadState() { t_state_gone = true; }

}  // namespace

nlmsghdr* PutLinkRequest(void* buffer, int index) {
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETLINK;
  auto* ifi = static_cast<ifinfomsg*>(
      mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
  ifi->ifi_family = AF_UNSPEC;
  ifi->ifi_index = index;
  return request;
}

nlmsghdr* PutNeighbourRequest(void* buffer, uint16_t type, uint16_t flags,
                              uint32_t index, uint32_t address) {
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = type;
  request->nlmsg_flags = flags;
  auto* ndm =
      static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ndmsg)));
  ndm->ndm_family = AF_INET;
  ndm->ndm_ifindex = static_cast<int>(index);
  mnl_attr_put(request, NDA_DST, sizeof(address), &address);
  return request;
}

nlmsghdr* PutPermanentEntryRequest(void* buffer, uint32_t index,
                                   uint32_t address, const uint8_t* hardware,
                                   size_t hardware_length) {
  nlmsghdr* request = PutNeighbourRequest(
      buffer, RTM_NEWNEIGH, NLM_F_CREATE | NLM_F_REPLACE, index, address);
  static_cast<ndmsg*>(mnl_nlmsg_get_payload(request))->ndm_state =
      NUD_PERMANENT;
  if (hardware_length > 0) {
    mnl_attr_put(request, NDA_LLADDR, hardware_length, hardware);
  }
  return request;
}

nlmsghdr* PutNeighbourDumpRequest(void* buffer, uint32_t index) {
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETNEIGH;
  auto* ndm =
      static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ndmsg)));
  ndm->ndm_family = AF_INET;
  if (index != 0) mnl_attr_put_u32(request, NDA_IFINDEX, index);
  return request;
}

void NamespaceMoving() { g_moves.fetch_add(1, std::memory_order_release); }

ThreadChannel::ThreadChannel() {
  if (t_state_gone) {
    own_.emplace();
    channel_ = &*own_;
    return;
  }
  thread_local ThreadState state;
  const Place here = Place::Here();
  if (!(here == state.place) || state.channel.Spoilt() ||
      state.channel.OpenError() != 0) {
    state.channel.Reopen();
    state.place = here;
  }
  channel_ = &state.channel;
}

Channel::Channel() {
  buffer_.reset(new (std::nothrow) char[kReceiveSize]);
  if (!buffer_) {
    open_error_ = ENOMEM;
    return;
  }
  Open();
}

Channel::~Channel() { Close(); }

int Channel::Reopen() {
  Close();
  if (!buffer_) buffer_.reset(new (std::nothrow) char[kReceiveSize]);
  if (!buffer_) {
    open_error_ = ENOMEM;
    return open_error_;
  }
  Open();
  return open_error_;
}

void Channel::Close() {
  if (socket_ != nullptr) mnl_socket_close(socket_);
  socket_ = nullptr;
  portid_ = 0;
}

void Channel::Open() {
  open_error_ = 0;
  spoilt_ = false;
  socket_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (socket_ == nullptr) {
    open_error_ = ErrnoOr(EIO);
    return;
  }
  // Acknowledgements without the echoed request stay small; strict
  // checking lets the kernel filter a dump by the attributes of its request.
  // Older kernels lack either option and are served all the same.
  int on = 1;
  mnl_socket_setsockopt(socket_, NETLINK_CAP_ACK, &on, sizeof(on));
  mnl_socket_setsockopt(socket_, NETLINK_GET_STRICT_CHK, &on, sizeof(on));
  if (mnl_socket_bind(socket_, 0, MNL_SOCKET_AUTOPID) < 0) {
    open_error_ = ErrnoOr(EIO);
    mnl_socket_close(socket_);
    socket_ = nullptr;
    return;
  }
  portid_ = mnl_socket_get_portid(socket_);
}

int Channel::Send(const void* data, size_t length) {
  for (;;) {
    const ssize_t sent = mnl_socket_sendto(socket_, data, length);
    if (sent == static_cast<ssize_t>(length)) return 0;
    if (sent < 0 && errno == EINTR) continue;
    return sent < 0 ? ErrnoOr(EIO) : EIO;
  }
}

int Channel::Dump(nlmsghdr* request, mnl_cb_t cb, void* data) {
  if (open_error_ != 0) return open_error_;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request->nlmsg_seq = ++seq_;
  if (int error = Send(request, request->nlmsg_len)) return Note(error);
  DumpFilter filter{cb, data};
  return Note(ReceiveUntilDone(request->nlmsg_seq, FilterDumpMessage, &filter));
}

int Channel::ReceiveUntilDone(unsigned seq, mnl_cb_t cb, void* data) {
  for (;;) {
    const ssize_t received =
        mnl_socket_recvfrom(socket_, buffer_.get(), kReceiveSize);
    if (received < 0) {
      if (errno == EINTR) continue;
      return ErrnoOr(EIO);
    }
    if (!WholeMessages(buffer_.get(), static_cast<size_t>(received))) {
      return EPROTO;
    }
    errno = 0;
    const int result = mnl_cb_run(buffer_.get(), static_cast<size_t>(received),
                                  seq, portid_, cb, data);
    if (result == MNL_CB_STOP) return 0;
    if (result == MNL_CB_ERROR) return ErrnoOr(EIO);
  }
}

int Channel::Request(nlmsghdr* request) {
  if (open_error_ != 0) return open_error_;
  request->nlmsg_flags |= NLM_F_REQUEST | NLM_F_ACK;
  request->nlmsg_seq = ++seq_;
  if (int error = Send(request, request->nlmsg_len)) return Note(error);
  return Note(ReceiveUntilDone(request->nlmsg_seq, nullptr, nullptr));
}

}  // namespace rtnl
