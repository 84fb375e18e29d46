// One healthy guard tick through the rtnetlink provider, against kernel
// neighbour tables of 10, 1,000 and 10,000 rows, beside the bare reads of
// what the tick looks at: one plain dump of the neighbour table and one of
// each table the adapter list is made of (links, IPv4 addresses, routes).
// That is the least any reader of those tables pays.
//
// A healthy tick reads the neighbour table twice and the adapter list once,
// each by the two-call protocol, and changes nothing, so it should stay
// within 2.5 times the bare reads at every size; more would mean extra dumps
// per read or work that grows faster than the table.
//
// Tick and bare reads run as many short repetitions in random order, so that
// both meet the same machine; each figure is the median of its repetitions
// with their range.  A single lucky or unlucky repetition moves neither.
//
// Runs in a network namespace of its own (root needed); the figures and the
// ratios are printed at the end, also as one "tick-summary" line per size for
// scripts/bench.sh.  A repetition that finds its table not as it should be
// spoils the figures of its size: they are not printed, the reason is, and
// the exit status is 1.
//
// --drop_row_once takes one filler row away while the second check of a
// table runs, so that one repetition fails and the others succeed; the test
// of that path uses it.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/bare_tables.h"
#include "engine/engine.h"
#include "tests/kernel/netns_lab.h"

namespace {

constexpr char kGatewayIp[] = "10.200.0.1";
constexpr char kGatewayMac[] = "02-6c-3a-00-00-01";
constexpr int kSizes[] = {10, 1000, 10000};
constexpr double kAllowedRatio = 2.5;
// Defaults where the command line does not say otherwise.
constexpr int kRepetitions = 15;
constexpr double kMinTimeS = 0.1;

double Least(const std::vector<double>& v) {
  double least = v.front();
  for (double x : v) least = x < least ? x : least;
  return least;
}

double Most(const std::vector<double>& v) {
  double most = v.front();
  for (double x : v) most = x > most ? x : most;
  return most;
}

// A neighbour dump that takes more than one read is not atomic, and the
// kernel does not flag it as interrupted when the neighbour hash, which all
// network namespaces share, is resized between two reads: rows are then
// missed or repeated.  Another program growing its own table is enough.  So a
// check that finds a table wrong reads it again before it concludes; a table
// that really is wrong is wrong at every read.
constexpr int kCheckReads = 3;

bool HasRows(long rows) {
  for (int i = 0; i < kCheckReads; ++i) {
    if (bare::DumpNeighbours() == rows) return true;
  }
  return false;
}

bool GatewayIsHealthy() {
  for (int i = 0; i < kCheckReads; ++i) {
    if (IsInNeighbourTable(kGatewayIp) == 1 &&
        HasForeignGatewayEntry(kGatewayIp, kGatewayMac) == 0) {
      return true;
    }
  }
  return false;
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
    if (bare::DumpNeighbours() != 1) {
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
    return HasRows(rows);
  }

  // Takes the last filler row away, and puts it back.
  bool DropRow() { return Neigh("del", rows_ - 1); }
  bool RestoreRow() { return Neigh("add", rows_ - 1) && HasRows(rows_); }

 private:
  std::unique_ptr<netns_lab::Netns> ns_;
  std::unique_ptr<netns_lab::Enter> inside_;
  long rows_ = 0;

  bool Neigh(const char* verb, long row) {
    const long n = row + 10;
    const std::string command =
        std::string("neigh ") + verb + " 10.200." + std::to_string(n / 250) +
        "." + std::to_string(1 + n % 250) +
        " dev b0 lladdr 02:00:00:00:00:01 nud permanent\n";
    return netns_lab::Run({"ip", "-batch", "-"}, command) == 0;
  }
};

Lab* g_lab = nullptr;
bool g_drop_row_once = false;
int g_checks = 0;

// Why a benchmark's figures are spoilt, by "name/rows"; the first reason
// counts.  A repetition that finds a fault records it here and runs to its
// end as usual.  It must not end with SkipWithError: Google Benchmark 1.7
// crashes (SIGSEGV while it computes the aggregates of the repetitions) when
// some repetitions of a benchmark fail that way and two or more do not, as it
// reads statistics that it never set for the failed ones.
std::map<std::string, std::string> g_failures;

void Fail(const char* name, const benchmark::State& state, const char* why) {
  g_failures.emplace(std::string(name) + "/" + std::to_string(state.range(0)),
                     why);
}

// The table was grown before the benchmarks of its size were registered;
// each repetition checks that it is still as it should be.
bool TableIsReady(const char* name, const benchmark::State& state) {
  const bool drop = g_drop_row_once && ++g_checks == 2;
  if (drop && !g_lab->DropRow()) {
    Fail(name, state, "could not take a row away");
    return false;
  }
  bool ready = true;
  if (!HasRows(state.range(0))) {
    Fail(name, state, "the neighbour table does not have its rows");
    ready = false;
  } else if (!GatewayIsHealthy()) {
    Fail(name, state, "the gateway binding is not healthy");
    ready = false;
  }
  if (drop && !g_lab->RestoreRow()) {
    Fail(name, state, "could not put the row back");
    ready = false;
  }
  return ready;
}

void BM_HealthyTick(benchmark::State& state) {
  const bool ready = TableIsReady("healthy_tick", state);
  for (auto _ : state) CheckGatewayBinding(kGatewayIp, kGatewayMac);
  // A healthy tick must have changed nothing.
  if (ready && !HasRows(state.range(0))) {
    Fail("healthy_tick", state, "the tick changed the table");
  }
}

void BM_BareReads(benchmark::State& state) {
  TableIsReady("bare_reads", state);
  long short_reads = 0;
  bool failed = false;
  for (auto _ : state) {
    // A read that comes out short is checked after the loop (see HasRows).
    if (bare::DumpNeighbours() != state.range(0)) ++short_reads;
    if (!bare::ReadAdapterTables()) failed = true;
  }
  if (failed) Fail("bare_reads", state, "a bare read of the adapters failed");
  if (short_reads > 0 && !HasRows(state.range(0))) {
    Fail("bare_reads", state, "a bare read of the neighbours failed");
  }
}

// Prints the aggregates of each benchmark as usual, the machine's context
// once, and keeps each benchmark's median, least and greatest time per
// iteration, in microseconds.
class Reporter : public benchmark::ConsoleReporter {
 public:
  bool ReportContext(const Context& context) override {
    if (context_shown_) return true;
    context_shown_ = true;
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate) continue;
      Figures& f =
          figures_[run.run_name.function_name + "/" + run.run_name.args];
      if (run.aggregate_name == "median") {
        f.cpu = run.GetAdjustedCPUTime();
        f.real = run.GetAdjustedRealTime();
        f.have = true;
      } else if (run.aggregate_name == "least") {
        f.cpu_least = run.GetAdjustedCPUTime();
      } else if (run.aggregate_name == "most") {
        f.cpu_most = run.GetAdjustedCPUTime();
      }
    }
  }

  // The ratio that counts is the CPU time's: the kernel's work for a dump is
  // done in the caller's system calls and counts as its CPU time, while on a
  // busy machine the wall clock also counts the time other programs had the
  // processor.  On an idle machine the two agree.
  void PrintRatios() const {
    std::printf(
        "\nmedian of the repetitions [least-most], CPU time per iteration; "
        "wall-clock ratio beside\n"
        "%8s %30s %30s %8s %7s\n",
        "rows", "healthy tick (us)", "bare reads: neigh + adapters (us)",
        "ratio", "wall");
    for (int size : kSizes) {
      const Figures* t = Find("healthy_tick", size);
      const Figures* b = Find("bare_reads", size);
      const std::string why = Failure(size);
      if (!why.empty()) {
        std::printf("%8d  (no figures: %s)\n", size, why.c_str());
        continue;
      }
      if (t == nullptr || b == nullptr) {
        std::printf("%8d  (no figures)\n", size);
        continue;
      }
      const double ratio = t->cpu / b->cpu;
      std::printf(
          "%8d %9.1f [%8.1f-%8.1f] %9.1f [%8.1f-%8.1f] %7.2fx %6.2fx%s\n", size,
          t->cpu, t->cpu_least, t->cpu_most, b->cpu, b->cpu_least, b->cpu_most,
          ratio, t->real / b->real,
          ratio <= kAllowedRatio ? "" : "  above the allowed 2.5x");
    }
    // For scripts/bench.sh: rows, then tick and bare reads as median, least,
    // most (CPU, us), then both wall-clock medians.
    for (int size : kSizes) {
      const Figures* t = Find("healthy_tick", size);
      const Figures* b = Find("bare_reads", size);
      if (t == nullptr || b == nullptr || !Failure(size).empty()) continue;
      std::printf("tick-summary %d %.2f %.2f %.2f %.2f %.2f %.2f %.2f %.2f\n",
                  size, t->cpu, t->cpu_least, t->cpu_most, b->cpu, b->cpu_least,
                  b->cpu_most, t->real, b->real);
    }
  }

 private:
  struct Figures {
    bool have = false;
    double cpu = 0;
    double real = 0;
    double cpu_least = 0;
    double cpu_most = 0;
  };

  // The faults that spoilt the figures of one size, or "".
  static std::string Failure(int size) {
    std::string why;
    for (const char* name : {"healthy_tick", "bare_reads"}) {
      const auto it =
          g_failures.find(std::string(name) + "/" + std::to_string(size));
      if (it == g_failures.end()) continue;
      if (!why.empty()) why += "; ";
      why += it->first + ": " + it->second;
    }
    return why;
  }

  const Figures* Find(const char* name, int size) const {
    const auto it =
        figures_.find(std::string(name) + "/" + std::to_string(size));
    return it != figures_.end() && it->second.have ? &it->second : nullptr;
  }

  bool context_shown_ = false;
  std::map<std::string, Figures> figures_;
};

bool HasFlag(int argc, char** argv, const char* flag) {
  const size_t length = std::strlen(flag);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, length) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Repetitions in random order unless the command line says otherwise; the
  // library reads its flags in order, so a later one wins.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--drop_row_once") == 0) {
      g_drop_row_once = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int args_count = static_cast<int>(args.size());
  const bool own_repetitions = !HasFlag(argc, argv, "--benchmark_repetitions");
  const bool own_min_time = !HasFlag(argc, argv, "--benchmark_min_time");
  benchmark::Initialize(&args_count, args.data());
  if (benchmark::ReportUnrecognizedArguments(args_count, args.data())) {
    return 1;
  }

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

  // One size at a time, since the table only grows: tick and bare reads of
  // that size are registered, run with their repetitions shuffled together,
  // and cleared.  (--benchmark_out therefore keeps the last size only; the
  // summary lines carry every size.)
  Reporter reporter;
  for (int size : kSizes) {
    if (!lab.GrowTo(size)) {
      std::fprintf(stderr, "bench_tick: could not fill the table to %d rows\n",
                   size);
      return 1;
    }
    for (auto* b :
         {benchmark::RegisterBenchmark("healthy_tick", BM_HealthyTick),
          benchmark::RegisterBenchmark("bare_reads", BM_BareReads)}) {
      b->Arg(size)
          ->Unit(benchmark::kMicrosecond)
          ->ComputeStatistics("least", Least)
          ->ComputeStatistics("most", Most)
          ->DisplayAggregatesOnly(true);
      if (own_repetitions) b->Repetitions(kRepetitions);
      if (own_min_time) b->MinTime(kMinTimeS);
    }
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::ClearRegisteredBenchmarks();
  }
  benchmark::Shutdown();
  // The figures are for reading; a loaded machine or a sanitizer build may
  // push a ratio up without anything being wrong, so the exit status does
  // not depend on them.  A table found wrong does.
  reporter.PrintRatios();
  for (const auto& [run, fault] : g_failures) {
    std::fprintf(stderr, "bench_tick: %s: %s\n", run.c_str(), fault.c_str());
  }
  return g_failures.empty() ? 0 : 1;
}
