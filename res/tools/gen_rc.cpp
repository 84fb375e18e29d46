// Writes the Windows resource script from the resource data of res/, so that
// the Windows build's dialogs are exactly the ones the Qt toolkit lays out.
//
//   gen_rc <output.rc>
//
// The output is committed as res/movelinth.rc; a test regenerates it and
// compares.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "res/dialogs.h"

namespace {

// One row of a style table. dwValue may span several bits, as WS_CAPTION does, but must not be 0:
// TakeStyles would find a zero value in every style.
struct StyleName {
  DWORD dwValue;
  const char* pszName;
};

// Window styles every control and dialog may carry, in the order written.
const StyleName kWindowStyles[] = {
    {WS_POPUP, "WS_POPUP"},     {WS_CHILD, "WS_CHILD"},
    {WS_VISIBLE, "WS_VISIBLE"}, {WS_DISABLED, "WS_DISABLED"},
    {WS_CAPTION, "WS_CAPTION"}, {WS_BORDER, "WS_BORDER"},
    {WS_SYSMENU, "WS_SYSMENU"}, {WS_VSCROLL, "WS_VSCROLL"},
    {WS_HSCROLL, "WS_HSCROLL"}, {WS_GROUP, "WS_GROUP"},
    {WS_TABSTOP, "WS_TABSTOP"},
};

// DS_ values lie in the low word, where a control keeps its class styles, so this table is applied
// to dialogs only.
const StyleName kDialogStyles[] = {
    {DS_SETFONT, "DS_SETFONT"},
    {DS_MODALFRAME, "DS_MODALFRAME"},
    {DS_FIXEDSYS, "DS_FIXEDSYS"},
    {DS_CENTER, "DS_CENTER"},
};

// An extended style has to be listed here before a dialog may use it; WriteDialog stops at any bit
// left over.
const StyleName kExStyles[] = {
    {WS_EX_APPWINDOW, "WS_EX_APPWINDOW"},
};

// Status 1 tells a failed run from the 2 that main returns for wrong usage. As the call does not
// return, the code after a check can rely on that check having passed.
[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "gen_rc: %s\n", why.c_str());
  std::exit(1);
}

// Takes the named bits out of dwStyle and appends their names.
void TakeStyles(DWORD* pdwStyle, const StyleName* pNames, size_t nNames,
                std::vector<std::string>* pOut) {
  // Table order decides both the order of the names and which of two overlapping values wins. Bits
  // without a name stay in *pdwStyle, and the caller must check that it ends up 0.
  for (size_t i = 0; i < nNames; ++i) {
    // All bits of a value must be set, not just one. WS_CAPTION (0x00C00000) contains WS_BORDER
    // (0x00800000) and comes first in its table: 0x00C80000 gives WS_CAPTION, leaves 0x00080000
    // and then gives WS_SYSMENU, with no second name for the border. A lone 0x00800000 fails the
    // caption test and becomes WS_BORDER.
    if ((*pdwStyle & pNames[i].dwValue) == pNames[i].dwValue) {
      pOut->push_back(pNames[i].pszName);
      *pdwStyle &= ~pNames[i].dwValue;
    }
  }
}

std::string Join(const std::vector<std::string>& names) {
  std::string s;
  for (const std::string& n : names) {
    if (!s.empty()) s += " | ";
    s += n;
  }
  // A style without names still needs an operand in the script, hence "0".
  return s.empty() ? "0" : s;
}

// The class-specific style of a control: the low word, which means
// different things in each window class.
void TakeClassStyles(const res::ControlTemplate& c, DWORD* pdwStyle,
                     std::vector<std::string>* pOut) {
  using res::ControlKind;
  // The low word is worked on here and cleared in the caller's copy, which keeps the high word for
  // the window style table.
  DWORD dwLow = *pdwStyle & 0xFFFF;
  *pdwStyle &= ~static_cast<DWORD>(0xFFFF);
  // Compares a whole field under dwMask, because button and static types are numbers, not flags. A
  // group box (7) contains the bits of an auto check box (3), yet 7 & 0x0F is not 3. It also lets
  // zero values such as SS_LEFT and BS_PUSHBUTTON be named. On a mismatch the bits stay in dwLow
  // for the check at the end.
  auto take = [&](DWORD dwValue, const char* pszName, DWORD dwMask) {
    if ((dwLow & dwMask) == dwValue) {
      pOut->push_back(pszName);
      dwLow &= ~dwMask;
      return true;
    }
    return false;
  };
  switch (c.kind) {
    case ControlKind::kStaticText:
      take(SS_LEFT, "SS_LEFT", 0x1F);
      break;
    case ControlKind::kStaticIcon:
      take(SS_ICON, "SS_ICON", 0x1F);
      // With the flag as its own mask this is a plain bit test: the name is written only when the
      // bit is set.
      take(SS_CENTERIMAGE, "SS_CENTERIMAGE", SS_CENTERIMAGE);
      break;
    case ControlKind::kGroupBox:
      take(BS_GROUPBOX, "BS_GROUPBOX", 0x0F);
      break;
    case ControlKind::kPushButton:
      take(BS_PUSHBUTTON, "BS_PUSHBUTTON", 0x0F);
      break;
    case ControlKind::kDefPushButton:
      take(BS_DEFPUSHBUTTON, "BS_DEFPUSHBUTTON", 0x0F);
      break;
    case ControlKind::kAutoCheckBox:
      take(BS_AUTOCHECKBOX, "BS_AUTOCHECKBOX", 0x0F);
      break;
    case ControlKind::kEdit:
    case ControlKind::kPasswordEdit:
      // Both edit kinds share these tests, so ES_PASSWORD follows from the style bit and not from
      // the kind. A low word of 0x00A0 gives ES_LEFT, ES_PASSWORD and ES_AUTOHSCROLL.
      take(ES_LEFT, "ES_LEFT", 0x03);
      take(ES_PASSWORD, "ES_PASSWORD", ES_PASSWORD);
      take(ES_AUTOHSCROLL, "ES_AUTOHSCROLL", ES_AUTOHSCROLL);
      break;
    // No class style is named for this kind, so its low word must be 0.
    case ControlKind::kIpAddress:
      break;
    case ControlKind::kDropDownCombo:
      take(CBS_DROPDOWNLIST, "CBS_DROPDOWNLIST", 0x03);
      break;
  }
  // Catches an extra flag as well as a type that disagrees with the kind, such as a kPushButton
  // whose low word is 1.
  if (dwLow != 0) {
    Fail(std::string("unnamed class style bits on ") + c.pszIDName);
  }
}

// A quoted resource-script string; the script is kept to ASCII.
std::string Quote(const char* psz) {
  std::string s = "\"";
  // psz must not be null; an empty text gives a pair of quotes.
  for (const char* p = psz; *p; ++p) {
    const unsigned char ch = static_cast<unsigned char>(*p);
    // The cast to unsigned char matters here: where char is signed, bytes from 0x80 up would be
    // negative and pass for control characters.
    if (ch >= 0x80 || ch < 0x20) Fail("a template text is not plain ASCII");
    if (ch == '"') {
      // A quote is doubled and a backslash escaped, so a"b\c is written as "a""b\\c".
      s += "\"\"";
    } else if (ch == '\\') {
      s += "\\\\";
    } else {
      s += static_cast<char>(ch);
    }
  }
  return s + "\"";
}

// Writes one DIALOGEX block. Every style bit must find a name on the way, otherwise the run ends,
// so the script cannot silently lose a style that the template has.
void WriteDialog(FILE* f, const res::DialogTemplate& d) {
  std::fprintf(f, "%s DIALOGEX %d, %d, %d, %d\n", d.pszIDName, d.x, d.y, d.cx,
               d.cy);
  DWORD dwStyle = d.dwStyle;
  std::vector<std::string> names;
  TakeStyles(&dwStyle, kDialogStyles, sizeof kDialogStyles / sizeof(StyleName),
             &names);
  TakeStyles(&dwStyle, kWindowStyles, sizeof kWindowStyles / sizeof(StyleName),
             &names);
  if (dwStyle != 0) Fail(std::string("unnamed style bits on ") + d.pszIDName);
  std::fprintf(f, "STYLE %s\n", Join(names).c_str());
  if (d.dwExStyle != 0) {
    DWORD dwEx = d.dwExStyle;
    std::vector<std::string> ex;
    TakeStyles(&dwEx, kExStyles, sizeof kExStyles / sizeof(StyleName), &ex);
    if (dwEx != 0) Fail(std::string("unnamed ex-style on ") + d.pszIDName);
    std::fprintf(f, "EXSTYLE %s\n", Join(ex).c_str());
  }
  // Only a null caption drops the statement; an empty one is written as an empty string.
  if (d.pszCaption != nullptr) {
    std::fprintf(f, "CAPTION %s\n", Quote(d.pszCaption).c_str());
  }
  // Weight 0, not italic, DEFAULT_CHARSET.
  std::fprintf(f, "FONT %d, %s, 0, 0, 0x1\n", d.nFontPointSize,
               Quote(d.pszFontFace).c_str());
  std::fprintf(f, "BEGIN\n");
  // Array order is kept because it is the tab order.
  for (int i = 0; i < d.nControls; ++i) {
    const res::ControlTemplate& c = d.pControls[i];
    DWORD dwCtl = c.dwStyle;
    std::vector<std::string> cn;
    if ((dwCtl & (WS_CHILD | WS_VISIBLE)) != (WS_CHILD | WS_VISIBLE)) {
      Fail(std::string("control not a visible child: ") + c.pszIDName);
    }
    // Removed here and named by hand, so that they lead the list and TakeStyles does not name them
    // a second time.
    dwCtl &= ~static_cast<DWORD>(WS_CHILD | WS_VISIBLE);
    cn.push_back("WS_CHILD");
    cn.push_back("WS_VISIBLE");
    TakeClassStyles(c, &dwCtl, &cn);
    TakeStyles(&dwCtl, kWindowStyles, sizeof kWindowStyles / sizeof(StyleName),
               &cn);
    // TakeClassStyles has cleared the low word, so what is left here are high-word bits that
    // kWindowStyles lacks.
    if (dwCtl != 0) Fail(std::string("unnamed style bits on ") + c.pszIDName);
    // An icon control has a null pszText, which Quote could not take. Its icon symbol goes out
    // unquoted, so that the resource compiler resolves it through resource.h.
    const std::string text = c.kind == res::ControlKind::kStaticIcon
                                 ? std::string(c.pszIconName)
                                 : Quote(c.pszText);
    std::fprintf(f, "    CONTROL %s, %s, %s, %s, %d, %d, %d, %d\n",
                 text.c_str(), c.pszIDName,
                 Quote(res::ControlClassName(c.kind)).c_str(), Join(cn).c_str(),
                 c.x, c.y, c.cx, c.cy);
  }
  std::fprintf(f, "END\n\n");
}

// The numbers come from movelinth_version.h, which the build writes from
// the project's one version number, so the script stays the same from one
// version to the next.
void WriteVersionInfo(FILE* f) {
  // The block name 040904b0 is the Translation pair in hexadecimal, 0x0409 and 0x04b0 (1200), so
  // the two must be changed together.
  std::fprintf(f,
               "VS_VERSION_INFO VERSIONINFO\n"
               " FILEVERSION MOVELINTH_VERSION_MAJOR, MOVELINTH_VERSION_MINOR, "
               "MOVELINTH_VERSION_PATCH, 0\n"
               " PRODUCTVERSION MOVELINTH_VERSION_MAJOR, "
               "MOVELINTH_VERSION_MINOR, MOVELINTH_VERSION_PATCH, 0\n"
               " FILEFLAGSMASK 0x3fL\n"
               " FILEFLAGS 0x0L\n"
               " FILEOS 0x40004L\n"
               " FILETYPE 0x1L\n"
               " FILESUBTYPE 0x0L\n"
               "BEGIN\n"
               "    BLOCK \"StringFileInfo\"\n"
               "    BEGIN\n"
               "        BLOCK \"040904b0\"\n"
               "        BEGIN\n"
               "            VALUE \"CompanyName\", \"Movelinth\"\n"
               "            VALUE \"FileDescription\", \"Movelinth\"\n"
               "            VALUE \"FileVersion\", MOVELINTH_VERSION_TEXT\n"
               "            VALUE \"InternalName\", \"Movelinth\"\n"
               "            VALUE \"OriginalFilename\", \"Movelinth.exe\"\n"
               "            VALUE \"ProductName\", \"Movelinth\"\n"
               "            VALUE \"ProductVersion\", MOVELINTH_VERSION_TEXT\n"
               "        END\n"
               "    END\n"
               "    BLOCK \"VarFileInfo\"\n"
               "    BEGIN\n"
               "        VALUE \"Translation\", 0x409, 1200\n"
               "    END\n"
               "END\n\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gen_rc <output.rc>\n");
    return 2;
  }
  // Binary mode keeps line ends as a bare \n on every platform, which a byte-for-byte comparison
  // with the committed script relies on.
  FILE* f = std::fopen(argv[1], "wb");
  if (f == nullptr) Fail(std::string("cannot write ") + argv[1]);

  std::fprintf(f,
               "// Resource script of the Windows build.\n"
               "// Generated by gen_rc (res/tools/gen_rc.cpp) from "
               "res/dialogs.cpp: edit those,\n"
               "// not this file, and regenerate.\n\n"
               "#include <windows.h>\n"
               "#include \"resource.h\"\n"
               "#include \"movelinth_version.h\"\n\n"
               "LANGUAGE LANG_ENGLISH, SUBLANG_ENGLISH_US\n\n");

  std::fprintf(f, "// Icons\n");
  // Symbols are written instead of numbers, here and for dialogs and strings; the script's include
  // of resource.h gives them their values.
  for (int i = 0; i < res::kIconCount; ++i) {
    std::fprintf(f, "%s ICON \"icons/%s\"\n", res::kIcons[i].pszIDName,
                 res::kIcons[i].pszFileName);
  }
  std::fprintf(f, "\n// Dialogs\n");
  for (int i = 0; i < res::kDialogCount; ++i) WriteDialog(f, res::kDialogs[i]);

  std::fprintf(f, "// Strings\nSTRINGTABLE\nBEGIN\n");
  for (int i = 0; i < res::kStringCount; ++i) {
    std::fprintf(f, "    %s %s\n", res::kStrings[i].pszIDName,
                 Quote(res::kStrings[i].pszText).c_str());
  }
  std::fprintf(f, "END\n\n");

  WriteVersionInfo(f);

  std::fprintf(f,
               "// Version 6 of the common controls.\n"
               "1 24 \"movelinth.manifest\"\n");
  // Output is buffered, so a write error such as a full disk may show only when closing flushes
  // the rest.
  if (std::fclose(f) != 0) Fail(std::string("cannot write ") + argv[1]);
  return 0;
}
