// IPv6 frames as a router or an attacker on the local segment sends them:
// router and neighbour advertisements, redirects and DHCPv6 replies, built
// byte by byte and sent from a packet socket, so that the tests need no
// outside tool and can forge any source MAC.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nd_forge {

using Bytes = std::vector<uint8_t>;

// "fe80::1" -> 16 octets.
Bytes Addr(const char* text);

// Router advertisement body (ICMPv6 type 134) with its options appended.
// flags: M 0x80, O 0x40, preference high 0x08 / low 0x18.
Bytes RouterAdvert(uint8_t flags, uint16_t lifetime, const Bytes& options);
Bytes SourceLinkLayerOption(const uint8_t (&mac)[6]);
Bytes PrefixOption(const char* prefix, uint8_t length, bool on_link,
                   bool autonomous);
Bytes RouteOption(const char* prefix, uint8_t length);
Bytes DnsOption(const char* server);

// Neighbour advertisement (type 136) for target with its target link-layer
// option; flags: router 0x80, solicited 0x40, override 0x20.
Bytes NeighbourAdvert(uint8_t flags, const char* target,
                      const uint8_t (&mac)[6]);
// Redirect (type 137): traffic to destination goes via target.
Bytes Redirect(const char* target, const char* destination);
// DHCPv6 Reply (message 7) naming dns as the DNS server, as UDP from
// source_port to the client's port 546.
Bytes DhcpReply(const char* dns, uint16_t source_port);

// The Ethernet frame of an IPv6 packet with hop limit 255: next_header 58
// (body is ICMPv6, checksum filled in) or 17 (body is UDP, checksum and
// length filled in).
Bytes Frame(const uint8_t (&source_mac)[6], const uint8_t (&destination_mac)[6],
            const char* source, const char* destination, uint8_t next_header,
            Bytes body);

// Sends a frame out of interface in the calling thread's namespace.
bool Send(const char* interface, const Bytes& frame, std::string* error);

}  // namespace nd_forge
