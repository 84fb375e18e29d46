// The system service's side of the guard, the same on every platform: the
// configuration file it guards the binding of, the bindings its runs
// applied (so that a run after a crash removes what the last one left), and
// the answer to each request of a window program.  The platform's main
// owns the loop, the channel (a Unix socket, a named pipe), the change
// notifications and the identity of each client.
#pragma once

#include "engine/guard.h"
#include "engine/guard_channel.h"

class CGuardService {
 public:
  // pszConfig: the binding's INI file (section Data, keys IP and MAC; Record,
  // LockBinding of Settings), the administrator's.  pszState: where the
  // bindings applied in this run are kept (an INI file of its own).
  // pfnProbe: Search's probe (sends the datagram, then waits for the
  // gateway's answer).  The texts must outlive the object.
  CGuardService(const char* pszConfig, const char* pszState,
                void (*pfnProbe)(const char*));

  // The start: removes the static entries of the bindings a killed run
  // applied, then guards the configuration's binding.
  void Start();

  // Reads the configuration again and guards its binding when it is valid
  // and not the one guarded already.  1 when a binding is guarded afterwards.
  int TakeConfiguration();

  // The answer to one checked request (ParseGuardRequest) of a client;
  // bPeerIsAdmin comes from the system's identity of the client (root, an
  // administrator's token), never from the message.
  GuardAnswer Handle(const GuardRequest& request, int bPeerIsAdmin);
  // The answer to a message that was refused before its type was read.
  GuardAnswer Refuse(int error) const { return Answer(0, error); }

  // 1 once a client's Exit gave the right exit code.
  int ExitAccepted() const { return m_bExit; }

  // The binding's administrator policy: LockBinding=1 in the Settings section
  // of the configuration file.  A platform may add its own (the policy key of
  // the registry) through SetLockedByPolicy.
  int Locked() const;
  void SetLockedByPolicy(int bLocked) { m_bLockedByPolicy = bLocked; }

  // The tick's work: one check, then the records whose minute is over.
  void Tick();

  // The end: deletes the entries of every binding applied in this run, and
  // nothing else, records how it ended, and forgets the state.
  void End(const char* pszHow);

  CGatewayGuard& Guard() { return m_guard; }
  const CGatewayGuard& Guard() const { return m_guard; }

 private:
  GuardAnswer Answer(uint32_t type, int error) const;
  void RemoveEntriesOfLastRun();
  // Writes down the bindings applied in this run, and pPending after them
  // when it is about to be applied.
  void WriteState(const GatewayBinding* pPending);
  void ClearState();

  const char* m_pszConfig;
  const char* m_pszState;
  void (*m_pfnProbe)(const char*);
  CGatewayGuard m_guard;
  int m_bExit;
  int m_bLockedByPolicy;
};

// The endings a service records (the record names how the guard ended).
extern const char kEndedByStop[];
extern const char kEndedByExitCode[];
