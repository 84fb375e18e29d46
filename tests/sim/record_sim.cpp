/*
 * Keeps system records in memory and, when a log path is set, appends each to that file as a line
 * of text, with a clock that stands still until a test moves it.
 */
#include "tests/sim/record_sim.h"

#include <fstream>
#include <sstream>

namespace sim {
namespace {
const unsigned long long kClockStart = 3600000ULL;
std::vector<SystemRecord> g_records;
unsigned long long g_ullNow = kClockStart;
std::string g_log;

// The dash keeps an empty text from vanishing between the spaces that separate the fields.
const char* Or(const char* psz) { return *psz != '\0' ? psz : "-"; }
}  // namespace

std::vector<SystemRecord>& Records() { return g_records; }

void SetRecordClockMs(unsigned long long ullMs) { g_ullNow = ullMs; }

void AdvanceRecordClockMs(unsigned long long ullMs) { g_ullNow += ullMs; }

void ResetRecords() {
  g_records.clear();
  g_ullNow = kClockStart;
  g_log.clear();
}

void SetRecordLog(const std::string& path) { g_log = path; }

std::string RecordLine(const SystemRecord& rec) {
  std::ostringstream o;
  o << rec.kind << ' ' << rec.ulRepairs << ' ' << Or(rec.szGatewayIp) << ' '
    << Or(rec.szMac) << ' ' << Or(rec.szSavedMac) << ' ' << Or(rec.szAdapter)
    << ' ' << rec.dwAdapterIndex << ' ' << Or(rec.szRowType) << ' '
    << rec.nAdapters << '|' << rec.szReason << '|' << rec.szEnding;
  // Only a record of Search's answers has them.
  if (rec.nAnswers > 0) {
    o << '|' << rec.nAnswers;
    // The count is printed as it is, but at most four MACs follow: nAnswers of 6 gives "|6" and
    // four texts.
    for (int i = 0; i < rec.nAnswers && i < 4; ++i) {
      o << ' ' << rec.aszAnswers[i];
    }
  }
  return o.str();
}

}  // namespace sim

void WriteSystemRecord(const SystemRecord& rec) {
  sim::g_records.push_back(rec);
  if (!sim::g_log.empty()) {
    std::ofstream(sim::g_log, std::ios::app) << sim::RecordLine(rec) << '\n';
  }
}

// Nothing is left to drain, since WriteSystemRecord finishes its work before it returns.
void DrainSystemRecords() {}

unsigned long long RecordClockMs() { return sim::g_ullNow; }
