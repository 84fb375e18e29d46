/*
 * Holds the program's dialogs, icons and strings as constant tables and looks entries up by
 * resource ID. Each dialog entry points to one of the control arrays defined before it and carries
 * that array's length; the arrays have static storage, so those pointers stay valid. The Find
 * functions scan a table from its start and return a pointer into static data, which the caller
 * must not free, or null for an ID the table lacks. ControlClassName maps a control's kind to the
 * name of a Windows window class.
 */
#include "res/dialogs.h"

// Fills two neighbouring fields, the number and its spelling: RES_ID(IDOK) gives 1 and "IDOK". The
// # operator takes its argument unexpanded, so the ID must be written here directly; passed on
// through another macro, it would be spelled as its number.
#define RES_ID(id) id, #id

namespace res {
namespace {

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// WS_GROUP starts a new group at each label, so the arrow keys do not carry on from the controls
// before it.
constexpr DWORD kText = kChild | SS_LEFT | WS_GROUP;
constexpr DWORD kGroup = kChild | BS_GROUPBOX;
constexpr DWORD kButton = kChild | BS_PUSHBUTTON | WS_TABSTOP;
constexpr DWORD kEditStyle =
    kChild | ES_LEFT | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP;

// DS_SETFONT announces a font, so a dialog with this style must also give a point size and a face
// name.
constexpr DWORD kFixedDialog = WS_POPUP | WS_CAPTION | WS_SYSMENU |
                               DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;

// Group boxes enclose their controls by position only, so moving one means moving its contents
// too. Local runs from y 38 to 38 + 50 = 88, Gateway starts at 89, Settings at 156, and the bottom
// buttons end at 210 + 14 = 224 of the dialog's 231. The order of entries matters as well: Windows
// takes the tab order from it.
const ControlTemplate kMainControls[] = {
    {RES_ID(IDC_MAIN_ICON), ControlKind::kStaticIcon, nullptr, RES_ID(IDI_MAIN),
     15, 13, 20, 20, kChild | SS_ICON | SS_CENTERIMAGE},
    {RES_ID(IDC_HOTKEY_LABEL), ControlKind::kStaticText,
     "Hotkey(Show/Hide):   CTRL+SHIFT+F12", 0, nullptr, 43, 18, 164, 8, kText},
    {RES_ID(IDC_LOCAL_GROUP), ControlKind::kGroupBox, "Local", 0, nullptr, 7,
     38, 200, 50, kGroup},
    {RES_ID(IDC_LOCAL_IP_LABEL), ControlKind::kStaticText, "IP Address:", 0,
     nullptr, 19, 54, 66, 8, kText},
    {RES_ID(IDC_LOCAL_IP), ControlKind::kStaticText, "Static", 0, nullptr, 97,
     54, 80, 8, kText},
    {RES_ID(IDC_LOCAL_MAC_LABEL), ControlKind::kStaticText, "MAC Address:", 0,
     nullptr, 19, 68, 66, 8, kText},
    {RES_ID(IDC_LOCAL_MAC), ControlKind::kStaticText, "Static", 0, nullptr, 97,
     68, 80, 8, kText},
    {RES_ID(IDC_IPV6_LABEL), ControlKind::kStaticText, "IPv6 Gateway:", 0,
     nullptr, 19, 78, 66, 8, kText},
    {RES_ID(IDC_IPV6_STATE), ControlKind::kStaticText, "", 0, nullptr, 97, 78,
     104, 8, kText},
    {RES_ID(IDC_GATEWAY_GROUP), ControlKind::kGroupBox, "Gateway", 0, nullptr,
     7, 89, 200, 66, kGroup},
    {RES_ID(IDC_GATEWAY_IP_LABEL), ControlKind::kStaticText, "IP Address:", 0,
     nullptr, 19, 105, 66, 8, kText},
    {RES_ID(IDC_GATEWAY_IP), ControlKind::kIpAddress, "", 0, nullptr, 91, 102,
     108, 15, kChild | WS_TABSTOP},
    {RES_ID(IDC_GATEWAY_MAC_LABEL), ControlKind::kStaticText, "MAC Address:", 0,
     nullptr, 19, 121, 66, 8, kText},
    {RES_ID(IDC_GATEWAY_MAC), ControlKind::kEdit, "", 0, nullptr, 91, 118, 108,
     15, kEditStyle},
    {RES_ID(IDC_STATIC), ControlKind::kStaticText, "(02-6C-3A-XX-XX-XX)", 0,
     nullptr, 18, 129, 68, 8, kText},
    {RES_ID(IDC_SEARCH), ControlKind::kPushButton, "Search", 0, nullptr, 95,
     136, 50, 14, kButton},
    {RES_ID(IDC_SAVE), ControlKind::kPushButton, "Save", 0, nullptr, 150, 136,
     50, 14, kButton},
    {RES_ID(IDC_SETTINGS_GROUP), ControlKind::kGroupBox, "Settings", 0, nullptr,
     7, 156, 200, 51, kGroup},
    {RES_ID(IDC_LANGUAGE_LABEL), ControlKind::kStaticText,
     "Select language:", 0, nullptr, 19, 172, 54, 8, kText},
    {RES_ID(IDC_LANGUAGE), ControlKind::kDropDownCombo, "", 0, nullptr, 91, 171,
     109, 30, kChild | CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP},
    {RES_ID(IDC_AUTOSTART), ControlKind::kAutoCheckBox, "Start with Windows", 0,
     nullptr, 19, 189, 78, 10, kChild | BS_AUTOCHECKBOX | WS_TABSTOP},
    {RES_ID(IDC_EXIT), ControlKind::kPushButton, "Exit", 0, nullptr, 49, 210,
     50, 14, kButton},
    {RES_ID(IDC_OK), ControlKind::kPushButton, "OK", 0, nullptr, 103, 210, 50,
     14, kButton},
    {RES_ID(IDC_HIDE), ControlKind::kPushButton, "Cancel", 0, nullptr, 157, 210,
     50, 14, kButton},
};

const ControlTemplate kAboutControls[] = {
    {RES_ID(IDC_STATIC), ControlKind::kStaticIcon, nullptr,
     RES_ID(IDR_MAINFRAME), 11, 17, 20, 20, kChild | SS_ICON},
    {RES_ID(IDOK), ControlKind::kDefPushButton, "OK", 0, nullptr, 178, 7, 50,
     16, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP},
};

// The dialog manager reports Enter and Escape as IDOK and IDCANCEL, so the buttons keep these IDs
// to share their handling with the keys.
const ControlTemplate kPasswordControls[] = {
    {RES_ID(IDC_PASSWORD_LABEL), ControlKind::kStaticText, "Password:", 0,
     nullptr, 17, 14, 34, 8, kText},
    {RES_ID(IDC_PASSWORD), ControlKind::kPasswordEdit, "", 0, nullptr, 60, 12,
     104, 14, kEditStyle | ES_PASSWORD},
    {RES_ID(IDOK), ControlKind::kDefPushButton, "OK", 0, nullptr, 61, 32, 50,
     14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {RES_ID(IDCANCEL), ControlKind::kPushButton, "Cancel", 0, nullptr, 118, 32,
     50, 14, kButton},
    {RES_ID(IDC_STATIC), ControlKind::kStaticIcon, nullptr,
     RES_ID(IDI_PASSWORD), 25, 26, 20, 20, kChild | SS_ICON},
};

// Deduces the length from the array's type, so a count follows its table when entries are added; a
// plain pointer does not compile.
template <typename T, int N>
constexpr int CountOf(const T (&)[N]) {
  return N;
}

}  // namespace

// A position of (0, 0) leaves the place open, while the password box has its own at (19, 134).
// That box has no WS_CAPTION, hence the null title.
const DialogTemplate kDialogs[] = {
    {RES_ID(IDD_ABOUTBOX), 0, 0, 235, 55, "About Movelinth", kFixedDialog, 0, 8,
     "MS Shell Dlg", kAboutControls, CountOf(kAboutControls)},
    {RES_ID(IDD_MAIN), 0, 0, 214, 231, "Movelinth", kFixedDialog | WS_VISIBLE,
     WS_EX_APPWINDOW, 8, "MS Shell Dlg", kMainControls, CountOf(kMainControls)},
    {RES_ID(IDD_PASSWORD), 19, 134, 176, 53, nullptr,
     WS_POPUP | WS_BORDER | DS_SETFONT | DS_FIXEDSYS, 0, 8, "MS Shell Dlg",
     kPasswordControls, CountOf(kPasswordControls)},
};
const int kDialogCount = CountOf(kDialogs);

const IconResource kIcons[] = {
    {RES_ID(IDR_MAINFRAME), "mainframe.ico"},
    {RES_ID(IDI_MAIN), "main.ico"},
    {RES_ID(IDI_PASSWORD), "password.ico"},
};
const int kIconCount = CountOf(kIcons);

const StringResource kStrings[] = {
    {RES_ID(IDS_ABOUTBOX), "&About Movelinth..."},
    {RES_ID(IDP_SOCKETS_INIT_FAILED), "Windows sockets initialization failed."},
};
const int kStringCount = CountOf(kStrings);

// If two entries shared an ID, the first would win.
const DialogTemplate* FindDialog(UINT nID) {
  for (int i = 0; i < kDialogCount; ++i) {
    if (kDialogs[i].nID == nID) return &kDialogs[i];
  }
  return nullptr;
}

const IconResource* FindIcon(UINT nID) {
  for (int i = 0; i < kIconCount; ++i) {
    if (kIcons[i].nID == nID) return &kIcons[i];
  }
  return nullptr;
}

const char* FindString(UINT nID) {
  for (int i = 0; i < kStringCount; ++i) {
    if (kStrings[i].nID == nID) return kStrings[i].pszText;
  }
  return nullptr;
}

// The switch has no default, so a compiler can warn when a new kind lacks a case.
const char* ControlClassName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kStaticText:
    case ControlKind::kStaticIcon:
      return "Static";
    case ControlKind::kGroupBox:
    case ControlKind::kPushButton:
    case ControlKind::kDefPushButton:
    case ControlKind::kAutoCheckBox:
      return "Button";
    case ControlKind::kEdit:
    case ControlKind::kPasswordEdit:
      return "Edit";
    // This class comes from the common controls library, which must be initialised before such a
    // control is created.
    case ControlKind::kIpAddress:
      return "SysIPAddress32";
    case ControlKind::kDropDownCombo:
      return "ComboBox";
  }
  // Reached only by a value outside the cases above.
  return "Static";
}

}  // namespace res
