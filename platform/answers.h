// Who answers for the gateway: the hardware addresses that claim an IPv4
// address on the local network while Search's probe is out.
//
// The neighbour table alone cannot tell: it keeps one MAC per address and
// interface, and a system takes the first answer to its request (Linux drops
// a second one that differs within its lock time), so a machine that
// answers before the gateway would be the only one the table ever shows.
// Search listens instead for every claim during the whole probe window, and
// binds nothing when two machines claim the address.
//
// Each system listens where it can: Linux through movelinth-neigh (or the
// service's own right), which has the kernel copy every ARP packet whose
// sender address is the watched one into a log group it reads; Windows by
// reading the neighbour table over and over while the window lasts, since
// there a later answer overwrites the row.  The listening is bounded: one
// address at a time, a few seconds at most, and only an address that a
// gateway can have.
#pragma once

#include "platform/winapi.h"

// Answers kept with their MAC; more are counted only.
#define GATEWAY_ANSWERS_KEPT 4

struct GatewayAnswers {
  // Distinct hardware addresses heard (may exceed GATEWAY_ANSWERS_KEPT).
  int nMacs;
  BYTE macs[GATEWAY_ANSWERS_KEPT][6];
};

// Starts listening for every claim of dwAddr (IPv4, network byte order), on
// every interface.  1 when listening; 0 when the system gives no way to (no
// right, or the address is not one a gateway can have): the caller then
// knows only what the neighbour table shows.
int BeginGatewayAnswers(DWORD dwAddr);

// Stops listening and gives every distinct MAC heard for dwAddr since
// BeginGatewayAnswers; nothing (nMacs 0) when none was heard or nobody
// listened.
void EndGatewayAnswers(DWORD dwAddr, GatewayAnswers* pAnswers);

// Adds a MAC to the answers unless it is there already.
inline void AddGatewayAnswer(GatewayAnswers* pAnswers, const BYTE* pMac) {
  const int nKept = pAnswers->nMacs < GATEWAY_ANSWERS_KEPT
                        ? pAnswers->nMacs
                        : GATEWAY_ANSWERS_KEPT;
  for (int i = 0; i < nKept; ++i) {
    int bSame = 1;
    for (int j = 0; j < 6; ++j) {
      if (pAnswers->macs[i][j] != pMac[j]) bSame = 0;
    }
    if (bSame) return;
  }
  if (pAnswers->nMacs < GATEWAY_ANSWERS_KEPT) {
    for (int j = 0; j < 6; ++j) pAnswers->macs[pAnswers->nMacs][j] = pMac[j];
  }
  ++pAnswers->nMacs;
}
