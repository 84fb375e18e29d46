// Linux specifics of the autostart entry: where the system-wide XDG
// autostart entries live.
#pragma once

// The directory that holds the entries, /etc/xdg/autostart unless set.
// pszDir == nullptr or "" restores that default.  Meant for tests, which
// point it at a directory of their own.
void SetAutostartDirectory(const char* pszDir);
