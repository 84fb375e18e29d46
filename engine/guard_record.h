// What the guard tells the system's log: every repair, with the forged MAC
// and the adapter, the binding it applied, that it cannot protect the
// gateway, and that it stopped.  Written through the record seam
// (platform/record.h), always after the change it describes, so that a
// record never delays a repair.
//
// A flood of forged replies must not become a flood of records: the same
// kind, adapter and MAC is written at most once a minute, and the next
// record of it carries how many repairs it stands for.  Counts that are
// still waiting when their minute is over are written by the next tick, and
// by the ending, so none is lost.
#pragma once

#include "engine/engine.h"
#include "platform/answers.h"
#include "platform/record.h"

// The least time between two records of the same kind, adapter and MAC.
#define GUARD_RECORD_INTERVAL_MS 60000ULL

// The records of one guard: what was written when, and the counts waiting.
class CGuardRecords {
 public:
  CGuardRecords();

  // The Record setting: 0 turns every record off.  On until told otherwise.
  void Enable(int bEnable);

  // The repairs of one check (CheckGatewayBinding), after it returned.
  // pszIp and pszSavedMac are the saved binding the check held the table to.
  void RecordRepairs(const char* pszIp, const char* pszSavedMac,
                     const GuardRepairs& repairs);

  // The next check repairs a change the program made itself (Search empties
  // the tables and may bind another MAC): what it repairs is not recorded.
  void IgnoreNextRepairs();

  // A binding was applied (start-up, Save); the active adapters are counted.
  void RecordBindingApplied(const char* pszIp, const char* pszMac);

  // Search heard more than one MAC answer for the gateway pszIp and bound
  // nothing: every MAC is named (the first few), with how many there were.
  void RecordAmbiguousAnswers(const char* pszIp, const GatewayAnswers& answers);

  // The neighbour table cannot be changed; pszReason says why.
  void RecordUnprotected(const char* pszReason);

  // The guard stopped and removed its entries; pszHow says how it ended.
  // Counts still waiting are written first.
  void RecordEnded(const char* pszHow);

  // Writes the counts whose minute is over.  Called at every tick; costs a
  // comparison when nothing waits.
  void FlushDue();

  // One kind, adapter and MAC seen within the last minute: when it was last
  // written, how many repairs of it wait to be, and the latest of them.
  struct Slot {
    bool bUsed;
    unsigned long long ullLastMs;
    unsigned long ulPending;
    SystemRecord last;
  };
  // Enough for every adapter and a few forged MACs at once.  When an
  // attacker cycles through more MACs than this within a minute, the extra
  // ones share one slot per kind (the overflow), so the log still gets one
  // record a minute per kind, not one per MAC.
  enum { SLOTS = 64 };

 private:
  struct AdapterNames;
  void Submit(const SystemRecord& recIn, AdapterNames* pNames = nullptr);
  void FlushSlots(bool bAll);
  Slot* SlotFor(const SystemRecord& rec, unsigned long long ullNow);

  Slot m_slots[SLOTS];
  Slot m_overflow[RECORD_KIND_COUNT];
  unsigned long m_ulWaiting;  // repairs counted and not yet written
  int m_bEnabled;
  int m_bIgnoreNext;
};
