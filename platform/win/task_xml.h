// The definition of the elevated task in the Task Scheduler's XML form.
// Plain standard C++, so that its text can be checked on any host.
#pragma once

#include <string>

// "\"<path>\"": a command whose path may hold blanks.
std::wstring QuotedPath(const std::wstring& path);

// The definition of the on-demand task that starts exePath with highest
// rights for the interactive user `user` (DOMAIN\name), with the user's own
// token: no trigger, one instance at a time, no time limit, on batteries
// too.
std::wstring ElevatedTaskXml(const std::wstring& user,
                             const std::wstring& exePath);
