#include "ui/single_instance.h"

#include <cstdio>

#include "platform/afxwin.h"
#include "platform/process.h"
#include "platform/show_request.h"
#include "settings/settings.h"
#include "settings/texts.h"

int ClaimSingleInstanceOrGiveWay(LPCSTR pszName) {
  if (ClaimSingleInstance(pszName)) return INSTANCE_CLAIMED;
  // Asked first in every case, so that the window of a running instance
  // comes up wherever the platform passes the request on.
  if (RequestShowWindow(pszName) || IsSingleInstanceVouchedFor()) {
    return INSTANCE_GIVES_WAY;
  }
  // Whatever holds the marker, or keeps it from being had, is no instance
  // that answers: starting anyway could make two guards fight over the same
  // entries, and ending unseen would leave the user wondering.
  char szMarker[MAX_PATH + 64];
  DescribeSingleInstanceMarker(pszName, szMarker, sizeof szMarker);
  char szExePath[MAX_PATH];
  GetExecutablePath(szExePath);
  const int nLanguage = ReadStartupLanguage(szExePath);
  char szText[sizeof szMarker + 512];
  std::snprintf(szText, sizeof szText, "%s%s%s",
                GetText(MSG_INSTANCE_UNSURE, nLanguage),
                szMarker[0] != '\0' ? "\n\n" : "", szMarker);
  AfxMessageBox(szText, MB_OK);
  return INSTANCE_UNSURE;
}

int ClaimViewInstanceOrGiveWay(LPCSTR pszName) {
  return RequestShowWindow(pszName) ? INSTANCE_GIVES_WAY : INSTANCE_CLAIMED;
}
