// The window's one line of IPv6 state: the router address the guard pins,
// or that the IPv6 side is off, not advertised by the gateway, or not
// available here.
#pragma once

#include "engine/ipv6_guard.h"
#include "platform/afxwin.h"

// The line's text in language nLanguage, into pszOut (46 characters or
// more).
const char* Ipv6LineText(const CIpv6Guard& ipv6, int nLanguage, char* pszOut,
                         size_t cchOut);

// Shows the text in pControl when it differs from what it shows, so that a
// tick that changes nothing repaints nothing.  Harmless for a null control.
void ShowIpv6Line(CWnd* pControl, const CIpv6Guard& ipv6, int nLanguage);
