// What start-up reads before anything else is set up: the executable's path
// and the language the window will speak.  Start-up steps that run before the
// main window exists (the single-instance step, the hand-over to a copy with
// more rights) speak to the user in the same language as the window will.

#include "platform/winapi.h"
#include "settings/settings.h"

void GetExecutablePath(char* pszExePath) {
  if (GetModuleFileNameA(nullptr, pszExePath, MAX_PATH) >= MAX_PATH) {
    pszExePath[0] = '\0';
  }
}

int ReadStartupLanguage(const char* pszExePath) {
  char szIniPath[kIniPathSize];
  BuildIniPath(pszExePath, szIniPath, sizeof szIniPath);
  return ChooseLanguage(DetectSystemLanguage(), ReadIniLanguage(szIniPath));
}
