// The requests of the provider served in this process, for a process that
// holds CAP_NET_ADMIN itself (the system service): the same checks and the
// same server as the helper, without a second process or a round trip.
// Linked in place of neigh_client.cpp.

#include <cerrno>

#include "platform/linux/neigh/neigh_server.h"
#include "platform/linux/netlink/neigh_client.h"

namespace neigh_client {

int Ask(const neigh::NeighRequest& request, neigh::NeighAnswer* answer) {
  // One server for the process: the service guards from one thread.
  static neigh::NeighServer server;
  neigh::NeighRequest checked;
  const int error = neigh::ParseRequest(&request, sizeof request, &checked);
  if (error != 0) {
    *answer = neigh::NeighAnswer{request.type, error, 0, {}};
    return 0;
  }
  // The goodbye has nobody to end here.
  if (checked.type == neigh::kGoodbye) return 0;
  *answer = server.Serve(checked);
  return 0;
}

// There is no helper to find or start.
std::string HelperPath() { return std::string(); }

int StartHelper(const std::string&, pid_t*, int*) { return ENOSYS; }

}  // namespace neigh_client
