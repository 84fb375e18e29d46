/*
 * Checks the text rules for MAC and IP addresses as plain functions, with no simulated host.
 * Validity comes first, then parsing, which must refuse what the validity check refuses, and
 * formatting, whose output is parsed back to the same octets.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/engine.h"

namespace {

struct MacCase {
  const char* text;
  int valid;
};

// A valid text has 17 characters: the prefix wholly in upper or wholly in lower case, then three
// pairs of hexadecimal digits in either case, with dashes between pairs.
TEST(MacText, ValidityRule) {
  const MacCase cases[] = {
      {"02-6C-3A-00-1B-2F", 1},
      {"02-6c-3a-00-1b-2f", 1},
      {"02-6C-3A-aB-cD-eF", 1},   // mixed case after the prefix
      {"02-6C-3A-00-1B-2F0", 0},  // 18 characters
      {"02-6C-3A-00-1B-2", 0},    // 16 characters
      {"", 0},
      {"02:6C:3A:00:1B:2F", 0},     // colons
      {"02 6C 3A 00 1B 2F", 0},     // spaces
      {"02-6C-3A-0G-11-22", 0},     // non-hexadecimal digit
      {"02-6C-3A-00-1B-2\xc3", 0},  // byte above 127
      {"0A-11-22-33-44-55", 0},     // another maker
      {"02-6c-3A-00-1B-2F", 0},     // prefix in neither accepted form
      {"02-6C-3a-00-1B-2F", 0},
      {"02-6C-3A-001B-2F-", 0},  // dash out of place
      {"02-6C-3A+00-1B-2F", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidMacText(c.text), c.valid) << "'" << c.text << "'";
  }
}

TEST(MacText, ParseGivesOctetsInTextOrder) {
  const struct {
    const char* text;
    BYTE octets[6];
  } cases[] = {
      {"02-6C-3A-00-1B-2F", {0x02, 0x6C, 0x3A, 0x00, 0x1B, 0x2F}},
      {"02-6c-3a-ff-a0-09", {0x02, 0x6C, 0x3A, 0xFF, 0xA0, 0x09}},
      {"02-6C-3A-aB-cD-eF", {0x02, 0x6C, 0x3A, 0xAB, 0xCD, 0xEF}},
  };
  for (const auto& c : cases) {
    BYTE out[6] = {};
    ASSERT_EQ(ParseMacText(c.text, out), 0) << c.text;
    EXPECT_EQ(std::memcmp(out, c.octets, 6), 0) << c.text;
  }
}

TEST(MacText, ParseRefusesInvalidTextAndLeavesOutputAlone) {
  for (const char* text :
       {"0A-11-22-33-44-55", "02-6C-3A-0G-11-22", "02-6C-3A-00-1B-2F0", ""}) {
    // The 7s reveal a partial write: "02-6C-3A-0G-11-22" has three good octets before the bad
    // digit, and even those must not reach the output.
    BYTE out[6] = {7, 7, 7, 7, 7, 7};
    EXPECT_EQ(ParseMacText(text, out), -1) << text;
    for (BYTE b : out) EXPECT_EQ(b, 7) << text;
  }
}

TEST(MacText, FormatIsLowerCaseAndRoundTrips) {
  const BYTE octets[6] = {0x02, 0x6C, 0x3A, 0x0A, 0x00, 0xFF};
  char text[18];
  // 17 characters and the terminator fill the buffer; the 'x' filling means the terminator must
  // come from the function.
  std::memset(text, 'x', sizeof text);
  // Returning the caller's buffer lets the call stand inside an expression, as in the last check
  // on other octets.
  EXPECT_EQ(FormatMacText(octets, text), text);
  EXPECT_STREQ(text, "02-6c-3a-0a-00-ff");
  BYTE back[6];
  ASSERT_EQ(ParseMacText(text, back), 0);
  EXPECT_EQ(std::memcmp(back, octets, 6), 0);

  // Any octets print, whatever the maker.
  const BYTE other[6] = {0xAA, 0xBB, 0xCC, 0x01, 0x02, 0x03};
  EXPECT_STREQ(FormatMacText(other, text), "aa-bb-cc-01-02-03");
  // Formatting accepts any prefix, validity does not, so printed text need not parse back.
  EXPECT_EQ(IsValidMacText(text), 0);
}

TEST(IpText, ValidityFollowsInetAddr) {
  const struct {
    const char* text;
    int valid;
  } cases[] = {
      {"192.168.0.1", 1},     {"10.1", 1},  // classic short form: 10.0.0.1
      {"0x0a.0.0.1", 1},                    // hexadecimal part
      {"012.0.0.1", 1},                     // octal part
      {"127.0.0.4", 1},       {"0.0.0.0", 0},
      {"255.255.255.255", 0}, {"", 0},
      {"192.168.0.256", 0},   {"192.168.0.", 0},
      {"gateway", 0},         {"127.0.0.1.5", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsValidIpText(c.text), c.valid) << "'" << c.text << "'";
  }
}

}  // namespace
