// Tables of cases as parameterised tests: every case is a test of its own,
// with its own fixture, its own name in the report and its own result, so
// that one failing case neither hides nor disturbs the ones after it.
//
//   struct Case { const char* name; ... };
//   using Renewal = WithCases<WindowTest, Case>;
//   TEST_P(Renewal, ...) { const Case& c = GetParam(); ... }
//   INSTANTIATE_TEST_SUITE_P(StartUp, Renewal, ::testing::ValuesIn(kCases),
//                            ByCaseName());
//
// gtest_discover_tests takes NO_PRETTY_VALUES for such a test program, so
// that the ctest names are these names alone.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <typename Fixture, typename Case>
class WithCases : public Fixture, public ::testing::WithParamInterface<Case> {};

// The case's readable name as the framework accepts it (letters, digits and
// underscores): every other run of characters becomes one underscore.
inline std::string CaseName(const std::string& text) {
  std::string out;
  for (unsigned char ch : text) {
    if (std::isalnum(ch)) {
      out += static_cast<char>(ch);
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

// Names each case after its `name` field.
struct ByCaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return CaseName(info.param.name);
  }
};
