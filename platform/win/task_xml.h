// The definition of the elevated task in the Task Scheduler's XML form.
// Plain standard C++, so that its text can be checked on any host.
#pragma once

#include <string>

// "\"<path>\"": a command whose path may hold blanks.
std::wstring QuotedPath(const std::wstring& path);

// True for a SID in its string form: "S-1-", the authority and one to 15
// sub-authorities, each in decimal digits ("S-1-5-21-...-1001",
// "S-1-12-1-..." for an account of Microsoft Entra ID).
bool IsSidString(const std::wstring& text);

// The definition of the on-demand task that starts exePath with highest
// rights for the interactive user whose SID string is userSid, with the
// user's own token: no trigger, one instance at a time, no time limit, on
// batteries too.  The empty text when userSid is not a SID string: an
// account name would have to resolve whenever the scheduler reads the
// task, and some never do.
std::wstring ElevatedTaskXml(const std::wstring& userSid,
                             const std::wstring& exePath);
