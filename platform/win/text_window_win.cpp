// The text of a window as UTF-8: an object of its own, so that a program
// without windows (the service) that links the text conversions imports
// nothing of user32.
#include <vector>

#include "platform/win/text_win.h"

std::string Utf8WindowText(HWND hWnd) {
  const int cch = GetWindowTextLengthW(hWnd);
  if (cch <= 0) return std::string();
  std::vector<wchar_t> buffer(static_cast<size_t>(cch) + 1, L'\0');
  const int cchGot = GetWindowTextW(hWnd, buffer.data(), cch + 1);
  return Utf8FromWide(buffer.data(), cchGot > 0 ? cchGot : 0);
}
