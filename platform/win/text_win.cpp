/*
 * Each conversion asks the system twice: a first call without a buffer measures, and a second
 * fills a string of exactly that size. Lengths are passed explicitly, so no NUL is counted or
 * written. Empty input returns early, because the system calls reject a zero length.
 */
#include "platform/win/text_win.h"

#include <cstring>
#include <vector>

std::wstring WideFromUtf8(const char* pszText) {
  if (pszText == nullptr || *pszText == '\0') return std::wstring();
  const int cb = static_cast<int>(std::strlen(pszText));
  const int cch = MultiByteToWideChar(CP_UTF8, 0, pszText, cb, nullptr, 0);
  if (cch <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(cch), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, pszText, cb, &wide[0], cch);
  return wide;
}

std::string Utf8FromWide(const wchar_t* pText, size_t cch) {
  if (pText == nullptr || cch == 0) return std::string();
  const int cchIn = static_cast<int>(cch);
  const int cb = WideCharToMultiByte(CP_UTF8, 0, pText, cchIn, nullptr, 0,
                                     nullptr, nullptr);
  if (cb <= 0) return std::string();
  std::string text(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, pText, cchIn, &text[0], cb, nullptr, nullptr);
  return text;
}

bool Utf8PathFromWide(const std::wstring& path, std::string* pOut) {
  pOut->clear();
  if (path.empty()) return true;
  const int cchIn = static_cast<int>(path.size());
  const int cb = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(),
                                     cchIn, nullptr, 0, nullptr, nullptr);
  // With the strict flag a lone surrogate fails the measuring call, which leaves *pOut empty.
  if (cb <= 0) return false;
  pOut->assign(static_cast<size_t>(cb), '\0');
  return WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, path.data(), cchIn,
                             &(*pOut)[0], cb, nullptr, nullptr) == cb;
}

size_t CopyUtf8Cut(const std::string& text, char* pBuf, size_t cbBuf) {
  if (pBuf == nullptr || cbBuf == 0) return 0;
  size_t cb = text.size() < cbBuf - 1 ? text.size() : cbBuf - 1;
  // Back up over continuation bytes so that no character is split.
  if (cb < text.size()) {
    // text[cb] is the first byte left out; a continuation byte there means the cut falls inside a
    // character. "aé" (61 C3 A9) with cbBuf 3 starts at cb 2, sees A9, steps to C3 and copies only
    // "a".
    while (cb > 0 && (static_cast<unsigned char>(text[cb]) & 0xC0) == 0x80) {
      --cb;
    }
  }
  std::memcpy(pBuf, text.data(), cb);
  pBuf[cb] = '\0';
  return cb;
}
