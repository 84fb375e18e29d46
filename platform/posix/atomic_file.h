// Whole-file reads and crash-safe whole-file replacement, shared by the INI
// file service and the autostart entry.
#pragma once

#include <sys/types.h>

#include <string>

namespace movelinth_posix {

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

// Creates the directory and any missing parents with mode 0755.  1 when the
// directory exists afterwards.
int MakeDirectories(const std::string& dir);

}  // namespace movelinth_posix
