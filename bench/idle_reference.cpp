// The bare reference for the guarding program's idle cost: once a second it
// reads what one healthy guard tick reads (the IPv4 neighbour table twice,
// then the links, IPv4 addresses and routes that make up the adapter list)
// by plain rtnetlink dumps on one socket kept open, and does nothing else.
// scripts/bench.sh runs it beside the program and compares their CPU time.
//
// Usage: idle_reference [NEIGHBOUR_READS [ADAPTER_LIST_READS]] (default 2 1)
// to match a tick that reads otherwise.  Runs until it is ended by a signal;
// exits 1 when the socket cannot be opened.
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "bench/bare_tables.h"

int main(int argc, char** argv) {
  const int neighbour_reads = argc > 1 ? std::atoi(argv[1]) : 2;
  const int adapter_reads = argc > 2 ? std::atoi(argv[2]) : 1;
  mnl_socket* nl = bare::Open();
  if (nl == nullptr) {
    std::perror("idle_reference: netlink socket");
    return 1;
  }
  timespec next;
  clock_gettime(CLOCK_MONOTONIC, &next);
  for (;;) {
    ++next.tv_sec;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) ==
           EINTR) {
    }
    for (int i = 0; i < neighbour_reads; ++i) {
      bare::Dump(nl, RTM_GETNEIGH, RTM_NEWNEIGH, AF_INET);
    }
    for (int i = 0; i < adapter_reads; ++i) bare::ReadAdapterTables(nl);
  }
}
