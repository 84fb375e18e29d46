// The messages between the window program and movelinth-neigh, the small
// helper that holds CAP_NET_ADMIN and makes the program's neighbour-table
// changes; nothing else in the product holds a privilege.
//
// The two talk over one SOCK_SEQPACKET socket of a socketpair that the
// program makes and hands to the helper as descriptor kHelperFd when it
// starts it: no other process can reach the channel or take it first, and
// the socket type keeps every message whole.  Each request is one message of
// exactly sizeof(NeighRequest) bytes; the helper answers every request but
// the goodbye with one NeighAnswer.
//
// The helper refuses, with an answer and no change, every message of another
// size or an unknown type, fields a request does not use that are not zero,
// an interface index its network namespace does not have, an address no
// gateway can have (0, broadcast, multicast, loopback, class E) and a MAC
// that is zero, multicast, or not of the vendor prefix the program accepts
// (platform/vendor_prefix.h).
//
// When the socket ends without a goodbye (the program was killed or
// crashed), the helper first deletes the static entries it created in this
// run that still hold the MAC it gave them: the program cannot clean up
// after itself then, and no ending may leave a static entry behind.  The
// program says goodbye when it ends on purpose, after its own clean-up.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace neigh {

// The helper's file name, beside the window program's executable.
constexpr char kHelperName[] = "movelinth-neigh";

// The descriptor on which the helper finds its end of the socket.
constexpr int kHelperFd = 3;

enum RequestType : uint32_t {
  // Creates (or replaces) the permanent entry address -> mac on ifindex.
  kCreate = 1,
  // Deletes the entry of address on ifindex (mac zero).
  kDelete = 2,
  // Asks whether the helper holds CAP_NET_ADMIN in its effective set
  // (ifindex, address and mac zero); the answer's value is 1 or 0.
  kRights = 3,
  // The program ends on purpose and has cleaned up: the helper ends without
  // touching the table and sends no answer (every other field zero).
  kGoodbye = 4,
  // Search: starts listening for every ARP packet that claims `address` (a
  // gateway's; ifindex and mac zero), for a few seconds at most; the
  // answer's value is 1 when the helper listens.
  kAnswersBegin = 5,
  // Stops listening for `address` (ifindex and mac zero): the answer's value
  // is the number of distinct MACs that claimed it, the first of them in
  // macs.
  kAnswersEnd = 6,
};

struct NeighRequest {
  uint32_t type;
  uint32_t ifindex;
  uint32_t address;  // IPv4, network byte order
  uint8_t mac[6];
  uint8_t reserved[2];  // zero
};
static_assert(sizeof(NeighRequest) == 20, "one layout on every build");

constexpr int kAnswerMacs = 4;

struct NeighAnswer {
  uint32_t type;   // the request's type; 0 for a message of another size
  int32_t error;   // 0, or the errno value of the refusal or failure
  uint32_t value;  // the rights and answers requests' answer; otherwise 0
  uint8_t macs[kAnswerMacs][6];  // kAnswersEnd: the first MACs; else zero
};
static_assert(sizeof(NeighAnswer) == 36, "one layout on every build");

// Checks a received message without looking at the system: its size, its
// type, the fields it must leave zero, the address and the MAC.  0 and the
// request in *out, or EINVAL (EMSGSIZE for a message of the wrong size).
// Whether the interface exists is the helper's own check.
int ParseRequest(const void* data, size_t size, NeighRequest* out);

// Whether an IPv4 address (network byte order) may be a gateway's: not 0,
// broadcast, multicast, loopback or class E.
bool IsGatewayAddress(uint32_t address);

// Whether a MAC may be a gateway's: not zero, not multicast, and of the
// vendor prefix (kVendorPrefix).
bool IsGatewayMac(const uint8_t (&mac)[6]);

}  // namespace neigh
