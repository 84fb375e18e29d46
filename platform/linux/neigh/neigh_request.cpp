#include <errno.h>
#include <netinet/in.h>

#include <cstddef>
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
  if (mac[0] & 0x01) return false;
  return std::memcmp(mac, kVendorPrefix, sizeof(kVendorPrefix)) == 0;
}

int ParseRequest(const void* data, size_t size, NeighRequest* out) {
  if (data == nullptr || size != sizeof(NeighRequest)) return EMSGSIZE;
  NeighRequest r;
  std::memcpy(&r, data, sizeof(r));
  static const uint8_t zero_mac[6] = {};
  const bool mac_zero = std::memcmp(r.mac, zero_mac, sizeof(r.mac)) == 0;
  if (r.reserved[0] != 0 || r.reserved[1] != 0) return EINVAL;
  switch (r.type) {
    case kCreate:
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
  return 0;
}

namespace {

bool IsZero(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  for (size_t i = 0; i < size; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

bool IsLinkLocal(const uint8_t (&address)[16]) {
  return address[0] == 0xfe && (address[1] & 0xc0) == 0x80;
}

// A MAC that may be an IPv6 router's: any maker's, neither zero nor
// multicast.
bool IsRouterMac(const uint8_t* mac) {
  return !IsZero(mac, 6) && (mac[0] & 0x01) == 0;
}

bool IsIndex(uint32_t index) { return index != 0 && index <= 0x7fffffffu; }

}  // namespace

int ParseIpv6Request(const void* data, size_t size, Ipv6Request* out) {
  if (data == nullptr || size != sizeof(Ipv6Request)) return EMSGSIZE;
  Ipv6Request r;
  std::memcpy(&r, data, sizeof(r));
  if (r.reserved[0] != 0 || r.reserved[1] != 0) return EINVAL;
  // Where the filter's fields start: everything from there on belongs to
  // the filter request alone.
  const size_t filter_at = offsetof(Ipv6Request, gateway);
  const auto* filter = reinterpret_cast<const uint8_t*>(&r) + filter_at;
  const size_t filter_size = sizeof(r) - filter_at;
  switch (r.type) {
    case kIpv6Filter:
      if (r.ifindex != 0 || r.value != 0 || !IsZero(r.address, 16) ||
          !IsZero(r.mac, 6)) {
        return EINVAL;
      }
      if (!IsGatewayMac(r.gateway)) return EINVAL;
      if (r.allowed_count > 8 || r.adapter_count > 16) return EINVAL;
      for (unsigned i = 0; i < 8; ++i) {
        if (i < r.allowed_count ? !IsRouterMac(r.allowed[i])
                                : !IsZero(r.allowed[i], 6)) {
          return EINVAL;
        }
      }
      for (unsigned i = 0; i < 16; ++i) {
        if (i < r.adapter_count ? !IsIndex(r.adapters[i])
                                : r.adapters[i] != 0) {
          return EINVAL;
        }
        if (i >= r.adapter_count && !IsZero(r.routers[i], 16)) return EINVAL;
        if (!IsZero(r.routers[i], 16) && !IsLinkLocal(r.routers[i])) {
          return EINVAL;
        }
      }
      break;
    case kIpv6Pin:
    case kIpv6Unpin:
      if (!IsIndex(r.ifindex) || !IsLinkLocal(r.address) ||
          !IsGatewayMac(r.mac) || !IsZero(filter, filter_size)) {
        return EINVAL;
      }
      if (r.type == kIpv6Pin ? (r.value < 1 || r.value > 3) : r.value != 0) {
        return EINVAL;
      }
      break;
    case kIpv6Leftovers:
    case kIpv6RemoveFilter:
    case kIpv6OpenLog:
      if (r.ifindex != 0 || r.value != 0 || !IsZero(r.address, 16) ||
          !IsZero(r.mac, 6) || !IsZero(filter, filter_size)) {
        return EINVAL;
      }
      break;
    default:
      return EINVAL;
  }
  *out = r;
  return 0;
}

}  // namespace neigh
