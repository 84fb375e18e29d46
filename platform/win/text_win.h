// UTF-8 <-> UTF-16 for the toolkit: the program's texts are UTF-8, the
// window system takes UTF-16 through its wide calls.
#pragma once

#include <cstddef>
#include <string>

#include "platform/winapi.h"

// Invalid UTF-8 becomes U+FFFD; a null pointer the empty text.
std::wstring WideFromUtf8(const char* pszText);
std::string Utf8FromWide(const wchar_t* pText, size_t cch);

// The whole text of a window, as UTF-8.
std::string Utf8WindowText(HWND hWnd);

// Copies as much of text as fits in cbBuf bytes with the NUL, without
// splitting a character, and terminates it.  Gives the bytes copied.
size_t CopyUtf8Cut(const std::string& text, char* pBuf, size_t cbBuf);
