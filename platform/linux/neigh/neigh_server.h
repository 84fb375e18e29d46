// The server side of the neighbour-table requests (neigh_protocol.h): it
// makes the permanent entries over rtnetlink with the calling process's
// CAP_NET_ADMIN, and remembers what it created, so that it can take back
// what a client that vanished left.  Used by the helper movelinth-neigh for
// the window program, and in-process by the system service, which holds the
// capability itself.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "platform/linux/neigh/arp_watch.h"
#include "platform/linux/neigh/neigh_protocol.h"
#include "platform/linux/neigh/rtnl.h"

namespace neigh {

// Whether this process holds CAP_NET_ADMIN in its effective set.
bool HoldsNetAdmin();

class NeighServer {
 public:
  // Serves one request that ParseRequest accepted (not the goodbye).
  NeighAnswer Serve(const NeighRequest& r);

  // Deletes the entries this server created that are still permanent with
  // the MAC it gave them; the client ended without its own clean-up.
  void CleanUp();

  // Search's listening (ArpWatch): the milliseconds until the running watch
  // must end, -1 when none runs; and its end when it is due.
  int WatchMillisecondsLeft() const { return watch_.MillisecondsLeft(); }
  void EndWatch() { watch_.Stop(); }

 private:
  // A static entry this run created, as it created it.
  struct Created {
    uint32_t ifindex;
    uint32_t address;
    uint8_t mac[6];
  };
  struct ScanState {
    const std::vector<Created>* created;
    std::vector<Created>* still;
  };

  static int OnNeighbour(const nlmsghdr* nlh, void* data);
  Created* Find(uint32_t ifindex, uint32_t address);
  int Create(const NeighRequest& r);
  int Delete(const NeighRequest& r);

  rtnl::Channel channel_;
  std::vector<Created> created_;
  ArpWatch watch_;
};

}  // namespace neigh
