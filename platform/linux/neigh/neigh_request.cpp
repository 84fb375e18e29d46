/*
 * Vets a raw request by its bytes alone: ParseRequest checks the size, then the reserved bytes,
 * then what each type allows, using the two gateway predicates for address and MAC.
 */
#include <errno.h>
#include <netinet/in.h>

#include <cstring>

#include "platform/linux/neigh/neigh_protocol.h"
#include "platform/vendor_prefix.h"

namespace neigh {

bool IsGatewayAddress(uint32_t address) {
  const uint32_t a = ntohl(address);
  const uint32_t first = a >> 24;
  if (first == 0) return false;    // 0.0.0.0/8: this host, this network
  if (first == 127) return false;  // loopback
  if (first >= 224) return false;  // multicast, class E and broadcast
  return true;
}

bool IsGatewayMac(const uint8_t (&mac)[6]) {
  // The vendor prefix is neither zero nor multicast, but say so anyway: the
  // prefix could change, the rule must not.
  static const uint8_t zero[6] = {};
  if (std::memcmp(mac, zero, sizeof(zero)) == 0) return false;
  // The lowest bit of the first byte marks a group address, broadcast included.
  if (mac[0] & 0x01) return false;
  return std::memcmp(mac, kVendorPrefix, sizeof(kVendorPrefix)) == 0;
}

int ParseRequest(const void* data, size_t size, NeighRequest* out) {
  if (data == nullptr || size != sizeof(NeighRequest)) return EMSGSIZE;
  NeighRequest r;
  // Copying puts no alignment demand on data.
  std::memcpy(&r, data, sizeof(r));
  static const uint8_t zero_mac[6] = {};
  const bool mac_zero = std::memcmp(r.mac, zero_mac, sizeof(r.mac)) == 0;
  if (r.reserved[0] != 0 || r.reserved[1] != 0) return EINVAL;
  switch (r.type) {
    case kCreate:
      // The index later becomes a signed int in the netlink header, where 0x80000000 would turn
      // negative.
      if (r.ifindex == 0 || r.ifindex > 0x7fffffffu) return EINVAL;
      if (!IsGatewayAddress(r.address) || !IsGatewayMac(r.mac)) return EINVAL;
      break;
    case kDelete:
      if (r.ifindex == 0 || r.ifindex > 0x7fffffffu) return EINVAL;
      if (!IsGatewayAddress(r.address) || !mac_zero) return EINVAL;
      break;
    case kAnswersBegin:
    case kAnswersEnd:
      if (r.ifindex != 0 || !mac_zero) return EINVAL;
      if (!IsGatewayAddress(r.address)) return EINVAL;
      break;
    case kRights:
    case kGoodbye:
      if (r.ifindex != 0 || r.address != 0 || !mac_zero) return EINVAL;
      break;
    default:
      return EINVAL;
  }
  *out = r;
  // A refusal returns earlier and leaves *out untouched.
  return 0;
}

}  // namespace neigh
