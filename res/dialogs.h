// The dialog templates, icons and strings of the window system's resources,
// held once as constant data.  The Qt toolkit builds its windows from it and
// the resource script of the Windows build (movelinth.rc) is generated from
// it, so the two cannot drift apart.
//
// Positions and sizes are in dialog units: a horizontal unit is a quarter of
// the dialog font's average character width, a vertical unit an eighth of
// its character height.
#pragma once

#include "platform/winapi.h"
#include "res/resource.h"

namespace res {

enum class ControlKind {
  kStaticText,     // "Static", left-aligned text
  kStaticIcon,     // "Static" with SS_ICON; text is an icon id
  kGroupBox,       // "Button" with BS_GROUPBOX
  kPushButton,     // "Button" with BS_PUSHBUTTON
  kDefPushButton,  // "Button" with BS_DEFPUSHBUTTON
  kAutoCheckBox,   // "Button" with BS_AUTOCHECKBOX
  kEdit,           // "Edit", single line
  kPasswordEdit,   // "Edit" with ES_PASSWORD
  kIpAddress,      // "SysIPAddress32", the common controls' IP address field
  kDropDownCombo,  // "ComboBox" with CBS_DROPDOWNLIST
};

struct ControlTemplate {
  int nID;
  const char* pszIDName;  // symbol of nID in resource.h or windows.h
  ControlKind kind;
  const char* pszText;  // UTF-8 (ASCII in every template); nullptr for icons
  UINT nIconID;         // icon of a kStaticIcon, else 0
  const char* pszIconName;
  short x, y, cx, cy;
  DWORD dwStyle;  // complete: WS_CHILD | WS_VISIBLE | class and further styles
};

struct DialogTemplate {
  UINT nID;
  const char* pszIDName;
  short x, y, cx, cy;
  const char* pszCaption;  // nullptr: the template gives no caption
  DWORD dwStyle;
  DWORD dwExStyle;
  int nFontPointSize;
  const char* pszFontFace;
  const ControlTemplate* pControls;  // in tab order
  int nControls;
};

struct IconResource {
  UINT nID;
  const char* pszIDName;
  const char* pszFileName;  // inside res/icons/
};

struct StringResource {
  UINT nID;
  const char* pszIDName;
  const char* pszText;
};

extern const DialogTemplate kDialogs[];
extern const int kDialogCount;
extern const IconResource kIcons[];
extern const int kIconCount;
extern const StringResource kStrings[];
extern const int kStringCount;

// nullptr when there is none with that id.
const DialogTemplate* FindDialog(UINT nID);
const IconResource* FindIcon(UINT nID);
const char* FindString(UINT nID);

// The window class a control kind is made of on Windows.
const char* ControlClassName(ControlKind kind);

}  // namespace res
