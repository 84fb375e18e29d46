// The change notification socket in a namespace of the test's own: the
// kernel itself drops neighbour changes of other addresses than the
// gateway's (a socket filter on the address), so that a busy LAN costs the
// program no wake-up at all.
#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/linux/netlink/netwatch.h"
#include "tests/kernel/lan_fixture.h"

namespace {

// The IPv4 destination of a neighbour message, as text; "" for any other
// message.
std::string NeighbourAddress(const nlmsghdr* nlh) {
  if ((nlh->nlmsg_type != RTM_NEWNEIGH && nlh->nlmsg_type != RTM_DELNEIGH) ||
      nlh->nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg))) {
    return "";
  }
  const auto* ndm = static_cast<const ndmsg*>(NLMSG_DATA(nlh));
  if (ndm->ndm_family != AF_INET) return "";
  int left = static_cast<int>(nlh->nlmsg_len - NLMSG_LENGTH(sizeof(ndmsg)));
  for (const auto* rta = reinterpret_cast<const rtattr*>(
           reinterpret_cast<const char*>(ndm) + NLMSG_ALIGN(sizeof(ndmsg)));
       RTA_OK(rta, left); rta = RTA_NEXT(rta, left)) {
    if (rta->rta_type == NDA_DST && RTA_PAYLOAD(rta) == 4) {
      char text[INET_ADDRSTRLEN] = "";
      inet_ntop(AF_INET, RTA_DATA(rta), text, sizeof text);
      return text;
    }
  }
  return "";
}

}  // namespace

// Entries of two other addresses made and deleted, then the gateway's: the
// gateway's change is the first neighbour change the socket holds.
TEST_F(GatewayLan, NotificationSocketHoldsNoChangeOfAnotherAddress) {
  rtnl::ChangeSocket socket;
  ASSERT_EQ(socket.Open(), 0);
  ASSERT_TRUE(socket.PassNeighbourOnly(inet_addr(kGatewayIp)));
  HostIp(
      "neigh replace 10.77.1.50 dev h0 lladdr 02:50:00:00:00:50 nud "
      "permanent\n"
      "neigh replace 10.77.1.51 dev h0 lladdr 02:50:00:00:00:51 nud "
      "permanent\n"
      "neigh del 10.77.1.50 dev h0\n"
      "neigh replace 10.77.1.1 dev h0 lladdr 02:6c:3a:00:00:01 nud "
      "permanent\n");
  std::vector<std::string> others;
  bool gateway = false;
  while (!gateway) {
    pollfd p{socket.fd(), POLLIN, 0};
    ASSERT_GT(poll(&p, 1, 20000), 0) << "the gateway's change never came";
    alignas(nlmsghdr) char buffer[16384];
    const ssize_t got = recv(socket.fd(), buffer, sizeof buffer, 0);
    ASSERT_GT(got, 0);
    int left = static_cast<int>(got);
    for (const auto* nlh = reinterpret_cast<const nlmsghdr*>(buffer);
         NLMSG_OK(nlh, left); nlh = NLMSG_NEXT(nlh, left)) {
      const std::string address = NeighbourAddress(nlh);
      if (address == kGatewayIp) {
        gateway = true;
      } else if (!address.empty()) {
        others.push_back(address);
      }
    }
  }
  EXPECT_TRUE(others.empty())
      << "other addresses came through, the first " << others.front();
}
