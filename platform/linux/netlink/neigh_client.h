// The window program's side of the channel to movelinth-neigh, the helper
// that makes its neighbour-table changes (helper/neigh_protocol.h).
//
// Each thread has its own helper, started on its first request from beside
// this process's executable (found from /proc/self/exe, never from PATH or
// the environment) with an empty environment and one end of a socketpair as
// its only descriptor.  A helper serves the network namespace it was started
// in, so a thread that moved to another one, or a child of fork(), starts
// one of its own.  A helper that ended, or that could not be started, is
// started again on a later request, but not within a second of the last
// start: the guard asks every second, and a helper that keeps failing must
// not cost more than one start a tick.  The thread's helper is told goodbye
// when the thread or the process ends in an orderly way.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/linux/neigh/neigh_protocol.h"

namespace neigh_client {

// Sends one request to the calling thread's helper and waits for its
// answer.  0 with *answer filled in; otherwise the errno value of why no
// answer came: the helper could not be started (ENOENT when it is missing,
// EACCES when this user may not run it...), or it ended (EPIPE).
int Ask(const neigh::NeighRequest& request, neigh::NeighAnswer* answer);

// The same for an IPv6 request; *pFd receives a descriptor the answer
// carries (close-on-exec), or -1.
int AskIpv6(const neigh::Ipv6Request& request, neigh::NeighAnswer* answer,
            int* pFd);

// The helper's path: beside this process's executable.  Empty when
// /proc/self/exe cannot be read.
std::string HelperPath();

// Starts the helper at `path` with a new socketpair, as Ask does.  0 with
// the child's pid and this process's end of the socket (close-on-exec) in
// *pid and *fd, or an errno value.
int StartHelper(const std::string& path, pid_t* pid, int* fd);

}  // namespace neigh_client
