// The Windows system services of the settings (platform/win/system_win.cpp)
// over Wine's registry and files: the Run value and Task Manager's opt-out
// beside it, the profile calls, the executable's path and the single
// instance's mutex, in a folder whose
// name holds characters outside every ANSI code page but the Chinese one.
// Run under Wine from such a folder (tests/wine/run_wine_tests.sh); prints
// one line a case; exit status 1 when any case fails.
//
//   system_tests.exe      every case, in the folder of the executable
// The program's Windows header first: winsock2.h before windows.h.
// clang-format off
#include "platform/profile.h"
// clang-format on

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/autostart.h"
#include "platform/process.h"
#include "platform/win/text_win.h"

namespace {

int g_nFailed = 0;

void Check(bool bOk, const char* pszWhat, const std::string& detail = "") {
  std::printf("%s: %s%s%s\n", bOk ? "PASS" : "FAIL", pszWhat,
              detail.empty() ? "" : ": ", detail.c_str());
  if (!bOk) ++g_nFailed;
}

const wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kApproved[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved"
    L"\\";
const char kName[] = "MovelinthSystemTest";
const wchar_t kWideName[] = L"MovelinthSystemTest";

// The list this build's Run value belongs to, and the other one.
std::wstring OwnList() {
  BOOL bWow64 = FALSE;
  IsWow64Process(GetCurrentProcess(), &bWow64);
  return bWow64 ? L"Run32" : L"Run";
}
std::wstring OtherList() { return OwnList() == L"Run" ? L"Run32" : L"Run"; }

void SetBinary(const std::wstring& list, const std::vector<BYTE>& data) {
  HKEY hKey = nullptr;
  RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kApproved + list).c_str(), 0, nullptr, 0,
                  KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &hKey, nullptr);
  RegSetValueExW(hKey, kWideName, 0, REG_BINARY, data.data(),
                 static_cast<DWORD>(data.size()));
  RegCloseKey(hKey);
}

void DeleteApproval(const std::wstring& list) {
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kApproved + list).c_str(), 0,
                    KEY_SET_VALUE | KEY_WOW64_64KEY, &hKey) == ERROR_SUCCESS) {
    RegDeleteValueW(hKey, kWideName);
    RegCloseKey(hKey);
  }
}

// The approval value's bytes; empty when there is none.
std::vector<BYTE> Approval(const std::wstring& list) {
  std::vector<BYTE> data(64);
  DWORD cb = static_cast<DWORD>(data.size());
  HKEY hKey = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kApproved + list).c_str(), 0,
                    KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                    &hKey) != ERROR_SUCCESS) {
    return {};
  }
  const LONG l =
      RegQueryValueExW(hKey, kWideName, nullptr, nullptr, data.data(), &cb);
  RegCloseKey(hKey);
  if (l != ERROR_SUCCESS) return {};
  data.resize(cb);
  return data;
}

std::string ReadEntry() {
  char data[MAX_PATH + 2];
  DWORD cb = sizeof data;
  if (!ReadAutostartEntry(kName, data, &cb)) return "(none)";
  return std::string(data, cb);
}

// What Task Manager writes: flags, then the FILETIME of the change.
std::vector<BYTE> ListValue(BYTE flags) {
  return {flags, 0, 0, 0, 0x10, 0x2e, 0x43, 0x8d, 0xc8, 0x3b, 0xd9, 0x01};
}

void AutostartCases(const std::string& exe) {
  const std::string command = "\"" + exe + "\"";
  const std::string stored = command + std::string(1, '\0');
  DeleteApproval(OwnList());
  DeleteApproval(OtherList());
  Check(WriteAutostartEntry(kName, command.c_str()) == 1,
        "the Run value is written");
  Check(ReadEntry() == stored, "the Run value reads back as written, in UTF-8",
        ReadEntry());
  {
    // As the system keeps it: UTF-16, not the ANSI code page.
    wchar_t sz[MAX_PATH + 2] = {0};
    DWORD cb = sizeof sz - sizeof(wchar_t);
    HKEY hKey = nullptr;
    RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, KEY_QUERY_VALUE, &hKey);
    RegQueryValueExW(hKey, kWideName, nullptr, nullptr,
                     reinterpret_cast<BYTE*>(sz), &cb);
    RegCloseKey(hKey);
    Check(WideFromUtf8(command.c_str()) == sz,
          "the Run value holds the path in UTF-16");
  }

  // The start-up list: an odd first byte is "disabled", whatever else is
  // set; only the list of this build's view of the Run key counts.
  const struct {
    const char* what;
    bool bOwnList;
    std::vector<BYTE> value;
    bool bHonoured;
  } lists[] = {
      {"enabled (02)", true, ListValue(0x02), true},
      {"enabled (06)", true, ListValue(0x06), true},
      {"disabled (03)", true, ListValue(0x03), false},
      {"disabled (07)", true, ListValue(0x07), false},
      {"disabled in the other view's list", false, ListValue(0x03), true},
  };
  for (const auto& c : lists) {
    DeleteApproval(OwnList());
    DeleteApproval(OtherList());
    SetBinary(c.bOwnList ? OwnList() : OtherList(), c.value);
    const bool bRead = ReadEntry() == stored;
    Check(bRead == c.bHonoured,
          (std::string("start-up list ") + c.what +
           (c.bHonoured ? ": the entry counts" : ": the entry does not count"))
              .c_str());
    // Taking the choice back removes a "disabled" and leaves the rest.
    ClearAutostartOptOut(kName);
    const std::vector<BYTE> after =
        Approval(c.bOwnList ? OwnList() : OtherList());
    const bool bDisabledOwn = c.bOwnList && (c.value[0] & 1) != 0;
    Check(bDisabledOwn ? after.empty() : after == c.value,
          (std::string("start-up list ") + c.what + ": taking back " +
           (bDisabledOwn ? "removes it" : "leaves it as it was"))
              .c_str());
    Check(ReadEntry() == stored, (std::string("start-up list ") + c.what +
                                  ": the entry counts after taking back")
                                     .c_str());
  }
  DeleteApproval(OtherList());
  DeleteAutostartEntry(kName);
  Check(ReadEntry() == "(none)", "the Run value is deleted");
}

void ProfileCases(const std::string& folder) {
  const std::string ini = folder + "\\cfg.ini";
  DeleteFileW(WideFromUtf8(ini.c_str()).c_str());
  Check(!PathFileExistsA(ini.c_str()), "no cfg.ini yet");
  Check(CreateEmptyFileA(ini.c_str()) == 1 && PathFileExistsA(ini.c_str()),
        "an empty cfg.ini is created and found");
  WritePrivateProfileStringA("Data", "IP", "192.168.1.1", ini.c_str());
  WritePrivateProfileStringA("Data", "Language", "1", ini.c_str());
  // A value beyond ASCII needs a file in UTF-16, where the system keeps
  // it as it is (in an 8-bit file it would be in the ANSI code page).
  const std::string unicodeIni = folder + "\\unicode.ini";
  {
    const wchar_t text[] = L"\xFEFF[Data]\r\nName=\u5de5\u5177\r\n";
    HANDLE h =
        CreateFileW(WideFromUtf8(unicodeIni.c_str()).c_str(), GENERIC_WRITE, 0,
                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD cb = 0;
    WriteFile(h, text, sizeof text - sizeof(wchar_t), &cb, nullptr);
    CloseHandle(h);
  }
  {
    // Written where the program will look, under the wide name.
    wchar_t sz[64] = {0};
    GetPrivateProfileStringW(L"Data", L"IP", L"", sz, 64,
                             WideFromUtf8(ini.c_str()).c_str());
    Check(std::wstring(sz) == L"192.168.1.1", "the value is in the file");
  }
  Check(GetPrivateProfileIntA("Data", "Language", 43981, ini.c_str()) == 1,
        "a number reads back");
  Check(GetPrivateProfileIntA("Data", "Absent", 43981, ini.c_str()) == 43981,
        "an absent number gives the default");
  // Values read into buffers of every size around their length: cut
  // before a character that does not fit whole, and always terminated.
  const struct {
    const char* key;
    DWORD nSize;
    const char* expected;
  } reads[] = {
      {"IP", 64, "192.168.1.1"},
      {"IP", 12, "192.168.1.1"},
      {"IP", 11, "192.168.1."},
      {"IP", 1, ""},
      {"Name", 7, "\xE5\xB7\xA5\xE5\x85\xB7"},
      {"Name", 6, "\xE5\xB7\xA5"},
      {"Name", 4, "\xE5\xB7\xA5"},
      {"Name", 3, ""},
      {"Absent", 64, "default"},
  };
  for (const auto& r : reads) {
    char buf[80];
    std::memset(buf, 'Z', sizeof buf);
    const bool bUnicode = std::strcmp(r.key, "Name") == 0;
    const DWORD n =
        GetPrivateProfileStringA("Data", r.key, "default", buf, r.nSize,
                                 (bUnicode ? unicodeIni : ini).c_str());
    char what[80];
    std::snprintf(what, sizeof what, "%s read into %lu bytes", r.key,
                  static_cast<unsigned long>(r.nSize));
    Check(std::string(buf) == r.expected && n == std::strlen(r.expected) &&
              buf[r.nSize] == 'Z',
          what, buf);
  }
}

void ModulePathCases() {
  wchar_t szWide[1024];
  const DWORD cchWide = GetModuleFileNameW(nullptr, szWide, 1024);
  const std::string path = Utf8FromWide(szWide, cchWide);
  const DWORD len = static_cast<DWORD>(path.size());
  const struct {
    DWORD nSize;
    DWORD result;
    std::string text;
  } cases[] = {
      {len + 1, len, path},
      {len, len, path.substr(0, len - 1)},
      {5, 5, path.substr(0, 4)},
  };
  for (const auto& c : cases) {
    char buf[1100];
    std::memset(buf, 'Z', sizeof buf);
    const DWORD got = GetModuleFileNameA(nullptr, buf, c.nSize);
    char what[80];
    std::snprintf(what, sizeof what, "the executable's path into %lu bytes",
                  static_cast<unsigned long>(c.nSize));
    Check(got == c.result && std::string(buf) == c.text && buf[c.nSize] == 'Z',
          what, buf);
  }
}

// The single instance is one per machine: its mutex lives in the global
// namespace, where the copies of every session and the installer look, and
// not in the session's own.
void SingleInstanceCases() {
  const char kInstance[] = "MovelinthSystemTestInstance";
  Check(IsSingleInstanceTaken(kInstance) == 0, "no instance before the claim");
  Check(ClaimSingleInstance(kInstance) == 1, "the instance is claimed");
  HANDLE hGlobal =
      OpenMutexW(SYNCHRONIZE, FALSE, L"Global\\MovelinthSystemTestInstance");
  HANDLE hSession =
      OpenMutexW(SYNCHRONIZE, FALSE, L"MovelinthSystemTestInstance");
  Check(hGlobal != nullptr && hSession == nullptr,
        "its mutex is Global\\MovelinthSystemTestInstance, not the session's");
  if (hGlobal != nullptr) CloseHandle(hGlobal);
  if (hSession != nullptr) CloseHandle(hSession);
  Check(IsSingleInstanceTaken(kInstance) == 1, "the claimed instance is seen");
  Check(ClaimSingleInstance(kInstance) == 0 && IsSingleInstanceVouchedFor(),
        "a second claim finds it");
  // (The second claim's handle stays open with the process, as in the
  // program, so the mutex outlives the release here.)
  ReleaseSingleInstance();
}

}  // namespace

int main() {
  wchar_t szWide[1024];
  const DWORD cch = GetModuleFileNameW(nullptr, szWide, 1024);
  std::wstring exe(szWide, cch);
  const std::string exeUtf8 = Utf8FromWide(exe.data(), exe.size());
  const std::string folder = exeUtf8.substr(0, exeUtf8.rfind('\\'));
  std::printf("running from %s\n", exeUtf8.c_str());
  ModulePathCases();
  ProfileCases(folder);
  AutostartCases(exeUtf8);
  SingleInstanceCases();
  std::printf("%d failed\n", g_nFailed);
  return g_nFailed == 0 ? 0 : 1;
}
