// Forged ARP replies, as an attacker on the local segment sends them.
#pragma once

#include <cstdint>
#include <string>

namespace arp_forge {

// An Ethernet frame carrying an ARP packet for IPv4 over Ethernet, padded to
// the minimum frame length.
struct __attribute__((packed)) ArpFrame {
  uint8_t destination[6];
  uint8_t source[6];
  uint16_t ether_type;
  uint16_t hardware_type;
  uint16_t protocol_type;
  uint8_t hardware_length;
  uint8_t protocol_length;
  uint16_t operation;
  uint8_t sender_mac[6];
  uint32_t sender_ip;
  uint8_t target_mac[6];
  uint32_t target_ip;
  uint8_t padding[18];
};
static_assert(sizeof(ArpFrame) == 60, "minimum Ethernet frame");

// Sends one ARP reply frame out of `interface` of the calling thread's
// network namespace, claiming "sender_ip is at sender_mac" and addressed to
// target_mac / target_ip.  Addresses are in network byte order.  false, with
// the reason in *error, when the frame could not be sent.
bool SendReply(const char* interface, const uint8_t (&sender_mac)[6],
               uint32_t sender_ip, const uint8_t (&target_mac)[6],
               uint32_t target_ip, std::string* error);

}  // namespace arp_forge
