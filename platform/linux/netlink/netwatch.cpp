#include "platform/linux/netlink/netwatch.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace rtnl {

namespace {

// Datagrams read per wake-up at most (see Drain).
constexpr int kMaxReadsPerDrain = 1024;

// A notification datagram holds one message of a few hundred bytes; a link
// message with all its statistics stays below 2 KiB.
constexpr size_t kReceiveSize = 16384;

}  // namespace

// --- ChangeFilter ------------------------------------------------------------

void ChangeFilter::SetGateway(uint32_t address, const uint8_t (&mac)[6]) {
  address_ = address;
  std::memcpy(mac_, mac, sizeof mac_);
}

void ChangeFilter::Begin() {
  any_change_ = false;
  gateway_.clear();
}

bool ChangeFilter::NeedsCheck() const {
  if (any_change_) return true;
  for (const Last& last : gateway_) {
    if (last.needs_check) return true;
  }
  return false;
}

void ChangeFilter::Feed(const void* data, size_t length) {
  const auto* p = static_cast<const char*>(data);
  while (length > 0) {
    nlmsghdr header;
    // A message that does not fit what was read cannot be trusted to say
    // what changed: look at the table instead.
    if (length < sizeof header) {
      any_change_ = true;
      return;
    }
    std::memcpy(&header, p, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > length) {
      any_change_ = true;
      return;
    }
    switch (header.nlmsg_type) {
      case RTM_NEWNEIGH:
      case RTM_DELNEIGH:
        FeedNeighbour(p, header.nlmsg_len, header.nlmsg_type == RTM_DELNEIGH);
        break;
      case RTM_NEWLINK:
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
        // The groups carry IPv4 addresses only; every link change counts,
        // since a link that goes down loses its neighbour entries.
        any_change_ = true;
        break;
      case NLMSG_OVERRUN:
        any_change_ = true;
        break;
      default:
        break;  // nothing this reader asked for
    }
    const size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= length) return;
    p += step;
    length -= step;
  }
}

void ChangeFilter::FeedNeighbour(const void* message, size_t length,
                                 bool deleted) {
  const auto* base = static_cast<const char*>(message);
  const size_t header_end = NLMSG_LENGTH(sizeof(ndmsg));
  if (length < header_end) {
    any_change_ = true;
    return;
  }
  ndmsg ndm;
  std::memcpy(&ndm, base + NLMSG_HDRLEN, sizeof ndm);
  // Other families, and proxy entries, are no rows of the IPv4 table.
  if (ndm.ndm_family != AF_INET || (ndm.ndm_flags & NTF_PROXY)) return;

  // The attributes: the address decides, then the hardware address.
  bool has_address = false;
  uint32_t address = 0;
  const uint8_t* hardware = nullptr;
  size_t hardware_length = 0;
  size_t offset = NLMSG_ALIGN(header_end);
  while (offset + NLA_HDRLEN <= length) {
    nlattr attr;
    std::memcpy(&attr, base + offset, sizeof attr);
    if (attr.nla_len < NLA_HDRLEN || attr.nla_len > length - offset) {
      break;  // the rest is unreadable; what was read so far stands
    }
    const char* payload = base + offset + NLA_HDRLEN;
    const size_t payload_length = attr.nla_len - NLA_HDRLEN;
    const int type = attr.nla_type & NLA_TYPE_MASK;
    if (type == NDA_DST && payload_length == sizeof address) {
      std::memcpy(&address, payload, sizeof address);
      has_address = true;
      // Most notifications are about other addresses: stop here for them.
      if (address != address_) return;
    } else if (type == NDA_LLADDR) {
      hardware = reinterpret_cast<const uint8_t*>(payload);
      hardware_length = payload_length;
    }
    offset += NLA_ALIGN(attr.nla_len);
  }
  if (!has_address) {
    // An IPv4 neighbour notification always names its address; one that
    // does not may be about the gateway.
    any_change_ = true;
    return;
  }
  // Only the static entry with the saved MAC is right: a row the system
  // learnt again by itself holds the right MAC too, but the next forged
  // reply may change it, and the check makes it static.
  const bool right = !deleted && (ndm.ndm_state & NUD_PERMANENT) != 0 &&
                     hardware != nullptr && hardware_length >= sizeof mac_ &&
                     std::memcmp(hardware, mac_, sizeof mac_) == 0;
  for (Last& last : gateway_) {
    if (last.ifindex == ndm.ndm_ifindex) {
      last.needs_check = !right;
      return;
    }
  }
  gateway_.push_back({ndm.ndm_ifindex, !right});
}

// --- ChangeSocket ------------------------------------------------------------

ChangeSocket::~ChangeSocket() {
  if (fd_ >= 0) close(fd_);
}

int ChangeSocket::Open() {
  if (fd_ >= 0) return 0;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                        NETLINK_ROUTE);
  if (fd < 0) return errno;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  for (int group : {RTNLGRP_NEIGH, RTNLGRP_LINK, RTNLGRP_IPV4_IFADDR}) {
    if (setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group,
                   sizeof group) < 0) {
      const int error = errno;
      close(fd);
      return error;
    }
  }
  fd_ = fd;
  return 0;
}

bool ChangeSocket::PassNeighbourOnly(uint32_t address) {
  if (fd_ < 0) return false;
  // Classic BPF over each notification (one message per datagram).  Loads
  // are big-endian, hence the byte-order conversions of the constants.
  const uint32_t kAccept = 0xffffffff;
  const uint32_t kDstOffset = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg));
  sock_filter code[] = {
      // nlmsg_type: neighbour messages are looked at, the rest passes.
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS, offsetof(nlmsghdr, nlmsg_type)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(RTM_NEWNEIGH), 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(RTM_DELNEIGH), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kAccept),
      // ndm_family: only IPv4 rows matter.
      BPF_STMT(BPF_LD | BPF_B | BPF_ABS,
               NLMSG_HDRLEN + offsetof(ndmsg, ndm_family)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_INET, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, 0),
      // The kernel puts NDA_DST first; should it not be, the message passes
      // and the ChangeFilter decides.
      BPF_STMT(BPF_LD | BPF_H | BPF_ABS,
               kDstOffset + offsetof(nlattr, nla_type)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohs(NDA_DST), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, kAccept),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kDstOffset + NLA_HDRLEN),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, ntohl(address), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, kAccept),
      BPF_STMT(BPF_RET | BPF_K, 0),
  };
  sock_fprog program{};
  program.len = sizeof code / sizeof code[0];
  program.filter = code;
  return setsockopt(fd_, SOL_SOCKET, SO_ATTACH_FILTER, &program,
                    sizeof program) == 0;
}

bool ChangeSocket::Drain(ChangeFilter* filter) {
  filter->Begin();
  if (fd_ < 0) return false;
  alignas(nlmsghdr) static char buffer[kReceiveSize];
  for (int reads = 0; reads < kMaxReadsPerDrain; ++reads) {
    sockaddr_nl from{};
    socklen_t from_length = sizeof from;
    const ssize_t n =
        recvfrom(fd_, buffer, sizeof buffer, MSG_DONTWAIT,
                 reinterpret_cast<sockaddr*>(&from), &from_length);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Notifications were dropped for want of room: the table may have
      // changed unseen.  The socket goes on with what comes next.
      if (errno == ENOBUFS) {
        filter->Overrun();
        continue;
      }
      break;  // EAGAIN: all read
    }
    // Only the kernel speaks for the tables.
    if (from.nl_pid != 0) continue;
    filter->Feed(buffer, static_cast<size_t>(n));
  }
  return filter->NeedsCheck();
}

}  // namespace rtnl
