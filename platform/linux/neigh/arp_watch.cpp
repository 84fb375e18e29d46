#include "platform/linux/neigh/arp_watch.h"

#include <arpa/inet.h>
#include <errno.h>
#include <libmnl/libmnl.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_log.h>
#include <linux/netfilter_arp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace neigh {

namespace {

// nflog groups are shared by the whole network namespace, and a group that
// another program reads cannot be bound: the watch tries a few of its own.
constexpr uint16_t kFirstGroup = 0x6d6c;  // "ml"
constexpr int kGroupsTried = 16;
// Of each packet only the ARP header and addresses are copied.
constexpr uint32_t kCopyBytes = 64;
// Room for the answers to a batch, or for many copied packets at once (a
// fixed size: libmnl's own constant is computed at run time).
constexpr size_t kBufferSize = 8192;

nlmsghdr* PutNfHeader(char* at, uint16_t type, uint16_t flags, uint8_t family,
                      uint16_t res_id, uint32_t seq) {
  nlmsghdr* nlh = mnl_nlmsg_put_header(at);
  nlh->nlmsg_type = type;
  nlh->nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | flags);
  nlh->nlmsg_seq = seq;
  auto* nfg =
      static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
  nfg->nfgen_family = family;
  nfg->version = NFNETLINK_V0;
  nfg->res_id = htons(res_id);
  return nlh;
}

uint16_t NftType(int msg) {
  return static_cast<uint16_t>((NFNL_SUBSYS_NFTABLES << 8) | msg);
}

// Reads answers until `acks` acknowledgements came, or an error.  0 or the
// errno value the kernel answered with (ETIMEDOUT when it said nothing).
int ReadAcks(mnl_socket* socket, int acks) {
  alignas(nlmsghdr) char buffer[kBufferSize];
  while (acks > 0) {
    const ssize_t got = mnl_socket_recvfrom(socket, buffer, sizeof buffer);
    if (got < 0) return errno == EAGAIN ? ETIMEDOUT : errno;
    int left = static_cast<int>(got);
    for (auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer);
         mnl_nlmsg_ok(nlh, left); nlh = mnl_nlmsg_next(nlh, &left)) {
      if (nlh->nlmsg_type != NLMSG_ERROR) continue;
      if (nlh->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return EPROTO;
      const auto* err =
          static_cast<const nlmsgerr*>(mnl_nlmsg_get_payload(nlh));
      if (err->error != 0) return -err->error;
      --acks;
    }
  }
  return 0;
}

mnl_socket* OpenNetfilter() {
  mnl_socket* socket = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (socket == nullptr) return nullptr;
  if (mnl_socket_bind(socket, 0, MNL_SOCKET_AUTOPID) != 0) {
    mnl_socket_close(socket);
    return nullptr;
  }
  // The kernel answers at once; a second is only a bound for a failure.
  timeval limit{1, 0};
  setsockopt(mnl_socket_get_fd(socket), SOL_SOCKET, SO_RCVTIMEO, &limit,
             sizeof limit);
  return socket;
}

// Binds the nflog group to the socket and has every packet sent at once.
int BindLogGroup(mnl_socket* socket, uint16_t group) {
  alignas(nlmsghdr) char buffer[kBufferSize];
  const uint16_t type =
      static_cast<uint16_t>((NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_CONFIG);
  nlmsghdr* nlh = PutNfHeader(buffer, type, NLM_F_ACK, AF_UNSPEC, group, 1);
  nfulnl_msg_config_cmd cmd{NFULNL_CFG_CMD_BIND};
  mnl_attr_put(nlh, NFULA_CFG_CMD, sizeof cmd, &cmd);
  if (mnl_socket_sendto(socket, nlh, nlh->nlmsg_len) < 0) return errno;
  if (int error = ReadAcks(socket, 1)) return error;

  nlh = PutNfHeader(buffer, type, NLM_F_ACK, AF_UNSPEC, group, 2);
  nfulnl_msg_config_mode mode{};
  mode.copy_range = htonl(kCopyBytes);
  mode.copy_mode = NFULNL_COPY_PACKET;
  mnl_attr_put(nlh, NFULA_CFG_MODE, sizeof mode, &mode);
  mnl_attr_put_u32(nlh, NFULA_CFG_QTHRESH, htonl(1));
  if (mnl_socket_sendto(socket, nlh, nlh->nlmsg_len) < 0) return errno;
  return ReadAcks(socket, 1);
}

// Adds an expression of the rule: a list element with its name and data.
template <typename Body>
void PutExpression(nlmsghdr* nlh, const char* name, Body body) {
  nlattr* elem = mnl_attr_nest_start(nlh, NFTA_LIST_ELEM);
  mnl_attr_put_strz(nlh, NFTA_EXPR_NAME, name);
  nlattr* data = mnl_attr_nest_start(nlh, NFTA_EXPR_DATA);
  body();
  mnl_attr_nest_end(nlh, data);
  mnl_attr_nest_end(nlh, elem);
}

// The table, owned by `socket`, with one chain on the ARP input hook and
// one rule: an ARP packet whose sender address is `address` goes to the log
// group `group` (and on, as every packet does).
int AddTable(mnl_socket* socket, const char* table, uint32_t address,
             uint16_t group) {
  alignas(nlmsghdr) char buffer[kBufferSize];
  mnl_nlmsg_batch* batch = mnl_nlmsg_batch_start(buffer, sizeof buffer);
  uint32_t seq = 1;
  auto next = [&] { mnl_nlmsg_batch_next(batch); };
  auto at = [&] { return static_cast<char*>(mnl_nlmsg_batch_current(batch)); };

  PutNfHeader(at(), NFNL_MSG_BATCH_BEGIN, 0, AF_UNSPEC, NFNL_SUBSYS_NFTABLES,
              seq++);
  next();

  nlmsghdr* nlh =
      PutNfHeader(at(), NftType(NFT_MSG_NEWTABLE),
                  NLM_F_CREATE | NLM_F_EXCL | NLM_F_ACK, NFPROTO_ARP, 0, seq++);
  mnl_attr_put_strz(nlh, NFTA_TABLE_NAME, table);
  mnl_attr_put_u32(nlh, NFTA_TABLE_FLAGS, htonl(NFT_TABLE_F_OWNER));
  next();

  nlh = PutNfHeader(at(), NftType(NFT_MSG_NEWCHAIN), NLM_F_CREATE | NLM_F_ACK,
                    NFPROTO_ARP, 0, seq++);
  mnl_attr_put_strz(nlh, NFTA_CHAIN_TABLE, table);
  mnl_attr_put_strz(nlh, NFTA_CHAIN_NAME, "in");
  nlattr* hook = mnl_attr_nest_start(nlh, NFTA_CHAIN_HOOK);
  mnl_attr_put_u32(nlh, NFTA_HOOK_HOOKNUM, htonl(NF_ARP_IN));
  mnl_attr_put_u32(nlh, NFTA_HOOK_PRIORITY, htonl(0));
  mnl_attr_nest_end(nlh, hook);
  mnl_attr_put_u32(nlh, NFTA_CHAIN_POLICY, htonl(NF_ACCEPT));
  mnl_attr_put_strz(nlh, NFTA_CHAIN_TYPE, "filter");
  next();

  nlh = PutNfHeader(at(), NftType(NFT_MSG_NEWRULE),
                    NLM_F_CREATE | NLM_F_APPEND | NLM_F_ACK, NFPROTO_ARP, 0,
                    seq++);
  mnl_attr_put_strz(nlh, NFTA_RULE_TABLE, table);
  mnl_attr_put_strz(nlh, NFTA_RULE_CHAIN, "in");
  nlattr* list = mnl_attr_nest_start(nlh, NFTA_RULE_EXPRESSIONS);
  // The sender's IPv4 address: bytes 14 to 17 of an ARP packet for IPv4
  // over Ethernet.
  PutExpression(nlh, "payload", [&] {
    mnl_attr_put_u32(nlh, NFTA_PAYLOAD_DREG, htonl(NFT_REG_1));
    mnl_attr_put_u32(nlh, NFTA_PAYLOAD_BASE, htonl(NFT_PAYLOAD_NETWORK_HEADER));
    mnl_attr_put_u32(nlh, NFTA_PAYLOAD_OFFSET, htonl(14));
    mnl_attr_put_u32(nlh, NFTA_PAYLOAD_LEN, htonl(4));
  });
  PutExpression(nlh, "cmp", [&] {
    mnl_attr_put_u32(nlh, NFTA_CMP_SREG, htonl(NFT_REG_1));
    mnl_attr_put_u32(nlh, NFTA_CMP_OP, htonl(NFT_CMP_EQ));
    nlattr* data = mnl_attr_nest_start(nlh, NFTA_CMP_DATA);
    mnl_attr_put(nlh, NFTA_DATA_VALUE, sizeof address, &address);
    mnl_attr_nest_end(nlh, data);
  });
  PutExpression(nlh, "log", [&] {
    mnl_attr_put_u16(nlh, NFTA_LOG_GROUP, htons(group));
    mnl_attr_put_u32(nlh, NFTA_LOG_SNAPLEN, htonl(kCopyBytes));
  });
  mnl_attr_nest_end(nlh, list);
  next();

  PutNfHeader(at(), NFNL_MSG_BATCH_END, 0, AF_UNSPEC, NFNL_SUBSYS_NFTABLES,
              seq++);
  next();

  const ssize_t sent = mnl_socket_sendto(socket, mnl_nlmsg_batch_head(batch),
                                         mnl_nlmsg_batch_size(batch));
  mnl_nlmsg_batch_stop(batch);
  if (sent < 0) return errno;
  return ReadAcks(socket, 3);
}

}  // namespace

int ArpWatch::Start(uint32_t address) {
  Stop();
  mnl_socket* log = OpenNetfilter();
  if (log == nullptr) return errno != 0 ? errno : EIO;
  int error = EBUSY;
  uint16_t group = 0;
  const uint16_t first =
      static_cast<uint16_t>(kFirstGroup + (getpid() % 0x1000) * kGroupsTried);
  // A group bound by another socket is refused with EPERM (or EBUSY).
  for (int i = 0; i < kGroupsTried && (error == EBUSY || error == EPERM); ++i) {
    group = static_cast<uint16_t>(first + i);
    error = BindLogGroup(log, group);
  }
  if (error != 0) {
    mnl_socket_close(log);
    return error;
  }
  mnl_socket* rules = OpenNetfilter();
  if (rules == nullptr) {
    error = errno != 0 ? errno : EIO;
    mnl_socket_close(log);
    return error;
  }
  char table[40];
  std::snprintf(table, sizeof table, "movelinth_search_%d",
                static_cast<int>(getpid()));
  error = AddTable(rules, table, address, group);
  if (error != 0) {
    mnl_socket_close(rules);
    mnl_socket_close(log);
    return error;
  }
  // Only the descriptors are kept: closing the rules' socket removes the
  // table it owns.
  rules_ = dup(mnl_socket_get_fd(rules));
  log_ = dup(mnl_socket_get_fd(log));
  mnl_socket_close(rules);
  mnl_socket_close(log);
  if (rules_ < 0 || log_ < 0) {
    Stop();
    return EMFILE;
  }
  address_ = address;
  deadline_ =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kMaxWatchMs);
  macs_.clear();
  return 0;
}

void ArpWatch::Drain() {
  alignas(nlmsghdr) char buffer[kBufferSize];
  const uint16_t packet =
      static_cast<uint16_t>((NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_PACKET);
  for (;;) {
    const ssize_t got = recv(log_, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    int left = static_cast<int>(got);
    for (auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer);
         mnl_nlmsg_ok(nlh, left); nlh = mnl_nlmsg_next(nlh, &left)) {
      if (nlh->nlmsg_type != packet) continue;
      const nlattr* payload = nullptr;
      const auto* end =
          static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
      for (auto* attr = static_cast<const nlattr*>(
               mnl_nlmsg_get_payload_offset(nlh, sizeof(nfgenmsg)));
           mnl_attr_ok(attr, static_cast<int>(
                                 end - reinterpret_cast<const char*>(attr)));
           attr = mnl_attr_next(attr)) {
        if (mnl_attr_get_type(attr) == NFULA_PAYLOAD) payload = attr;
      }
      if (payload == nullptr) continue;
      // An ARP packet for IPv4 over Ethernet from the watched address: its
      // sender's MAC is an answer, whatever the operation (a reply, or a
      // request or announcement that claims the address just the same).
      const auto* arp =
          static_cast<const uint8_t*>(mnl_attr_get_payload(payload));
      if (mnl_attr_get_payload_len(payload) < 28 || arp[0] != 0 ||
          arp[1] != 1 || arp[2] != 0x08 || arp[3] != 0x00 || arp[4] != 6 ||
          arp[5] != 4 || std::memcmp(arp + 14, &address_, 4) != 0) {
        continue;
      }
      std::vector<uint8_t> mac(arp + 8, arp + 14);
      bool known = false;
      for (const auto& m : macs_) known = known || m == mac;
      // A bound on what a flood of claims can make the watch keep.
      if (!known && macs_.size() < 256) macs_.push_back(mac);
    }
  }
}

int ArpWatch::Finish(uint32_t address, uint8_t (*macs)[6]) {
  if (log_ < 0 || address != address_) {
    Stop();
    return 0;
  }
  Drain();
  const int count = static_cast<int>(macs_.size());
  for (int i = 0; i < count && i < kMacsKept; ++i) {
    std::memcpy(macs[i], macs_[i].data(), 6);
  }
  Stop();
  return count;
}

int ArpWatch::MillisecondsLeft() const {
  if (rules_ < 0) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline_ - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

void ArpWatch::Stop() {
  if (rules_ >= 0) close(rules_);
  if (log_ >= 0) close(log_);
  rules_ = -1;
  log_ = -1;
  address_ = 0;
  macs_.clear();
}

}  // namespace neigh
