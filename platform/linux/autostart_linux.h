// Linux specifics of the autostart entry: where the XDG autostart entries
// live.
#pragma once

// The directory that holds the entries for every user, /etc/xdg/autostart
// unless set.  pszDir == nullptr or "" restores that default.  Meant for
// tests, which point it at a directory of their own; the user's own
// folder then becomes "<pszDir>.user", so that no test reaches a real home.
void SetAutostartDirectory(const char* pszDir);

// The user's own autostart folder, where the user's override lives
// ($XDG_CONFIG_HOME/autostart or ~/.config/autostart unless set).  nullptr or
// "" restores that default.  For tests.
void SetUserAutostartDirectory(const char* pszDir);
