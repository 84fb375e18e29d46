// The IP Helper, loaded from the system folder at its first use instead of
// imported: iphlpapi.dll is not one of the Known DLLs, so an import would be
// looked for beside the executable first.
//
// Each function of the IP Helper seam (platform/iphlp.h; GetIfTable and
// FlushIpNetTable are part of it though the program no longer calls them)
// and of the change notifications is defined here under its own name and
// hands the call on to the system's.  The program links no import library
// for the IP Helper, so a call of any function not defined here fails to
// link instead of adding an import.  Where the system's library or
// function cannot be had, the call fails as the function does when the
// operation is not supported.
#include "platform/winapi.h"
// netioapi.h declares its part only after ws2ipdef.h, and iphlpapi.h
// includes it from Vista on.
// clang-format off
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include "platform/win/system_dll_win.h"

#define MOVELINTH_IPHLPAPI(ret, name, params, args)                           \
  extern "C" ret WINAPI name params {                                         \
    typedef ret(WINAPI* Fn) params;                                           \
    static const Fn pfn = SystemProc<Fn>(L"iphlpapi.dll", #name);             \
    return pfn != nullptr ? pfn args : static_cast<ret>(ERROR_NOT_SUPPORTED); \
  }

MOVELINTH_IPHLPAPI(ULONG, GetAdaptersInfo,
                   (PIP_ADAPTER_INFO AdapterInfo, PULONG SizePointer),
                   (AdapterInfo, SizePointer))
MOVELINTH_IPHLPAPI(DWORD, GetIfTable,
                   (PMIB_IFTABLE pIfTable, PULONG pdwSize, WINBOOL bOrder),
                   (pIfTable, pdwSize, bOrder))
MOVELINTH_IPHLPAPI(ULONG, GetIpNetTable,
                   (PMIB_IPNETTABLE IpNetTable, PULONG SizePointer,
                    WINBOOL Order),
                   (IpNetTable, SizePointer, Order))
MOVELINTH_IPHLPAPI(DWORD, CreateIpNetEntry, (PMIB_IPNETROW pArpEntry),
                   (pArpEntry))
MOVELINTH_IPHLPAPI(DWORD, DeleteIpNetEntry, (PMIB_IPNETROW pArpEntry),
                   (pArpEntry))
MOVELINTH_IPHLPAPI(DWORD, FlushIpNetTable, (DWORD dwIfIndex), (dwIfIndex))
MOVELINTH_IPHLPAPI(NETIO_STATUS, NotifyIpInterfaceChange,
                   (ADDRESS_FAMILY Family,
                    PIPINTERFACE_CHANGE_CALLBACK Callback, PVOID CallerContext,
                    BOOLEAN InitialNotification, HANDLE* NotificationHandle),
                   (Family, Callback, CallerContext, InitialNotification,
                    NotificationHandle))
MOVELINTH_IPHLPAPI(NETIO_STATUS, NotifyUnicastIpAddressChange,
                   (ADDRESS_FAMILY Family,
                    PUNICAST_IPADDRESS_CHANGE_CALLBACK Callback,
                    PVOID CallerContext, BOOLEAN InitialNotification,
                    HANDLE* NotificationHandle),
                   (Family, Callback, CallerContext, InitialNotification,
                    NotificationHandle))
MOVELINTH_IPHLPAPI(NETIO_STATUS, CancelMibChangeNotify2,
                   (HANDLE NotificationHandle), (NotificationHandle))
