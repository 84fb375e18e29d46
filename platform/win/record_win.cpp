// The system's log on Windows: the Application event log, source
// "Movelinth".  The texts live in the message table compiled into the
// executable (res/movelinth_events.mc), in English and Chinese Simplified;
// the event carries only the fields, as inserts, and the Event Viewer shows
// the text in the reader's language.  The installer registers the source.

#include <cstdio>
#include <string>

#include "platform/record.h"
#include "platform/win/text_win.h"

namespace {

const WORD kTypes[RECORD_KIND_COUNT] = {
    EVENTLOG_WARNING_TYPE,      // forged
    EVENTLOG_WARNING_TYPE,      // missing: Windows has no "notice"
    EVENTLOG_INFORMATION_TYPE,  // applied
    EVENTLOG_ERROR_TYPE,        // unprotected
    EVENTLOG_INFORMATION_TYPE,  // ended
    EVENTLOG_WARNING_TYPE,      // ambiguous
};

HANDLE g_hSource = nullptr;

// The user of this process's token, which every record carries as its
// UserID: the Event Log's own field that says who wrote it (SYSTEM for the
// service, the elevated account for the window program), so that a
// collector can take the records of the real writers and leave those that
// any interactive user may write under the same source.  nullptr when the
// token cannot be read; the record then carries no user.
PSID WriterSid() {
  static BYTE abUser[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
  static PSID pSid = nullptr;
  static bool bRead = false;
  if (bRead) return pSid;
  bRead = true;
  HANDLE hToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
    return nullptr;
  }
  DWORD cb = 0;
  if (GetTokenInformation(hToken, TokenUser, abUser, sizeof abUser, &cb)) {
    pSid = reinterpret_cast<TOKEN_USER*>(abUser)->User.Sid;
  }
  CloseHandle(hToken);
  return pSid;
}

std::wstring Number(unsigned long ul) {
  wchar_t sz[16];
  std::swprintf(sz, 16, L"%lu", ul);
  return sz;
}

}  // namespace

void WriteSystemRecord(const SystemRecord& rec) {
  if (g_hSource == nullptr) {
    g_hSource = RegisterEventSourceW(nullptr, L"Movelinth");
    if (g_hSource == nullptr) return;
  }
  std::wstring s[7];
  int nStrings = 0;
  switch (rec.kind) {
    case RECORD_FORGED:
      s[0] = WideFromUtf8(rec.szGatewayIp);
      s[1] = WideFromUtf8(rec.szMac);
      s[2] = WideFromUtf8(rec.szAdapter);
      s[3] = Number(rec.dwAdapterIndex);
      s[4] = WideFromUtf8(rec.szRowType);
      s[5] = WideFromUtf8(rec.szSavedMac);
      s[6] = Number(rec.ulRepairs);
      nStrings = 7;
      break;
    case RECORD_MISSING:
      s[0] = WideFromUtf8(rec.szGatewayIp);
      s[1] = WideFromUtf8(rec.szAdapter);
      s[2] = Number(rec.dwAdapterIndex);
      s[3] = Number(rec.ulRepairs);
      nStrings = 4;
      break;
    case RECORD_APPLIED:
      s[0] = WideFromUtf8(rec.szGatewayIp);
      s[1] = WideFromUtf8(rec.szMac);
      s[2] = Number(static_cast<unsigned long>(rec.nAdapters));
      nStrings = 3;
      break;
    case RECORD_UNPROTECTED:
      s[0] = WideFromUtf8(rec.szReason);
      nStrings = 1;
      break;
    case RECORD_ENDED:
      s[0] = WideFromUtf8(rec.szEnding);
      nStrings = 1;
      break;
    case RECORD_AMBIGUOUS:
      s[0] = WideFromUtf8(rec.szGatewayIp);
      for (int i = 0; i < rec.nAnswers && i < 4; ++i) {
        if (i > 0) s[1] += L", ";
        s[1] += WideFromUtf8(rec.aszAnswers[i]);
      }
      s[2] = Number(static_cast<unsigned long>(rec.nAnswers));
      nStrings = 3;
      break;
  }
  LPCWSTR strings[7];
  for (int i = 0; i < nStrings; ++i) strings[i] = s[i].c_str();
  ReportEventW(g_hSource, kTypes[rec.kind], 0,
               static_cast<DWORD>(RECORD_EVENT_ID_BASE + rec.kind), WriterSid(),
               static_cast<WORD>(nStrings), 0, strings, nullptr);
}

// ReportEventW hands the event to the event log service before it returns.
void DrainSystemRecords() {}

unsigned long long RecordClockMs() { return GetTickCount64(); }
