// The table of every text of the interface, in English (language 0) and
// Chinese Simplified (language 1).  The texts are UTF-8; the window toolkit
// converts them where it hands them to the window system.
#pragma once

enum TextKey {
  TXT_CAPTION,
  TXT_LOCAL,
  TXT_HOTKEY,
  TXT_SEARCH,
  TXT_GATEWAY,
  TXT_IP_ADDRESS,
  TXT_MAC_ADDRESS,
  TXT_AUTOSTART,
  TXT_SAVE,
  TXT_CANCEL,
  TXT_EXIT,
  TXT_OK,
  TXT_SELECT_LANGUAGE,
  TXT_SETTINGS,
  MSG_ILLEGAL_IP,
  MSG_ILLEGAL_MAC,
  MSG_HOTKEY_FAILED,
  MSG_REG_WRITE_FAILED,
  MSG_INI_CREATE_FAILED,
  MSG_SAVED,
  MSG_INVALID_PASSWORD,
  TXT_PASSWORD,
  MSG_NOT_GUARDED,        // the right to change the neighbour table is missing
  MSG_ASK_RESTART_ADMIN,  // whether to start again with that right (Yes/No)
  MSG_INSTANCE_UNSURE,    // the single-instance marker cannot be taken
  MSG_AUTOSTART_PLACE,    // autostart refused: the executable's folder is open
  MSG_TWO_ANSWERS,        // Search heard two MACs for the gateway, bound none
  TEXT_KEY_COUNT          // not a text: the number of keys
};

// The text of a key in a language.  Callers pass 0 or 1; any other language
// gives the English text, and a key outside the table the empty text.
const char* GetText(TextKey eKey, int nLanguage);

// The name of language nNameIndex (0 or 1) written in language nLanguage,
// for the entries of the language list.  Out-of-range indexes are treated
// as by GetText.
const char* GetLanguageName(int nNameIndex, int nLanguage);
