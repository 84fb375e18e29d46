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

// The Record setting: 0 turns every record off.  On until told otherwise.
void EnableGuardRecords(int bEnable);

// The repairs of one check (CheckGatewayBinding), after it returned.
// pszIp and pszSavedMac are the saved binding the check held the table to.
void RecordGuardRepairs(const char* pszIp, const char* pszSavedMac,
                        const GuardRepairs& repairs);

// The next check repairs a change the program made itself (Search empties
// the tables and may bind another MAC): what it repairs is not recorded.
void IgnoreNextGuardRepairs();

// A binding was applied (start-up, Save); the active adapters are counted.
void RecordBindingApplied(const char* pszIp, const char* pszMac);

// The neighbour table cannot be changed; pszReason says why.
void RecordUnprotected(const char* pszReason);

// The guard stopped and removed its entries; pszHow says how it ended.
// Counts still waiting are written first.
void RecordGuardEnded(const char* pszHow);

// Writes the counts whose minute is over.  Called at every tick; costs a
// comparison when nothing waits.
void FlushDueGuardRecords();

// Forgets every count and time and turns records on again (for tests).
void ResetGuardRecords();

// The least time between two records of the same kind, adapter and MAC.
#define GUARD_RECORD_INTERVAL_MS 60000ULL
