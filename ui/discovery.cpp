// Gateway discovery: the Search button.  Deletes the gateway's rows from the
// neighbour table, sends one datagram through the default gateway so that the
// system resolves the gateway's MAC address afresh, and binds what it finds.

#include <cstdio>
#include <cstdlib>

#include "engine/guard_record.h"
#include "settings/settings.h"
#include "ui/guard_dlg.h"

namespace {

const UINT PROBE_PORT = 53;
// The whole datagram; no answer is awaited.
const char PROBE_PAYLOAD[4] = {'a', 'b', 'c', '\0'};
const DWORD PROBE_WAIT_MS = 200;

}  // namespace

void CGuardDlg::DiscoverGateway() {
  char szGateway[16] = "";

  IP_ADAPTER_INFO* pList = ReadAdapterList();
  if (pList == nullptr) return;
  const IP_ADAPTER_INFO* pActive = FindFirstActiveAdapter(pList);
  if (pActive == nullptr) {
    std::free(pList);
    return;
  }
  std::snprintf(szGateway, sizeof szGateway, "%s",
                pActive->GatewayList.IpAddress.String);
  std::free(pList);

  // Every row of the gateway's address goes, on every interface, so that the
  // row read after the probe is one the system has just learnt.  Rows of
  // other addresses are none of Search's business.
  if (IsValidIpText(szGateway)) DeleteAllGatewayRows(szGateway);
  // What the next check puts right is this search's doing, not an attack.
  if (m_bGuardTimer) IgnoreNextGuardRepairs();

  // The probe's destination: any address routed through the default gateway
  // serves; it is a setting so that tests can aim it at their own hosts.
  char szProbeHost[16];
  ReadProbeHost(m_szIniPath, szProbeHost);
  CSocket probe;
  probe.Create(0, SOCK_DGRAM,
               FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
               nullptr);
  probe.SendTo(PROBE_PAYLOAD, sizeof PROBE_PAYLOAD, PROBE_PORT, szProbeHost, 0);

  Sleep(PROBE_WAIT_MS);

  MIB_IPNETTABLE* pTable = ReadNeighbourTable();
  if (pTable == nullptr) return;
  const DWORD dwGateway = static_cast<DWORD>(inet_addr(szGateway));
  for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
    if (pTable->table[i].dwAddr != dwGateway) continue;
    // The first row of the gateway's address, whatever its interface or type.
    char szMac[18];
    FormatMacText(pTable->table[i].bPhysAddr, szMac);
    GetDlgItem(IDC_GATEWAY_IP)->SetWindowText(szGateway);
    GetDlgItem(IDC_GATEWAY_MAC)->SetWindowText(szMac);
    RememberBinding(szGateway, szMac);
    ApplyGatewayBinding(szGateway, szMac);
    break;
  }
  std::free(pTable);
}
