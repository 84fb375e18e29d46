// Gateway discovery: the Search button.  Deletes the gateway's rows from the
// neighbour table, sends one datagram through the default gateway so that the
// system resolves the gateway's MAC address afresh, and binds what it finds.

#include "settings/settings.h"
#include "ui/guard_dlg.h"

namespace {

const UINT PROBE_PORT = 53;
// The whole datagram; no answer is awaited.
const char PROBE_PAYLOAD[4] = {'a', 'b', 'c', '\0'};
const DWORD PROBE_WAIT_MS = 200;

// Sends the probe through the default gateway and gives the system the
// time to learn the gateway's MAC from its answer.
void SendProbe(const char* pszProbeHost) {
  CSocket probe;
  probe.Create(0, SOCK_DGRAM,
               FD_READ | FD_WRITE | FD_OOB | FD_ACCEPT | FD_CONNECT | FD_CLOSE,
               nullptr);
  probe.SendTo(PROBE_PAYLOAD, sizeof PROBE_PAYLOAD, PROBE_PORT, pszProbeHost,
               0);
  Sleep(PROBE_WAIT_MS);
}

}  // namespace

void CGuardDlg::DiscoverGateway() {
  if (m_bServiceView) {
    SearchThroughService();
    return;
  }
  // The probe's destination: any address routed through the default gateway
  // serves; it is a setting so that tests can aim it at their own hosts.
  char szProbeHost[kProbeHostSize];
  ReadProbeHost(m_szIniPath, szProbeHost);
  GatewayBinding found;
  if (!m_guard.Discover(szProbeHost, &SendProbe, &found)) return;
  GetDlgItem(IDC_GATEWAY_IP)->SetWindowText(found.szIp);
  GetDlgItem(IDC_GATEWAY_MAC)->SetWindowText(found.szMac);
}
