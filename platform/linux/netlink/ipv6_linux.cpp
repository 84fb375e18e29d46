// The IPv6 operations on Linux (ipv6_linux.h): an nftables table of the
// program's own in the netdev family, built with libnftnl and sent in one
// batch; the logged packets over nfnetlink_log; the router pins and routes
// over rtnetlink.  Everything here needs CAP_NET_ADMIN, which the system
// service holds itself.
//
// The table is owned by this process's netfilter socket: the kernel drops
// it when the socket closes, so that no filter of the program outlives it,
// however it ends.  Router entries and routes carry the program's own
// protocol number, so that a run that was killed leaves nothing the next
// one cannot find.
// glibc's network headers before the kernel's, which defer to them.
#include <arpa/inet.h>
#include <netinet/in.h>
// clang-format off
#include <errno.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <libnftnl/batch.h>
#include <libnftnl/chain.h>
#include <libnftnl/expr.h>
#include <libnftnl/rule.h>
#include <libnftnl/table.h>
#include <linux/neighbour.h>
#include <linux/netfilter.h>
#include <linux/netfilter/nf_tables.h>
#include <linux/netfilter/nfnetlink.h>
#include <linux/netfilter/nfnetlink_log.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <time.h>
#include <sys/select.h>
#include <unistd.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/neigh/rtnl.h"
#include "platform/linux/netlink/ipv6_linux.h"

namespace {

// The program's table, and the nflog group its rules log to.
constexpr char kTable[] = "movelinth";
constexpr uint16_t kLogGroup = 0x6d76;
constexpr uint8_t kProtocol = ipv6_linux::kPinProtocol;
// Logged packets of each kind per second and chain: a flood costs the
// guard little, and the records it needs are there.
constexpr uint64_t kLogRate = 20;

// The log prefixes, one per tag.
const char* const kPrefixes[] = {"", "mvl6-gw-ra", "mvl6-rogue-ra",
                                 "mvl6-rogue-dhcp", "mvl6-forged-na"};

// The netfilter socket that owns the table (kept open while the table
// lives), and the nflog socket.
mnl_socket* g_nft = nullptr;
bool g_tableMade = false;
int g_log = -1;
uint32_t g_seq = 0;

uint32_t NextSeq() {
  if (g_seq == 0) g_seq = static_cast<uint32_t>(time(nullptr));
  return ++g_seq;
}

// The attributes of a message after its fixed header of `offset` octets.
const nlattr* CheckedAttr(const nlmsghdr* nlh, const nlattr* attr) {
  const auto* end = static_cast<const char*>(mnl_nlmsg_get_payload_tail(nlh));
  const int left = static_cast<int>(end - reinterpret_cast<const char*>(attr));
  return mnl_attr_ok(attr, left) ? attr : nullptr;
}
const nlattr* FirstAttr(const nlmsghdr* nlh, size_t offset) {
  if (nlh->nlmsg_len < NLMSG_LENGTH(offset)) return nullptr;
  return CheckedAttr(nlh, static_cast<const nlattr*>(
                              mnl_nlmsg_get_payload_offset(nlh, offset)));
}
const nlattr* NextAttr(const nlmsghdr* nlh, const nlattr* attr) {
  return CheckedAttr(nlh, mnl_attr_next(attr));
}

// ---- nftables ------------------------------------------------------------

void AddExpr(nftnl_rule* r, nftnl_expr* e) { nftnl_rule_add_expr(r, e); }

void Payload(nftnl_rule* r, uint32_t base, uint32_t offset, uint32_t len) {
  nftnl_expr* e = nftnl_expr_alloc("payload");
  nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_BASE, base);
  nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_OFFSET, offset);
  nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_LEN, len);
  nftnl_expr_set_u32(e, NFTNL_EXPR_PAYLOAD_DREG, NFT_REG_1);
  AddExpr(r, e);
}

void Compare(nftnl_rule* r, uint32_t op, const void* data, uint32_t len) {
  nftnl_expr* e = nftnl_expr_alloc("cmp");
  nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_SREG, NFT_REG_1);
  nftnl_expr_set_u32(e, NFTNL_EXPR_CMP_OP, op);
  nftnl_expr_set(e, NFTNL_EXPR_CMP_DATA, data, len);
  AddExpr(r, e);
}

// ether type ip6, then the layer-4 protocol.
void MatchIpv6Protocol(nftnl_rule* r, uint8_t protocol) {
  const uint16_t ethertype = htons(0x86dd);
  Payload(r, NFT_PAYLOAD_LL_HEADER, 12, 2);
  Compare(r, NFT_CMP_EQ, &ethertype, 2);
  nftnl_expr* e = nftnl_expr_alloc("meta");
  nftnl_expr_set_u32(e, NFTNL_EXPR_META_KEY, NFT_META_L4PROTO);
  nftnl_expr_set_u32(e, NFTNL_EXPR_META_DREG, NFT_REG_1);
  AddExpr(r, e);
  Compare(r, NFT_CMP_EQ, &protocol, 1);
}

void MatchIcmpType(nftnl_rule* r, uint8_t type) {
  MatchIpv6Protocol(r, IPPROTO_ICMPV6);
  Payload(r, NFT_PAYLOAD_TRANSPORT_HEADER, 0, 1);
  Compare(r, NFT_CMP_EQ, &type, 1);
}

// UDP to the DHCPv6 client's port: a server answers from any port.
void MatchDhcpToClient(nftnl_rule* r) {
  MatchIpv6Protocol(r, IPPROTO_UDP);
  const uint16_t port = htons(546);
  Payload(r, NFT_PAYLOAD_TRANSPORT_HEADER, 2, 2);
  Compare(r, NFT_CMP_EQ, &port, 2);
}

void MatchSourceMac(nftnl_rule* r, uint32_t op, const BYTE* mac) {
  Payload(r, NFT_PAYLOAD_LL_HEADER, 6, 6);
  Compare(r, op, mac, 6);
}

void LimitAndLog(nftnl_rule* r, Ipv6LogTag tag) {
  nftnl_expr* limit = nftnl_expr_alloc("limit");
  nftnl_expr_set_u64(limit, NFTNL_EXPR_LIMIT_RATE, kLogRate);
  nftnl_expr_set_u64(limit, NFTNL_EXPR_LIMIT_UNIT, 1);
  nftnl_expr_set_u32(limit, NFTNL_EXPR_LIMIT_BURST, 5);
  nftnl_expr_set_u32(limit, NFTNL_EXPR_LIMIT_TYPE, NFT_LIMIT_PKTS);
  AddExpr(r, limit);
  nftnl_expr* log = nftnl_expr_alloc("log");
  nftnl_expr_set_u16(log, NFTNL_EXPR_LOG_GROUP, kLogGroup);
  nftnl_expr_set_str(log, NFTNL_EXPR_LOG_PREFIX, kPrefixes[tag]);
  nftnl_expr_set_u32(log, NFTNL_EXPR_LOG_SNAPLEN, 512);
  AddExpr(r, log);
}

void Verdict(nftnl_rule* r, int verdict) {
  nftnl_expr* e = nftnl_expr_alloc("counter");
  AddExpr(r, e);
  e = nftnl_expr_alloc("immediate");
  nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_DREG, NFT_REG_VERDICT);
  nftnl_expr_set_u32(e, NFTNL_EXPR_IMM_VERDICT, static_cast<uint32_t>(verdict));
  AddExpr(r, e);
}

// A batch of table changes under construction.
class Batch {
 public:
  Batch() : buffer_(1 << 16), batch_(nullptr) {
    batch_ = mnl_nlmsg_batch_start(buffer_.data(), buffer_.size());
    nftnl_batch_begin(static_cast<char*>(mnl_nlmsg_batch_current(batch_)),
                      NextSeq());
    mnl_nlmsg_batch_next(batch_);
  }
  ~Batch() { mnl_nlmsg_batch_stop(batch_); }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  nlmsghdr* Header(uint16_t type, uint16_t flags) {
    nlmsghdr* nlh = nftnl_nlmsg_build_hdr(
        static_cast<char*>(mnl_nlmsg_batch_current(batch_)), type,
        NFPROTO_NETDEV, flags | NLM_F_ACK, NextSeq());
    return nlh;
  }
  // Whether one more message of the largest size fits.
  bool Next() { return mnl_nlmsg_batch_next(batch_); }

  int Send(mnl_socket* nl) {
    nftnl_batch_end(static_cast<char*>(mnl_nlmsg_batch_current(batch_)),
                    NextSeq());
    mnl_nlmsg_batch_next(batch_);
    if (mnl_socket_sendto(nl, mnl_nlmsg_batch_head(batch_),
                          mnl_nlmsg_batch_size(batch_)) < 0) {
      return errno;
    }
    // Every message asked for an acknowledgement; the first error, if any,
    // is the batch's (the kernel then applied none of it).
    int result = 0;
    const unsigned portid = mnl_socket_get_portid(nl);
    std::vector<char> answer(MNL_SOCKET_BUFFER_SIZE);
    for (;;) {
      pollfd_wait(nl);
      const ssize_t got = recv(mnl_socket_get_fd(nl), answer.data(),
                               answer.size(), MSG_DONTWAIT);
      if (got <= 0) break;
      const int cb = mnl_cb_run(answer.data(), static_cast<size_t>(got), 0,
                                portid, nullptr, nullptr);
      if (cb < 0 && result == 0) result = errno != 0 ? errno : EIO;
    }
    return result;
  }

 private:
  // Waits briefly for the kernel's answers: it acknowledges a batch before
  // send returns, so this only guards against an answer still on its way.
  static void pollfd_wait(mnl_socket* nl) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(mnl_socket_get_fd(nl), &set);
    timeval tv{0, 200000};
    select(mnl_socket_get_fd(nl) + 1, &set, nullptr, nullptr, &tv);
  }

  std::vector<char> buffer_;
  mnl_nlmsg_batch* batch_;
};

mnl_socket* NftSocket() {
  if (g_nft != nullptr) return g_nft;
  mnl_socket* nl = mnl_socket_open2(NETLINK_NETFILTER, SOCK_CLOEXEC);
  if (nl == nullptr) return nullptr;
  if (mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) < 0) {
    mnl_socket_close(nl);
    return nullptr;
  }
  g_nft = nl;
  return nl;
}

void PutTable(Batch* batch, uint16_t type, uint16_t flags, bool owned) {
  nftnl_table* t = nftnl_table_alloc();
  nftnl_table_set_str(t, NFTNL_TABLE_NAME, kTable);
  nftnl_table_set_u32(t, NFTNL_TABLE_FAMILY, NFPROTO_NETDEV);
  if (owned) nftnl_table_set_u32(t, NFTNL_TABLE_FLAGS, NFT_TABLE_F_OWNER);
  nftnl_table_nlmsg_build_payload(batch->Header(type, flags), t);
  nftnl_table_free(t);
  batch->Next();
}

void PutRule(Batch* batch, const char* chain, nftnl_rule* r) {
  nftnl_rule_set_str(r, NFTNL_RULE_TABLE, kTable);
  nftnl_rule_set_str(r, NFTNL_RULE_CHAIN, chain);
  nftnl_rule_set_u32(r, NFTNL_RULE_FAMILY, NFPROTO_NETDEV);
  nftnl_rule_nlmsg_build_payload(
      batch->Header(NFT_MSG_NEWRULE, NLM_F_CREATE | NLM_F_APPEND), r);
  nftnl_rule_free(r);
  batch->Next();
}

// The rules of one adapter's chain, in order: the gateway's advertisements
// are logged (for the router address and its lifetime) and let through,
// those of the allowed MACs let through; every other advertisement is
// logged and dropped; every redirect is dropped, the gateway's too, since
// a forged one can carry its MAC; DHCPv6 to the client's port is let
// through from the gateway and the allowed MACs only; a neighbour
// advertisement of the pinned router's address from another MAC is logged
// and dropped.
void PutChainRules(Batch* batch, const char* chain, const Ipv6FilterPlan& plan,
                   const BYTE* router) {
  nftnl_rule* r = nftnl_rule_alloc();
  MatchIcmpType(r, 134);
  MatchSourceMac(r, NFT_CMP_EQ, plan.gatewayMac);
  LimitAndLog(r, IPV6_LOG_GATEWAY_RA);
  PutRule(batch, chain, r);

  r = nftnl_rule_alloc();
  MatchIcmpType(r, 134);
  MatchSourceMac(r, NFT_CMP_EQ, plan.gatewayMac);
  Verdict(r, NF_ACCEPT);
  PutRule(batch, chain, r);

  for (int i = 0; i < plan.nAllowed; ++i) {
    r = nftnl_rule_alloc();
    MatchIcmpType(r, 134);
    MatchSourceMac(r, NFT_CMP_EQ, plan.allowedMacs[i]);
    Verdict(r, NF_ACCEPT);
    PutRule(batch, chain, r);
    r = nftnl_rule_alloc();
    MatchDhcpToClient(r);
    MatchSourceMac(r, NFT_CMP_EQ, plan.allowedMacs[i]);
    Verdict(r, NF_ACCEPT);
    PutRule(batch, chain, r);
  }

  r = nftnl_rule_alloc();
  MatchIcmpType(r, 134);
  LimitAndLog(r, IPV6_LOG_ROGUE_RA);
  PutRule(batch, chain, r);
  r = nftnl_rule_alloc();
  MatchIcmpType(r, 134);
  Verdict(r, NF_DROP);
  PutRule(batch, chain, r);

  r = nftnl_rule_alloc();
  MatchIcmpType(r, 137);
  Verdict(r, NF_DROP);
  PutRule(batch, chain, r);

  r = nftnl_rule_alloc();
  MatchDhcpToClient(r);
  MatchSourceMac(r, NFT_CMP_EQ, plan.gatewayMac);
  Verdict(r, NF_ACCEPT);
  PutRule(batch, chain, r);
  r = nftnl_rule_alloc();
  MatchDhcpToClient(r);
  LimitAndLog(r, IPV6_LOG_ROGUE_DHCP);
  PutRule(batch, chain, r);
  r = nftnl_rule_alloc();
  MatchDhcpToClient(r);
  Verdict(r, NF_DROP);
  PutRule(batch, chain, r);

  static const BYTE kZero[16] = {};
  if (std::memcmp(router, kZero, 16) != 0) {
    // The target address of the advertisement: 8 octets into ICMPv6.
    r = nftnl_rule_alloc();
    MatchIcmpType(r, 136);
    Payload(r, NFT_PAYLOAD_TRANSPORT_HEADER, 8, 16);
    Compare(r, NFT_CMP_EQ, router, 16);
    MatchSourceMac(r, NFT_CMP_NEQ, plan.gatewayMac);
    LimitAndLog(r, IPV6_LOG_FORGED_NA);
    PutRule(batch, chain, r);
    r = nftnl_rule_alloc();
    MatchIcmpType(r, 136);
    Payload(r, NFT_PAYLOAD_TRANSPORT_HEADER, 8, 16);
    Compare(r, NFT_CMP_EQ, router, 16);
    MatchSourceMac(r, NFT_CMP_NEQ, plan.gatewayMac);
    Verdict(r, NF_DROP);
    PutRule(batch, chain, r);
  }
}

// ---- nfnetlink_log -------------------------------------------------------

int LogConfig(int fd, uint8_t command, bool mode) {
  char buffer[256];
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = (NFNL_SUBSYS_ULOG << 8) | NFULNL_MSG_CONFIG;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK;
  nlh->nlmsg_seq = NextSeq();
  auto* nfg =
      static_cast<nfgenmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(nfgenmsg)));
  nfg->nfgen_family = AF_UNSPEC;
  nfg->version = NFNETLINK_V0;
  nfg->res_id = htons(kLogGroup);
  if (command != 0) {
    nfulnl_msg_config_cmd cmd{command};
    mnl_attr_put(nlh, NFULA_CFG_CMD, sizeof(cmd), &cmd);
  }
  if (mode) {
    nfulnl_msg_config_mode m{};
    m.copy_range = htonl(512);
    m.copy_mode = NFULNL_COPY_PACKET;
    mnl_attr_put(nlh, NFULA_CFG_MODE, sizeof(m), &m);
  }
  if (send(fd, nlh, nlh->nlmsg_len, 0) < 0) return errno;
  char answer[512];
  const ssize_t got = recv(fd, answer, sizeof answer, 0);
  if (got < 0) return errno;
  const int cb =
      mnl_cb_run(answer, static_cast<size_t>(got), 0, 0, nullptr, nullptr);
  return cb < 0 ? (errno != 0 ? errno : EIO) : 0;
}

// The log socket, whichever way it came (opened here, or passed by the
// helper), and the wake descriptor's following of it.
void SetLog(int fd) {
  g_log = fd;
  ipv6_linux::WakeFollow(ipv6_linux::kWakeLog, fd);
}

void OpenLog() {
  if (g_log >= 0) return;
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_NETFILTER);
  if (fd < 0) return;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  // A flood fills the socket and the kernel drops the rest: that is what
  // the rate limit of the rules wants anyway, and no error must follow.
  const int one = 1;
  setsockopt(fd, SOL_NETLINK, NETLINK_NO_ENOBUFS, &one, sizeof one);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      LogConfig(fd, NFULNL_CFG_CMD_BIND, false) != 0 ||
      LogConfig(fd, 0, true) != 0) {
    close(fd);
    return;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  SetLog(fd);
}

void CloseLog() {
  if (g_log < 0) return;
  const int fd = g_log;
  SetLog(-1);
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  LogConfig(fd, NFULNL_CFG_CMD_UNBIND, false);
  close(fd);
}

struct LogRead {
  Ipv6LoggedPacket* packets;
  int nMax;
  int n;
};

int OnLogged(const nlmsghdr* nlh, void* data) {
  auto* read = static_cast<LogRead*>(data);
  if (read->n >= read->nMax) return MNL_CB_OK;
  if ((nlh->nlmsg_type & 0xff) != NFULNL_MSG_PACKET) return MNL_CB_OK;
  Ipv6LoggedPacket& p = read->packets[read->n];
  std::memset(&p, 0, sizeof p);
  bool tagged = false;
  bool hw = false;
  for (const nlattr* attr = FirstAttr(nlh, sizeof(nfgenmsg)); attr != nullptr;
       attr = NextAttr(nlh, attr)) {
    const uint16_t type = mnl_attr_get_type(attr);
    const uint16_t len = mnl_attr_get_payload_len(attr);
    const void* payload = mnl_attr_get_payload(attr);
    if (type == NFULA_PREFIX) {
      const auto* text = static_cast<const char*>(payload);
      for (int tag = 1; tag <= 4; ++tag) {
        if (strnlen(text, len) == std::strlen(kPrefixes[tag]) &&
            std::strncmp(text, kPrefixes[tag], len) == 0) {
          p.tag = static_cast<Ipv6LogTag>(tag);
          tagged = true;
        }
      }
    } else if (type == NFULA_IFINDEX_INDEV && len == 4) {
      uint32_t index;
      std::memcpy(&index, payload, 4);
      p.dwIndex = ntohl(index);
    } else if (type == NFULA_HWADDR && len >= sizeof(nfulnl_msg_packet_hw)) {
      nfulnl_msg_packet_hw h;
      std::memcpy(&h, payload, sizeof h);
      if (ntohs(h.hw_addrlen) == 6) {
        std::memcpy(p.sourceMac, h.hw_addr, 6);
        hw = true;
      }
    } else if (type == NFULA_PAYLOAD) {
      p.cbData = len < sizeof p.data ? len : sizeof p.data;
      std::memcpy(p.data, payload, p.cbData);
    }
  }
  if (tagged && hw && p.cbData > 0) ++read->n;
  return MNL_CB_OK;
}

// ---- rtnetlink -----------------------------------------------------------

struct PinScan {
  uint32_t ifindex;
  const BYTE* addr;
  const BYTE* mac;
  bool entryRight = false;
  bool routeRight = false;
  // For the search and the leftovers.
  std::vector<std::vector<uint8_t>>* found = nullptr;
};

int OnNeighbour(const nlmsghdr* nlh, void* data) {
  auto* scan = static_cast<PinScan*>(data);
  if (nlh->nlmsg_type != RTM_NEWNEIGH ||
      nlh->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
    return MNL_CB_OK;
  }
  const auto* ndm = static_cast<const ndmsg*>(mnl_nlmsg_get_payload(nlh));
  if (ndm->ndm_family != AF_INET6) return MNL_CB_OK;
  if (scan->ifindex != 0 &&
      static_cast<uint32_t>(ndm->ndm_ifindex) != scan->ifindex) {
    return MNL_CB_OK;
  }
  const uint8_t* dst = nullptr;
  const uint8_t* lladdr = nullptr;
  int protocol = -1;
  for (const nlattr* attr = FirstAttr(nlh, sizeof(ndmsg)); attr != nullptr;
       attr = NextAttr(nlh, attr)) {
    const uint16_t type = mnl_attr_get_type(attr);
    const uint16_t len = mnl_attr_get_payload_len(attr);
    if (type == NDA_DST && len == 16) {
      dst = static_cast<const uint8_t*>(mnl_attr_get_payload(attr));
    } else if (type == NDA_LLADDR && len == 6) {
      lladdr = static_cast<const uint8_t*>(mnl_attr_get_payload(attr));
    } else if (type == NDA_PROTOCOL && len == 1) {
      protocol = mnl_attr_get_u8(attr);
    }
  }
  if (dst == nullptr) return MNL_CB_OK;
  if (scan->found != nullptr) {
    // The search for a router entry with the MAC (addr == nullptr), or the
    // leftovers: the program's own entries (mac == nullptr).
    const bool wanted =
        scan->mac != nullptr
            ? (lladdr != nullptr && (ndm->ndm_flags & NTF_ROUTER) &&
               std::memcmp(lladdr, scan->mac, 6) == 0 &&
               !(ndm->ndm_state & (NUD_FAILED | NUD_INCOMPLETE)))
            : protocol == kProtocol;
    if (wanted) {
      std::vector<uint8_t> row(dst, dst + 16);
      const uint32_t index = static_cast<uint32_t>(ndm->ndm_ifindex);
      row.insert(row.end(), reinterpret_cast<const uint8_t*>(&index),
                 reinterpret_cast<const uint8_t*>(&index) + 4);
      scan->found->push_back(row);
    }
    return MNL_CB_OK;
  }
  if (std::memcmp(dst, scan->addr, 16) == 0 && lladdr != nullptr &&
      std::memcmp(lladdr, scan->mac, 6) == 0 &&
      (ndm->ndm_state & NUD_PERMANENT) && (ndm->ndm_flags & NTF_ROUTER)) {
    scan->entryRight = true;
  }
  return MNL_CB_OK;
}

int OnRoute(const nlmsghdr* nlh, void* data) {
  auto* scan = static_cast<PinScan*>(data);
  if (nlh->nlmsg_type != RTM_NEWROUTE ||
      nlh->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) {
    return MNL_CB_OK;
  }
  const auto* rtm = static_cast<const rtmsg*>(mnl_nlmsg_get_payload(nlh));
  if (rtm->rtm_family != AF_INET6 || rtm->rtm_dst_len != 0 ||
      rtm->rtm_protocol != kProtocol) {
    return MNL_CB_OK;
  }
  const uint8_t* gateway = nullptr;
  uint32_t oif = 0;
  uint32_t metric = 0;
  for (const nlattr* attr = FirstAttr(nlh, sizeof(rtmsg)); attr != nullptr;
       attr = NextAttr(nlh, attr)) {
    const uint16_t type = mnl_attr_get_type(attr);
    const uint16_t len = mnl_attr_get_payload_len(attr);
    if (type == RTA_GATEWAY && len == 16) {
      gateway = static_cast<const uint8_t*>(mnl_attr_get_payload(attr));
    } else if (type == RTA_OIF && len == 4) {
      oif = mnl_attr_get_u32(attr);
    } else if (type == RTA_PRIORITY && len == 4) {
      metric = mnl_attr_get_u32(attr);
    }
  }
  if (gateway == nullptr) return MNL_CB_OK;
  if (scan->found != nullptr) {
    std::vector<uint8_t> row(gateway, gateway + 16);
    row.insert(row.end(), reinterpret_cast<const uint8_t*>(&oif),
               reinterpret_cast<const uint8_t*>(&oif) + 4);
    scan->found->push_back(row);
    return MNL_CB_OK;
  }
  if (oif == scan->ifindex && std::memcmp(gateway, scan->addr, 16) == 0 &&
      metric == IPV6_PIN_ROUTE_METRIC) {
    scan->routeRight = true;
  }
  return MNL_CB_OK;
}

// Of every interface: the kernel filters by interface only for a socket
// with strict checks, and refuses the index in the header then; the
// callbacks filter.
nlmsghdr* PutNeighbourDump(char* buffer) {
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = RTM_GETNEIGH;
  auto* ndm =
      static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
  ndm->ndm_family = AF_INET6;
  return nlh;
}

nlmsghdr* PutRouteDump(char* buffer) {
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = RTM_GETROUTE;
  auto* rtm =
      static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET6;
  return nlh;
}

int DumpWithRetry(rtnl::Channel& channel, nlmsghdr* request, mnl_cb_t cb,
                  PinScan* scan) {
  return rtnl::DumpWithRetry(channel, request, cb, scan, 4, [scan] {
    if (scan->found != nullptr) scan->found->clear();
    scan->entryRight = scan->routeRight = false;
  });
}

nlmsghdr* PutPinEntry(char* buffer, uint16_t type, uint16_t flags,
                      uint32_t ifindex, const BYTE* addr, const BYTE* mac) {
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = type;
  nlh->nlmsg_flags = flags;
  auto* ndm =
      static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(ndmsg)));
  ndm->ndm_family = AF_INET6;
  ndm->ndm_ifindex = static_cast<int>(ifindex);
  ndm->ndm_state = NUD_PERMANENT;
  ndm->ndm_flags = NTF_ROUTER;
  mnl_attr_put(nlh, NDA_DST, 16, addr);
  if (mac != nullptr) {
    mnl_attr_put(nlh, NDA_LLADDR, 6, mac);
    mnl_attr_put_u8(nlh, NDA_PROTOCOL, kProtocol);
  }
  return nlh;
}

nlmsghdr* PutPinRoute(char* buffer, uint16_t type, uint16_t flags,
                      uint32_t ifindex, const BYTE* addr) {
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = type;
  nlh->nlmsg_flags = flags;
  auto* rtm =
      static_cast<rtmsg*>(mnl_nlmsg_put_extra_header(nlh, sizeof(rtmsg)));
  rtm->rtm_family = AF_INET6;
  rtm->rtm_table = RT_TABLE_MAIN;
  rtm->rtm_protocol = kProtocol;
  rtm->rtm_scope = RT_SCOPE_UNIVERSE;
  rtm->rtm_type = RTN_UNICAST;
  mnl_attr_put(nlh, RTA_GATEWAY, 16, addr);
  mnl_attr_put_u32(nlh, RTA_OIF, ifindex);
  mnl_attr_put_u32(nlh, RTA_PRIORITY, IPV6_PIN_ROUTE_METRIC);
  return nlh;
}

}  // namespace

namespace ipv6_linux {

void RemoveLeftovers() {
  // A table of that name that another socket still owns is another run's,
  // alive: the kernel refuses its deletion, and rightly so.  One that no
  // socket owns was left by an older build.
  mnl_socket* nl = NftSocket();
  if (nl != nullptr && !g_tableMade) {
    Batch batch;
    PutTable(&batch, NFT_MSG_NEWTABLE, NLM_F_CREATE, false);
    PutTable(&batch, NFT_MSG_DELTABLE, 0, false);
    batch.Send(nl);
  }
  rtnl::Channel channel;
  char buffer[rtnl::Channel::kRequestSize];
  std::vector<std::vector<uint8_t>> found;
  PinScan scan{0, nullptr, nullptr};
  scan.found = &found;
  if (DumpWithRetry(channel, PutRouteDump(buffer), OnRoute, &scan) == 0) {
    for (const auto& row : found) {
      uint32_t index;
      std::memcpy(&index, row.data() + 16, 4);
      channel.Request(PutPinRoute(buffer, RTM_DELROUTE, 0, index, row.data()));
      if (channel.Spoilt()) channel.Reopen();
    }
  }
  if (DumpWithRetry(channel, PutNeighbourDump(buffer), OnNeighbour, &scan) ==
      0) {
    for (const auto& row : found) {
      uint32_t index;
      std::memcpy(&index, row.data() + 16, 4);
      channel.Request(
          PutPinEntry(buffer, RTM_DELNEIGH, 0, index, row.data(), nullptr));
      if (channel.Spoilt()) channel.Reopen();
    }
  }
}

int SetFilter(const Ipv6FilterPlan& plan) {
  mnl_socket* nl = NftSocket();
  if (nl == nullptr) return errno != 0 ? errno : EIO;
  OpenLog();
  Batch batch;
  // Add (a no-op when it is there), delete and make again: one batch that
  // replaces whatever the table held, or fails as a whole.
  PutTable(&batch, NFT_MSG_NEWTABLE, NLM_F_CREATE, true);
  PutTable(&batch, NFT_MSG_DELTABLE, 0, true);
  PutTable(&batch, NFT_MSG_NEWTABLE, NLM_F_CREATE, true);
  for (int i = 0; i < plan.nAdapters && i < IPV6_MAX_ADAPTERS; ++i) {
    char device[IF_NAMESIZE] = "";
    if (if_indextoname(plan.adapters[i], device) == nullptr) continue;
    char chain[32];
    std::snprintf(chain, sizeof chain, "in-%u", plan.adapters[i]);
    nftnl_chain* c = nftnl_chain_alloc();
    nftnl_chain_set_str(c, NFTNL_CHAIN_TABLE, kTable);
    nftnl_chain_set_str(c, NFTNL_CHAIN_NAME, chain);
    nftnl_chain_set_u32(c, NFTNL_CHAIN_FAMILY, NFPROTO_NETDEV);
    nftnl_chain_set_u32(c, NFTNL_CHAIN_HOOKNUM, NF_NETDEV_INGRESS);
    nftnl_chain_set_s32(c, NFTNL_CHAIN_PRIO, -500);
    nftnl_chain_set_str(c, NFTNL_CHAIN_TYPE, "filter");
    nftnl_chain_set_str(c, NFTNL_CHAIN_DEV, device);
    nftnl_chain_set_u32(c, NFTNL_CHAIN_POLICY, NF_ACCEPT);
    nftnl_chain_nlmsg_build_payload(
        batch.Header(NFT_MSG_NEWCHAIN, NLM_F_CREATE), c);
    nftnl_chain_free(c);
    batch.Next();
    PutChainRules(&batch, chain, plan, plan.routers[i]);
  }
  const int error = batch.Send(nl);
  if (error == 0) g_tableMade = true;
  return error;
}

void RemoveFilter() {
  if (g_nft != nullptr && g_tableMade) {
    Batch batch;
    PutTable(&batch, NFT_MSG_DELTABLE, 0, true);
    batch.Send(g_nft);
  }
  g_tableMade = false;
  // The socket owns the table: closing it removes the table in any case.
  if (g_nft != nullptr) mnl_socket_close(g_nft);
  g_nft = nullptr;
  CloseLog();
}

int ReadLogged(Ipv6LoggedPacket* pPackets, int nMax) {
  if (g_log < 0 || TakeQuiet(kWakeLog)) return 0;
  LogRead read{pPackets, nMax, 0};
  static std::vector<char> buffer(1 << 16);
  while (read.n < nMax) {
    const ssize_t got = recv(g_log, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (got <= 0) break;
    mnl_cb_run(buffer.data(), static_cast<size_t>(got), 0, 0, OnLogged, &read);
  }
  return read.n;
}

int LogDescriptor() { return g_log; }

int OpenLogSocket() {
  OpenLog();
  return g_log;
}

void TakeLogSocket(int fd) {
  const int old = g_log;
  SetLog(fd);
  if (old >= 0 && old != fd) close(old);
}

int FindRouterEntry(DWORD dwIndex, const BYTE* pMac, BYTE* pAddr) {
  rtnl::ThreadChannel channel;
  char buffer[rtnl::Channel::kRequestSize];
  std::vector<std::vector<uint8_t>> found;
  PinScan scan{dwIndex, nullptr, pMac};
  scan.found = &found;
  if (DumpWithRetry(*channel, PutNeighbourDump(buffer), OnNeighbour, &scan) !=
      0) {
    return 0;
  }
  for (const auto& row : found) {
    // Link-local addresses only: a router advertises from one.
    if (row[0] == 0xfe && (row[1] & 0xc0) == 0x80) {
      std::memcpy(pAddr, row.data(), 16);
      return 1;
    }
  }
  return 0;
}

int PinState(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac,
             bool* pEntryRight, bool* pRouteRight) {
  rtnl::ThreadChannel channel;
  char buffer[rtnl::Channel::kRequestSize];
  PinScan scan{dwIndex, pAddr, pMac};
  if (DumpWithRetry(*channel, PutNeighbourDump(buffer), OnNeighbour, &scan) !=
      0) {
    return EIO;
  }
  *pEntryRight = scan.entryRight;
  if (DumpWithRetry(*channel, PutRouteDump(buffer), OnRoute, &scan) != 0) {
    return EIO;
  }
  *pRouteRight = scan.routeRight;
  return 0;
}

int MakePin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac, bool bEntry,
            bool bRoute) {
  rtnl::ThreadChannel channel;
  char buffer[rtnl::Channel::kRequestSize];
  if (bEntry) {
    const int error = channel->Request(
        PutPinEntry(buffer, RTM_NEWNEIGH,
                    NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE,
                    dwIndex, pAddr, pMac));
    if (channel->Spoilt()) channel->Reopen();
    if (error != 0) return error;
  }
  if (bRoute) {
    const int error = channel->Request(
        PutPinRoute(buffer, RTM_NEWROUTE,
                    NLM_F_REQUEST | NLM_F_ACK | NLM_F_CREATE | NLM_F_REPLACE,
                    dwIndex, pAddr));
    if (channel->Spoilt()) channel->Reopen();
    if (error != 0) return error;
  }
  return 0;
}

int KeepRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  bool bEntryRight = false;
  bool bRouteRight = false;
  if (PinState(dwIndex, pAddr, pMac, &bEntryRight, &bRouteRight) != 0) {
    return -1;
  }
  if (bEntryRight && bRouteRight) return 0;
  if (MakePin(dwIndex, pAddr, pMac, !bEntryRight, !bRouteRight) != 0) {
    return -1;
  }
  return (bEntryRight ? 0 : 1) + (bRouteRight ? 0 : 1);
}

void RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac) {
  rtnl::ThreadChannel channel;
  char buffer[rtnl::Channel::kRequestSize];
  PinScan scan{dwIndex, pAddr, pMac};
  if (DumpWithRetry(*channel, PutNeighbourDump(buffer), OnNeighbour, &scan) ==
          0 &&
      scan.entryRight) {
    channel->Request(PutPinEntry(buffer, RTM_DELNEIGH,
                                 NLM_F_REQUEST | NLM_F_ACK, dwIndex, pAddr,
                                 nullptr));
    if (channel->Spoilt()) channel->Reopen();
  }
  channel->Request(PutPinRoute(buffer, RTM_DELROUTE, NLM_F_REQUEST | NLM_F_ACK,
                               dwIndex, pAddr));
  if (channel->Spoilt()) channel->Reopen();
}

}  // namespace ipv6_linux
