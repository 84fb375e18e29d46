#include "engine/guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/answers.h"
#include "platform/copy_text.h"
#include "platform/rights.h"

namespace {

// Two bindings are the same when they make the same entries: the same
// address and the same six octets, whatever the case of the MAC text.
bool IsSameBinding(const GatewayBinding& a, const char* pszIp,
                   const char* pszMac) {
  BYTE octetsA[6];
  BYTE octetsB[6];
  return inet_addr(a.szIp) == inet_addr(pszIp) &&
         ParseMacText(a.szMac, octetsA) == 0 &&
         ParseMacText(pszMac, octetsB) == 0 &&
         std::memcmp(octetsA, octetsB, 6) == 0;
}

}  // namespace

char* BuildExitCodeFor(const GatewayBinding& binding, const char* pszDefault,
                       char* pszOut) {
  if (IsValidMacText(binding.szMac)) {
    pszOut[0] = binding.szMac[16];
    pszOut[1] = binding.szMac[15];
    pszOut[2] = binding.szMac[13];
    pszOut[3] = binding.szMac[12];
    pszOut[4] = '\0';
  } else {
    std::snprintf(pszOut, 5, "%s", pszDefault);
  }
  return pszOut;
}

CGatewayGuard::CGatewayGuard() {
  std::memset(&m_binding, 0, sizeof m_binding);
  std::memset(m_aApplied, 0, sizeof m_aApplied);
  m_nApplied = 0;
  m_bGuarding = 0;
  m_bDenied = 0;
}

void CGatewayGuard::SetBinding(const char* pszIp, const char* pszMac) {
  CopyText(m_binding.szIp, pszIp);
  CopyText(m_binding.szMac, pszMac);
}

void CGatewayGuard::GuardBinding() {
  m_bGuarding = 1;
  RememberBinding(m_binding.szIp, m_binding.szMac);
  ApplyGatewayBinding(m_binding.szIp, m_binding.szMac, &m_bDenied);
  if (CanGuard()) {
    m_records.RecordBindingApplied(m_binding.szIp, m_binding.szMac);
  }
  // The same MAC anchors the IPv6 side.
  BYTE mac[6];
  if (ParseMacText(m_binding.szMac, mac) == 0) m_ipv6.Apply(mac, &m_records);
}

void CGatewayGuard::Check() {
  // The check works on the saved binding alone, never on what a window
  // shows, which may hold unsaved edits or a search result.
  GuardRepairs repairs;
  GuardAdapters adapters;
  CheckGatewayBinding(m_binding.szIp, m_binding.szMac, &repairs, &m_bDenied,
                      &adapters);
  m_records.RecordRepairs(m_binding.szIp, m_binding.szMac, repairs);
  m_ipv6.Check(&m_records, &adapters);
}

int CGatewayGuard::Discover(const char* pszProbeHost,
                            void (*pfnProbe)(const char*),
                            GatewayBinding* pFound, GatewayAnswers* pAnswers) {
  char szGateway[16] = "";
  IP_ADAPTER_INFO* pList = ReadAdapterList();
  if (pList == nullptr) return 0;
  const IP_ADAPTER_INFO* pActive = FindFirstActiveAdapter(pList);
  if (pActive == nullptr) {
    std::free(pList);
    return 0;
  }
  CopyText(szGateway, pActive->GatewayList.IpAddress.String);
  std::free(pList);

  // Every row of the gateway's address goes, on every interface, so that the
  // row read after the probe is one the system has just learnt.  Rows of
  // other addresses are none of Search's business.
  const int bGatewayValid = IsValidIpText(szGateway);
  if (bGatewayValid) DeleteAllGatewayRows(szGateway, &m_bDenied);
  // What the next check puts right is this search's doing, not an attack.
  if (m_bGuarding) m_records.IgnoreNextRepairs();

  // Every claim of the address while the probe is out: the table keeps only
  // the first answer, and a machine that answers before the gateway must
  // not be bound for it.
  const DWORD dwGateway = static_cast<DWORD>(inet_addr(szGateway));
  GatewayAnswers answers;
  std::memset(&answers, 0, sizeof answers);
  const int bListening = bGatewayValid && BeginGatewayAnswers(dwGateway);
  pfnProbe(pszProbeHost);
  if (bListening) EndGatewayAnswers(dwGateway, &answers);

  MIB_IPNETTABLE* pTable = ReadNeighbourTable();
  if (pTable == nullptr) return 0;
  const MIB_IPNETROW* pFirst = nullptr;
  for (DWORD i = 0; i < pTable->dwNumEntries; ++i) {
    const MIB_IPNETROW& row = pTable->table[i];
    if (row.dwAddr != dwGateway) continue;
    // The first row of the gateway's address, whatever its interface or
    // type, gives the MAC.
    if (pFirst == nullptr) pFirst = &row;
    // Every resolved row is an answer too: one binding goes on every active
    // adapter, so rows that disagree leave no MAC that is right for all.
    if (row.dwPhysAddrLen >= 6 && row.dwType != MIB_IPNET_TYPE_INVALID) {
      AddGatewayAnswer(&answers, row.bPhysAddr);
    }
  }
  int nFound = 0;
  if (answers.nMacs > 1) {
    // Whichever answer the system kept is no answer to trust: it goes, and
    // the user and the log learn who answered.
    std::free(pTable);
    DeleteAllGatewayRows(szGateway, &m_bDenied);
    m_records.RecordAmbiguousAnswers(szGateway, answers);
    CopyText(pFound->szIp, szGateway);
    pFound->szMac[0] = '\0';
    if (pAnswers != nullptr) *pAnswers = answers;
    return 0;
  }
  if (pFirst != nullptr) {
    CopyText(pFound->szIp, szGateway);
    FormatMacText(pFirst->bPhysAddr, pFound->szMac);
    RememberBinding(pFound->szIp, pFound->szMac);
    ApplyGatewayBinding(pFound->szIp, pFound->szMac, &m_bDenied);
    nFound = 1;
  }
  if (pAnswers != nullptr) *pAnswers = answers;
  std::free(pTable);
  return nFound;
}

int CGatewayGuard::CanGuard() const {
  return CanChangeNeighbourTable() && !m_bDenied ? 1 : 0;
}

void CGatewayGuard::RecordNotGuarded() {
  m_records.RecordUnprotected(
      CanChangeNeighbourTable()
          ? "the system refused a change of the neighbour table"
          : "the process has no right to change the neighbour table");
}

void CGatewayGuard::End(const char* pszHow) {
  // No static entry of the program may outlive it, and no entry that
  // someone else made may be lost with it: only the program's own go.
  for (int i = 0; i < m_nApplied; ++i) {
    DeleteStaticGatewayEntries(m_aApplied[i].szIp, m_aApplied[i].szMac,
                               &m_bDenied);
  }
  m_ipv6.End();
  if (m_bGuarding) m_records.RecordEnded(pszHow);
  m_bGuarding = 0;
}

void CGatewayGuard::RememberBinding(const char* pszIp, const char* pszMac) {
  // A MAC text that is not valid makes no entry, so there is nothing to
  // delete later.
  if (!IsValidMacText(pszMac)) return;
  for (int i = 0; i < m_nApplied; ++i) {
    if (IsSameBinding(m_aApplied[i], pszIp, pszMac)) return;
  }
  if (m_nApplied == MAX_BINDINGS_APPLIED) {
    // Full, after many Searches and Saves of different gateways: the
    // oldest binding that is not the saved one gives way, and its entries
    // go now rather than outlive the program.
    int nOldest = 0;
    while (
        nOldest < m_nApplied - 1 &&
        IsSameBinding(m_aApplied[nOldest], m_binding.szIp, m_binding.szMac)) {
      ++nOldest;
    }
    DeleteStaticGatewayEntries(m_aApplied[nOldest].szIp,
                               m_aApplied[nOldest].szMac, &m_bDenied);
    for (int i = nOldest; i + 1 < m_nApplied; ++i) {
      m_aApplied[i] = m_aApplied[i + 1];
    }
    --m_nApplied;
  }
  CopyText(m_aApplied[m_nApplied].szIp, pszIp);
  CopyText(m_aApplied[m_nApplied].szMac, pszMac);
  ++m_nApplied;
}
