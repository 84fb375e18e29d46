// One healthy guard tick through the rtnetlink provider, against kernel
// neighbour tables of 10, 1,000 and 10,000 rows, beside one plain netlink
// dump of the same table: the least that any read of the table costs.
//
// A healthy tick reads the table twice by the two-call protocol and changes
// nothing, so it should stay within 2.5 times one dump at every size; more
// would mean extra dumps per read or work that grows faster than the table.
//
// Runs in a network namespace of its own (root needed); the figures and the
// ratios are printed at the end.
#include <benchmark/benchmark.h>
#include <libmnl/libmnl.h>
#include <linux/neighbour.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/kernel/netns_lab.h"

namespace {

constexpr char kGatewayIp[] = "10.200.0.1";
constexpr char kGatewayMac[] = "02-6c-3a-00-00-01";
constexpr int kSizes[] = {10, 1000, 10000};
constexpr double kAllowedRatio = 2.5;
// Each figure is the fastest of several repetitions: other work on the
// machine only ever slows a run down, and tick and dump do not run at the
// same moment.
constexpr int kRepetitions = 5;

double Fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

// The plain dump: open a socket, dump the IPv4 neighbour table, walk every
// message, close.  Gives the number of rows.
int CountRow(const nlmsghdr* nlh, void* data) {
  if (nlh->nlmsg_type == RTM_NEWNEIGH) ++*static_cast<long*>(data);
  return MNL_CB_OK;
}

long DumpNeighbours() {
  static char buffer[32768];
  mnl_socket* nl = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (nl == nullptr) return -1;
  long rows = -1;
  if (mnl_socket_bind(nl, 0, MNL_SOCKET_AUTOPID) == 0) {
    nlmsghdr* request = mnl_nlmsg_put_header(buffer);
    request->nlmsg_type = RTM_GETNEIGH;
    request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request->nlmsg_seq = 1;
    auto* ndm =
        static_cast<ndmsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ndmsg)));
    ndm->ndm_family = AF_INET;
    if (mnl_socket_sendto(nl, request, request->nlmsg_len) > 0) {
      const unsigned int portid = mnl_socket_get_portid(nl);
      long count = 0;
      int result = MNL_CB_OK;
      while (result > MNL_CB_STOP) {
        const ssize_t n = mnl_socket_recvfrom(nl, buffer, sizeof(buffer));
        if (n <= 0) break;
        result = mnl_cb_run(buffer, static_cast<size_t>(n), 1, portid, CountRow,
                            &count);
      }
      if (result == MNL_CB_STOP) rows = count;
    }
  }
  mnl_socket_close(nl);
  return rows;
}

// The namespace: b0 is the one active adapter and holds the gateway's static
// entry plus filler rows; b1 is its peer.
class Lab {
 public:
  bool Open(std::string* why) {
    ns_ = std::make_unique<netns_lab::Netns>("bench", "tick");
    if (!ns_->ok()) {
      *why = ns_->error();
      return false;
    }
    if (!ns_->Ip("link set lo up\n"
                 "link add b0 type veth peer name b1\n"
                 "addr add 10.200.0.2/16 dev b0\n"
                 "link set b0 up\n"
                 "link set b1 up\n")) {
      *why = ns_->error();
      return false;
    }
    ns_->Detach();
    inside_ = std::make_unique<netns_lab::Enter>(*ns_);
    if (!inside_->ok()) {
      *why = "cannot enter the namespace";
      return false;
    }
    ApplyGatewayBinding(kGatewayIp, kGatewayMac);
    rows_ = 1;
    if (DumpNeighbours() != 1) {
      *why = "the gateway binding did not take";
      return false;
    }
    return true;
  }

  // Grows the table to `rows` rows with permanent filler entries.
  bool GrowTo(long rows) {
    std::string commands;
    for (; rows_ < rows; ++rows_) {
      const long n = rows_ + 10;  // clear of the gateway and the host
      commands += "neigh add 10.200." + std::to_string(n / 250) + "." +
                  std::to_string(1 + n % 250) +
                  " dev b0 lladdr 02:00:00:00:00:01 nud permanent\n";
    }
    if (!commands.empty() &&
        netns_lab::Run({"ip", "-batch", "-"}, commands) != 0) {
      return false;
    }
    return DumpNeighbours() == rows;
  }

 private:
  std::unique_ptr<netns_lab::Netns> ns_;
  std::unique_ptr<netns_lab::Enter> inside_;
  long rows_ = 0;
};

Lab* g_lab = nullptr;

void PrepareTable(benchmark::State& state) {
  if (!g_lab->GrowTo(state.range(0))) {
    state.SkipWithError("could not fill the neighbour table");
    return;
  }
  if (IsInNeighbourTable(kGatewayIp) != 1 ||
      HasForeignGatewayEntry(kGatewayIp, kGatewayMac) != 0) {
    state.SkipWithError("the gateway binding is not healthy");
  }
}

void BM_HealthyTick(benchmark::State& state) {
  PrepareTable(state);
  for (auto _ : state) CheckGatewayBinding(kGatewayIp, kGatewayMac);
  // A healthy tick must have changed nothing.
  if (DumpNeighbours() != state.range(0)) {
    state.SkipWithError("the tick changed the table");
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

void BM_PlainDump(benchmark::State& state) {
  PrepareTable(state);
  for (auto _ : state) {
    if (DumpNeighbours() != state.range(0)) {
      state.SkipWithError("short dump");
      break;
    }
  }
  state.counters["rows"] = static_cast<double>(state.range(0));
}

// Prints as usual and keeps each benchmark's fastest times per iteration, in
// microseconds.
class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate ||
          run.aggregate_name != "fastest") {
        continue;
      }
      Times& times =
          times_[run.run_name.function_name + "/" + run.run_name.args];
      times.real = run.GetAdjustedRealTime();
      times.cpu = run.GetAdjustedCPUTime();
    }
  }

  // The ratio that counts is the CPU time's: the dump's work in the kernel is
  // done in the caller's system calls and counts as its CPU time, while on a
  // busy machine the wall clock also counts the time other programs had the
  // processor.  On an idle machine the two agree.
  void PrintRatios() const {
    std::printf(
        "\nfastest of %d repetitions, CPU time (wall clock in brackets)\n"
        "%8s %20s %20s %16s\n",
        kRepetitions, "rows", "tick (us)", "dump (us)", "ratio");
    for (int size : kSizes) {
      const auto tick = times_.find("healthy_tick/" + std::to_string(size));
      const auto dump = times_.find("plain_dump/" + std::to_string(size));
      if (tick == times_.end() || dump == times_.end()) continue;
      const Times& t = tick->second;
      const Times& d = dump->second;
      const double ratio = t.cpu / d.cpu;
      std::printf("%8d %9.1f (%8.1f) %9.1f (%8.1f) %6.2fx (%5.2fx)%s\n", size,
                  t.cpu, t.real, d.cpu, d.real, ratio, t.real / d.real,
                  ratio <= kAllowedRatio ? "" : "  above the allowed 2.5x");
    }
  }

 private:
  struct Times {
    double real = 0;
    double cpu = 0;
  };
  std::map<std::string, Times> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const std::string why = netns_lab::WhyUnavailable();
  if (!why.empty()) {
    std::fprintf(stderr, "bench_tick: skipped: %s\n", why.c_str());
    return 0;
  }
  Lab lab;
  std::string failure;
  if (!lab.Open(&failure)) {
    std::fprintf(stderr, "bench_tick: cannot set up the namespace: %s\n",
                 failure.c_str());
    return 1;
  }
  g_lab = &lab;

  // Sizes ascending, tick and dump side by side, so the table only grows.
  for (int size : kSizes) {
    for (auto* b :
         {benchmark::RegisterBenchmark("healthy_tick", BM_HealthyTick),
          benchmark::RegisterBenchmark("plain_dump", BM_PlainDump)}) {
      b->Arg(size)
          ->Unit(benchmark::kMicrosecond)
          ->Repetitions(kRepetitions)
          ->ComputeStatistics("fastest", Fastest)
          ->DisplayAggregatesOnly(true);
    }
  }
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // The figures are for reading; a loaded machine or a sanitizer build may
  // push a ratio up without anything being wrong, so the exit status does
  // not depend on them.
  reporter.PrintRatios();
  return 0;
}
