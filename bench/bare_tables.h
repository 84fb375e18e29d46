// The least any reader can spend on the tables a guard tick looks at: plain
// rtnetlink dumps that walk every answer message and keep nothing.  The tick
// benchmark and the idle reference measure the program against them.
#pragma once

#include <libmnl/libmnl.h>

#include <cstdint>

namespace bare {

// A bound rtnetlink socket, or nullptr.  Close it with mnl_socket_close.
mnl_socket* Open();

// One dump of a table on an open socket: the messages of type `answer` that
// it brought, or -1 when the dump failed.
long Dump(mnl_socket* nl, uint16_t request, uint16_t answer, uint8_t family);

// One read of the IPv4 neighbour table on a socket of its own: its rows, or
// -1.
long DumpNeighbours();

// One read of what the adapter list is made of (links, IPv4 addresses and
// IPv4 routes) on a socket of its own: false when a dump failed.
bool ReadAdapterTables(mnl_socket* nl);
bool ReadAdapterTables();

}  // namespace bare
