// The IPv6 operations on Linux behind platform/ipv6.h, for its two
// providers: ipv6_direct.cpp, for a process that holds CAP_NET_ADMIN (the
// system service, the helper), and ipv6_client.cpp, for the window
// program, which reads by itself what needs no privilege and asks the
// helper for the rest.  The contracts are those of the seam's functions of
// the same names.
#pragma once

#include "platform/ipv6.h"

namespace ipv6_linux {

// The protocol number of the program's routes and router entries, so that a
// later run finds what a killed one left.
constexpr unsigned char kPinProtocol = 77;

void RemoveLeftovers();
int SetFilter(const Ipv6FilterPlan& plan);
void RemoveFilter();
int ReadLogged(Ipv6LoggedPacket* pPackets, int nMax);
int LogDescriptor();
// Opens and binds the nflog socket (needs the privilege) and gives it, or
// -1; it stays this process's until RemoveFilter.
int OpenLogSocket();
// Reads the logged packets from fd from now on (a socket the helper bound
// and passed); the process owns it.
void TakeLogSocket(int fd);
int FindRouterEntry(DWORD dwIndex, const BYTE* pMac, BYTE* pAddr);
// Whether the pin's entry and route are there and right; 0 or an error.
int PinState(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac,
             bool* pEntryRight, bool* pRouteRight);
// Makes (replaces) the pin's entry and/or route; 0 or the errno value.
int MakePin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac, bool bEntry,
            bool bRoute);
int KeepRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac);
void RemoveRouterPin(DWORD dwIndex, const BYTE* pAddr, const BYTE* pMac);

// The notice of changes to the pins (ipv6_pin_watch.cpp), for the process
// that checks them: from now on, watch the router entries of plan's routers
// and the program's routes.  Needs no privilege.
void WatchPins(const Ipv6FilterPlan& plan);
// The seam's Ipv6PinsMayHaveChanged: 1 also before the first WatchPins and
// when the watch could not be made.
int PinsMayHaveChanged();
void EndPinWatch();

// For a host loop that waits on descriptors (ipv6_wake.cpp): a descriptor
// that turns readable when a packet was logged or a notice of the pins came;
// -1 when it cannot be had.  It stays the same for the life of the process.
int WakeDescriptor();
// The loop saw WakeDescriptor not readable just now (bQuiet), so the next
// ReadLogged and the next PinsMayHaveChanged answer "nothing" without
// reading; false takes a note that no check used back.
void NoteQuiet(bool bQuiet);

// Between the files: the sockets the wake descriptor follows, by slot, and
// whether a NoteQuiet covers a slot's socket (consumed; a socket replaced
// since is not covered).
constexpr int kWakeLog = 0;
constexpr int kWakePins = 1;
void WakeFollow(int slot, int fd);
void WakeForget(int slot);
bool TakeQuiet(int slot);

}  // namespace ipv6_linux
