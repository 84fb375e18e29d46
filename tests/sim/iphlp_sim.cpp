/*
 * Answers the adapter, interface and neighbour table calls from one shared in-memory state that
 * tests fill and read through S(). Table reads go through TwoCall, which plays the size query, the
 * fill and the injected faults. Creates, deletes and flushes are logged first and then change the
 * neighbour rows, unless changeError is set. Listening takes three steps: BeginGatewayAnswers
 * notes the address, LearnWhileWaiting collects the matching MACs, and EndGatewayAnswers hands
 * them over and stops.
 */
#include "tests/sim/iphlp_sim.h"

#include <cstdio>
#include <cstring>

#include "platform/answers.h"
#include "platform/copy_text.h"

namespace sim {

namespace {

State g_state;

// Appends one table change to the state's log file, when there is one.
void LogChange(const char* op, const MIB_IPNETROW& row) {
  if (g_state.logPath.empty()) return;
  if (FILE* f = std::fopen(g_state.logPath.c_str(), "a")) {
    const unsigned char* a =
        reinterpret_cast<const unsigned char*>(&row.dwAddr);
    std::fprintf(f, "%s %u %u.%u.%u.%u\n", op,
                 static_cast<unsigned>(row.dwIndex), a[0], a[1], a[2], a[3]);
    std::fclose(f);
  }
}

void Log(const char* op, bool bWithBuffer) {
  Call c;
  c.op = op;
  c.bWithBuffer = bWithBuffer;
  g_state.calls.push_back(c);
}

// Applies the two-call protocol of a table operation: reports the size
// needed, or fills the buffer, with the injected fault.
template <typename Fill>
DWORD TwoCall(Fault& fault, void* pBuffer, PULONG pSize, ULONG ulNeeded,
              ULONG ulGrown, Fill fill) {
  if (pBuffer == nullptr) {
    // *pSize stays as the caller set it, so the caller sees success without learning a size.
    if (fault == Fault::kSizeCallSucceeds) return NO_ERROR;
    *pSize = ulNeeded;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  if (fault == Fault::kFillCallFails) return ERROR_GEN_FAILURE;
  if (fault == Fault::kGrowsOnce) {
    // fault refers to the field in the state, so clearing it ends the growth for later calls too.
    // This fill still asks for the larger size; the next one needs the ordinary size again.
    fault = Fault::kNone;
    ulNeeded = ulGrown;
  }
  // Only fills see the growth; the size query keeps reporting the old size. With two neighbour
  // rows the query asks room for two and the fill demands three. A retry with the size reported
  // below succeeds, while a caller that starts again from the size query meets the same refusal.
  if (fault == Fault::kGrowsBetweenCalls) ulNeeded = ulGrown;
  if (*pSize < ulNeeded) {
    *pSize = ulNeeded;
    return ERROR_INSUFFICIENT_BUFFER;
  }
  // Writes the rows really held: the extra row of a growth fault exists in the size alone.
  fill();
  return NO_ERROR;
}

}  // namespace

State& S() { return g_state; }

void Reset() { g_state = State(); }

DWORD Addr(const char* pszIp) { return static_cast<DWORD>(inet_addr(pszIp)); }

MIB_IPNETROW Row(DWORD dwIndex, const char* pszIp, const std::vector<BYTE>& mac,
                 DWORD dwType) {
  MIB_IPNETROW row;
  std::memset(&row, 0, sizeof(row));
  row.dwIndex = dwIndex;
  row.dwAddr = Addr(pszIp);
  row.dwPhysAddrLen = static_cast<DWORD>(mac.size());
  if (!mac.empty()) {
    // Copies at most the 8 bytes bPhysAddr has room for; after a shorter or empty MAC the zeros
    // from memset remain.
    std::memcpy(row.bPhysAddr, mac.data(), mac.size() < 8 ? mac.size() : 8);
  }
  row.dwType = dwType;
  return row;
}

std::vector<MIB_IPNETROW> RowsFor(const char* pszIp) {
  std::vector<MIB_IPNETROW> rows;
  for (const auto& r : g_state.neighbours) {
    if (r.dwAddr == Addr(pszIp)) rows.push_back(r);
  }
  return rows;
}

std::vector<std::string> CallNames() {
  std::vector<std::string> names;
  for (const auto& c : g_state.calls) names.push_back(c.op);
  return names;
}

std::string MacOf(const MIB_IPNETROW& row) {
  // Six pairs of digits and five dashes make 17 characters, plus the ending zero.
  char sz[18];
  std::snprintf(sz, sizeof sz, "%02x-%02x-%02x-%02x-%02x-%02x",
                row.bPhysAddr[0], row.bPhysAddr[1], row.bPhysAddr[2],
                row.bPhysAddr[3], row.bPhysAddr[4], row.bPhysAddr[5]);
  return sz;
}

std::vector<std::string> MacsFor(const char* pszIp) {
  std::vector<std::string> macs;
  for (const auto& row : RowsFor(pszIp)) macs.push_back(MacOf(row));
  return macs;
}

// Plays what arrives during one wait. Relearnt rows enter the table and may also count as answers;
// the rows of answersWhileWaiting can only be heard. Both lists are emptied, so a second wait
// brings nothing new unless the test refills them.
void LearnWhileWaiting() {
  auto hear = [](const MIB_IPNETROW& r) {
    // 0 means that nobody listens, so it must not match a row whose address is 0.
    if (g_state.dwListening != 0 && r.dwAddr == g_state.dwListening) {
      g_state.heard.emplace_back(r.bPhysAddr, r.bPhysAddr + 6);
    }
  };
  for (const auto& r : g_state.relearnWhileWaiting) {
    // Added without the duplicate check of CreateIpNetEntry, so an address can end up with two
    // rows on one interface.
    g_state.neighbours.push_back(r);
    hear(r);
  }
  g_state.relearnWhileWaiting.clear();
  for (const auto& r : g_state.answersWhileWaiting) hear(r);
  g_state.answersWhileWaiting.clear();
}

}  // namespace sim

using sim::g_state;

DWORD GetAdaptersInfo(PIP_ADAPTER_INFO pAdapterInfo, PULONG pOutBufLen) {
  sim::Log("GetAdaptersInfo", pAdapterInfo != nullptr);
  const auto& adapters = g_state.adapters;
  if (adapters.empty()) {
    // The system answers "no data" for an empty list; the size stays 0.
    return ERROR_NO_DATA;
  }
  const ULONG ulNeeded =
      static_cast<ULONG>(sizeof(IP_ADAPTER_INFO) * adapters.size());
  return sim::TwoCall(
      g_state.adaptersFault, pAdapterInfo, pOutBufLen, ulNeeded,
      ulNeeded + static_cast<ULONG>(sizeof(IP_ADAPTER_INFO)), [&] {
        for (size_t i = 0; i < adapters.size(); ++i) {
          IP_ADAPTER_INFO& a = pAdapterInfo[i];
          std::memset(&a, 0, sizeof(a));
          // The list lies as an array in the caller's buffer: each Next points at the following
          // element, and the last is null to end the walk.
          a.Next = i + 1 < adapters.size() ? &pAdapterInfo[i + 1] : nullptr;
          a.Index = adapters[i].index;
          // Named after the index, as "net" plus the index.
          std::snprintf(a.AdapterName, sizeof a.AdapterName, "net%u",
                        static_cast<unsigned>(adapters[i].index));
          a.AddressLength = static_cast<UINT>(adapters[i].mac.size());
          std::memcpy(a.Address, adapters[i].mac.data(),
                      adapters[i].mac.size() < 8 ? adapters[i].mac.size() : 8);
          CopyText(a.IpAddressList.IpAddress.String, adapters[i].ip.c_str());
          CopyText(a.GatewayList.IpAddress.String, adapters[i].gateway.c_str());
        }
      });
}

// GetIfTable and FlushIpNetTable belong to the seam although the program no
// longer calls them (platform/iphlp.h); their calls are logged like the
// others, so a test sees one that comes back.
DWORD GetIfTable(PMIB_IFTABLE pIfTable, PULONG pdwSize, BOOL) {
  sim::Log("GetIfTable", pIfTable != nullptr);
  const auto& ifs = g_state.interfaces;
  // Counted from where the rows start, so an empty interface table still asks for its header and
  // is then filled with a count of 0, unlike the empty neighbour table, which gives ERROR_NO_DATA.
  const ULONG ulNeeded = static_cast<ULONG>(offsetof(MIB_IFTABLE, table) +
                                            sizeof(MIB_IFROW) * ifs.size());
  return sim::TwoCall(g_state.ifTableFault, pIfTable, pdwSize, ulNeeded,
                      ulNeeded + static_cast<ULONG>(sizeof(MIB_IFROW)), [&] {
                        pIfTable->dwNumEntries = static_cast<DWORD>(ifs.size());
                        for (size_t i = 0; i < ifs.size(); ++i) {
                          std::memset(&pIfTable->table[i], 0,
                                      sizeof(MIB_IFROW));
                          pIfTable->table[i].dwIndex = ifs[i];
                        }
                      });
}

DWORD GetIpNetTable(PMIB_IPNETTABLE pIpNetTable, PULONG pdwSize, BOOL) {
  sim::Log("GetIpNetTable", pIpNetTable != nullptr);
  const auto& rows = g_state.neighbours;
  if (rows.empty()) return ERROR_NO_DATA;  // as the system answers
  const ULONG ulNeeded = static_cast<ULONG>(offsetof(MIB_IPNETTABLE, table) +
                                            sizeof(MIB_IPNETROW) * rows.size());
  return sim::TwoCall(g_state.netTableFault, pIpNetTable, pdwSize, ulNeeded,
                      ulNeeded + static_cast<ULONG>(sizeof(MIB_IPNETROW)), [&] {
                        pIpNetTable->dwNumEntries =
                            static_cast<DWORD>(rows.size());
                        for (size_t i = 0; i < rows.size(); ++i)
                          pIpNetTable->table[i] = rows[i];
                      });
}

DWORD CreateIpNetEntry(PMIB_IPNETROW pArpEntry) {
  sim::Call c;
  c.op = "CreateIpNetEntry";
  c.row = *pArpEntry;
  // Logged before the outcome is known, so a test also sees the attempts that fail.
  g_state.calls.push_back(c);
  sim::LogChange("CreateIpNetEntry", *pArpEntry);
  if (g_state.changeError != NO_ERROR) return g_state.changeError;
  for (auto& r : g_state.neighbours) {
    // Interface and address alone identify a row. A different MAC or type does not get past this,
    // so changing a row takes a delete first and then a create.
    if (r.dwIndex == pArpEntry->dwIndex && r.dwAddr == pArpEntry->dwAddr) {
      return ERROR_ALREADY_EXISTS;  // as the system does: no replacement
    }
  }
  g_state.neighbours.push_back(*pArpEntry);
  return NO_ERROR;
}

DWORD DeleteIpNetEntry(PMIB_IPNETROW pArpEntry) {
  sim::Call c;
  c.op = "DeleteIpNetEntry";
  c.row = *pArpEntry;
  g_state.calls.push_back(c);
  sim::LogChange("DeleteIpNetEntry", *pArpEntry);
  if (g_state.changeError != NO_ERROR) return g_state.changeError;
  auto& rows = g_state.neighbours;
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it->dwIndex == pArpEntry->dwIndex && it->dwAddr == pArpEntry->dwAddr) {
      // This erase and the push_back below may invalidate it, which does no harm because the
      // function returns without going round the outer loop again.
      rows.erase(it);
      auto& back = g_state.putBackAfterDelete;
      for (auto b = back.begin(); b != back.end(); ++b) {
        if (b->dwIndex == pArpEntry->dwIndex &&
            b->dwAddr == pArpEntry->dwAddr) {
          // The delete still reports success although a row for the same pair is back, so a create
          // that follows gets ERROR_ALREADY_EXISTS.
          rows.push_back(*b);
          back.erase(b);
          // One delete uses up one row: two equal entries in putBackAfterDelete spoil two deletes,
          // and the third one lasts.
          break;
        }
      }
      return NO_ERROR;
    }
  }
  return ERROR_NOT_FOUND;
}

DWORD FlushIpNetTable(DWORD dwIfIndex) {
  sim::Call c;
  c.op = "FlushIpNetTable";
  c.dwIndex = dwIfIndex;
  g_state.calls.push_back(c);
  // Written here and not through LogChange, because a flush has an interface but no row whose
  // address could be printed.
  if (!g_state.logPath.empty()) {
    if (FILE* f = std::fopen(g_state.logPath.c_str(), "a")) {
      std::fprintf(f, "FlushIpNetTable %u\n", static_cast<unsigned>(dwIfIndex));
      std::fclose(f);
    }
  }
  if (g_state.changeError != NO_ERROR) return g_state.changeError;
  auto& rows = g_state.neighbours;
  for (auto it = rows.begin(); it != rows.end();) {
    // erase gives the iterator after the removed row, so stepping on as well would skip one.
    it = it->dwIndex == dwIfIndex ? rows.erase(it) : it + 1;
  }
  return NO_ERROR;
}

int BeginGatewayAnswers(DWORD dwAddr) {
  sim::Log("BeginGatewayAnswers", false);
  g_state.heard.clear();
  if (!g_state.bCanListen) return 0;
  g_state.dwListening = dwAddr;
  return 1;
}

void EndGatewayAnswers(DWORD dwAddr, GatewayAnswers* pAnswers) {
  sim::Log("EndGatewayAnswers", false);
  std::memset(pAnswers, 0, sizeof *pAnswers);
  // An end for an address other than the one begun gives the zeroed answers, yet the listening
  // stops all the same.
  if (g_state.dwListening == dwAddr) {
    for (const auto& mac : g_state.heard) AddGatewayAnswer(pAnswers, &mac[0]);
  }
  g_state.dwListening = 0;
  g_state.heard.clear();
}
