// The address text rules against their contract, on arbitrary bytes: the
// MAC rule as a plain pattern, parse and format as inverses, and the IPv4
// rule as the sockets layer's conversion.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/engine.h"

namespace {

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
         (c >= 'A' && c <= 'F');
}

// The MAC rule written out as a pattern over the whole text.
bool LooksLikeVendorMac(const std::string& s) {
  if (s.size() != 17) return false;
  for (size_t i = 0; i < 17; ++i) {
    if (i % 3 == 2 ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return s.compare(0, 8, "02-6C-3A") == 0 || s.compare(0, 8, "02-6c-3a") == 0;
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "violated: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The rules read C texts: everything up to the first NUL counts.
  const std::string text(reinterpret_cast<const char*>(data), size);
  const char* s = text.c_str();
  const std::string upto_nul(s);

  const int ip_valid = IsValidIpText(s);
  const in_addr_t value = inet_addr(s);
  Check(ip_valid == (value != INADDR_NONE && value != 0 ? 1 : 0),
        "IsValidIpText agrees with inet_addr");

  const int mac_valid = IsValidMacText(s);
  Check(mac_valid == (LooksLikeVendorMac(upto_nul) ? 1 : 0),
        "IsValidMacText is the vendor MAC pattern");

  BYTE octets[8];
  std::memset(octets, 0xA5, sizeof octets);
  const int parsed = ParseMacText(s, octets);
  Check(parsed == (mac_valid ? 0 : -1), "ParseMacText result");
  if (parsed != 0) {
    for (BYTE b : octets) Check(b == 0xA5, "failed parse writes nothing");
  } else {
    Check(octets[6] == 0xA5 && octets[7] == 0xA5, "parse writes six octets");
    char out[18 + 4];
    std::memset(out, 'Z', sizeof out);
    FormatMacText(octets, out);
    Check(out[17] == '\0' && out[18] == 'Z', "format writes 18 bytes");
    Check(Lower(upto_nul) == out,
          "format of a parse is the text in lower case");
  }

  // Any six octets format to 17 lower-case characters that parse back, and
  // are a valid MAC text exactly when they carry the vendor prefix.
  if (size >= 6) {
    char out[18 + 4];
    std::memset(out, 'Z', sizeof out);
    FormatMacText(data, out);
    Check(std::strlen(out) == 17 && out[18] == 'Z', "format length");
    Check(Lower(out) == out, "format is lower case");
    const bool vendor = data[0] == 0x02 && data[1] == 0x6C && data[2] == 0x3A;
    Check(IsValidMacText(out) == (vendor ? 1 : 0), "format validity");
    if (vendor) {
      BYTE back[6];
      Check(ParseMacText(out, back) == 0 && std::memcmp(back, data, 6) == 0,
            "parse of a format gives the octets back");
    }
  }
  return 0;
}
