// Filling a fixed text: cut to the room given, always terminated, and not a
// byte written beyond the room.

#include "platform/copy_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Each case copies into a 32-byte buffer prefilled with '#', so any byte the copy touches after
// the NUL shows up as a changed mark.
TEST(CopyText, CutsToTheRoomAndWritesNothingBeyondIt) {
  const struct {
    const char* what;
    const char* text;
    size_t room;
    const char* expected;
  } cases[] = {
      {"fits with room to spare", "7095", 8, "7095"},
      {"fits exactly with the NUL", "7095", 5, "7095"},
      {"one character too long", "70951", 5, "7095"},
      {"far too long", "192.168.100.200 and more", 16, "192.168.100.200"},
      {"room for the NUL alone", "abc", 1, ""},
      {"empty text", "", 4, ""},
      {"no text at all", nullptr, 4, ""},
      {"no room at all", "abc", 0, nullptr},  // the buffer stays as it was
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    CopyText(buffer, c.room, c.text);
    // With no room not even a NUL is written, so the buffer holds no string to compare.
    if (c.expected == nullptr) {
      EXPECT_EQ(buffer[0], '#');
      continue;
    }
    EXPECT_STREQ(buffer, c.expected);
    // "7095" in a room of 8 gives 5, so bytes 5 to 31 must keep their mark: the unused room may
    // not be zero-padded either.
    const size_t written = std::strlen(c.expected) + 1;
    EXPECT_LE(written, c.room);
    for (size_t i = written; i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], '#') << "byte " << i << " was written";
    }
  }
}

TEST(CopyText, AnArrayBoundsTheCopyByItsSize) {
  struct {
    char sz[6];
    // Directly behind sz, so an overrun lands here.
    char after[4];
  } fixed;
  std::memset(&fixed, '#', sizeof fixed);
  // No room is passed: the array's 6 bytes leave five characters and the NUL.
  CopyText(fixed.sz, "02-6c-3a-00-00-01");
  EXPECT_STREQ(fixed.sz, "02-6c");
  // These bytes have no NUL, hence the explicit length.
  EXPECT_EQ(std::string(fixed.after, sizeof fixed.after), "####");
}

}  // namespace
