// Filling a fixed-size character array from a text: every fixed text of the
// program (binding texts, adapter names, record fields, settings read back)
// is filled this one way, cut to fit and always terminated.
#pragma once

#include <stddef.h>
#include <string.h>

// Copies the NUL-terminated pszText into pszOut, which has room for cchOut
// characters with the NUL, cutting it to fit; a null pszText copies as the
// empty text.  Writes nothing when cchOut is 0.
inline void CopyText(char* pszOut, size_t cchOut, const char* pszText) {
  if (cchOut == 0) return;
  const size_t cch = pszText != nullptr ? strnlen(pszText, cchOut - 1) : 0;
  if (cch != 0) memcpy(pszOut, pszText, cch);
  pszOut[cch] = '\0';
}

// The same for an array, whose size bounds the copy.
template <size_t N>
inline void CopyText(char (&out)[N], const char* pszText) {
  CopyText(out, N, pszText);
}
