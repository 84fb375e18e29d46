// The change-notification seam: the system tells the guard at once when the
// network configuration changes, so that a tampered gateway entry is
// repaired within milliseconds rather than at the next tick.
//
// Notifications reach the window as the message it names, on the
// user-interface thread, through the window toolkit's own delivery: the
// program stays single-threaded and nothing is locked.  What is notified
// depends on the system:
//  - Linux: every change of the gateway address's neighbour entries (other
//    addresses are filtered out before anything is read), every link change
//    and every IPv4 address change; a lost notification counts as a change.
//  - Windows: interface and unicast address changes only; Windows has no
//    notification for the neighbour table, so there the tick alone guards
//    the entries against tampering.
// A notification is a hint, not a guarantee: the guard timer stays the
// safety net.
#pragma once

#include "platform/afxwin.h"

#ifndef WM_APP
#define WM_APP 0x8000
#endif

// Starts notifications to pWnd as nMessage (wParam and lParam 0), for the
// saved binding's IPv4 and MAC texts.  Called again while they run, it only
// follows a new binding.  Gives 1 when notifications run, 0 when the system
// cannot give them (the tick then guards alone).
int StartNetChangeNotify(CWnd* pWnd, UINT nMessage, const char* pszIp,
                         const char* pszMac);

// Stops them; nothing is delivered afterwards.  Harmless when none run.
void StopNetChangeNotify();
