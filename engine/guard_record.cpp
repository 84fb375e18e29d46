#include "engine/guard_record.h"

#include <cstdlib>
#include <cstring>

#include "platform/copy_text.h"
#include "platform/record.h"

namespace {

using Slot = CGuardRecords::Slot;

SystemRecord NewRecord(RecordKind kind) {
  SystemRecord rec;
  std::memset(&rec, 0, sizeof rec);
  rec.kind = kind;
  return rec;
}

bool SameSubject(const SystemRecord& a, const SystemRecord& b) {
  return a.kind == b.kind && a.dwAdapterIndex == b.dwAdapterIndex &&
         std::strcmp(a.szMac, b.szMac) == 0;
}

bool IntervalOver(const Slot& s, unsigned long long ullNow) {
  return ullNow - s.ullLastMs >= GUARD_RECORD_INTERVAL_MS;
}

void WriteFromSlot(Slot* pSlot, unsigned long ulRepairs, bool bCountOnly,
                   unsigned long long ullNow) {
  pSlot->last.ulRepairs = ulRepairs;
  pSlot->last.bCountOnly = bCountOnly ? 1 : 0;
  pSlot->ullLastMs = ullNow;
  WriteSystemRecord(pSlot->last);
}

const char* RowTypeName(DWORD dwType) {
  switch (dwType) {
    case MIB_IPNET_TYPE_STATIC:
      return "static";
    case MIB_IPNET_TYPE_DYNAMIC:
      return "dynamic";
    case MIB_IPNET_TYPE_INVALID:
      return "invalid";
    default:
      return "other";
  }
}

// The adapter's name from the adapter list, or the empty text when the
// interface is not in it.
void NameAdapter(const IP_ADAPTER_INFO* pList, DWORD dwIndex, char* pszOut,
                 size_t cchOut) {
  pszOut[0] = '\0';
  for (const IP_ADAPTER_INFO* p = pList; p != nullptr; p = p->Next) {
    if (p->Index == dwIndex) {
      CopyText(pszOut, cchOut, p->AdapterName);
      return;
    }
  }
}

}  // namespace

// The slot for the record's subject: its own, else a free one or one whose
// minute is over with nothing waiting, else the kind's overflow.
CGuardRecords::Slot* CGuardRecords::SlotFor(const SystemRecord& rec,
                                            unsigned long long ullNow) {
  Slot* pFree = nullptr;
  for (Slot& s : m_slots) {
    if (s.bUsed && SameSubject(s.last, rec)) return &s;
    if (pFree == nullptr &&
        (!s.bUsed || (s.ulPending == 0 && IntervalOver(s, ullNow)))) {
      pFree = &s;
    }
  }
  if (pFree != nullptr) {
    pFree->bUsed = false;
    pFree->ulPending = 0;
    return pFree;
  }
  return &m_overflow[rec.kind];
}

// The adapter list, read at most once per call of RecordRepairs and
// only when a record is written: a repair that is only counted reads
// nothing more than the repair itself did.
struct CGuardRecords::AdapterNames {
  bool bRead = false;
  IP_ADAPTER_INFO* pList = nullptr;
  ~AdapterNames() { std::free(pList); }
  void Name(SystemRecord* pRec) {
    if (!bRead) {
      pList = ReadAdapterList();
      bRead = true;
    }
    NameAdapter(pList, pRec->dwAdapterIndex, pRec->szAdapter,
                sizeof pRec->szAdapter);
  }
};

// Writes the record now, or counts it when its subject was written less
// than a minute ago.  pNames, when given, names the record's adapter.
void CGuardRecords::Submit(const SystemRecord& recIn, AdapterNames* pNames) {
  if (!m_bEnabled) return;
  SystemRecord rec = recIn;
  const unsigned long long ullNow = RecordClockMs();
  Slot* pSlot = SlotFor(rec, ullNow);
  const bool bFresh = !pSlot->bUsed;
  if (!bFresh && !IntervalOver(*pSlot, ullNow)) {
    // Counted only; the same adapter index keeps the name it was written
    // with, for the count's record later.
    if (pSlot->last.dwAdapterIndex == rec.dwAdapterIndex) {
      std::memcpy(rec.szAdapter, pSlot->last.szAdapter, sizeof rec.szAdapter);
    } else if (pNames != nullptr) {
      pNames->Name(&rec);
    }
    pSlot->last = rec;
    ++pSlot->ulPending;
    ++m_ulWaiting;
    return;
  }
  if (pNames != nullptr) pNames->Name(&rec);
  pSlot->last = rec;
  pSlot->bUsed = true;
  const unsigned long ulRepairs = pSlot->ulPending + 1;
  m_ulWaiting -= pSlot->ulPending;
  pSlot->ulPending = 0;
  WriteFromSlot(pSlot, ulRepairs, false, ullNow);
}

void CGuardRecords::FlushSlots(bool bAll) {
  if (m_ulWaiting == 0) return;
  const unsigned long long ullNow = RecordClockMs();
  auto flush = [&](Slot& s) {
    if (!s.bUsed || s.ulPending == 0) return;
    if (!bAll && !IntervalOver(s, ullNow)) return;
    const unsigned long ulRepairs = s.ulPending;
    m_ulWaiting -= s.ulPending;
    s.ulPending = 0;
    WriteFromSlot(&s, ulRepairs, true, ullNow);
  };
  for (Slot& s : m_slots) flush(s);
  for (Slot& s : m_overflow) flush(s);
}

CGuardRecords::CGuardRecords() {
  std::memset(m_slots, 0, sizeof m_slots);
  std::memset(m_overflow, 0, sizeof m_overflow);
  m_ulWaiting = 0;
  m_bEnabled = 1;
  m_bIgnoreNext = 0;
}

void CGuardRecords::Enable(int bEnable) { m_bEnabled = bEnable ? 1 : 0; }

void CGuardRecords::IgnoreNextRepairs() { m_bIgnoreNext = 1; }

void CGuardRecords::RecordRepairs(const char* pszIp, const char* pszSavedMac,
                                  const GuardRepairs& repairs) {
  if (m_bIgnoreNext) {
    // The one check after the program's own change: whatever it repaired
    // was the program's doing.
    m_bIgnoreNext = 0;
    return;
  }
  if (!m_bEnabled || (repairs.nForged == 0 && repairs.nMissing == 0)) return;
  // The adapters' names are read only now, after the repair, and only when
  // a record is written.
  AdapterNames names;
  const int nForged = repairs.nForged < GUARD_REPAIRS_KEPT ? repairs.nForged
                                                           : GUARD_REPAIRS_KEPT;
  for (int i = 0; i < nForged; ++i) {
    const GuardRepairRow& row = repairs.forged[i];
    SystemRecord rec = NewRecord(RECORD_FORGED);
    CopyText(rec.szGatewayIp, pszIp);
    FormatMacText(row.octets, rec.szMac);
    // The saved text as the user typed it may be upper case; records show
    // every MAC alike.
    BYTE saved[6] = {0, 0, 0, 0, 0, 0};
    ParseMacText(pszSavedMac, saved);
    FormatMacText(saved, rec.szSavedMac);
    rec.dwAdapterIndex = row.dwIndex;
    CopyText(rec.szRowType, RowTypeName(row.dwType));
    Submit(rec, &names);
  }
  const int nMissing = repairs.nMissing < GUARD_REPAIRS_KEPT
                           ? repairs.nMissing
                           : GUARD_REPAIRS_KEPT;
  for (int i = 0; i < nMissing; ++i) {
    SystemRecord rec = NewRecord(RECORD_MISSING);
    CopyText(rec.szGatewayIp, pszIp);
    rec.dwAdapterIndex = repairs.missing[i];
    Submit(rec, &names);
  }
}

void CGuardRecords::RecordBindingApplied(const char* pszIp,
                                         const char* pszMac) {
  if (!m_bEnabled) return;
  SystemRecord rec = NewRecord(RECORD_APPLIED);
  CopyText(rec.szGatewayIp, pszIp);
  BYTE octets[6] = {0, 0, 0, 0, 0, 0};
  ParseMacText(pszMac, octets);
  FormatMacText(octets, rec.szMac);
  ULONG ulSize = 0;
  GetActiveAdapterIndexes(nullptr, &ulSize);
  rec.nAdapters = static_cast<int>(ulSize / sizeof(DWORD));
  Submit(rec);
}

void CGuardRecords::RecordAmbiguousAnswers(const char* pszIp,
                                           const GatewayAnswers& answers) {
  SystemRecord rec = NewRecord(RECORD_AMBIGUOUS);
  CopyText(rec.szGatewayIp, pszIp);
  rec.nAnswers = answers.nMacs;
  for (int i = 0; i < answers.nMacs && i < GATEWAY_ANSWERS_KEPT && i < 4; ++i) {
    FormatMacText(answers.macs[i], rec.aszAnswers[i]);
  }
  // Each Search is the user's own act, one at a time, so its record is
  // written at once rather than counted against the minute.
  if (!m_bEnabled) return;
  rec.ulRepairs = 1;
  WriteSystemRecord(rec);
}

void CGuardRecords::RecordUnprotected(const char* pszReason) {
  SystemRecord rec = NewRecord(RECORD_UNPROTECTED);
  CopyText(rec.szReason, pszReason);
  Submit(rec);
}

void CGuardRecords::RecordEnded(const char* pszHow) {
  if (!m_bEnabled) return;
  FlushSlots(true);
  SystemRecord rec = NewRecord(RECORD_ENDED);
  CopyText(rec.szEnding, pszHow);
  rec.ulRepairs = 1;
  WriteSystemRecord(rec);
  // The process ends right after this.
  DrainSystemRecords();
}

void CGuardRecords::FlushDue() { FlushSlots(false); }
