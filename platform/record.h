// The system's own log: where the guard's records of what it repaired go.
// Windows: the Application event log, source "Movelinth", with the message
// table compiled into the executable.  Linux: journald with structured
// fields when it runs, else syslog(3) with the identifier "Movelinth".
//
// Writing a record never fails in a way the caller sees and never waits on
// a reader: a log that is absent, full or slow loses the record, not the
// guard's time.  Which records are written, and how often, is decided by the
// program's own logic (engine/guard_record.h); this seam only writes.
#pragma once

#include "platform/winapi.h"

// The kinds of record.  Their values are part of the record's identity in
// the system's log: the Windows event ID is 1001 + the kind, and each kind
// has its own journald MESSAGE_ID.
enum RecordKind {
  RECORD_FORGED = 0,       // a row with another MAC was replaced (warning)
  RECORD_MISSING = 1,      // an adapter without a row got its entry (notice)
  RECORD_APPLIED = 2,      // a binding was applied (information)
  RECORD_UNPROTECTED = 3,  // the neighbour table cannot be changed (error)
  RECORD_ENDED = 4,        // the guard stopped, its entries removed (info)
  RECORD_AMBIGUOUS = 5,    // two machines answered Search; nothing bound
};
#define RECORD_KIND_COUNT 6
#define RECORD_EVENT_ID_BASE 1001

// One record.  Texts are 8-bit; fields that a kind does not use are empty
// or 0.
struct SystemRecord {
  RecordKind kind;
  char szGatewayIp[16];  // forged, missing, applied
  char szMac[18];        // forged: the forged MAC; applied: the saved one
  char szSavedMac[18];   // forged: the MAC that was restored
  char szAdapter[260];   // forged, missing: the adapter's name
  DWORD dwAdapterIndex;  // forged, missing
  char szRowType[12];    // forged: "dynamic", "static", "invalid", "other"
  int nAdapters;         // applied: active adapters that got the entry
  char szReason[160];    // unprotected
  char szEnding[96];     // ended: how the guard stopped
  // ambiguous: the MACs that answered for the gateway (the first few), and
  // how many distinct ones did.
  char aszAnswers[4][18];
  int nAnswers;
  // Repairs of the same kind, adapter and MAC that this record stands for:
  // 1 for a first record, more when earlier ones within the minute before
  // were counted instead of written.
  unsigned long ulRepairs;
  // 1 when the record only gives the count of repairs that waited for their
  // minute (the latest of them in the fields), 0 when it reports a repair
  // just made.
  int bCountOnly;
};

// Writes one record to the system's log.  Never blocks on the log's reader:
// where the log's own client can block (Linux), the record is handed to a
// writer thread that owns nothing else, and dropped when many wait.
void WriteSystemRecord(const SystemRecord& rec);

// Waits, at most about a second, until the records written so far have
// reached the log's client; for the last record before the process ends.
void DrainSystemRecords();

// A monotonic clock in milliseconds, for the once-a-minute limit.
unsigned long long RecordClockMs();
