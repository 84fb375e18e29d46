// Basic Windows types and constants used by the system's own code.
//
// On Windows they are the system's own.  Elsewhere this header declares the
// few the program needs, with the widths and values Windows gives them, so
// that engine/, settings/, ui/ and app/ compile unchanged on both targets.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

// The program's 8-bit texts are UTF-8 on every system, paths included.
// Windows' own "A" calls would take and give them in the ANSI code page,
// in which a folder named in characters outside it cannot even be written:
// the calls that the shared code makes with paths go to UTF-8 versions
// over the wide calls instead (platform/win/system_win.cpp; the profile
// calls in platform/profile.h).  Each one keeps the contract of the call
// it stands for, with UTF-8 in place of the ANSI code page.
//
// The executable's path as UTF-8; on failure, or for a path that UTF-8
// cannot carry exactly, 0 and the empty text.
DWORD GetModuleFileNameUtf8(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
#undef GetModuleFileNameA
#define GetModuleFileNameA GetModuleFileNameUtf8
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>

typedef int BOOL;
typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t ULONG;
typedef ULONG* PULONG;
typedef unsigned int UINT;
typedef int INT;
typedef long LONG;
typedef intptr_t INT_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* HANDLE;
typedef void* HWND;
typedef void* HICON;
typedef void* HCURSOR;
typedef void* HDC;
typedef void* HMENU;
typedef DWORD LCID;
typedef DWORD LCTYPE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

#define MAKEWPARAM(l, h) \
  ((WPARAM)(((DWORD)(WORD)(l)) | (((DWORD)(WORD)(h)) << 16)))
#define LOWORD(v) ((WORD)(((uintptr_t)(v)) & 0xffff))
#define HIWORD(v) ((WORD)((((uintptr_t)(v)) >> 16) & 0xffff))

#define MAX_PATH 260
#define ERROR_SUCCESS 0L
#define ERROR_ALREADY_EXISTS 183L

// ShowWindow
#define SW_HIDE 0
#define SW_SHOW 5

// Dialog results and message boxes
#define IDOK 1
#define IDCANCEL 2
#define IDYES 6
#define IDNO 7
#define MB_OK 0x00000000L
#define MB_YESNO 0x00000004L
#define MB_TYPEMASK 0x0000000FL
#define MB_ICONQUESTION 0x00000020L
#define MB_ICONWARNING 0x00000030L
#define MB_ICONEXCLAMATION 0x00000030L
#define MB_ICONMASK 0x000000F0L

// Window messages
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUERYENDSESSION 0x0011
#define WM_ENDSESSION 0x0016
#define WM_ICONERASEBKGND 0x0027
#define WM_QUERYDRAGICON 0x0037
#define WM_SETICON 0x0080
#define WM_COMMAND 0x0111
#define WM_SYSCOMMAND 0x0112
#define WM_TIMER 0x0113
#define WM_HOTKEY 0x0312
#define WM_USER 0x0400
#define ICON_SMALL 0
#define ICON_BIG 1

// System commands
#define SC_CLOSE 0xF060

// lParam of WM_QUERYENDSESSION and WM_ENDSESSION: the user logs off (else
// the system shuts down).
#define ENDSESSION_LOGOFF 0x80000000L
// ... or the system asks the program itself to end (the Restart Manager on
// Windows; a termination signal on Linux).
#define ENDSESSION_CLOSEAPP 0x00000001L

// Notifications
#define BN_CLICKED 0
#define CBN_SELCHANGE 1

// Buttons and combo boxes
#define BM_GETCHECK 0x00F0
#define BM_SETCHECK 0x00F1
#define BST_UNCHECKED 0x0000
#define BST_CHECKED 0x0001
#define CB_ADDSTRING 0x0143
#define CB_GETCURSEL 0x0147
#define CB_RESETCONTENT 0x014B
#define CB_SETCURSEL 0x014E
#define CB_ERR (-1)

// Menus
#define MF_STRING 0x00000000L
#define MF_SEPARATOR 0x00000800L

// Hotkeys
#define MOD_ALT 0x0001
#define MOD_CONTROL 0x0002
#define MOD_SHIFT 0x0004
#define VK_F12 0x7B

// System metrics
#define SM_CXICON 11
#define SM_CYICON 12

// Window styles (values as Windows defines them; the dialog templates use them)
#define WS_OVERLAPPED 0x00000000L
#define WS_POPUP 0x80000000L
#define WS_CHILD 0x40000000L
#define WS_VISIBLE 0x10000000L
#define WS_DISABLED 0x08000000L
#define WS_CAPTION 0x00C00000L
#define WS_BORDER 0x00800000L
#define WS_DLGFRAME 0x00400000L
#define WS_VSCROLL 0x00200000L
#define WS_HSCROLL 0x00100000L
#define WS_SYSMENU 0x00080000L
#define WS_GROUP 0x00020000L
#define WS_TABSTOP 0x00010000L
#define WS_EX_APPWINDOW 0x00040000L
#define DS_MODALFRAME 0x80L
#define DS_SETFONT 0x40L
#define DS_FIXEDSYS 0x0008L
#define DS_CENTER 0x0800L
#define SS_LEFT 0x00000000L
#define SS_ICON 0x00000003L
#define SS_CENTERIMAGE 0x00000200L
#define BS_PUSHBUTTON 0x00000000L
#define BS_DEFPUSHBUTTON 0x00000001L
#define BS_AUTOCHECKBOX 0x00000003L
#define BS_GROUPBOX 0x00000007L
#define ES_LEFT 0x0000L
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define CBS_DROPDOWNLIST 0x0003L

// Socket notifications (SOCK_DGRAM and INADDR_NONE come from the system)
#define FD_READ 0x01
#define FD_WRITE 0x02
#define FD_OOB 0x04
#define FD_ACCEPT 0x08
#define FD_CONNECT 0x10
#define FD_CLOSE 0x20
#ifndef INADDR_NONE
#define INADDR_NONE 0xffffffffU
#endif

// Locale
#define LOCALE_USER_DEFAULT 0x0400
#define LOCALE_IDEFAULTLANGUAGE 0x00000009

void Sleep(DWORD dwMilliseconds);
[[noreturn]] void ExitProcess(UINT uExitCode);
DWORD GetModuleFileNameA(void* hModule, LPSTR lpFilename, DWORD nSize);
int GetLocaleInfoA(LCID Locale, LCTYPE LCType, LPSTR lpLCData, int cchData);
int GetSystemMetrics(int nIndex);
#endif
