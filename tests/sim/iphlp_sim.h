// A simulated IP Helper provider for unit tests: an adapter list, an
// interface table and a neighbour table held in memory, with failure
// injection and a log of every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/iphlp.h"

namespace sim {

struct Adapter {
  DWORD index;
  std::string ip;       // first IPv4 address text, "0.0.0.0" when none
  std::string gateway;  // first gateway text, "" when none
  std::vector<BYTE> mac;
};

// How one table operation misbehaves in the two-call protocol.
enum class Fault {
  kNone,
  kSizeCallSucceeds,   // the size query answers 0 (the table "was written")
  kFillCallFails,      // the size query works, the fill call fails
  kGrowsBetweenCalls,  // the table gains a row between the two calls
  kGrowsOnce,          // as kGrowsBetweenCalls, for the first fill call only
};

struct Call {
  std::string op;  // "GetAdaptersInfo", "CreateIpNetEntry", ...
  bool bWithBuffer = false;
  MIB_IPNETROW row{};  // Create/Delete
  DWORD dwIndex = 0;   // Flush
};

struct State {
  std::vector<Adapter> adapters;
  std::vector<DWORD> interfaces;  // the interface table; loopback included
  std::vector<MIB_IPNETROW> neighbours;
  // Rows the system learns while the program waits after its probe (what
  // an address resolution brings back while the probe goes out); added by
  // LearnWhileWaiting, which the window tests run at every simulated wait.
  std::vector<MIB_IPNETROW> relearnWhileWaiting;
  // Answers heard while the program listens during its wait that leave no
  // row (a second answer the system dropped); with the rows of
  // relearnWhileWaiting, what EndGatewayAnswers gives.
  std::vector<MIB_IPNETROW> answersWhileWaiting;
  // Whether BeginGatewayAnswers can listen (a system or a right without a
  // way to hear the answers when false).
  bool bCanListen = true;
  // The address listened for since BeginGatewayAnswers, 0 when nobody
  // listens, and what was heard for it.
  DWORD dwListening = 0;
  std::vector<std::vector<BYTE>> heard;
  // Rows the system puts back right after a delete of the same interface
  // and address, each once: a learnt row that slips in between the guard's
  // delete and its create.
  std::vector<MIB_IPNETROW> putBackAfterDelete;
  Fault adaptersFault = Fault::kNone;
  Fault ifTableFault = Fault::kNone;
  Fault netTableFault = Fault::kNone;
  // When not NO_ERROR, every create, delete and flush changes nothing and
  // gives this result (ERROR_ACCESS_DENIED: the process lacks the right).
  DWORD changeError = NO_ERROR;
  std::vector<Call> calls;
  // When set, every table change is also appended to this file, one line
  // each (for a child process that ends without returning).
  std::string logPath;
};

State& S();
void Reset();

// Helpers for building fixtures.
DWORD Addr(const char* pszIp);
MIB_IPNETROW Row(DWORD dwIndex, const char* pszIp, const std::vector<BYTE>& mac,
                 DWORD dwType);
std::vector<MIB_IPNETROW> RowsFor(const char* pszIp);
std::vector<std::string> CallNames();
std::string MacOf(const MIB_IPNETROW& row);  // lower-case dashed text
// The MAC of each row for the address, in table order: one text per row, so
// that a missing row shows as well as a wrong MAC.
std::vector<std::string> MacsFor(const char* pszIp);
// Adds the rows of relearnWhileWaiting to the table, once.
void LearnWhileWaiting();

}  // namespace sim
