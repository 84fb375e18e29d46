/*
 * Turns the IPv6 guard's state into one line: a router address is copied as it stands, while other
 * states pick a text key that is looked up in the given language.
 */
#include "ui/ipv6_line.h"

#include <cstring>

#include "platform/copy_text.h"
#include "settings/texts.h"

const char* Ipv6LineText(const CIpv6Guard& ipv6, int nLanguage, char* pszOut,
                         size_t cchOut) {
  // STATE_IDLE keeps this key, as would a value without a case.
  TextKey key = TXT_IPV6_IDLE;
  switch (ipv6.GetState()) {
    case CIpv6Guard::STATE_ROUTER:
      CopyText(pszOut, cchOut, ipv6.RouterText());
      return pszOut;
    case CIpv6Guard::STATE_OFF:
      key = TXT_IPV6_OFF;
      break;
    case CIpv6Guard::STATE_UNAVAILABLE:
      key = TXT_IPV6_UNAVAILABLE;
      break;
    case CIpv6Guard::STATE_NO_ROUTER:
      key = TXT_IPV6_NOT_ADVERTISED;
      break;
    case CIpv6Guard::STATE_IDLE:
      break;
  }
  CopyText(pszOut, cchOut, GetText(key, nLanguage));
  return pszOut;
}

void ShowIpv6Line(CWnd* pControl, const CIpv6Guard& ipv6, int nLanguage) {
  if (pControl == nullptr) return;
  char szText[64];
  Ipv6LineText(ipv6, nLanguage, szText, sizeof szText);
  // As large as szText, so a line shown earlier is read back whole and compares equal.
  char szShown[64] = "";
  pControl->GetWindowText(szShown, sizeof szShown);
  if (std::strcmp(szShown, szText) != 0) pControl->SetWindowText(szText);
}
