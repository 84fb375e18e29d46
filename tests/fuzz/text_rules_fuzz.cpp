// The address text rules against their contract, on arbitrary bytes: the
// MAC rule as a plain pattern, parse and format as inverses, and the IPv4
// rule as the classic address forms written out here by hand, so that a
// conversion that reads them otherwise (in the engine or beneath it) is
// caught rather than followed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' ||
         c == '\r';
}

// One part of an address: decimal, octal after a leading 0, hexadecimal
// after 0x (at least one digit).  Values past 32 bits count as unreadable.
bool ReadPart(const std::string& part, uint64_t* value) {
  if (part.empty()) return false;
  unsigned base = 10;
  size_t i = 0;
  if (part.size() >= 2 && part[0] == '0' &&
      (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    i = 2;
    if (part.size() == 2) return false;
  } else if (part[0] == '0') {
    base = 8;
  }
  uint64_t v = 0;
  for (; i < part.size(); ++i) {
    const char c = part[i];
    unsigned d;
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
    if (d >= base) return false;
    v = v * base + d;
    if (v > 0xFFFFFFFFu) return false;
  }
  *value = v;
  return true;
}

// The forms an IPv4 text may take: a.b.c.d, a.b.c, a.b or a, the last part
// filling the bytes the others leave (10.1 is 10.0.0.1), optionally
// followed by white space and then anything.  Gives the address as a
// number, most significant byte first.
bool ReadClassicAddress(const std::string& text, uint32_t* address) {
  size_t end = 0;
  while (end < text.size() && !IsSpace(text[end])) ++end;
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '.') {
      parts.emplace_back();
    } else {
      parts.back() += text[i];
    }
  }
  if (parts.size() > 4) return false;
  uint64_t total = 0;
  for (size_t i = 0; i < parts.size(); ++i) {
    uint64_t v;
    if (!ReadPart(parts[i], &v)) return false;
    const bool last = i + 1 == parts.size();
    const unsigned bits = last ? 8 * (4 - static_cast<unsigned>(i)) : 8;
    if (v >> bits != 0) return false;
    total = last ? (total << bits) | v : (total << 8) | v;
  }
  *address = static_cast<uint32_t>(total);
  return true;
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

  // Valid: an address in one of the classic forms, neither 0.0.0.0 nor
  // the broadcast address.
  uint32_t address = 0;
  const bool classic = ReadClassicAddress(upto_nul, &address);
  Check(IsValidIpText(s) ==
            (classic && address != 0 && address != 0xFFFFFFFFu ? 1 : 0),
        "IsValidIpText takes exactly the classic address forms");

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
