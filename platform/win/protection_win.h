// Whether an executable can be changed by nobody but administrators: the
// check that comes before the Run value, the elevated task and the
// elevation prompt.
#pragma once

#include <windows.h>

#include <string>

// Reads the owner and DACL of the file or folder path: a security
// descriptor that the caller frees with LocalFree, or null when it cannot
// be read.
typedef PSECURITY_DESCRIPTOR (*SecurityReader)(const std::wstring& path);

// The system's own reader (GetNamedSecurityInfoW).
PSECURITY_DESCRIPTOR ReadFileSecurity(const std::wstring& path);

// What holds a path: the type of its volume's drive (GetDriveTypeW) and the
// volume's file system flags (GetVolumeInformationW).
struct VolumeFacts {
  UINT uDriveType;
  DWORD dwFileSystemFlags;
};

// Reads the facts of the volume that holds the path: false when they
// cannot be had.
typedef bool (*VolumeReader)(const std::wstring& path, VolumeFacts* pFacts);

// The system's own reader: the volume's mount point (GetVolumePathNameW),
// so that a volume mounted in a folder counts as itself, not as the drive
// of that folder.
bool ReadVolumeFacts(const std::wstring& path, VolumeFacts* pFacts);

// True when the executable exe (a full path "X:\...\name.exe"), its folder
// and every folder above it up to the drive's root can be changed by
// Administrators, SYSTEM and TrustedInstaller alone: each one's owner is
// one of them, and so is the principal of every allow entry that applies
// to it (inherited ones included, generic rights mapped) and grants a
// right to change it.  Rights that count: on the executable write, append,
// delete, change permissions, take ownership; on its folder also add a
// file or a folder and delete a child; on the folders above delete, delete
// a child, change permissions, take ownership (adding a new name cannot
// replace one on the way).  False for paths of any other form, whenever a
// descriptor cannot be read, and unless the volume is a fixed local disk
// whose file system keeps ACLs (FILE_PERSISTENT_ACLS): a removable disk
// can be taken to another machine and changed there whatever its ACLs
// say, a network share's ACLs are enforced by its server for its own
// accounts, and FAT keeps none at all.
bool IsChangeableOnlyByAdministratorsW(const std::wstring& exe,
                                       SecurityReader read,
                                       VolumeReader volume);
