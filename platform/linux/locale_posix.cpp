// The user's default language identifier on POSIX systems, taken from the
// locale that governs messages: LC_ALL, then LC_MESSAGES, then LANG, the
// first that is set and not empty.  A name of the form
// language[_territory][.codeset][@modifier] gives the Windows language
// identifier of that language and territory as four hexadecimal digits.

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/winapi.h"

namespace {

struct LanguageId {
  const char* name;  // "ll_TT", or "ll" for a language without territory
  unsigned id;
};

// The locales of the larger languages.  A language alone maps to its most
// common territory, as glibc's own locale aliases do.
const LanguageId kLanguageIds[] = {
    {"en_US", 0x0409}, {"en_GB", 0x0809}, {"en_AU", 0x0C09}, {"en_CA", 0x1009},
    {"en_NZ", 0x1409}, {"en_IE", 0x1809}, {"en_ZA", 0x1C09}, {"en_IN", 0x4009},
    {"en_SG", 0x4809}, {"en", 0x0409},    {"zh_CN", 0x0804}, {"zh_TW", 0x0404},
    {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh_MO", 0x1404}, {"zh", 0x0804},
    {"ar_SA", 0x0401}, {"ar_EG", 0x0C01}, {"cs_CZ", 0x0405}, {"da_DK", 0x0406},
    {"de_DE", 0x0407}, {"de_AT", 0x0C07}, {"de_CH", 0x0807}, {"de", 0x0407},
    {"el_GR", 0x0408}, {"es_ES", 0x0C0A}, {"es_MX", 0x080A}, {"es", 0x0C0A},
    {"fi_FI", 0x040B}, {"fr_FR", 0x040C}, {"fr_BE", 0x080C}, {"fr_CA", 0x0C0C},
    {"fr_CH", 0x100C}, {"fr", 0x040C},    {"he_IL", 0x040D}, {"hu_HU", 0x040E},
    {"it_IT", 0x0410}, {"ja_JP", 0x0411}, {"ko_KR", 0x0412}, {"nl_NL", 0x0413},
    {"nl_BE", 0x0813}, {"nb_NO", 0x0414}, {"pl_PL", 0x0415}, {"pt_BR", 0x0416},
    {"pt_PT", 0x0816}, {"ro_RO", 0x0418}, {"ru_RU", 0x0419}, {"sk_SK", 0x041B},
    {"sv_SE", 0x041D}, {"th_TH", 0x041E}, {"tr_TR", 0x041F}, {"uk_UA", 0x0422},
    {"vi_VN", 0x042A}, {"hi_IN", 0x0439},
};

// Windows' identifier for a locale that it knows no number for.
const unsigned kCustomUnspecified = 0x1000;

const char* LocaleName() {
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(var);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

// The identifier of the locale, or 0 when it names no language: unset, or
// the C/POSIX locale.
unsigned LanguageIdOf(const char* locale) {
  if (locale == nullptr) return 0;
  std::string name(locale, std::strcspn(locale, ".@"));
  if (name.empty() || name == "C" || name == "POSIX") return 0;
  size_t underscore = name.find('_');
  std::string language = name.substr(0, underscore);
  std::string territory =
      underscore == std::string::npos ? "" : name.substr(underscore + 1);
  for (char& c : language) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (char& c : territory) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const std::string full =
      territory.empty() ? language : language + "_" + territory;
  for (const LanguageId& entry : kLanguageIds) {
    if (full == entry.name) return entry.id;
  }
  return kCustomUnspecified;
}

}  // namespace

int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData) {
  const LCTYPE kNoUserOverride = 0x80000000u;
  if (Locale != LOCALE_USER_DEFAULT ||
      (LCType & ~kNoUserOverride) != LOCALE_IDEFAULTLANGUAGE || cchData < 0) {
    return 0;
  }
  unsigned id = LanguageIdOf(LocaleName());
  if (id == 0) return 0;
  static const char kHex[] = "0123456789abcdef";
  char text[5] = {kHex[(id >> 12) & 0xF], kHex[(id >> 8) & 0xF],
                  kHex[(id >> 4) & 0xF], kHex[id & 0xF], '\0'};
  // Like Windows: with no buffer, the size the value needs, NUL included.
  if (cchData == 0) return static_cast<int>(sizeof text);
  if (lpLCData == nullptr || cchData < static_cast<int>(sizeof text)) return 0;
  std::memcpy(lpLCData, text, sizeof text);
  return static_cast<int>(sizeof text);
}
