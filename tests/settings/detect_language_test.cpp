// DetectSystemLanguage against a scripted locale service, for answers the
// real one never gives: short or long values and a failing second call.
// Linked instead of movelinth_posix_locale.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "settings/settings.h"

namespace {

struct Answer {
  int sizeReported;   // result of the size query
  const char* value;  // written by the second call; nullptr: it fails
} g_answer;

}  // namespace

int GetLocaleInfoA(LCID, LCTYPE, LPSTR lpLCData, int cchData) {
  if (cchData == 0) return g_answer.sizeReported;
  if (g_answer.value == nullptr) return 0;
  // Honour the caller's size, as the system does.
  size_t n = std::strlen(g_answer.value) + 1;
  if (n > static_cast<size_t>(cchData)) return 0;
  std::memcpy(lpLCData, g_answer.value, n);
  return static_cast<int>(n);
}

namespace {

TEST(DetectSystemLanguage, OnlyTheExactIdentifiersMatch) {
  struct {
    Answer answer;
    int expected;
  } const cases[] = {
      {{5, "0409"}, 0},  {{5, "0804"}, 1},  {{5, "0404"}, 0},  {{5, "0c04"}, 0},
      {{6, "04090"}, 0}, {{6, "08040"}, 0}, {{4, "040"}, 0},   {{2, "0"}, 0},
      {{1, ""}, 0},      {{0, "0409"}, -1}, {{5, nullptr}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.sizeReported) + " " +
                 (c.answer.value ? c.answer.value : "(fails)"));
    g_answer = c.answer;
    EXPECT_EQ(DetectSystemLanguage(), c.expected);
  }
}

}  // namespace
