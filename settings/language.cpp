// The interface language at start-up: the user's locale, unless a language
// is stored in the configuration file.

#include <cstring>
#include <vector>

#include "settings/settings.h"

int DetectSystemLanguage() {
  const int cch =
      GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTLANGUAGE, nullptr, 0);
  if (cch <= 0) return -1;
  // At least five bytes, zero-filled, so that the comparisons of five bytes
  // below never read past the buffer, whatever size the query reported.
  std::vector<char> value(cch < 5 ? 5 : static_cast<size_t>(cch), '\0');
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IDEFAULTLANGUAGE, value.data(),
                 cch);
  // Five bytes with the NUL: only the exact identifiers match.
  if (std::memcmp(value.data(), "0409", 5) == 0) return 0;
  if (std::memcmp(value.data(), "0804", 5) == 0) return 1;
  return 0;
}

int ChooseLanguage(int nDetected, int nStored) {
  int nLanguage = nDetected;
  if (nStored != LANGUAGE_UNSET) nLanguage = nStored;
  if (nLanguage < 0 || nLanguage > 1) nLanguage = 0;
  return nLanguage;
}
