#include "bench/bare_tables.h"

#include <linux/if_addr.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace bare {

namespace {

struct Count {
  uint16_t answer;
  long messages;
};

int CountMessage(const nlmsghdr* nlh, void* data) {
  auto* count = static_cast<Count*>(data);
  if (nlh->nlmsg_type == count->answer) ++count->messages;
  return MNL_CB_OK;
}

size_t HeaderSize(uint16_t request) {
  switch (request) {
    case RTM_GETNEIGH:
      return sizeof(ndmsg);
    case RTM_GETLINK:
      return sizeof(ifinfomsg);
    case RTM_GETADDR:
      return sizeof(ifaddrmsg);
    default:
      return sizeof(rtmsg);
  }
}

}  // namespace

mnl_socket* Open() {
  mnl_socket* nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (nl == nullptr) return nullptr;
  if (mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) != 0) {
    mnl_socket_close(nl);
    return nullptr;
  }
  return nl;
}

long Dump(mnl_socket* nl, uint16_t request, uint16_t answer, uint8_t family) {
  // The kernel sizes its dump messages after the reader's buffer, up to
  // 32 KiB; the provider reads with as much.
  static char buffer[32768];
  static unsigned int seq = 0;
  nlmsghdr* nlh = mnl_nlmsg_put_header(buffer);
  nlh->nlmsg_type = request;
  nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  nlh->nlmsg_seq = ++seq;
  // Each request carries its table's own header, zeroed but for the family,
  // which every one of them starts with.
  auto* header = static_cast<rtgenmsg*>(
      mnl_nlmsg_put_extra_header(nlh, HeaderSize(request)));
  header->rtgen_family = family;
  if (mnl_socket_sendto(nl, nlh, nlh->nlmsg_len) < 0) return -1;
  const unsigned int portid = mnl_socket_get_portid(nl);
  Count count{answer, 0};
  int result = MNL_CB_OK;
  while (result > MNL_CB_STOP) {
    const ssize_t n = mnl_socket_recvfrom(nl, buffer, sizeof(buffer));
    if (n <= 0) return -1;
    result = mnl_cb_run(buffer, static_cast<size_t>(n), seq, portid,
                        CountMessage, &count);
  }
  return result == MNL_CB_STOP ? count.messages : -1;
}

long DumpNeighbours() {
  mnl_socket* nl = Open();
  if (nl == nullptr) return -1;
  const long rows = Dump(nl, RTM_GETNEIGH, RTM_NEWNEIGH, AF_INET);
  mnl_socket_close(nl);
  return rows;
}

bool ReadAdapterTables(mnl_socket* nl) {
  return Dump(nl, RTM_GETLINK, RTM_NEWLINK, AF_UNSPEC) >= 0 &&
         Dump(nl, RTM_GETADDR, RTM_NEWADDR, AF_INET) >= 0 &&
         Dump(nl, RTM_GETROUTE, RTM_NEWROUTE, AF_INET) >= 0;
}

bool ReadAdapterTables() {
  mnl_socket* nl = Open();
  if (nl == nullptr) return false;
  const bool done = ReadAdapterTables(nl);
  mnl_socket_close(nl);
  return done;
}

}  // namespace bare
