// The server side of the IPv6 requests (neigh_protocol.h): the helper
// makes the program's filter and router pins with its CAP_NET_ADMIN, and
// remembers the pins it made, so that it can take back what a client that
// vanished left.  The filter is owned by the helper's own netfilter socket
// and goes with the helper in any case.
#pragma once

#include <vector>

#include "platform/linux/neigh/neigh_protocol.h"

namespace neigh {

class Ipv6Server {
 public:
  // Serves one request that ParseIpv6Request accepted.  *pFd is set to a
  // descriptor to pass with the answer, or -1.
  NeighAnswer Serve(const Ipv6Request& r, int* pFd);

  // The client ended without its own clean-up: the pins this server made
  // and the filter go.
  void CleanUp();

 private:
  struct Pin {
    uint32_t ifindex;
    uint8_t address[16];
    uint8_t mac[6];
  };
  bool have_gateway_ = false;
  uint8_t gateway_[6] = {};
  std::vector<Pin> pins_;
};

}  // namespace neigh
