// Window inspector for the Wine tests: prints every dialog-class top-level
// window of the desktop (the program's dialogs and message boxes) with its
// controls, so that the test driver can find windows and controls, read
// their texts and learn where to click.
//
//   mvlprobe            print the windows, one line each:
//     W <hwnd> <visible> <enabled> <owner> <l> <t> <r> <b> <title> <xwindow>
//     C <hwnd> <id> <visible> <state> <l> <t> <r> <b> <class> <text>
//     L <hwnd> <id> <selected> <item text>      one per combo-box item
//   xwindow: the X window Wine shows the window in (decimal, 0 when none);
//   state: a button's check state, for a static 1 when it shows an icon;
//   fields separated by tabs; rectangles in screen coordinates; texts UTF-8
//   with backslash, tab, CR and LF escaped as \\ \t \r \n.
//
//   mvlprobe syscommand <hwnd> <id>
//     posts WM_SYSCOMMAND with that command id (hexadecimal handle and
//     decimal id): a system-menu choice, since the system menu itself cannot
//     be opened from here (the window manager keeps Alt+Space).
//
//   mvlprobe endsession <hwnd> <ending>
//     sends WM_QUERYENDSESSION and then WM_ENDSESSION with wParam <ending>
//     (0 or 1) for a logoff, as the system does to every top-level window
//     when the session ends or a shutdown is called off; prints the answer
//     to the query.
//
//   mvlprobe load <name>
//     loads the library <name> by the system's ordinary search order (the
//     executable's own folder first): exit status 0 when it was loaded.
#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int cb = WideCharToMultiByte(CP_UTF8, 0, wide.data(),
                                     static_cast<int>(wide.size()), nullptr, 0,
                                     nullptr, nullptr);
  std::string out(static_cast<size_t>(cb), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                      &out[0], cb, nullptr, nullptr);
  return out;
}

std::string Escaped(const std::wstring& wide) {
  std::string out;
  for (char c : Utf8(wide)) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The text by WM_GETTEXT, which the system carries across processes.
std::wstring WindowText(HWND hWnd) {
  wchar_t buffer[1024];
  const LRESULT cch =
      SendMessageW(hWnd, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(buffer));
  return std::wstring(buffer, cch > 0 ? static_cast<size_t>(cch) : 0);
}

std::wstring ClassName(HWND hWnd) {
  wchar_t buffer[256];
  const int cch = GetClassNameW(hWnd, buffer, 256);
  return std::wstring(buffer, cch > 0 ? static_cast<size_t>(cch) : 0);
}

std::string out;

void Emit(const char* pszFormat, ...) {
  char line[4096];
  va_list args;
  va_start(args, pszFormat);
  std::vsnprintf(line, sizeof line, pszFormat, args);
  va_end(args);
  out += line;
}

BOOL CALLBACK OnChild(HWND hChild, LPARAM lParam) {
  HWND hParent = reinterpret_cast<HWND>(lParam);
  if (GetParent(hChild) != hParent) return TRUE;  // only direct children
  const std::wstring cls = ClassName(hChild);
  RECT rc;
  GetWindowRect(hChild, &rc);
  // A button's check state; for a static, whether it shows an icon.
  long state = -1;
  if (_wcsicmp(cls.c_str(), L"Button") == 0) {
    state = static_cast<long>(SendMessageW(hChild, BM_GETCHECK, 0, 0));
  } else if (_wcsicmp(cls.c_str(), L"Static") == 0) {
    state = SendMessageW(hChild, STM_GETICON, 0, 0) != 0 ? 1 : 0;
  }
  const int nID = GetDlgCtrlID(hChild);
  Emit("C\t%p\t%d\t%d\t%ld\t%ld\t%ld\t%ld\t%ld\t%s\t%s\n", (void*)hParent, nID,
       IsWindowVisible(hChild) ? 1 : 0, state, rc.left, rc.top, rc.right,
       rc.bottom, Utf8(cls).c_str(), Escaped(WindowText(hChild)).c_str());
  if (_wcsicmp(cls.c_str(), L"ComboBox") == 0) {
    const LRESULT nCount = SendMessageW(hChild, CB_GETCOUNT, 0, 0);
    const LRESULT nSel = SendMessageW(hChild, CB_GETCURSEL, 0, 0);
    for (LRESULT i = 0; i < nCount && i < 64; ++i) {
      wchar_t item[256] = {0};
      const LRESULT cch = SendMessageW(hChild, CB_GETLBTEXTLEN, i, 0);
      if (cch < 0 || cch >= 256) continue;
      SendMessageW(hChild, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
      Emit("L\t%p\t%d\t%d\t%s\n", (void*)hParent, nID, i == nSel ? 1 : 0,
           Escaped(item).c_str());
    }
  }
  return TRUE;
}

BOOL CALLBACK OnTopLevel(HWND hWnd, LPARAM) {
  if (ClassName(hWnd) != L"#32770") return TRUE;
  RECT rc;
  GetWindowRect(hWnd, &rc);
  // Wine's X11 driver keeps the X window of a top-level window in this
  // property: whether that is mapped tells whether a click can reach it.
  const auto xid =
      reinterpret_cast<uintptr_t>(GetPropA(hWnd, "__wine_x11_whole_window"));
  Emit("W\t%p\t%d\t%d\t%p\t%ld\t%ld\t%ld\t%ld\t%s\t%lu\n", (void*)hWnd,
       IsWindowVisible(hWnd) ? 1 : 0, IsWindowEnabled(hWnd) ? 1 : 0,
       (void*)GetWindow(hWnd, GW_OWNER), rc.left, rc.top, rc.right, rc.bottom,
       Escaped(WindowText(hWnd)).c_str(), static_cast<unsigned long>(xid));
  EnumChildWindows(hWnd, OnChild, reinterpret_cast<LPARAM>(hWnd));
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "syscommand") == 0) {
    HWND hWnd = reinterpret_cast<HWND>(
        static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
    const WPARAM nID = std::strtoul(argv[3], nullptr, 10);
    return PostMessageW(hWnd, WM_SYSCOMMAND, nID, 0) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "endsession") == 0) {
    HWND hWnd = reinterpret_cast<HWND>(
        static_cast<uintptr_t>(std::strtoull(argv[2], nullptr, 16)));
    const WPARAM bEnding = std::strtoul(argv[3], nullptr, 10) != 0;
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(hWnd, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF,
                             SMTO_ABORTIFHUNG, 10000, &answer)) {
      return 1;
    }
    std::printf("%d\n", answer != 0 ? 1 : 0);
    std::fflush(stdout);
    // A window that ends its process while it handles the message gives no
    // answer; that is no failure here.
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(hWnd, WM_ENDSESSION, bEnding, ENDSESSION_LOGOFF,
                        SMTO_ABORTIFHUNG, 10000, &ignored);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
    return LoadLibraryA(argv[2]) != nullptr ? 0 : 1;
  }
  EnumWindows(OnTopLevel, 0);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(),
            static_cast<DWORD>(out.size()), &written, nullptr);
  return 0;
}
