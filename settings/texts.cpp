// The text table.  The Chinese texts use ASCII punctuation on purpose, as
// the English ones do.

#include "settings/texts.h"

namespace {

// Looks up interface strings by key and language, without state or allocation. A row is found by
// its position alone, so the rows must stand in the order of TextKey; the key names beside them
// are comments that the compiler does not check. A row left out shifts the later ones and leaves
// null pointers in the last, which GetText would hand out. Both lookups bring their indexes into
// range before they touch a table, and they return pointers to constants that callers must neither
// change nor free.
const char* const kTexts[TEXT_KEY_COUNT][2] = {
    /* TXT_CAPTION */ {"Movelinth", "Movelinth"},
    /* TXT_LOCAL */ {"Local", "本地"},
    /* TXT_HOTKEY */
    {"Hotkey(Show/Hide):   CTRL+SHIFT+F12",
     "快捷键(显示/隐藏):   CTRL+SHIFT+F12"},
    /* TXT_SEARCH */ {"Search", "搜索"},
    /* TXT_GATEWAY */ {"Gateway", "网关"},
    /* TXT_IP_ADDRESS */ {"IP Address:", "IP 地址:"},
    /* TXT_MAC_ADDRESS */ {"MAC Address:", "MAC 地址:"},
    /* TXT_AUTOSTART */ {"Start with Windows", "开机自动启动"},
    /* TXT_SAVE */ {"Save", "保存"},
    /* TXT_CANCEL */ {"Cancel", "取消"},
    /* TXT_EXIT */ {"Exit", "退出"},
    /* TXT_OK */ {"OK", "确定"},
    /* TXT_SELECT_LANGUAGE */ {"Select language:", "选择语言:"},
    /* TXT_SETTINGS */ {"Settings", "设置"},
    /* MSG_ILLEGAL_IP */
    {"Illegal IP address.\n(Example: 192.168.0.1)",
     "非法IP地址.\n(例子: 192.168.0.1)"},
    /* MSG_ILLEGAL_MAC */
    {"Illegal MAC address.\n(Format: 02-6C-3A-XX-XX-XX)",
     "非法MAC地址.\n(格式: 02-6C-3A-XX-XX-XX)"},
    /* MSG_HOTKEY_FAILED */ {"RegistryHotKey failed!", "热键注册失败!"},
    /* MSG_REG_WRITE_FAILED */ {"Reg write failed!", "写注册表失败!"},
    /* MSG_INI_CREATE_FAILED */
    {"Ini file create failed!", "创建ini文件失败!"},
    /* MSG_SAVED */ {"Saved successfully!", "保存成功!"},
    /* MSG_INVALID_PASSWORD */ {"Invalid password!", "无效密码!"},
    /* TXT_PASSWORD */ {"Password:", "密码:"},
    /* MSG_NOT_GUARDED */
    {"Administrator rights are needed to guard the gateway entry. The "
     "gateway is NOT protected.",
     "需要管理员权限才能保护网关条目。网关当前未受保护。"},
    /* MSG_ASK_RESTART_ADMIN */
    {"Administrator rights are needed to guard the gateway entry.\n"
     "Start Movelinth again as administrator?",
     "需要管理员权限才能保护网关条目。\n是否以管理员身份重新启动 Movelinth?"},
    /* MSG_INSTANCE_UNSURE */
    {"Movelinth cannot make sure that it runs only once, so it does not "
     "start: its single-instance marker cannot be taken, and no running "
     "Movelinth answered.\nAn administrator can let you start it by adding "
     "your account to the group that owns the marker, or by ending the "
     "program that holds it.",
     "Movelinth 无法确保只运行一个实例, 因此不会启动: 无法获得单实例标记, "
     "也没有正在运行的 Movelinth 应答.\n管理员可以把您的账户加入拥有该标记"
     "的用户组, 或结束占用该标记的程序, 以便您启动它."},
    /* MSG_AUTOSTART_PLACE */
    {"Start with Windows needs Movelinth in a folder that only "
     "administrators can change, such as Program Files. This copy does not "
     "start with Windows.",
     "开机自动启动需要将 Movelinth 放在只有管理员才能修改的文件夹中, 例如 "
     "Program Files. 此副本不会开机自动启动."},
    /* MSG_TWO_ANSWERS */
    {"Two different machines answered for the gateway address, so nothing "
     "was bound: one of them may be an impostor. Check the network, then "
     "search again or enter the gateway's MAC address yourself.",
     "有两台不同的机器应答了网关地址, 因此没有绑定任何条目: 其中一台可能是"
     "冒充者. 请检查网络, 然后重新搜索或自行输入网关的 MAC 地址."},
};

// TXT_LANGUAGE_NAMES: [language of the text][language named].
const char* const kLanguageNames[2][2] = {
    {"English", "Chinese Simplified"},
    {"英语", "简体中文"},
};

// Only 1 selects the second column; -1, 2 or LANGUAGE_UNSET give 0, so the result can index either
// table without a further check.
int LanguageOrEnglish(int nLanguage) { return nLanguage == 1 ? 1 : 0; }

}  // namespace

const char* GetText(TextKey eKey, int nLanguage) {
  // TEXT_KEY_COUNT itself is refused too, being one past the last row. The empty text instead of a
  // null pointer lets callers use the result unchecked.
  if (eKey < 0 || eKey >= TEXT_KEY_COUNT) return "";
  return kTexts[eKey][LanguageOrEnglish(nLanguage)];
}

const char* GetLanguageName(int nNameIndex, int nLanguage) {
  // The table's order is the reverse of the parameters': first the language of the text, then the
  // language named. GetLanguageName(1, 0) reads [0][1], "Chinese Simplified", while
  // GetLanguageName(0, 1) reads [1][0], "英语".
  return kLanguageNames[LanguageOrEnglish(nLanguage)]
                       [LanguageOrEnglish(nNameIndex)];
}
