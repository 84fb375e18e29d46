// UTF-8 <-> UTF-16 at the program's edge: its texts and paths are UTF-8
// inside, and every call to the system that carries one is the wide
// (UTF-16) call, so that neither depends on the ANSI code page.
#pragma once

#include <cstddef>
#include <string>

#include "platform/winapi.h"

// Invalid UTF-8 becomes U+FFFD; a null pointer the empty text.
std::wstring WideFromUtf8(const char* pszText);
std::string Utf8FromWide(const wchar_t* pText, size_t cch);

// A path as UTF-8, exactly: false when it holds a lone surrogate (NTFS
// allows one in a name), which UTF-8 cannot carry, since a stand-in
// character would name another file.
bool Utf8PathFromWide(const std::wstring& path, std::string* pOut);

// The whole text of a window, as UTF-8.
std::string Utf8WindowText(HWND hWnd);

// Copies as much of text as fits in cbBuf bytes with the NUL, without
// splitting a character, and terminates it.  Gives the bytes copied.
size_t CopyUtf8Cut(const std::string& text, char* pBuf, size_t cbBuf);
