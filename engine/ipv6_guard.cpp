#include "engine/ipv6_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/engine.h"

namespace {

bool IsLinkLocal(const BYTE* pAddr) {
  return pAddr[0] == 0xfe && (pAddr[1] & 0xc0) == 0x80;
}

// Appends ", item" (or "item" to an empty text), cutting at the end.
void Append(char* psz, size_t cch, const char* pszItem) {
  const size_t n = std::strlen(psz);
  if (n + 1 >= cch) return;
  std::snprintf(psz + n, cch - n, "%s%s", n == 0 ? "" : ", ", pszItem);
}

void AppendPrefix(char* psz, size_t cch, const char* pszWhat,
                  const BYTE* pPrefix, unsigned nLength) {
  char szAddr[46];
  char szItem[80];
  std::snprintf(szItem, sizeof szItem, "%s %s/%u", pszWhat,
                FormatIpv6Text(pPrefix, szAddr), nLength);
  Append(psz, cch, szItem);
}

void AppendAddress(char* psz, size_t cch, const char* pszWhat,
                   const BYTE* pAddr) {
  char szAddr[46];
  char szItem[80];
  std::snprintf(szItem, sizeof szItem, "%s %s", pszWhat,
                FormatIpv6Text(pAddr, szAddr));
  Append(psz, cch, szItem);
}

unsigned Read16(const BYTE* p) { return (unsigned{p[0]} << 8) | p[1]; }

// The options of a router advertisement (pOpt, cb octets).
void ReadRaOptions(const BYTE* pOpt, size_t cb, Ipv6Sighting* pOut) {
  while (cb >= 2) {
    const unsigned nType = pOpt[0];
    const size_t cbOpt = size_t{pOpt[1]} * 8;
    if (cbOpt == 0 || cbOpt > cb) return;  // malformed: the rest is not read
    if (nType == 3 && cbOpt >= 32) {
      // Prefix information: on-link (L) and autonomous (A) flags.
      const unsigned nLength = pOpt[2] > 128 ? 128 : pOpt[2];
      const char* pszWhat = (pOpt[3] & 0x80) ? "on-link prefix" : "prefix";
      AppendPrefix(pOut->szTried, sizeof pOut->szTried, pszWhat, pOpt + 16,
                   nLength);
    } else if (nType == 24 && cbOpt >= 8) {
      // Route information: the prefix takes 0, 8 or 16 octets.
      BYTE prefix[16] = {};
      const size_t cbPrefix = cbOpt - 8 > 16 ? 16 : cbOpt - 8;
      std::memcpy(prefix, pOpt + 8, cbPrefix);
      const unsigned nLength = pOpt[2] > 128 ? 128 : pOpt[2];
      AppendPrefix(pOut->szTried, sizeof pOut->szTried, "route", prefix,
                   nLength);
    } else if (nType == 25 && cbOpt >= 24) {
      // Recursive DNS servers: 16 octets each after the first 8.
      for (size_t at = 8; at + 16 <= cbOpt; at += 16) {
        AppendAddress(pOut->szTried, sizeof pOut->szTried, "DNS", pOpt + at);
      }
    }
    pOpt += cbOpt;
    cb -= cbOpt;
  }
}

// The options of a DHCPv6 message (pOpt, cb octets): its DNS servers.
void ReadDhcpOptions(const BYTE* pOpt, size_t cb, Ipv6Sighting* pOut) {
  while (cb >= 4) {
    const unsigned nCode = Read16(pOpt);
    const size_t cbData = Read16(pOpt + 2);
    if (cbData > cb - 4) return;
    if (nCode == 23) {
      for (size_t at = 0; at + 16 <= cbData; at += 16) {
        AppendAddress(pOut->szTried, sizeof pOut->szTried, "DNS",
                      pOpt + 4 + at);
      }
    }
    pOpt += 4 + cbData;
    cb -= 4 + cbData;
  }
}

}  // namespace

char* FormatIpv6Text(const BYTE* pAddr, char* pszOut) {
  unsigned groups[8];
  for (int i = 0; i < 8; ++i) groups[i] = Read16(pAddr + 2 * i);
  // The longest run of two or more zero groups, the first of equals.
  int nBest = -1;
  int cBest = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && groups[j] == 0) ++j;
    if (j - i > cBest) {
      nBest = i;
      cBest = j - i;
    }
    i = j;
  }
  char* p = pszOut;
  for (int i = 0; i < 8; ++i) {
    if (i == nBest) {
      *p++ = ':';
      if (i == 0) *p++ = ':';
      i += cBest - 1;
      continue;
    }
    p += std::snprintf(p, 6, "%x", groups[i]);
    if (i < 7) *p++ = ':';
  }
  *p = '\0';
  return pszOut;
}

int ParseIpv6Sighting(const BYTE* pData, size_t cbData, Ipv6Sighting* pOut) {
  std::memset(pOut, 0, sizeof *pOut);
  if (cbData < 40 || (pData[0] >> 4) != 6) return 0;
  std::memcpy(pOut->source, pData + 8, 16);
  unsigned nNext = pData[6];
  const BYTE* p = pData + 40;
  size_t cb = cbData - 40;
  // Hop-by-hop, routing and destination options may come first; a fragment
  // is not read (the system drops fragmented neighbour discovery anyway).
  for (int nHeaders = 0; nNext == 0 || nNext == 43 || nNext == 60; ++nHeaders) {
    if (cb < 8 || nHeaders == 8) return 0;
    const size_t cbHeader = (size_t{p[1]} + 1) * 8;
    if (cbHeader > cb) return 0;
    nNext = p[0];
    p += cbHeader;
    cb -= cbHeader;
  }
  if (nNext == 58) {
    if (cb < 4) return 0;
    if (p[0] == 134 && cb >= 16) {
      pOut->kind = Ipv6Sighting::RA;
      pOut->bManaged = (p[5] & 0x80) ? 1 : 0;
      pOut->bOther = (p[5] & 0x40) ? 1 : 0;
      pOut->routerLifetime = Read16(p + 6);
      if (pOut->routerLifetime == 0) {
        Append(pOut->szTried, sizeof pOut->szTried, "router lifetime 0");
      } else {
        Append(pOut->szTried, sizeof pOut->szTried, "default route");
      }
      ReadRaOptions(p + 16, cb - 16, pOut);
      if (pOut->bManaged) Append(pOut->szTried, sizeof pOut->szTried, "M");
      if (pOut->bOther) Append(pOut->szTried, sizeof pOut->szTried, "O");
      return 1;
    }
    if (p[0] == 136 && cb >= 24) {
      pOut->kind = Ipv6Sighting::NA;
      std::memcpy(pOut->target, p + 8, 16);
      AppendAddress(pOut->szTried, sizeof pOut->szTried, "router address",
                    pOut->target);
      return 1;
    }
    return 0;
  }
  if (nNext == 17 && cb >= 12 && Read16(p + 2) == 546) {
    pOut->kind = Ipv6Sighting::DHCP;
    pOut->nDhcpType = p[8];
    // Advertise (2) and Reply (7) are what a client takes a server from.
    char szItem[40];
    std::snprintf(szItem, sizeof szItem, "DHCPv6 message %d", pOut->nDhcpType);
    Append(pOut->szTried, sizeof pOut->szTried, szItem);
    ReadDhcpOptions(p + 12, cb - 12, pOut);
    return 1;
  }
  return 0;
}

int ParseIpv6RouterMacs(const char* pszList, BYTE (*pMacs)[6], int nMax) {
  int n = 0;
  if (pszList == nullptr) return 0;
  const char* p = pszList;
  while (*p != '\0' && n < nMax) {
    while (*p == ',' || *p == ';' || *p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    char szMac[18];
    size_t len = 0;
    while (p[len] != '\0' && p[len] != ',' && p[len] != ';' && p[len] != ' ' &&
           p[len] != '\t') {
      ++len;
    }
    if (len == 17) {
      for (size_t i = 0; i < 17; ++i) szMac[i] = p[i] == ':' ? '-' : p[i];
      szMac[17] = '\0';
      // Any maker's MAC: a second router need not be of the gateway's.
      unsigned octets[6];
      char cEnd;
      if (std::sscanf(szMac, "%2x-%2x-%2x-%2x-%2x-%2x%c", &octets[0],
                      &octets[1], &octets[2], &octets[3], &octets[4],
                      &octets[5], &cEnd) == 6 &&
          szMac[2] == '-' && szMac[5] == '-' && szMac[8] == '-' &&
          szMac[11] == '-' && szMac[14] == '-') {
        bool bHex = true;
        for (size_t i = 0; i < 17; ++i) {
          if (i % 3 == 2) continue;
          const char c = szMac[i];
          if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
                (c >= 'A' && c <= 'F'))) {
            bHex = false;
          }
        }
        if (bHex) {
          for (int i = 0; i < 6; ++i)
            pMacs[n][i] = static_cast<BYTE>(octets[i]);
          ++n;
        }
      }
    }
    p += len;
  }
  return n;
}

CIpv6Guard::CIpv6Guard() {
  m_bEnabled = 1;
  m_bActive = 0;
  m_bCan = 0;
  m_bLeftoversDone = 0;
  m_bHaveMac = 0;
  std::memset(m_gatewayMac, 0, sizeof m_gatewayMac);
  m_nAllowed = 0;
  std::memset(m_allowed, 0, sizeof m_allowed);
  m_nAdapters = 0;
  std::memset(m_adapters, 0, sizeof m_adapters);
  m_nGone = 0;
  std::memset(m_gone, 0, sizeof m_gone);
  m_bFilterMade = 0;
  std::memset(&m_filter, 0, sizeof m_filter);
  m_szRouter[0] = '\0';
}

void CIpv6Guard::Configure(int bEnable, const char* pszAllowed) {
  // Turned off while it guards: everything it made goes now.  Turned on
  // again, the next check takes up the binding's MAC.
  if (!bEnable && m_bActive) End();
  m_bEnabled = bEnable ? 1 : 0;
  m_nAllowed =
      ParseIpv6RouterMacs(pszAllowed, m_allowed, IPV6_MAX_ALLOWED_MACS);
}

void CIpv6Guard::Apply(const BYTE* pGatewayMac, CGuardRecords* pRecords) {
  m_bHaveMac = 1;
  if (!m_bEnabled) {
    std::memcpy(m_gatewayMac, pGatewayMac, 6);
    return;
  }
  if (m_bActive && std::memcmp(m_gatewayMac, pGatewayMac, 6) != 0) {
    // Another gateway: what was learnt of the last one goes with its pins.
    for (int i = 0; i < m_nAdapters; ++i) Unpin(&m_adapters[i]);
    m_nAdapters = 0;
    m_nGone = 0;
  }
  std::memcpy(m_gatewayMac, pGatewayMac, 6);
  m_bActive = 1;
  m_bCan = Ipv6CanGuard();
  if (!m_bCan) return;
  if (!m_bLeftoversDone) {
    Ipv6RemoveLeftovers();
    m_bLeftoversDone = 1;
  }
  Check(pRecords);
}

void CIpv6Guard::Check(CGuardRecords* pRecords,
                       const GuardAdapters* pAdapters) {
  if (!m_bActive && m_bEnabled && m_bHaveMac) {
    BYTE mac[6];
    std::memcpy(mac, m_gatewayMac, 6);
    Apply(mac, pRecords);  // Apply checks in its turn
    return;
  }
  if (!m_bActive || !m_bCan) return;
  const int nLogged = ReadLogged(pRecords);
  // What was logged while the filter was made or re-made.
  if (Refresh(pAdapters, nLogged > 0)) ReadLogged(pRecords);
}

CIpv6Guard::Adapter* CIpv6Guard::Find(DWORD dwIndex) {
  for (int i = 0; i < m_nAdapters; ++i) {
    if (m_adapters[i].dwIndex == dwIndex) return &m_adapters[i];
  }
  return nullptr;
}

void CIpv6Guard::Unpin(Adapter* pAdapter) {
  if (pAdapter->bHasRouter) {
    Ipv6RemoveRouterPin(pAdapter->dwIndex, pAdapter->router, m_gatewayMac);
  }
  pAdapter->bPinned = 0;
}

int CIpv6Guard::ReadLogged(CGuardRecords* pRecords) {
  int nRead = 0;
  Ipv6LoggedPacket packets[16];
  // A flood is cut by the filter's rate limit; a bound here keeps one check
  // short whatever arrives.
  for (int nRound = 0; nRound < 8; ++nRound) {
    const int n = Ipv6ReadLogged(packets, 16);
    nRead += n;
    for (int i = 0; i < n; ++i) {
      const Ipv6LoggedPacket& packet = packets[i];
      Ipv6Sighting seen;
      if (!ParseIpv6Sighting(packet.data, packet.cbData, &seen)) continue;
      if (packet.tag == IPV6_LOG_GATEWAY_RA) {
        if (seen.kind != Ipv6Sighting::RA) continue;
        Adapter* pAdapter = Find(packet.dwIndex);
        if (pAdapter == nullptr || !IsLinkLocal(seen.source)) continue;
        if (seen.routerLifetime == 0) {
          // The gateway stopped being a router: no IPv6 default route is
          // better than a stale one.
          Unpin(pAdapter);
          pAdapter->bHasRouter = 0;
          pAdapter->bRetired = 1;
        } else if (!pAdapter->bHasRouter ||
                   std::memcmp(pAdapter->router, seen.source, 16) != 0) {
          Unpin(pAdapter);
          std::memcpy(pAdapter->router, seen.source, 16);
          pAdapter->bHasRouter = 1;
          pAdapter->bRetired = 0;
        }
        continue;
      }
      if (pRecords == nullptr) continue;
      RecordKind kind = RECORD_ROGUE_RA;
      if (packet.tag == IPV6_LOG_ROGUE_DHCP) kind = RECORD_ROGUE_DHCP;
      if (packet.tag == IPV6_LOG_FORGED_NA) kind = RECORD_FORGED_ROUTER;
      char szSource[46];
      pRecords->RecordIpv6Rogue(kind, packet.dwIndex, packet.sourceMac,
                                FormatIpv6Text(seen.source, szSource),
                                seen.szTried);
    }
    if (n < 16) break;
  }
  return nRead;
}

bool CIpv6Guard::Refresh(const GuardAdapters* pAdapters, bool bLogged) {
  // Asked first, whatever follows, so that what the system noticed since
  // the last check is taken now and not at the next quiet one.
  const bool bPinsTouched = Ipv6PinsMayHaveChanged() != 0;

  // The active adapters: the tick's own list, or by the two-call protocol.
  DWORD indexes[IPV6_MAX_ADAPTERS];
  int nIndexes = 0;
  if (pAdapters != nullptr && pAdapters->bRead) {
    nIndexes = pAdapters->nCount < IPV6_MAX_ADAPTERS ? pAdapters->nCount
                                                     : IPV6_MAX_ADAPTERS;
    std::memcpy(indexes, pAdapters->indexes,
                sizeof(DWORD) * static_cast<size_t>(nIndexes));
  } else {
    ULONG ulSize = sizeof indexes;
    if (GetActiveAdapterIndexes(indexes, &ulSize) == 0) {
      nIndexes = static_cast<int>(ulSize / sizeof(DWORD));
    } else if (ulSize > sizeof indexes) {
      auto* pAll = static_cast<DWORD*>(std::malloc(ulSize));
      if (pAll != nullptr && GetActiveAdapterIndexes(pAll, &ulSize) == 0) {
        // More adapters than the filter holds chains for: the first ones.
        std::memcpy(indexes, pAll, sizeof indexes);
        nIndexes = IPV6_MAX_ADAPTERS;
      }
      std::free(pAll);
    }
  }

  // Adapters that went lose their pins and are remembered; new ones start
  // unknown, and those that come back as they were when they went.
  bool bAdaptersChanged = nIndexes != m_nAdapters;
  Adapter next[IPV6_MAX_ADAPTERS];
  std::memset(next, 0, sizeof next);
  for (int i = 0; i < nIndexes; ++i) {
    const Adapter* pKnown = Find(indexes[i]);
    if (pKnown != nullptr) {
      next[i] = *pKnown;
      continue;
    }
    bAdaptersChanged = true;
    next[i].dwIndex = indexes[i];
    for (int g = 0; g < m_nGone; ++g) {
      if (m_gone[g].dwIndex != indexes[i]) continue;
      next[i] = m_gone[g];
      next[i].bPinned = 0;
      m_gone[g] = m_gone[--m_nGone];
      break;
    }
  }
  for (int i = 0; i < m_nAdapters; ++i) {
    bool bStays = false;
    for (int j = 0; j < nIndexes; ++j) {
      if (indexes[j] == m_adapters[i].dwIndex) bStays = true;
    }
    if (bStays) continue;
    Unpin(&m_adapters[i]);
    if (m_nGone == IPV6_MAX_ADAPTERS) {
      // Full: the one that went first is forgotten.
      std::memmove(m_gone, m_gone + 1,
                   sizeof(Adapter) * (IPV6_MAX_ADAPTERS - 1));
      --m_nGone;
    }
    m_gone[m_nGone++] = m_adapters[i];
  }
  std::memcpy(m_adapters, next, sizeof next);
  m_nAdapters = nIndexes;

  // The system's own router entries with the gateway's MAC, where no
  // advertisement told the address yet.  The gateway's advertisements are
  // logged as they pass, so where the system logs, an entry learnt since
  // the last look can only be there when something was logged (or the
  // adapter is new to the guard): other checks skip the table.
  const bool bLook = bAdaptersChanged || bLogged || Ipv6LogDescriptor() < 0;
  for (int i = 0; bLook && i < m_nAdapters; ++i) {
    Adapter& a = m_adapters[i];
    if (a.bHasRouter || a.bRetired) continue;
    if (Ipv6FindRouterEntry(a.dwIndex, m_gatewayMac, a.router)) {
      a.bHasRouter = 1;
    }
  }

  Ipv6FilterPlan plan;
  std::memset(&plan, 0, sizeof plan);
  std::memcpy(plan.gatewayMac, m_gatewayMac, 6);
  plan.nAllowed = m_nAllowed;
  std::memcpy(plan.allowedMacs, m_allowed, sizeof plan.allowedMacs);
  plan.nAdapters = m_nAdapters;
  for (int i = 0; i < m_nAdapters; ++i) {
    plan.adapters[i] = m_adapters[i].dwIndex;
    if (m_adapters[i].bHasRouter) {
      std::memcpy(plan.routers[i], m_adapters[i].router, 16);
    }
  }
  const bool bPlanChanged =
      !m_bFilterMade || std::memcmp(&plan, &m_filter, sizeof plan) != 0;
  if (bPlanChanged) {
    m_bFilterMade = Ipv6SetFilter(plan) == 0 ? 1 : 0;
    m_filter = plan;
  }

  // A pin is verified when it is not known to hold, and all of them when
  // the system told of a change (a link that came back has lost them, an
  // administrator may have deleted one) or the adapters or routers changed.
  const bool bVerifyAll = bPinsTouched || bAdaptersChanged || bPlanChanged;
  m_szRouter[0] = '\0';
  for (int i = 0; i < m_nAdapters; ++i) {
    Adapter& a = m_adapters[i];
    if (!a.bHasRouter) continue;
    if (bVerifyAll || !a.bPinned) {
      a.bPinned = Ipv6KeepRouterPin(a.dwIndex, a.router, m_gatewayMac) >= 0;
    }
    if (a.bPinned && m_szRouter[0] == '\0')
      FormatIpv6Text(a.router, m_szRouter);
  }
  return bPlanChanged;
}

void CIpv6Guard::End() {
  if (!m_bActive) return;
  for (int i = 0; i < m_nAdapters; ++i) Unpin(&m_adapters[i]);
  if (m_bCan) Ipv6RemoveFilter();
  m_nAdapters = 0;
  m_nGone = 0;
  m_bFilterMade = 0;
  std::memset(&m_filter, 0, sizeof m_filter);
  m_bActive = 0;
  m_bHaveMac = 0;
  m_szRouter[0] = '\0';
}

CIpv6Guard::State CIpv6Guard::GetState() const {
  if (!m_bEnabled) return STATE_OFF;
  if (!m_bActive) return STATE_IDLE;
  if (!m_bCan) return STATE_UNAVAILABLE;
  return m_szRouter[0] != '\0' ? STATE_ROUTER : STATE_NO_ROUTER;
}
