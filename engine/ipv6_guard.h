// The IPv6 side of the same gateway.  The binding's MAC is the trust anchor:
// the gateway's router address is learnt from its own advertisements (and
// from the system's router entries with its MAC) and pinned on every active
// adapter with a default route via it; only the gateway, and the MACs the
// settings allow, may advertise routes or answer DHCPv6; nobody redirects.
// What the filter stopped becomes a record.
//
// On a LAN where the gateway advertises nothing the same filter holds: no
// other machine becomes the host's router or DNS server, and there is
// simply no router to pin.
#pragma once

#include <cstddef>

#include "engine/engine.h"
#include "engine/guard_record.h"
#include "platform/ipv6.h"
#include "platform/winapi.h"

// What a logged packet carried, as far as the guard reads it.
struct Ipv6Sighting {
  enum Kind { OTHER = 0, RA, NA, DHCP } kind;
  BYTE source[16];          // the IPv6 source address
  BYTE target[16];          // NA: the address it advertises
  unsigned routerLifetime;  // RA, in seconds
  int bManaged;             // RA: M flag
  int bOther;               // RA: O flag
  int nDhcpType;            // DHCPv6: the message type
  // What it tried: "prefix 2000::/3, route ::/0, DNS 2001:db8::53, M, O",
  // cut when it does not fit.
  char szTried[160];
};

// Reads an IPv6 packet from its header on (cbData octets): router and
// neighbour advertisements, and DHCPv6 server messages.  1 when it is one
// of them and its fields are in *pOut, else 0.  Never reads past cbData.
int ParseIpv6Sighting(const BYTE* pData, size_t cbData, Ipv6Sighting* pOut);

// An IPv6 address as text (RFC 5952 form), into 46 characters.
char* FormatIpv6Text(const BYTE* pAddr, char* pszOut);

// Parses the setting that lists further IPv6 router MACs: MAC texts
// separated by commas, semicolons or spaces, each as the binding's (or with
// colons).  Gives how many were read into pMacs (at most nMax); a text that
// is not a MAC is skipped.
int ParseIpv6RouterMacs(const char* pszList, BYTE (*pMacs)[6], int nMax);

class CIpv6Guard {
 public:
  CIpv6Guard();

  // The settings: 0 turns the IPv6 side off (on by default); pszAllowed
  // lists further MACs allowed to be IPv6 routers.
  void Configure(int bEnable, const char* pszAllowed);

  // The binding's MAC became the anchor (start-up, Save): the filter is
  // made and the router pinned once known.  pRecords receives the rogues.
  void Apply(const BYTE* pGatewayMac, CGuardRecords* pRecords);

  // At every check: reads what the filter logged, learns or retires the
  // router, re-makes the filter for a changed adapter set or router, and
  // keeps the pins (a link that came back has lost them).  pAdapters, when
  // not nullptr, is the active adapter list the same tick's IPv4 check read.
  //
  // A quiet check costs no more than reading the log: the system's router
  // entries are looked at only when there is something to learn (another
  // adapter set, a packet logged, or a system that logs nothing), and the
  // pins verified only when the system said they may have changed.
  void Check(CGuardRecords* pRecords, const GuardAdapters* pAdapters = nullptr);

  // Removes the pins and the filter.  Nothing of the guard's stays.
  void End();

  enum State {
    STATE_OFF,          // turned off in the settings
    STATE_UNAVAILABLE,  // the system or the process cannot do it
    STATE_IDLE,         // no binding guarded yet
    STATE_NO_ROUTER,    // guarded, the gateway advertises no IPv6 router
    STATE_ROUTER,       // guarded, pinning the gateway's router address
  };
  State GetState() const;
  // The router address pinned on the first adapter that has one, as text;
  // "" when none.
  const char* RouterText() const { return m_szRouter; }

  // How many adapters' state the guard holds.
  struct Adapter {
    DWORD dwIndex;
    int bHasRouter;
    BYTE router[16];
    // The gateway itself said it is no router (lifetime 0): the system's
    // router entries are not read for it until it advertises again.
    int bRetired;
    int bPinned;
  };
  int AdapterCount() const { return m_nAdapters; }
  const Adapter& AdapterAt(int i) const { return m_adapters[i]; }

 private:
  int ReadLogged(CGuardRecords* pRecords);
  Adapter* Find(DWORD dwIndex);
  // Gives whether the filter was made again.
  bool Refresh(const GuardAdapters* pAdapters, bool bLogged);
  void Unpin(Adapter* pAdapter);

  int m_bEnabled;
  int m_bActive;
  int m_bCan;
  int m_bLeftoversDone;
  int m_bHaveMac;  // a binding's MAC was applied (even while off)
  BYTE m_gatewayMac[6];
  int m_nAllowed;
  BYTE m_allowed[IPV6_MAX_ALLOWED_MACS][6];
  int m_nAdapters;
  Adapter m_adapters[IPV6_MAX_ADAPTERS];
  // What was known of adapters that stopped being active (a cable pulled,
  // an address lost), newest last: one that comes back gets its router's
  // pin at once.  Its link came back without the entry and the route, and
  // where the filter lets through only the pinned router's advertisements
  // (Windows), nothing else would ever teach the router again.
  int m_nGone;
  Adapter m_gone[IPV6_MAX_ADAPTERS];
  int m_bFilterMade;
  Ipv6FilterPlan m_filter;
  char m_szRouter[46];
};
