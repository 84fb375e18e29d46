// File reads and crash-safe file replacement, shared by the INI file service
// and the autostart entry.
//
// Only regular files (or symbolic links to one) are read or written.  A FIFO,
// a device, a directory or a socket at the path reads as absent and takes no
// write; none of them is ever opened in a way that could block.
#pragma once

#include <stdint.h>
#include <sys/types.h>

#include <string>

namespace movelinth_posix {

// Opens the regular file at pszPath for reading, without blocking.  1 with
// the descriptor in *pFd (the caller closes it); 0 when nothing is at the
// path; -1 when something is there that is not a regular file, or that
// cannot be opened.
int OpenRegularFile(const char* pszPath, int* pFd);

// Reads the regular file at pszPath into *pText.  1 on success; 0 when the
// path is absent, is not a regular file, or cannot be read.
int ReadWholeFile(const char* pszPath, std::string* pText);

// Replaces the file at pszPath with text: the text goes to a temporary file
// in the same directory, is flushed to the disk and is then renamed over the
// path, so a reader sees either the old file or the new one, never a part of
// either.  A symbolic link is followed and its target replaced.  An existing
// file keeps its permission bits (and, where allowed, its owner) and a new
// one gets 0666 less the umask, unless nForceMode is not negative: then the
// result gets exactly that mode.
// 1 on success; 0 on any failure, which leaves the old file as it was and no
// temporary file behind.  Anything at the path that is not a regular file
// (a directory, say) is a failure.
// Where the writer may not create a file in the directory but may write the
// existing file, the text is written into that file in place instead: owner
// and mode stay, nForceMode is not applied, and a failure in the middle of
// that write can leave part of the text behind.
int ReplaceFileAtomically(const char* pszPath, const std::string& text,
                          int nForceMode);

// What identifies the version of a file that was read: a file replaced or
// resized since is not the one a change was worked out for.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
};
FileVersion VersionOf(int fd);

// Replaces the bytes [from, to) of the existing regular file at pszPath with
// text and keeps every other byte, reading and copying the file in pieces
// of a fixed size, so that memory stays small whatever the file's size.
//
// The file must still be `version`, and writable for this process: write
// permission for the effective user, and at least one write permission bit
// at all (the counterpart of a read-only attribute, which holds even for an
// administrator).  The new file is built beside the old one and renamed over
// it, as ReplaceFileAtomically does.  Where no temporary file can be made
// there (a directory the user may not write into), the file is changed in
// place: it is first lengthened by what the change adds, and shortened only
// once the new content is complete, so a full disk or a size limit leaves
// the old content whole.
// 1 on success, 0 on failure.
int SpliceFile(const char* pszPath, const FileVersion& version, uint64_t from,
               uint64_t to, const std::string& text);

// As SpliceFile, but never through a temporary file.  For tests and the
// fuzzer, which cannot always make a directory unwritable.
int SpliceFileInPlace(const char* pszPath, const FileVersion& version,
                      uint64_t from, uint64_t to, const std::string& text);

// Creates the directory and any missing parents with mode 0755.  1 when the
// directory exists afterwards.
int MakeDirectories(const std::string& dir);

}  // namespace movelinth_posix
