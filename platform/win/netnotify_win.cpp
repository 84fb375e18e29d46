// Change notifications on Windows: the IP Helper's notifications of IPv4
// interface and unicast address changes.  The system calls them on a thread
// of its own; they only post the window's message, so the check itself runs
// on the user-interface thread like every other handler.  Windows has no
// notification for the neighbour table: there the tick guards the entries.
#include "platform/winapi.h"
// netioapi.h declares its part only after ws2ipdef.h, and iphlpapi.h
// includes it from Vista on.
// clang-format off
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "platform/netnotify.h"

// The notifications exist from Windows Vista on.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#error "change notifications need _WIN32_WINNT 0x0600 or later"
#endif

namespace {

// Where the notifications go; set before they are requested and left alone
// while they run, so the system's threads read it without a lock.
struct Target {
  HWND hWnd;
  UINT nMessage;
};

Target g_target = {nullptr, 0};
HANDLE g_hInterfaceChange = nullptr;
HANDLE g_hAddressChange = nullptr;

void Post(PVOID pContext) {
  const Target* pTarget = static_cast<const Target*>(pContext);
  PostMessageW(pTarget->hWnd, pTarget->nMessage, 0, 0);
}

VOID WINAPI OnInterfaceChange(PVOID pContext, PMIB_IPINTERFACE_ROW,
                              MIB_NOTIFICATION_TYPE) {
  Post(pContext);
}

VOID WINAPI OnAddressChange(PVOID pContext, PMIB_UNICASTIPADDRESS_ROW,
                            MIB_NOTIFICATION_TYPE) {
  Post(pContext);
}

}  // namespace

// The binding's texts are not needed: Windows notifies no neighbour changes.
int StartNetChangeNotify(CWnd* pWnd, UINT nMessage, const char*, const char*) {
  if (g_hInterfaceChange != nullptr || g_hAddressChange != nullptr) return 1;
  g_target.hWnd = pWnd->m_hWnd;
  g_target.nMessage = nMessage;
  if (NotifyIpInterfaceChange(AF_INET, &OnInterfaceChange, &g_target, FALSE,
                              &g_hInterfaceChange) != NO_ERROR) {
    g_hInterfaceChange = nullptr;
  }
  if (NotifyUnicastIpAddressChange(AF_INET, &OnAddressChange, &g_target, FALSE,
                                   &g_hAddressChange) != NO_ERROR) {
    g_hAddressChange = nullptr;
  }
  return g_hInterfaceChange != nullptr || g_hAddressChange != nullptr;
}

// Cancelling waits for a callback that is running, so nothing is posted
// afterwards.
void StopNetChangeNotify() {
  if (g_hInterfaceChange != nullptr) {
    CancelMibChangeNotify2(g_hInterfaceChange);
    g_hInterfaceChange = nullptr;
  }
  if (g_hAddressChange != nullptr) {
    CancelMibChangeNotify2(g_hAddressChange);
    g_hAddressChange = nullptr;
  }
}
