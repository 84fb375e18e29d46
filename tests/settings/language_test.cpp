// The interface language: the locale service, the choice at start-up and
// the text table.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/settings.h"
#include "settings/texts.h"
#include "tests/settings/temp_dir.h"

namespace {

// Sets LC_ALL, LC_MESSAGES and LANG for one case (nullptr: unset) and puts
// the process's own values back afterwards.
class LocaleEnv {
 public:
  // A null argument unsets the variable, while "" sets it to an empty value; the table below tests
  // the two as separate cases.
  LocaleEnv(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* values[3] = {lcAll, lcMessages, lang};
    for (int i = 0; i < 3; ++i) {
      const char* old = std::getenv(kVars[i]);
      had_[i] = old != nullptr;
      // The value is copied before the variable is changed, because the pointer from getenv may
      // not outlive the setenv or unsetenv below.
      if (had_[i]) old_[i] = old;
      if (values[i] != nullptr) {
        setenv(kVars[i], values[i], 1);
      } else {
        unsetenv(kVars[i]);
      }
    }
  }
  ~LocaleEnv() {
    for (int i = 0; i < 3; ++i) {
      if (had_[i]) {
        setenv(kVars[i], old_[i].c_str(), 1);
      } else {
        unsetenv(kVars[i]);
      }
    }
  }

 private:
  static constexpr const char* kVars[3] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // Kept apart from old_, since an empty string there could mean either unset or set to nothing,
  // and the destructor must restore the right one.
  bool had_[3];
  std::string old_[3];
};

// Follows the usual two-step call: ask for the size, then fetch. The checks are EXPECT because
// ASSERT macros need a function that returns void.
std::string QueryLanguageId() {
  int cch =
      GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTLANGUAGE, nullptr, 0);
  if (cch == 0) return "(fails)";
  EXPECT_EQ(cch, 5);
  // Four digits and the terminator, such as "0409"; the size counts include that terminator.
  char buf[5];
  // Too small a buffer is refused, as on Windows.
  EXPECT_EQ(
      GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTLANGUAGE, buf, 4), 0);
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTLANGUAGE, buf,
                           sizeof buf),
            5);
  return std::string(buf);
}

// LC_ALL goes before LC_MESSAGES, and that before LANG. An empty value is passed over like an
// unset one, but "C" in LC_ALL ends the search: the last row fails although both other variables
// name zh_CN.
TEST(Locale, LanguageIdentifierFromTheEnvironment) {
  struct {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    const char* expected;
  } const cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", "0409"},
      {nullptr, nullptr, "zh_CN.UTF-8", "0804"},
      {nullptr, nullptr, "zh_CN.GB18030", "0804"},
      {nullptr, nullptr, "zh_TW.UTF-8", "0404"},
      {nullptr, nullptr, "en_GB.UTF-8", "0809"},
      {nullptr, nullptr, "de_DE@euro", "0407"},
      {nullptr, nullptr, "xx_YY.UTF-8", "1000"},
      {nullptr, nullptr, "C.UTF-8", "(fails)"},
      {nullptr, nullptr, "POSIX", "(fails)"},
      {nullptr, nullptr, nullptr, "(fails)"},
      {"zh_CN.UTF-8", "en_US.UTF-8", "en_US.UTF-8", "0804"},
      {"", "zh_CN.UTF-8", "en_US.UTF-8", "0804"},
      {nullptr, "", "zh_CN.UTF-8", "0804"},
      {"C", "zh_CN.UTF-8", "zh_CN.UTF-8", "(fails)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lcAll ? c.lcAll : "-") + " / " +
                 (c.lcMessages ? c.lcMessages : "-") + " / " +
                 (c.lang ? c.lang : "-"));
    // Destroyed at the end of each pass, so the next case again saves the process's own values and
    // not those of the case before.
    LocaleEnv env(c.lcAll, c.lcMessages, c.lang);
    EXPECT_EQ(QueryLanguageId(), c.expected);
  }
}

TEST(Locale, OtherQueriesAreRefused) {
  // With a locale that can be answered, a 0 below must come from the refused argument and not from
  // the environment.
  LocaleEnv env(nullptr, nullptr, "en_US.UTF-8");
  char buf[16];
  EXPECT_EQ(GetLocaleInfoA(0x0409, LOCALE_IDEFAULTLANGUAGE, buf, sizeof buf),
            0);
  EXPECT_EQ(GetLocaleInfoA(LOCALE_USER_DEFAULT, 0x2, buf, sizeof buf), 0);
}

// The language at start-up for each locale and the value stored beside the
// executable.
TEST(LanguageChoice, LocaleTimesStoredValue) {
  const char* const locales[4] = {"en_US.UTF-8", "zh_CN.UTF-8", "zh_TW.UTF-8",
                                  nullptr};
  // Here -1 means that the query failed, and 0 stands for any answer other than the zh_CN one.
  const int detected[4] = {0, 1, 0, -1};
  // "0" and "1" win over the locale, "5" and "-1" give 0 everywhere, and "43981" acts like an
  // absent value: the detected language is used, with -1 turned into 0. For zh_CN that makes the
  // row 0, 1, 0, 0, 1, 1.
  const char* const stored[6] = {"0", "1", "5", "-1", "43981", nullptr};
  // expected[locale][stored]
  const int expected[4][6] = {
      {0, 1, 0, 0, 0, 0},  // en_US
      {0, 1, 0, 0, 1, 1},  // zh_CN
      {0, 1, 0, 0, 0, 0},  // zh_TW: another locale
      {0, 1, 0, 0, 0, 0},  // the query fails
  };
  TempDir dir;
  const std::string exe = dir / "Movelinth";
  // Must share a directory with exe, as the start-up code is given only the executable's path.
  const std::string ini = dir / "cfg.ini";
  for (int l = 0; l < 4; ++l) {
    LocaleEnv env(nullptr, nullptr, locales[l]);
    EXPECT_EQ(DetectSystemLanguage(), detected[l]);
    for (int s = 0; s < 6; ++s) {
      SCOPED_TRACE(std::string(locales[l] ? locales[l] : "(no locale)") +
                   " stored " + (stored[s] ? stored[s] : "(absent)"));
      // The absent case passes empty text, so the section is missing along with the key.
      WriteText(ini, stored[s] ? std::string("[Data]\nLanguage=") + stored[s]
                               : std::string());
      EXPECT_EQ(ReadStartupLanguage(exe.c_str()), expected[l][s]);
    }
  }
}

// --- the text table ---------------------------------------------------------

bool IsValidUtf8(const std::string& s) {
  // No step in the loop header: i moves by whole sequences, so it always rests on a lead byte.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The leading bits give the length: 0xE5 shifted right by 4 is 14, so three bytes. A stray
    // continuation byte such as 0x80 matches no pattern and gives 0.
    size_t n = c < 0x80         ? 1
               : (c >> 5) == 6  ? 2
               : (c >> 4) == 14 ? 3
               : (c >> 3) == 30 ? 4
                                : 0;
    // Rejects a sequence cut off by the end of the string, before the loop below reads its bytes.
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n;
  }
  return true;
}

// Full-width forms (U+FF00..U+FFEF) and CJK punctuation (U+3000..U+303F)
// start with these UTF-8 bytes.
bool HasWidePunctuation(const std::string& s) {
  // Written as i + 1 < size because size() - 1 would wrap round on an empty string.
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(s[i]);
    unsigned char b = static_cast<unsigned char>(s[i + 1]);
    // 0xE3 and 0xEF can't be continuation bytes, so in valid UTF-8 a match always begins at a
    // character, though the scan goes byte by byte.
    if ((a == 0xEF && (b == 0xBC || b == 0xBD || b == 0xBE || b == 0xBF)) ||
        (a == 0xE3 && b == 0x80)) {
      return true;
    }
  }
  return false;
}

TEST(Texts, EveryKeyInBothLanguages) {
  // Relies on the keys running from 0 without gaps up to TEXT_KEY_COUNT.
  for (int k = 0; k < TEXT_KEY_COUNT; ++k) {
    SCOPED_TRACE(k);
    const std::string en = GetText(static_cast<TextKey>(k), 0);
    const std::string zh = GetText(static_cast<TextKey>(k), 1);
    EXPECT_FALSE(en.empty());
    EXPECT_FALSE(zh.empty());
    // Where char is signed, bytes from 0x80 up are negative and fail the first test; where it is
    // unsigned, they fail the second. Line feeds pass.
    for (char c : en) EXPECT_TRUE(c > 0 && c < 0x7F) << en;
    EXPECT_TRUE(IsValidUtf8(zh)) << zh;
    // The messages about the missing right were written with the Chinese
    // full stop; every other text keeps ASCII punctuation.
    if (k != MSG_NOT_GUARDED && k != MSG_ASK_RESTART_ADMIN) {
      EXPECT_FALSE(HasWidePunctuation(zh)) << zh;
    }
    // A backslash in the finished text would mean an escape was stored as characters instead of
    // being turned into its byte.
    EXPECT_EQ(en.find('\\'), std::string::npos) << en;
    EXPECT_EQ(zh.find('\\'), std::string::npos) << zh;
    // The caption is the same name in both languages; for other keys, equal texts suggest a
    // missing translation.
    if (k != TXT_CAPTION) {
      EXPECT_NE(en, zh);
    }
  }
}

// A hex escape swallows every hex digit after it, so split the literal if a byte is followed by
// text starting with 0-9 or A-F.
TEST(Texts, ExactTextsThatAreEasyToGetWrong) {
  EXPECT_STREQ(GetText(TXT_CAPTION, 1), "Movelinth");
  EXPECT_STREQ(GetText(TXT_HOTKEY, 0), "Hotkey(Show/Hide):   CTRL+SHIFT+F12");
  EXPECT_STREQ(GetText(TXT_HOTKEY, 1),
               "\xE5\xBF\xAB\xE6\x8D\xB7\xE9\x94\xAE(\xE6\x98\xBE\xE7\xA4\xBA"
               "/\xE9\x9A\x90\xE8\x97\x8F):   CTRL+SHIFT+F12");
  EXPECT_STREQ(GetText(MSG_ILLEGAL_IP, 0),
               "Illegal IP address.\x0A(Example: 192.168.0.1)");
  EXPECT_STREQ(GetText(MSG_ILLEGAL_MAC, 1),
               "\xE9\x9D\x9E\xE6\xB3\x95MAC\xE5\x9C\xB0\xE5\x9D\x80.\x0A("
               "\xE6\xA0\xBC\xE5\xBC\x8F: 02-6C-3A-XX-XX-XX)");
  EXPECT_STREQ(GetText(MSG_HOTKEY_FAILED, 0), "RegistryHotKey failed!");
  EXPECT_STREQ(GetText(TXT_IP_ADDRESS, 1), "IP \xE5\x9C\xB0\xE5\x9D\x80:");
  EXPECT_STREQ(GetText(MSG_NOT_GUARDED, 0),
               "Administrator rights are needed to guard the gateway entry. "
               "The gateway is NOT protected.");
  EXPECT_STREQ(GetText(MSG_NOT_GUARDED, 1),
               "\xE9\x9C\x80\xE8\xA6\x81\xE7\xAE\xA1\xE7\x90\x86\xE5\x91\x98"
               "\xE6\x9D\x83\xE9\x99\x90\xE6\x89\x8D\xE8\x83\xBD\xE4\xBF\x9D"
               "\xE6\x8A\xA4\xE7\xBD\x91\xE5\x85\xB3\xE6\x9D\xA1\xE7\x9B\xAE"
               "\xE3\x80\x82\xE7\xBD\x91\xE5\x85\xB3\xE5\xBD\x93\xE5\x89\x8D"
               "\xE6\x9C\xAA\xE5\x8F\x97\xE4\xBF\x9D\xE6\x8A\xA4\xE3\x80\x82");
}

// The first argument is the position in the list, the second the language the name is written in.
// Positions match the language numbers: 0 English, 1 Chinese.
TEST(Texts, LanguageNamesInListOrder) {
  EXPECT_STREQ(GetLanguageName(0, 0), "English");
  EXPECT_STREQ(GetLanguageName(1, 0), "Chinese Simplified");
  EXPECT_STREQ(GetLanguageName(0, 1), "\xE8\x8B\xB1\xE8\xAF\xAD");
  EXPECT_STREQ(GetLanguageName(1, 1),
               "\xE7\xAE\x80\xE4\xBD\x93\xE4\xB8\xAD\xE6\x96\x87");
}

}  // namespace
