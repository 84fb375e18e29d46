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
//
//   mvlprobe fit
//     whether each visible control of every visible dialog shows its whole
//     text, one line each:
//     F <hwnd> <id> <fits> <need w> <need h> <have w> <have h> <class> <text>
//     preceded by one line per dialog with the DPI it is laid out for:
//     D <hwnd> <dpi> <awareness> <font height> <font face>
//     (awareness: the window's, 0 unaware, 1 of the system's DPI, 2 of each
//     monitor's, -1 where the system cannot say)
//     fits: 1 or 0; need: the text's extent in the control's font plus
//     what the control draws beside it (a check box's box, a button's
//     edges, a combo box's arrow); have: the control's client size.  Exit
//     status 1 when any control's text does not fit.
//
//   mvlprobe dpiawareness <exe>
//     the DPI awareness the manifest embedded in <exe> declares, as the
//     system's activation context reads it: two lines,
//     dpiAware=<value> and dpiAwareness=<value> (empty when not declared).
//
// The inspector is aware of each monitor's DPI, so that every place and
// size it reads is in the screen's own pixels, whatever the program's
// awareness.
#include <windows.h>

#include <algorithm>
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

// --- whether texts fit
// --------------------------------------------------------

typedef UINT(WINAPI* GetDpiForWindowFn)(HWND);

// The DPI window hWnd is laid out for: 96 where the system cannot say.
UINT WindowDpi(HWND hWnd) {
  static const GetDpiForWindowFn pfn =
      reinterpret_cast<GetDpiForWindowFn>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = pfn != nullptr ? pfn(hWnd) : 0;
  return dpi != 0 ? dpi : 96;
}

// The font the control draws its text with, made again in this process
// from the control's own (a font handle belongs to the process that made
// it); else the dialog template's font, "MS Shell Dlg" at 8 points, for
// the dialog's DPI.
HFONT ControlFont(HWND hControl, UINT dpi, LOGFONTW* pLf) {
  LOGFONTW lf = {};
  HFONT hFont =
      reinterpret_cast<HFONT>(SendMessageW(hControl, WM_GETFONT, 0, 0));
  if (hFont == nullptr || GetObjectW(hFont, sizeof lf, &lf) == 0) {
    lf = LOGFONTW();
    lf.lfHeight = -MulDiv(8, static_cast<int>(dpi), 72);
    lf.lfWeight = FW_NORMAL;
    lf.lfCharSet = DEFAULT_CHARSET;
    wcscpy(lf.lfFaceName, L"MS Shell Dlg");
  }
  *pLf = lf;
  return CreateFontIndirectW(&lf);
}

struct Fit {
  bool bChecked;
  SIZE need;
  SIZE have;
};

// The extent of a text in a DC: one line, or words wrapped at cxWrap.
SIZE TextExtent(HDC hDC, const std::wstring& text, UINT uFormat, LONG cxWrap) {
  RECT rc = {0, 0, cxWrap > 0 ? cxWrap : 1, 0};
  DrawTextW(hDC, text.c_str(), static_cast<int>(text.size()), &rc,
            uFormat | DT_CALCRECT);
  return {rc.right - rc.left, rc.bottom - rc.top};
}

int Scaled(int n, UINT dpi) { return MulDiv(n, static_cast<int>(dpi), 96); }

// Whether control hControl shows the whole of its text.  Controls without
// a text of their own to show (icons, empty fields) are not checked.
Fit FitOf(HWND hControl, UINT dpi) {
  Fit fit = {false, {0, 0}, {0, 0}};
  RECT rcClient;
  GetClientRect(hControl, &rcClient);
  fit.have = {rcClient.right, rcClient.bottom};
  const std::wstring cls = ClassName(hControl);
  const LONG style = GetWindowLongW(hControl, GWL_STYLE);
  std::wstring text = WindowText(hControl);

  LOGFONTW lf;
  HFONT hFont = ControlFont(hControl, dpi, &lf);
  HDC hDC = CreateCompatibleDC(nullptr);
  HGDIOBJ hOld = SelectObject(hDC, hFont);

  if (_wcsicmp(cls.c_str(), L"Static") == 0) {
    const LONG type = style & SS_TYPEMASK;
    if (!text.empty() &&
        (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT ||
         type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE)) {
      fit.bChecked = true;
      const UINT prefix = (style & SS_NOPREFIX) != 0 ? DT_NOPREFIX : 0;
      fit.need =
          type == SS_LEFTNOWORDWRAP || type == SS_SIMPLE
              ? TextExtent(hDC, text, DT_SINGLELINE | prefix, 0)
              : TextExtent(hDC, text, DT_WORDBREAK | DT_EXPANDTABS | prefix,
                           fit.have.cx);
    }
  } else if (_wcsicmp(cls.c_str(), L"Button") == 0 && !text.empty()) {
    fit.bChecked = true;
    const LONG type = style & BS_TYPEMASK;
    const SIZE t = TextExtent(hDC, text, DT_SINGLELINE, 0);
    if (type == BS_CHECKBOX || type == BS_AUTOCHECKBOX ||
        type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON ||
        type == BS_3STATE || type == BS_AUTO3STATE) {
      // The box (13 pixels at 96 DPI) and the gap before the text.
      const int cxBox = Scaled(13, dpi) + Scaled(4, dpi);
      fit.need = {cxBox + t.cx, std::max<LONG>(Scaled(13, dpi), t.cy)};
    } else if (type == BS_GROUPBOX) {
      // The caption starts a little way in, and the frame goes on after.
      fit.need = {t.cx + Scaled(16, dpi), t.cy};
    } else {
      // The raised edges and the focus rectangle inside them.
      fit.need = {t.cx + Scaled(8, dpi), t.cy + Scaled(4, dpi)};
    }
  } else if (_wcsicmp(cls.c_str(), L"Edit") == 0 && !text.empty()) {
    fit.bChecked = true;
    const DWORD margins =
        static_cast<DWORD>(SendMessageW(hControl, EM_GETMARGINS, 0, 0));
    const SIZE t = TextExtent(hDC, text, DT_SINGLELINE | DT_NOPREFIX, 0);
    fit.need = {t.cx + LOWORD(margins) + HIWORD(margins) + 1, t.cy};
  } else if (_wcsicmp(cls.c_str(), L"SysIPAddress32") == 0) {
    // Room for the longest address, in its four fields.
    fit.bChecked = true;
    text = L"255.255.255.255";
    const SIZE t = TextExtent(hDC, text, DT_SINGLELINE | DT_NOPREFIX, 0);
    fit.need = {t.cx + Scaled(4, dpi), t.cy};
  } else if (_wcsicmp(cls.c_str(), L"ComboBox") == 0) {
    // Every item in the field beside the arrow.
    const LRESULT nCount = SendMessageW(hControl, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < nCount && i < 64; ++i) {
      wchar_t item[256] = {0};
      const LRESULT cch = SendMessageW(hControl, CB_GETLBTEXTLEN, i, 0);
      if (cch < 0 || cch >= 256) continue;
      SendMessageW(hControl, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(item));
      const SIZE t = TextExtent(hDC, item, DT_SINGLELINE | DT_NOPREFIX, 0);
      fit.bChecked = true;
      // The arrow is as wide as a scroll bar (17 pixels at 96 DPI).
      fit.need.cx =
          std::max<LONG>(fit.need.cx, t.cx + Scaled(17, dpi) + Scaled(6, dpi));
      fit.need.cy = std::max<LONG>(fit.need.cy, t.cy);
    }
  }
  SelectObject(hDC, hOld);
  DeleteDC(hDC);
  DeleteObject(hFont);
  return fit;
}

int g_nCut = 0;

BOOL CALLBACK OnFitChild(HWND hChild, LPARAM lParam) {
  HWND hParent = reinterpret_cast<HWND>(lParam);
  if (GetParent(hChild) != hParent || !IsWindowVisible(hChild)) return TRUE;
  const Fit fit = FitOf(hChild, WindowDpi(hParent));
  if (!fit.bChecked) return TRUE;
  const bool bFits = fit.need.cx <= fit.have.cx && fit.need.cy <= fit.have.cy;
  if (!bFits) ++g_nCut;
  Emit("F\t%p\t%d\t%d\t%ld\t%ld\t%ld\t%ld\t%s\t%s\n", (void*)hParent,
       GetDlgCtrlID(hChild), bFits ? 1 : 0, fit.need.cx, fit.need.cy,
       fit.have.cx, fit.have.cy, Utf8(ClassName(hChild)).c_str(),
       Escaped(WindowText(hChild)).c_str());
  return TRUE;
}

// The DPI awareness the window was made with.
int WindowAwareness(HWND hWnd) {
  typedef HANDLE(WINAPI * GetContextFn)(HWND);
  typedef int(WINAPI * GetAwarenessFn)(HANDLE);
  HMODULE hUser = GetModuleHandleW(L"user32.dll");
  const GetContextFn pfnContext =
      reinterpret_cast<GetContextFn>(reinterpret_cast<void*>(
          GetProcAddress(hUser, "GetWindowDpiAwarenessContext")));
  const GetAwarenessFn pfnAwareness =
      reinterpret_cast<GetAwarenessFn>(reinterpret_cast<void*>(
          GetProcAddress(hUser, "GetAwarenessFromDpiAwarenessContext")));
  if (pfnContext == nullptr || pfnAwareness == nullptr) return -1;
  return pfnAwareness(pfnContext(hWnd));
}

BOOL CALLBACK OnFitTopLevel(HWND hWnd, LPARAM) {
  if (ClassName(hWnd) != L"#32770" || !IsWindowVisible(hWnd)) return TRUE;
  LOGFONTW lf;
  const UINT dpi = WindowDpi(hWnd);
  DeleteObject(ControlFont(hWnd, dpi, &lf));
  Emit("D\t%p\t%u\t%d\t%ld\t%s\n", (void*)hWnd, dpi, WindowAwareness(hWnd),
       lf.lfHeight, Utf8(lf.lfFaceName).c_str());
  EnumChildWindows(hWnd, OnFitChild, reinterpret_cast<LPARAM>(hWnd));
  return TRUE;
}

// Coordinates in the screen's own pixels: per-monitor aware where the
// system knows it, else aware of the system's DPI.
void BecomeDpiAware() {
  typedef BOOL(WINAPI * SetContextFn)(HANDLE);
  HMODULE hUser = GetModuleHandleW(L"user32.dll");
  const SetContextFn pfnContext =
      reinterpret_cast<SetContextFn>(reinterpret_cast<void*>(
          GetProcAddress(hUser, "SetProcessDpiAwarenessContext")));
  // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then the first version.
  if (pfnContext != nullptr &&
      (pfnContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-4))) ||
       pfnContext(reinterpret_cast<HANDLE>(static_cast<intptr_t>(-3))))) {
    return;
  }
  SetProcessDPIAware();
}

// One setting of the windowsSettings of <exe>'s manifest, as the system's
// activation context gives it.
std::wstring ManifestSetting(const wchar_t* pszExe, const wchar_t* pszNamespace,
                             const wchar_t* pszName) {
  typedef BOOL(WINAPI * QuerySettingsFn)(
      DWORD, HANDLE, const wchar_t*, const wchar_t*, wchar_t*, SIZE_T, SIZE_T*);
  const QuerySettingsFn pfnQuery =
      reinterpret_cast<QuerySettingsFn>(reinterpret_cast<void*>(GetProcAddress(
          GetModuleHandleW(L"kernel32.dll"), "QueryActCtxSettingsW")));
  if (pfnQuery == nullptr) return L"(no QueryActCtxSettingsW)";
  ACTCTXW ctx = {};
  ctx.cbSize = sizeof ctx;
  ctx.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  ctx.lpSource = pszExe;
  ctx.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE hCtx = CreateActCtxW(&ctx);
  if (hCtx == INVALID_HANDLE_VALUE) return L"(no manifest)";
  wchar_t value[256] = {0};
  SIZE_T cch = 0;
  if (!pfnQuery(0, hCtx, pszNamespace, pszName, value, 256, &cch)) {
    value[0] = L'\0';
  }
  ReleaseActCtx(hCtx);
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "dpiawareness") == 0) {
    wchar_t szExe[MAX_PATH];
    MultiByteToWideChar(CP_UTF8, 0, argv[2], -1, szExe, MAX_PATH);
    std::printf(
        "dpiAware=%s\ndpiAwareness=%s\n",
        Utf8(ManifestSetting(
                 szExe,
                 L"http://schemas.microsoft.com/SMI/2005/WindowsSettings",
                 L"dpiAware"))
            .c_str(),
        Utf8(ManifestSetting(
                 szExe,
                 L"http://schemas.microsoft.com/SMI/2016/WindowsSettings",
                 L"dpiAwareness"))
            .c_str());
    return 0;
  }
  BecomeDpiAware();
  if (argc == 2 && std::strcmp(argv[1], "fit") == 0) {
    EnumWindows(OnFitTopLevel, 0);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(),
              static_cast<DWORD>(out.size()), &written, nullptr);
    return g_nCut == 0 ? 0 : 1;
  }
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
