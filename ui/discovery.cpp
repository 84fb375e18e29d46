// Gateway discovery: the Search button.  Deletes the gateway's rows from the
// neighbour table, sends one datagram through the default gateway so that the
// system resolves the gateway's MAC address afresh, and binds what it finds,
// unless two machines answered for the gateway: then the user is told.

#include <cstdio>

#include "settings/settings.h"
#include "settings/texts.h"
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
  // The probe's destination: any address routed through the default gateway
  // serves; it is a setting so that tests can aim it at their own hosts.
  char szProbeHost[kProbeHostSize];
  ReadProbeHost(m_szIniPath, szProbeHost);
  GatewayBinding found;
  GatewayAnswers answers;
  if (!m_guard.Discover(szProbeHost, &SendProbe, &found, &answers)) {
    if (answers.nMacs > 1) ReportTwoAnswers(answers);
    return;
  }
  GetDlgItem(IDC_GATEWAY_IP)->SetWindowText(found.szIp);
  GetDlgItem(IDC_GATEWAY_MAC)->SetWindowText(found.szMac);
}

void CGuardDlg::ReportTwoAnswers(const GatewayAnswers& answers) {
  // The MACs that answered go under the text: the user, or whoever the user
  // asks, can tell the gateway's from the other one.
  char szText[1024];
  int nUsed = std::snprintf(szText, sizeof szText, "%s\n",
                            GetText(MSG_TWO_ANSWERS, m_nLanguage));
  for (int i = 0; i < answers.nMacs && i < GATEWAY_ANSWERS_KEPT; ++i) {
    char szMac[18];
    FormatMacText(answers.macs[i], szMac);
    if (nUsed > 0 && static_cast<size_t>(nUsed) < sizeof szText) {
      nUsed +=
          std::snprintf(szText + nUsed, sizeof szText - nUsed, "\n%s", szMac);
    }
  }
  AfxMessageBox(szText, MB_OK);
}
