// Forged ARP replies, as an attacker on the local segment sends them.
#pragma once

#include <cstdint>
#include <string>

namespace arp_forge {

// Sends one ARP reply frame out of `interface` of the calling thread's
// network namespace, claiming "sender_ip is at sender_mac" and addressed to
// target_mac / target_ip.  Addresses are in network byte order.  false, with
// the reason in *error, when the frame could not be sent.
bool SendReply(const char* interface, const uint8_t (&sender_mac)[6],
               uint32_t sender_ip, const uint8_t (&target_mac)[6],
               uint32_t target_ip, std::string* error);

}  // namespace arp_forge
