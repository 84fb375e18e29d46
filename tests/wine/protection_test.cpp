// The check that comes before the Run value, the elevated task and the
// elevation prompt, over security descriptors that stand for real Windows
// folders (as icacls shows them on Windows 10 and 11) and over the kinds of
// volume they may lie on, so that the decision itself is tested where Wine
// cannot give a file such owners and entries.  Runs under Wine; prints one
// line a case; exit status 1 when any case fails.
//
//   protection_tests.exe                      every case
//   protection_tests.exe volume <path> <type> the system's own reading of
//     the volume that holds <path>: exit status 0 when its drive type is
//     <type> (fixed, removable, remote, cdrom) and, for a fixed one, its
//     file system keeps ACLs
#include <windows.h>
// clang-format off
#include <sddl.h>
// clang-format on

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "platform/win/protection_win.h"

namespace {

// The descriptors of the case at hand, by path.
std::map<std::wstring, std::string> g_descriptors;

// The volume of the case at hand, as the reader gives it for the path of
// the executable (and for no other path: the volume is read where the
// executable lies, which may be a volume mounted in a folder).
std::wstring g_volumePath;
VolumeFacts g_volume = {DRIVE_FIXED, 0};
bool g_bVolumeKnown = true;

bool ReadVolumeFromTable(const std::wstring& path, VolumeFacts* pFacts) {
  if (!g_bVolumeKnown || path != g_volumePath) return false;
  *pFacts = g_volume;
  return true;
}

// What NTFS reports, and FAT32, which keeps no ACLs.
const DWORD kNtfs = FILE_CASE_SENSITIVE_SEARCH | FILE_CASE_PRESERVED_NAMES |
                    FILE_UNICODE_ON_DISK | FILE_PERSISTENT_ACLS |
                    FILE_FILE_COMPRESSION | FILE_NAMED_STREAMS;
const DWORD kFat32 = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;

PSECURITY_DESCRIPTOR ReadFromTable(const std::wstring& path) {
  const auto it = g_descriptors.find(path);
  if (it == g_descriptors.end()) return nullptr;
  PSECURITY_DESCRIPTOR pSD = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(
          it->second.c_str(), SDDL_REVISION_1, &pSD, nullptr)) {
    std::printf("  bad SDDL: %s\n", it->second.c_str());
    return nullptr;
  }
  return pSD;
}

#define TI "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"
#define USER "S-1-5-21-1004336348-1177238915-682003330-1001"

// C:\ : Authenticated Users may create folders in it, and get Modify on
// what is made inside.
const char kDriveRoot[] =
    "O:" TI
    "D:PAI(A;OICI;FA;;;BA)(A;OICI;FA;;;SY)(A;OICI;0x1200a9;;;BU)"
    "(A;OICIIO;SDGXGWGR;;;AU)(A;;LC;;;AU)";
// C:\Program Files.
const char kProgramFiles[] =
    "O:" TI "D:PAI(A;;FA;;;" TI ")(A;CIIO;GA;;;" TI
    ")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;BA)"
    "(A;OICIIO;GA;;;BA)(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)"
    "(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)(A;OICIIO;GXGR;;;AC)";
// A folder an elevated installer made there, and the program in it.
const char kInstalledFolder[] =
    "O:BAD:AI(A;ID;FA;;;" TI ")(A;CIIOID;GA;;;" TI
    ")(A;ID;FA;;;SY)(A;OICIIOID;GA;;;SY)(A;ID;FA;;;BA)"
    "(A;OICIIOID;GA;;;BA)(A;ID;0x1200a9;;;BU)(A;OICIIOID;GXGR;;;BU)"
    "(A;OICIIOID;GA;;;CO)(A;ID;0x1200a9;;;AC)(A;OICIIOID;GXGR;;;AC)";
const char kInstalledExe[] =
    "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;0x1200a9;;;BU)"
    "(A;ID;0x1200a9;;;AC)";
// Made by an administrator under C:\ : Modify for Authenticated Users,
// inherited from C:\.
const char kUnderRootFolder[] =
    "O:BAD:AI(A;OICIID;FA;;;BA)(A;OICIID;FA;;;SY)(A;OICIID;0x1200a9;;;BU)"
    "(A;ID;0x1301bf;;;AU)(A;OICIIOID;SDGXGWGR;;;AU)";
const char kUnderRootExe[] =
    "O:BAD:AI(A;ID;FA;;;BA)(A;ID;FA;;;SY)(A;ID;0x1200a9;;;BU)"
    "(A;ID;0x1301bf;;;AU)";
// The user's profile and its Downloads.
const char kUsers[] =
    "O:SYD:PAI(A;OICIIO;GA;;;SY)(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;BA)"
    "(A;;0x1301bf;;;BA)(A;OICI;0x1200a9;;;BU)(A;OICI;0x1200a9;;;WD)";
const char kProfile[] =
    "O:" USER "D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;" USER ")";
const char kDownloadsExe[] =
    "O:" USER "D:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)(A;ID;FA;;;" USER ")";
// Protected, with nothing inherited: administrators and SYSTEM change it,
// users read it.
const char kProtectedFolder[] =
    "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
const char kProtectedExe[] =
    "O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";

struct Case {
  const char* name;
  const wchar_t* exe;
  // path -> SDDL, for the exe and each folder up to the root
  std::map<std::wstring, std::string> descriptors;
  bool expected;
};

std::map<std::wstring, std::string> Tree(const std::string& root,
                                         const std::string& parent,
                                         const std::string& folder,
                                         const std::string& exe) {
  return {{L"C:\\", root},
          {L"C:\\P", parent},
          {L"C:\\P\\M", folder},
          {L"C:\\P\\M\\Movelinth.exe", exe}};
}

const wchar_t kTreeExe[] = L"C:\\P\\M\\Movelinth.exe";

}  // namespace

// The system's own reading of a volume: 0 when its type is the one named.
int CheckVolume(const char* pszPath, const char* pszType) {
  const struct {
    const char* name;
    UINT uType;
  } types[] = {{"fixed", DRIVE_FIXED},
               {"removable", DRIVE_REMOVABLE},
               {"remote", DRIVE_REMOTE},
               {"cdrom", DRIVE_CDROM}};
  UINT uExpected = DRIVE_UNKNOWN;
  for (const auto& t : types) {
    if (std::strcmp(t.name, pszType) == 0) uExpected = t.uType;
  }
  wchar_t szPath[MAX_PATH];
  MultiByteToWideChar(CP_UTF8, 0, pszPath, -1, szPath, MAX_PATH);
  VolumeFacts facts = {DRIVE_UNKNOWN, 0};
  const bool bRead = ReadVolumeFacts(szPath, &facts);
  std::printf("%s: drive type %u, file system flags 0x%lx%s\n", pszPath,
              facts.uDriveType,
              static_cast<unsigned long>(facts.dwFileSystemFlags),
              bRead ? "" : " (not read)");
  const bool bAcls = (facts.dwFileSystemFlags & FILE_PERSISTENT_ACLS) != 0;
  return bRead && facts.uDriveType == uExpected &&
                 (uExpected != DRIVE_FIXED || bAcls)
             ? 0
             : 1;
}

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "volume") == 0) {
    return CheckVolume(argv[2], argv[3]);
  }
  const std::string kFolderAddsFolders =
      "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)"
      "(A;;LC;;;BU)";
  const std::string kParentAddsFolders = kFolderAddsFolders;
  const std::string kParentGenericWrite =
      "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;GWGR;;;BU)";
  const std::string kParentDeleteChild =
      "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x1200e9;;;BU)";
  const std::string kExeGenericWrite =
      "O:BAD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;GWGR;;;BU)";
  const std::string kExeOwnedByUsers =
      "O:BUD:PAI(A;;FA;;;SY)(A;;FA;;;BA)(A;;0x1200a9;;;BU)";
  const std::string kExeDeniedButAllowed =
      "O:BAD:PAI(D;;FA;;;BU)(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)";
  // No DACL at all: anyone may do anything.
  const std::string kFolderNullDacl = "O:BA";
  const std::string kFolderInheritOnlyForUsers =
      "O:BAD:PAI(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICIIO;FA;;;BU)";
  const std::string kExeOwnedByInstaller =
      "O:" TI "D:PAI(A;;FA;;;" TI ")(A;;0x1200a9;;;BU)";

  const Case cases[] = {
      {"installed in Program Files",
       L"C:\\Program Files\\Movelinth\\Movelinth.exe",
       {{L"C:\\", kDriveRoot},
        {L"C:\\Program Files", kProgramFiles},
        {L"C:\\Program Files\\Movelinth", kInstalledFolder},
        {L"C:\\Program Files\\Movelinth\\Movelinth.exe", kInstalledExe}},
       true},
      {"in a folder made under C:\\ (inherits Modify for users)",
       L"C:\\Tools\\Movelinth.exe",
       {{L"C:\\", kDriveRoot},
        {L"C:\\Tools", kUnderRootFolder},
        {L"C:\\Tools\\Movelinth.exe", kUnderRootExe}},
       false},
      {"in Downloads",
       L"C:\\Users\\u\\Downloads\\Movelinth.exe",
       {{L"C:\\", kDriveRoot},
        {L"C:\\Users", kUsers},
        {L"C:\\Users\\u", kProfile},
        {L"C:\\Users\\u\\Downloads", kProfile},
        {L"C:\\Users\\u\\Downloads\\Movelinth.exe", kDownloadsExe}},
       false},
      {"protected, under a parent users may modify (C:\\Tools)", kTreeExe,
       Tree(kDriveRoot, kUnderRootFolder, kProtectedFolder, kProtectedExe),
       false},
      {"protected all the way", kTreeExe,
       Tree(kDriveRoot, kProtectedFolder, kProtectedFolder, kProtectedExe),
       true},
      {"a parent where users may only create folders", kTreeExe,
       Tree(kDriveRoot, kParentAddsFolders, kProtectedFolder, kProtectedExe),
       true},
      {"a parent where users may write (generic), not delete", kTreeExe,
       Tree(kDriveRoot, kParentGenericWrite, kProtectedFolder, kProtectedExe),
       true},
      {"a parent where users may delete children", kTreeExe,
       Tree(kDriveRoot, kParentDeleteChild, kProtectedFolder, kProtectedExe),
       false},
      {"the program's folder where users may create folders", kTreeExe,
       Tree(kDriveRoot, kProtectedFolder, kFolderAddsFolders, kProtectedExe),
       false},
      {"the program's folder with no DACL", kTreeExe,
       Tree(kDriveRoot, kProtectedFolder, kFolderNullDacl, kProtectedExe),
       false},
      {"users' entry only for what is made inside the folder", kTreeExe,
       Tree(kDriveRoot, kProtectedFolder, kFolderInheritOnlyForUsers,
            kProtectedExe),
       true},
      {"an executable users may write (generic)", kTreeExe,
       Tree(kDriveRoot, kProtectedFolder, kProtectedFolder, kExeGenericWrite),
       false},
      {"an executable owned by the users' group", kTreeExe,
       Tree(kDriveRoot, kProtectedFolder, kProtectedFolder, kExeOwnedByUsers),
       false},
      {"an executable whose users' deny entry is not counted on", kTreeExe,
       Tree(kDriveRoot, kProtectedFolder, kProtectedFolder,
            kExeDeniedButAllowed),
       false},
      {"an executable owned by TrustedInstaller", kTreeExe,
       Tree(kDriveRoot, kProtectedFolder, kProtectedFolder,
            kExeOwnedByInstaller),
       true},
      {"a folder whose descriptor cannot be read",
       kTreeExe,
       {{L"C:\\", kDriveRoot},
        {L"C:\\P\\M", kProtectedFolder},
        {L"C:\\P\\M\\Movelinth.exe", kProtectedExe}},
       false},
      {"a network path",
       L"\\\\server\\share\\Movelinth.exe",
       {{L"\\\\server\\share\\Movelinth.exe", kProtectedExe}},
       false},
      {"a path with ..", L"C:\\P\\M\\..\\M\\Movelinth.exe",
       Tree(kDriveRoot, kProtectedFolder, kProtectedFolder, kProtectedExe),
       false},
  };
  int failed = 0;
  for (const Case& c : cases) {
    g_descriptors = c.descriptors;
    g_volumePath = c.exe;
    g_volume = {DRIVE_FIXED, kNtfs};
    g_bVolumeKnown = true;
    const bool got = IsChangeableOnlyByAdministratorsW(c.exe, ReadFromTable,
                                                       ReadVolumeFromTable);
    std::printf("%s: %s: %s\n", got == c.expected ? "PASS" : "FAIL", c.name,
                got ? "administrators only" : "open to others");
    if (got != c.expected) ++failed;
  }

  // The same installed copy, on every kind of volume: only a fixed local
  // disk whose file system keeps ACLs counts.
  const struct {
    const char* name;
    UINT uDriveType;
    DWORD dwFlags;
    bool bKnown;
    bool expected;
  } volumes[] = {
      {"on a fixed NTFS disk", DRIVE_FIXED, kNtfs, true, true},
      {"on a removable NTFS disk", DRIVE_REMOVABLE, kNtfs, true, false},
      {"on a mapped network share", DRIVE_REMOTE, kNtfs, true, false},
      {"on a fixed FAT32 disk", DRIVE_FIXED, kFat32, true, false},
      {"on a CD", DRIVE_CDROM, FILE_UNICODE_ON_DISK, true, false},
      {"on a RAM disk", DRIVE_RAMDISK, kNtfs, true, false},
      {"on a volume that cannot be read", DRIVE_FIXED, kNtfs, false, false},
  };
  const Case& installed = cases[0];
  for (const auto& v : volumes) {
    g_descriptors = installed.descriptors;
    g_volumePath = installed.exe;
    g_volume = {v.uDriveType, v.dwFlags};
    g_bVolumeKnown = v.bKnown;
    const bool got = IsChangeableOnlyByAdministratorsW(
        installed.exe, ReadFromTable, ReadVolumeFromTable);
    std::printf("%s: installed in Program Files %s: %s\n",
                got == v.expected ? "PASS" : "FAIL", v.name,
                got ? "administrators only" : "open to others");
    if (got != v.expected) ++failed;
  }
  std::printf("%d failed\n", failed);
  return failed == 0 ? 0 : 1;
}
