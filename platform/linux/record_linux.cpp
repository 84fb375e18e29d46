// The system's log on Linux: journald, with structured fields, when it runs;
// else syslog(3) with the identifier "Movelinth".
//
// Both clients write to a datagram socket that blocks while the log's reader
// lags behind (a stuck journald, a syslog daemon whose queue is full).  The
// guard's thread must never wait on that, so records go through a short
// queue to one writer thread, which touches nothing but the queue and the
// log's client.  When the queue is full the record is dropped: the guard
// does not wait for the log.

#include <stdarg.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <syslog.h>
#include <systemd/sd-journal.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/record.h"

namespace {

// One fixed MESSAGE_ID per kind, so that `journalctl MESSAGE_ID=...` finds
// every record of a kind on any machine.  Listed in docs/records.md.
const char* const kMessageIds[RECORD_KIND_COUNT] = {
    "72bc2a4f32474391b8cb4d4e215c7947",  // forged
    "f85da26c49c44673bf840f44fcf364a2",  // missing
    "858dba7980ab42d5ab218b124f9ddc89",  // applied
    "a52db6a49ec64ceca38e66fe0daf5b0c",  // unprotected
    "069e6a9603e642e2919074f6e783f49d",  // ended
    "73439e035e5e4f48a0585018a20c668a",  // ambiguous
};

const int kPriorities[RECORD_KIND_COUNT] = {
    LOG_WARNING, LOG_NOTICE, LOG_INFO, LOG_ERR, LOG_INFO, LOG_WARNING};

const char kIdentifier[] = "Movelinth";
const char kJournalSocket[] = "/run/systemd/journal/socket";
const size_t kQueueMax = 64;

std::mutex g_mutex;
std::condition_variable g_wake;     // a record waits
std::condition_variable g_drained;  // the queue is empty and nothing sends
std::deque<SystemRecord> g_queue;
bool g_bWriterStarted = false;
bool g_bSending = false;
bool g_bSyslogOpen = false;

std::string Format(const char* pszFormat, ...)
    __attribute__((format(printf, 1, 2)));
std::string Format(const char* pszFormat, ...) {
  char sz[512];
  va_list ap;
  va_start(ap, pszFormat);
  std::vsnprintf(sz, sizeof sz, pszFormat, ap);
  va_end(ap);
  return sz;
}

// "eth0 (index 3)", or "interface index 3" when the adapter has no name.
std::string AdapterText(const SystemRecord& rec) {
  if (rec.szAdapter[0] == '\0') {
    return Format("interface index %u",
                  static_cast<unsigned>(rec.dwAdapterIndex));
  }
  return Format("%s (index %u)", rec.szAdapter,
                static_cast<unsigned>(rec.dwAdapterIndex));
}

// The English text of a record, as a system log shows it to a person.
std::string MessageText(const SystemRecord& rec) {
  std::string s;
  switch (rec.kind) {
    case RECORD_FORGED:
      s = Format(
          "forged gateway entry replaced: %s was at %s on %s, %s row; static "
          "entry %s restored",
          rec.szGatewayIp, rec.szMac, AdapterText(rec).c_str(), rec.szRowType,
          rec.szSavedMac);
      break;
    case RECORD_MISSING:
      s = Format("missing gateway entry restored: %s had no entry on %s",
                 rec.szGatewayIp, AdapterText(rec).c_str());
      break;
    case RECORD_APPLIED:
      s = Format("gateway binding applied: %s at %s on %d adapter%s",
                 rec.szGatewayIp, rec.szMac, rec.nAdapters,
                 rec.nAdapters == 1 ? "" : "s");
      break;
    case RECORD_UNPROTECTED:
      s = Format("the gateway is NOT protected: %s", rec.szReason);
      break;
    case RECORD_ENDED:
      s = Format("guard stopped, its static entries removed: %s", rec.szEnding);
      break;
    case RECORD_AMBIGUOUS:
      s = Format(
          "search bound nothing: %d machines answered for the gateway "
          "%s:",
          rec.nAnswers, rec.szGatewayIp);
      for (int i = 0; i < rec.nAnswers && i < 4; ++i) {
        s += Format("%s %s", i == 0 ? "" : ",", rec.aszAnswers[i]);
      }
      break;
  }
  if (rec.bCountOnly) {
    s += Format(" (%lu more time%s since the last record, the latest shown)",
                rec.ulRepairs, rec.ulRepairs == 1 ? "" : "s");
  } else if (rec.ulRepairs > 1) {
    s += Format(" (%lu times since the last record)", rec.ulRepairs);
  }
  return s;
}

bool JournalRuns() {
  struct stat st;
  return stat(kJournalSocket, &st) == 0 && S_ISSOCK(st.st_mode);
}

void SendToJournal(const SystemRecord& rec, const std::string& text) {
  std::vector<std::string> fields;
  fields.push_back("MESSAGE=" + text);
  fields.push_back(Format("PRIORITY=%d", kPriorities[rec.kind]));
  fields.push_back(std::string("MESSAGE_ID=") + kMessageIds[rec.kind]);
  fields.push_back(std::string("SYSLOG_IDENTIFIER=") + kIdentifier);
  fields.push_back(Format("SYSLOG_FACILITY=%d", LOG_DAEMON >> 3));
  auto add = [&fields](const char* pszKey, const char* pszValue) {
    if (pszValue[0] != '\0') fields.push_back(std::string(pszKey) + pszValue);
  };
  add("GATEWAY_IP=", rec.szGatewayIp);
  add(rec.kind == RECORD_FORGED ? "FORGED_MAC=" : "SAVED_MAC=", rec.szMac);
  add("SAVED_MAC=", rec.szSavedMac);
  add("INTERFACE=", rec.szAdapter);
  if (rec.kind == RECORD_FORGED || rec.kind == RECORD_MISSING) {
    fields.push_back(Format("INTERFACE_INDEX=%u",
                            static_cast<unsigned>(rec.dwAdapterIndex)));
  }
  add("ROW_TYPE=", rec.szRowType);
  if (rec.kind == RECORD_APPLIED) {
    fields.push_back(Format("ADAPTERS=%d", rec.nAdapters));
  }
  add("REASON=", rec.szReason);
  add("ENDING=", rec.szEnding);
  // One field per MAC: journald keeps a field given several times, and
  // `journalctl ANSWER_MAC=...` finds the record by any of them.
  for (int i = 0; i < 4; ++i) add("ANSWER_MAC=", rec.aszAnswers[i]);
  if (rec.kind == RECORD_AMBIGUOUS) {
    fields.push_back(Format("ANSWERS=%d", rec.nAnswers));
  }
  fields.push_back(Format("REPAIRS=%lu", rec.ulRepairs));
  if (rec.bCountOnly) fields.push_back("COUNT_ONLY=1");
  std::vector<struct iovec> iov(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    iov[i].iov_base = const_cast<char*>(fields[i].data());
    iov[i].iov_len = fields[i].size();
  }
  sd_journal_sendv(iov.data(), static_cast<int>(iov.size()));
}

void SendToSyslog(const SystemRecord& rec, const std::string& text) {
  if (!g_bSyslogOpen) {
    openlog(kIdentifier, LOG_PID, LOG_DAEMON);
    g_bSyslogOpen = true;
  }
  syslog(kPriorities[rec.kind], "%s", text.c_str());
}

void Send(const SystemRecord& rec) {
  const std::string text = MessageText(rec);
  // Asked each time: journald may start or stop while the program runs.
  if (JournalRuns()) {
    SendToJournal(rec, text);
  } else {
    SendToSyslog(rec, text);
  }
}

void Writer() {
  std::unique_lock<std::mutex> lock(g_mutex);
  for (;;) {
    g_wake.wait(lock, [] { return !g_queue.empty(); });
    const SystemRecord rec = g_queue.front();
    g_queue.pop_front();
    g_bSending = true;
    lock.unlock();
    Send(rec);
    lock.lock();
    g_bSending = false;
    if (g_queue.empty()) g_drained.notify_all();
  }
}

}  // namespace

void WriteSystemRecord(const SystemRecord& rec) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (g_queue.size() >= kQueueMax) return;
  if (!g_bWriterStarted) {
    // Started at the first record: a guard that never repairs anything
    // never has a second thread.
    std::thread(Writer).detach();
    g_bWriterStarted = true;
  }
  g_queue.push_back(rec);
  g_wake.notify_one();
}

void DrainSystemRecords() {
  std::unique_lock<std::mutex> lock(g_mutex);
  g_drained.wait_for(lock, std::chrono::seconds(1),
                     [] { return g_queue.empty() && !g_bSending; });
}

unsigned long long RecordClockMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000ULL +
         static_cast<unsigned long long>(ts.tv_nsec) / 1000000ULL;
}
