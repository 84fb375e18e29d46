// The helper's request check on arbitrary messages: it reads nothing beyond
// the message, and what it accepts is exactly a request the program can
// send: one request's size, a known type, zero in every field the type does
// not use, and for a create, a delete or Search's listening an address (and
// MAC) that a gateway can have, by rules restated here byte by byte.
//
// Input: the message as the helper receives it.
#include <errno.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/linux/neigh/neigh_protocol.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

// The address rule by its first octet, as the dotted text shows it.
bool GatewayFirstOctet(uint32_t address) {
  uint8_t octets[4];
  std::memcpy(octets, &address, sizeof(octets));
  return octets[0] != 0 && octets[0] != 127 && octets[0] < 224;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A copy of exactly the input's size, so that a read past it shows.
  std::vector<uint8_t> message(data, data + size);
  neigh::NeighRequest request;
  std::memset(&request, 0xa5, sizeof(request));
  const int error = neigh::ParseRequest(
      message.empty() ? nullptr : message.data(), message.size(), &request);
  if (size != sizeof(neigh::NeighRequest)) {
    Require(error == EMSGSIZE);
    return 0;
  }
  if (error != 0) {
    Require(error == EINVAL);
    return 0;
  }
  Require(std::memcmp(&request, data, sizeof(request)) == 0);
  Require(request.reserved[0] == 0 && request.reserved[1] == 0);
  static const uint8_t zero[6] = {};
  switch (request.type) {
    case neigh::kCreate:
      Require(request.ifindex != 0);
      Require(GatewayFirstOctet(request.address));
      Require(request.mac[0] == 0x02 && request.mac[1] == 0x6c &&
              request.mac[2] == 0x3a);
      break;
    case neigh::kDelete:
      Require(request.ifindex != 0);
      Require(GatewayFirstOctet(request.address));
      Require(std::memcmp(request.mac, zero, 6) == 0);
      break;
    case neigh::kAnswersBegin:
    case neigh::kAnswersEnd:
      Require(request.ifindex == 0);
      Require(GatewayFirstOctet(request.address));
      Require(std::memcmp(request.mac, zero, 6) == 0);
      break;
    case neigh::kRights:
    case neigh::kGoodbye:
      Require(request.ifindex == 0 && request.address == 0);
      Require(std::memcmp(request.mac, zero, 6) == 0);
      break;
    default:
      Require(false);
  }
  return 0;
}
