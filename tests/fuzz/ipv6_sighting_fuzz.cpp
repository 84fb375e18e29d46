// The reading of the packets the IPv6 filter logs, on arbitrary bytes: an
// attacker chooses every byte of them.  The reader must stay inside the
// bytes it was given (the sanitizers see any read past them, as the input
// is copied to a buffer of exactly its size), give a text that ends within
// its field, and read the same bytes the same way; the router-MAC setting's
// reader gets the same bytes as text.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/ipv6_guard.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<BYTE> bytes(data, data + size);
  Ipv6Sighting first;
  Ipv6Sighting again;
  const int n = ParseIpv6Sighting(bytes.data(), bytes.size(), &first);
  if (n != ParseIpv6Sighting(bytes.data(), bytes.size(), &again)) abort();
  if (std::memchr(first.szTried, '\0', sizeof first.szTried) == nullptr) {
    abort();
  }
  if (n == 1 && std::memcmp(&first, &again, sizeof first) != 0) abort();
  if (n == 0 && first.kind != Ipv6Sighting::OTHER) abort();
  if (size >= 16) {
    char text[46];
    FormatIpv6Text(bytes.data(), text);
    if (std::strlen(text) > 39) abort();
  }
  std::vector<char> list(data, data + size);
  list.push_back('\0');
  BYTE macs[IPV6_MAX_ALLOWED_MACS][6];
  const int nMacs =
      ParseIpv6RouterMacs(list.data(), macs, IPV6_MAX_ALLOWED_MACS);
  if (nMacs < 0 || nMacs > IPV6_MAX_ALLOWED_MACS) abort();
  return 0;
}
