// The guard of the machine's gateway entry: the saved binding, every
// binding applied in this run, the check and its repair, Search, the records
// and the clean-up at the end.  It knows no window toolkit: the window
// program runs it from its timer and the system's change notifications, and
// any other host of the guard from its own loop.
#pragma once

#include "engine/engine.h"
#include "engine/guard_record.h"

// The code that leaving the guard asks for: the last four hexadecimal
// digits of the binding's MAC text, read backwards, in the saved case;
// pszDefault (four characters) when the MAC text is not valid.  pszOut has
// room for 5 characters.
char* BuildExitCodeFor(const GatewayBinding& binding, const char* pszDefault,
                       char* pszOut);

class CGatewayGuard {
 public:
  CGatewayGuard();

  // The Record setting (see CGuardRecords::Enable).
  void EnableRecords(int bEnable) { m_records.Enable(bEnable); }

  // The saved binding: as read at start-up, then as saved.  Texts that are
  // not valid are kept as they were read (they are shown, and the exit code
  // falls back on its default for them), but nothing is applied for them.
  const GatewayBinding& Binding() const { return m_binding; }
  void SetBinding(const char* pszIp, const char* pszMac);

  // Applies the saved binding on every active adapter, records it when the
  // guard can work, and guards it from then on.  The caller checks that
  // both texts are valid.
  void GuardBinding();
  // 1 from the first GuardBinding on, until End.
  int IsGuarding() const { return m_bGuarding; }

  // One check of the table against the saved binding, then the record of
  // what it repaired: the record comes after the repair, never before it.
  void Check();
  // Writes the counts whose minute is over (at every tick).
  void FlushDueRecords() { m_records.FlushDue(); }

  // Search: deletes every row of the default gateway's address, listens
  // for every machine that claims the address while pfnProbe sends the
  // datagram through the gateway and waits for its MAC to be learnt, then
  // binds the first row read for the address (the saved binding stays as it
  // is; the next check puts it back).  1 with the binding found in *pFound,
  // else 0.
  //
  // Only an answer that no other contradicts is bound: when two different
  // MACs claim the gateway's address (heard during the probe, or in the
  // rows read after it), one of them may be a machine that answers faster
  // than the gateway, and nothing tells which.  Then nothing is bound, the
  // rows learnt go, the answers are recorded, and 0 comes back with
  // *pAnswers (when given) holding them and pFound->szIp the gateway.
  int Discover(const char* pszProbeHost, void (*pfnProbe)(const char*),
               GatewayBinding* pFound, GatewayAnswers* pAnswers = nullptr);

  // 1 when the guard can work: the process may change the neighbour table
  // and the system has refused no change for want of that right.
  int CanGuard() const;
  // 1 once the system refused a change of the table for want of the right;
  // it stays, since unlike a transient failure it does not pass by itself.
  int WasDenied() const { return m_bDenied; }
  // Records that the guard cannot protect the gateway, and why.
  void RecordNotGuarded();

  // The end: deletes the static entries of every binding applied in this
  // run, and nothing else, so that entries the program did not make survive
  // it; then records the end (pszHow) when a binding was guarded.
  void End(const char* pszHow);

  // Every binding applied in this run (start-up, Save, Search), each once.
  enum { MAX_BINDINGS_APPLIED = 8 };
  int AppliedCount() const { return m_nApplied; }
  const GatewayBinding& Applied(int i) const { return m_aApplied[i]; }

 private:
  // Remembers a binding that is about to be applied (see Applied).
  void RememberBinding(const char* pszIp, const char* pszMac);

  GatewayBinding m_binding;
  GatewayBinding m_aApplied[MAX_BINDINGS_APPLIED];
  int m_nApplied;
  int m_bGuarding;
  int m_bDenied;
  CGuardRecords m_records;
};
