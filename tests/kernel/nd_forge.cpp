#include "tests/kernel/nd_forge.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace nd_forge {

namespace {

void Put16(Bytes* b, uint16_t v) {
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}
void Put32(Bytes* b, uint32_t v) {
  Put16(b, static_cast<uint16_t>(v >> 16));
  Put16(b, static_cast<uint16_t>(v));
}
void Append(Bytes* b, const Bytes& more) {
  b->insert(b->end(), more.begin(), more.end());
}

uint16_t Checksum(const Bytes& source, const Bytes& destination,
                  uint8_t next_header, const Bytes& body) {
  uint32_t sum = 0;
  auto add = [&sum](const Bytes& b) {
    for (size_t i = 0; i < b.size(); i += 2) {
      sum += (uint32_t{b[i]} << 8) | (i + 1 < b.size() ? b[i + 1] : 0);
    }
  };
  Bytes pseudo;
  Append(&pseudo, source);
  Append(&pseudo, destination);
  Put32(&pseudo, static_cast<uint32_t>(body.size()));
  Put32(&pseudo, next_header);
  add(pseudo);
  add(body);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  const uint16_t result = static_cast<uint16_t>(~sum);
  return result == 0 ? 0xffff : result;
}

}  // namespace

Bytes Addr(const char* text) {
  Bytes b(16);
  inet_pton(AF_INET6, text, b.data());
  return b;
}

Bytes RouterAdvert(uint8_t flags, uint16_t lifetime, const Bytes& options) {
  Bytes b = {134, 0, 0, 0, 64, flags};
  Put16(&b, lifetime);
  Put32(&b, 0);  // reachable time
  Put32(&b, 0);  // retransmission timer
  Append(&b, options);
  return b;
}

Bytes SourceLinkLayerOption(const uint8_t (&mac)[6]) {
  Bytes b = {1, 1};
  b.insert(b.end(), mac, mac + 6);
  return b;
}

Bytes PrefixOption(const char* prefix, uint8_t length, bool on_link,
                   bool autonomous) {
  Bytes b = {
      3, 4, length,
      static_cast<uint8_t>((on_link ? 0x80 : 0) | (autonomous ? 0x40 : 0))};
  Put32(&b, 86400);  // valid
  Put32(&b, 14400);  // preferred
  Put32(&b, 0);
  Append(&b, Addr(prefix));
  return b;
}

Bytes RouteOption(const char* prefix, uint8_t length) {
  Bytes b = {24, 3, length, 0x08};  // high preference
  Put32(&b, 1800);
  Append(&b, Addr(prefix));
  return b;
}

Bytes DnsOption(const char* server) {
  Bytes b = {25, 3, 0, 0};
  Put32(&b, 1800);
  Append(&b, Addr(server));
  return b;
}

Bytes NeighbourAdvert(uint8_t flags, const char* target,
                      const uint8_t (&mac)[6]) {
  Bytes b = {136, 0, 0, 0, flags, 0, 0, 0};
  Append(&b, Addr(target));
  b.push_back(2);
  b.push_back(1);
  b.insert(b.end(), mac, mac + 6);
  return b;
}

Bytes Redirect(const char* target, const char* destination) {
  Bytes b = {137, 0, 0, 0, 0, 0, 0, 0};
  Append(&b, Addr(target));
  Append(&b, Addr(destination));
  return b;
}

Bytes DhcpReply(const char* dns, uint16_t source_port) {
  Bytes b;
  Put16(&b, source_port);
  Put16(&b, 546);
  Put16(&b, 0);    // length, filled in by Frame
  Put16(&b, 0);    // checksum
  b.push_back(7);  // Reply
  b.push_back(0x12);
  b.push_back(0x34);
  b.push_back(0x56);
  Put16(&b, 23);  // DNS recursive name servers
  Put16(&b, 16);
  Append(&b, Addr(dns));
  return b;
}

Bytes Frame(const uint8_t (&source_mac)[6], const uint8_t (&destination_mac)[6],
            const char* source, const char* destination, uint8_t next_header,
            Bytes body) {
  const Bytes src = Addr(source);
  const Bytes dst = Addr(destination);
  if (next_header == 17) {
    body[4] = static_cast<uint8_t>(body.size() >> 8);
    body[5] = static_cast<uint8_t>(body.size());
    const uint16_t sum = Checksum(src, dst, 17, body);
    body[6] = static_cast<uint8_t>(sum >> 8);
    body[7] = static_cast<uint8_t>(sum);
  } else {
    const uint16_t sum = Checksum(src, dst, next_header, body);
    body[2] = static_cast<uint8_t>(sum >> 8);
    body[3] = static_cast<uint8_t>(sum);
  }
  Bytes f(destination_mac, destination_mac + 6);
  f.insert(f.end(), source_mac, source_mac + 6);
  Put16(&f, 0x86dd);
  Put32(&f, 0x60000000);
  Put16(&f, static_cast<uint16_t>(body.size()));
  f.push_back(next_header);
  f.push_back(255);
  Append(&f, src);
  Append(&f, dst);
  Append(&f, body);
  return f;
}

bool Send(const char* interface, const Bytes& frame, std::string* error) {
  const unsigned index = if_nametoindex(interface);
  if (index == 0) {
    *error = std::string("no interface ") + interface;
    return false;
  }
  const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("packet socket: ") + std::strerror(errno);
    return false;
  }
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(index);
  to.sll_halen = 6;
  std::memcpy(to.sll_addr, frame.data(), 6);
  const ssize_t sent =
      sendto(fd, frame.data(), frame.size(), 0,
             reinterpret_cast<const sockaddr*>(&to), sizeof to);
  const int saved = errno;
  close(fd);
  if (sent != static_cast<ssize_t>(frame.size())) {
    *error = std::string("sendto: ") + std::strerror(saved);
    return false;
  }
  return true;
}

}  // namespace nd_forge
