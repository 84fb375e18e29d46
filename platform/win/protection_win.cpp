// Who may change the executable and the folders above it, from their
// security descriptors.

// clang-format off
#include <windows.h>
// clang-format on
#include "platform/win/protection_win.h"

#include <aclapi.h>
#include <sddl.h>

namespace {

// The principals that may change what an elevated program runs: they can
// take any file anyway.
bool IsAdministrativeSid(PSID pSid) {
  if (pSid == nullptr || !IsValidSid(pSid)) return false;
  static const WELL_KNOWN_SID_TYPE kTrusted[] = {WinBuiltinAdministratorsSid,
                                                 WinLocalSystemSid};
  for (WELL_KNOWN_SID_TYPE type : kTrusted) {
    BYTE sid[SECURITY_MAX_SID_SIZE];
    DWORD cbSid = sizeof sid;
    if (CreateWellKnownSid(type, nullptr, sid, &cbSid) && EqualSid(pSid, sid)) {
      return true;
    }
  }
  // NT SERVICE\TrustedInstaller, the owner of the system's own folders.
  PSID pInstaller = nullptr;
  bool bInstaller = false;
  if (ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-"
                             L"1853292631-2271478464",
                             &pInstaller)) {
    bInstaller = EqualSid(pSid, pInstaller) != FALSE;
    LocalFree(pInstaller);
  }
  return bInstaller;
}

// Rights on the executable that let someone replace what runs.
const DWORD kFileChanging =
    FILE_WRITE_DATA | FILE_APPEND_DATA | DELETE | WRITE_DAC | WRITE_OWNER;
// Rights on its folder that let someone put a file in its place, or a
// library (or a folder of them) beside it that it would load.
const DWORD kFolderChanging = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY |
                              FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                              WRITE_OWNER;
// Rights on a folder further up that let someone rename or remove what
// lies on the way and build the path again.  Adding a new name cannot
// replace one that is there: every user may create folders in C:\.
const DWORD kAncestorChanging =
    FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER;

// True when the owner and every allow entry that applies to the object and
// grants any of dwChanging (generic rights mapped, inherited entries
// included) name an administrative principal.  False when that cannot be
// told.  Deny entries are not counted on: an allow entry for a group could
// still reach a user whom no deny entry names.
bool OnlyAdministratorsMayChange(const std::wstring& path, DWORD dwChanging,
                                 SecurityReader read) {
  PSECURITY_DESCRIPTOR pSD = read(path);
  if (pSD == nullptr) return false;
  PSID pOwner = nullptr;
  PACL pDacl = nullptr;
  BOOL bDefaulted = FALSE;
  BOOL bPresent = FALSE;
  if (!GetSecurityDescriptorOwner(pSD, &pOwner, &bDefaulted) ||
      !GetSecurityDescriptorDacl(pSD, &bPresent, &pDacl, &bDefaulted)) {
    LocalFree(pSD);
    return false;
  }
  if (!bPresent) pDacl = nullptr;
  // The owner may always change the permissions.  No DACL: anyone may do
  // anything.
  bool bOnly = IsAdministrativeSid(pOwner) && pDacl != nullptr;
  GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE,
                             FILE_GENERIC_EXECUTE, FILE_ALL_ACCESS};
  for (DWORD i = 0; bOnly && i < pDacl->AceCount; ++i) {
    void* pAce = nullptr;
    if (!GetAce(pDacl, i, &pAce)) {
      bOnly = false;
      break;
    }
    const ACE_HEADER* pHeader = static_cast<const ACE_HEADER*>(pAce);
    // An entry only for what is created inside does not apply here; what
    // is inside carries its own copy, which is checked in its turn.
    if ((pHeader->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (pHeader->AceType == ACCESS_DENIED_ACE_TYPE ||
        pHeader->AceType == SYSTEM_MANDATORY_LABEL_ACE_TYPE) {
      continue;
    }
    if (pHeader->AceType != ACCESS_ALLOWED_ACE_TYPE &&
        pHeader->AceType != ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      // An allow entry of a kind not read here, or any other: not trusted.
      bOnly = false;
      break;
    }
    // Both kinds begin alike: header, mask, SID.
    const ACCESS_ALLOWED_ACE* pAllow =
        static_cast<const ACCESS_ALLOWED_ACE*>(pAce);
    ACCESS_MASK mask = pAllow->Mask;
    MapGenericMask(&mask, &mapping);
    if ((mask & (dwChanging | MAXIMUM_ALLOWED)) == 0) continue;
    PSID pSid = const_cast<DWORD*>(&pAllow->SidStart);
    if (!IsAdministrativeSid(pSid)) bOnly = false;
  }
  LocalFree(pSD);
  return bOnly;
}

}  // namespace

PSECURITY_DESCRIPTOR ReadFileSecurity(const std::wstring& path) {
  PSECURITY_DESCRIPTOR pSD = nullptr;
  if (GetNamedSecurityInfoW(
          path.c_str(), SE_FILE_OBJECT,
          OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
          nullptr, nullptr, nullptr, &pSD) != ERROR_SUCCESS) {
    return nullptr;
  }
  return pSD;
}

bool ReadVolumeFacts(const std::wstring& path, VolumeFacts* pFacts) {
  wchar_t szRoot[MAX_PATH + 1];
  if (!GetVolumePathNameW(path.c_str(), szRoot, MAX_PATH + 1)) return false;
  DWORD dwFlags = 0;
  if (!GetVolumeInformationW(szRoot, nullptr, 0, nullptr, nullptr, &dwFlags,
                             nullptr, 0)) {
    return false;
  }
  pFacts->uDriveType = GetDriveTypeW(szRoot);
  pFacts->dwFileSystemFlags = dwFlags;
  return true;
}

bool IsChangeableOnlyByAdministratorsW(const std::wstring& exe,
                                       SecurityReader read,
                                       VolumeReader volume) {
  if (exe.size() < 4 || exe[1] != L':' || (exe[2] != L'\\' && exe[2] != L'/')) {
    return false;
  }
  if (exe.find(L"\\..") != std::wstring::npos ||
      exe.find(L"/..") != std::wstring::npos) {
    return false;
  }
  // ACLs count only where this machine enforces them, and they last.
  VolumeFacts facts = {DRIVE_UNKNOWN, 0};
  if (!volume(exe, &facts) || facts.uDriveType != DRIVE_FIXED ||
      (facts.dwFileSystemFlags & FILE_PERSISTENT_ACLS) == 0) {
    return false;
  }
  if (!OnlyAdministratorsMayChange(exe, kFileChanging, read)) return false;
  std::wstring folder = exe;
  DWORD dwChanging = kFolderChanging;
  for (;;) {
    const size_t slash = folder.find_last_of(L"\\/");
    if (slash == std::wstring::npos || slash < 2) return false;
    // "C:" alone names the current directory of the drive, not its root.
    folder = slash == 2 ? folder.substr(0, 3) : folder.substr(0, slash);
    if (!OnlyAdministratorsMayChange(folder, dwChanging, read)) return false;
    if (folder.size() == 3) return true;
    dwChanging = kAncestorChanging;
  }
}
