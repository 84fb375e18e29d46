// The INI file service on a configuration file of 50 MB: one read of a key
// at its end, one write through a temporary file, one change in place.  The
// figures to watch are the time per operation and the process's peak
// resident memory (peak_rss_MiB), which must stay a few MiB above the
// benchmark's own, whatever the file's size: files are read in pieces,
// keeping one line at a time.
//
//   build/bench/bench_ini [--benchmark_min_time=1]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/posix/atomic_file.h"
#include "platform/profile.h"

namespace {

constexpr size_t kFileSize = 50u * 1024 * 1024;

// A file of kFileSize bytes of other settings, then [Data], written line by
// line so that the benchmark itself never holds it.
std::string MakeFile() {
  static std::string path;
  if (!path.empty()) return path;
  char dir[] = "/tmp/mvl-bench-ini-XXXXXX";
  if (mkdtemp(dir) == nullptr) std::abort();
  path = std::string(dir) + "/cfg.ini";
  static const std::string made = dir;
  std::atexit([] {
    unlink(path.c_str());
    rmdir(made.c_str());
  });
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fputs("[Padding]\n", f);
  const std::string line = "Key=" + std::string(60, 'v') + "\n";
  for (size_t n = 0; n < kFileSize; n += line.size())
    std::fputs(line.c_str(), f);
  std::fputs("[Data]\nIP=192.168.0.1\nLanguage=1\n", f);
  std::fclose(f);
  return path;
}

void ReportMemory(benchmark::State& state) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_ReadKeyAtTheEnd(benchmark::State& state) {
  const std::string path = MakeFile();
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GetPrivateProfileIntA("Data", "Language", 43981, path.c_str()));
  }
  ReportMemory(state);
}
BENCHMARK(BM_ReadKeyAtTheEnd)->Unit(benchmark::kMillisecond);

void BM_WriteThroughTemporaryFile(benchmark::State& state) {
  const std::string path = MakeFile();
  int language = 0;
  for (auto _ : state) {
    language = 1 - language;
    WritePrivateProfileStringA("Data", "Language", language ? "1" : "0",
                               path.c_str());
  }
  ReportMemory(state);
}
BENCHMARK(BM_WriteThroughTemporaryFile)->Unit(benchmark::kMillisecond);

// The worst case of a change in place: one byte more near the start moves
// the whole file.
void BM_ChangeInPlaceNearTheStart(benchmark::State& state) {
  const std::string path = MakeFile();
  bool longer = false;
  for (auto _ : state) {
    int fd = open(path.c_str(), O_RDONLY);
    const movelinth_posix::FileVersion version = movelinth_posix::VersionOf(fd);
    close(fd);
    longer = !longer;
    // "[Padding]" <-> "[Paddingx]"
    movelinth_posix::SpliceFileInPlace(path.c_str(), version, 8, longer ? 8 : 9,
                                       longer ? "x" : "");
  }
  ReportMemory(state);
}
BENCHMARK(BM_ChangeInPlaceNearTheStart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
