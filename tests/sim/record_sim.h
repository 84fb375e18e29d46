// A simulated system log for tests: the records are kept in memory (and,
// when asked, appended to a file for a child process that ends without
// returning), and the clock of the once-a-minute limit is the test's.
#pragma once

#include <string>
#include <vector>

#include "platform/record.h"

namespace sim {

std::vector<SystemRecord>& Records();
// Starts at one hour, so that no limit is in force at the first record.
void SetRecordClockMs(unsigned long long ullMs);
void AdvanceRecordClockMs(unsigned long long ullMs);
// Records gone, clock back to its start, no file.
void ResetRecords();
// When set, each record is also appended to this file as one line
// "<kind> <repairs> <ip> <mac> <saved mac> <adapter> <index> <row type>
// <adapters>|<reason>|<ending>", with "-" for an empty text, and for
// Search's answers "|<count> <mac> <mac>..." after it.
void SetRecordLog(const std::string& path);
// One record as that line.
std::string RecordLine(const SystemRecord& rec);

}  // namespace sim
