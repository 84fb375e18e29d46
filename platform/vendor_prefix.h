// The product's one tie to a maker of gateways: every gateway MAC it accepts
// begins with these three octets.  The window program checks them in the MAC
// text (engine/engine.cpp), the neighbour helper in the bytes of every
// request (platform/linux/neigh/neigh_request.cpp); both take them from here,
// so that the two can never disagree about which gateways are accepted.
#pragma once

#include <stdint.h>

constexpr uint8_t kVendorPrefix[3] = {0x02, 0x6c, 0x3a};

// The prefix as the first eight characters of a MAC text ("xx-xx-xx"), with
// the hexadecimal digits all in one case.
struct VendorPrefixText {
  char sz[9];
};

constexpr VendorPrefixText MakeVendorPrefixText(const char* pszDigits) {
  VendorPrefixText text{};
  for (int i = 0; i < 3; ++i) {
    text.sz[3 * i] = pszDigits[kVendorPrefix[i] >> 4];
    text.sz[3 * i + 1] = pszDigits[kVendorPrefix[i] & 0x0f];
    if (i < 2) text.sz[3 * i + 2] = '-';
  }
  return text;
}

// The two forms a MAC text may begin with: all upper case or all lower case.
constexpr VendorPrefixText kVendorPrefixUpper =
    MakeVendorPrefixText("0123456789ABCDEF");
constexpr VendorPrefixText kVendorPrefixLower =
    MakeVendorPrefixText("0123456789abcdef");
