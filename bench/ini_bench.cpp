// The INI file service on a configuration file of 50 MB: one read of a key
// at its end (also in a UTF-16 file of the same text), one write through a
// temporary file, one change in place.  The figures to watch are the time per
// operation and the process's peak resident memory (peak_rss_MiB), which must
// stay a few MiB above the benchmark's own, whatever the file's size: files are
// read in pieces, keeping one line at a time.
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

// Writes ASCII text as 8-bit text, or as UTF-16 LE.
void Put(FILE* f, const std::string& text, bool utf16) {
  if (!utf16) {
    std::fputs(text.c_str(), f);
    return;
  }
  std::string wide;
  for (char c : text) {
    wide += c;
    wide += '\0';
  }
  std::fwrite(wide.data(), 1, wide.size(), f);
}

// A file of kFileSize bytes of other settings, then [Data], written line by
// line so that the benchmark itself never holds it; as 8-bit text, or as
// UTF-16 LE with its byte order mark (twice the bytes then).
std::string MakeFile(bool utf16 = false) {
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/mvl-bench-ini-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    std::atexit([] {
      unlink((dir + "/cfg.ini").c_str());
      unlink((dir + "/cfg16.ini").c_str());
      rmdir(dir.c_str());
    });
  }
  const std::string path = dir + (utf16 ? "/cfg16.ini" : "/cfg.ini");
  if (access(path.c_str(), F_OK) == 0) return path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (utf16) std::fputs("\xFF\xFE", f);
  Put(f, "[Padding]\n", utf16);
  const std::string line = "Key=" + std::string(60, 'v') + "\n";
  for (size_t n = 0; n < kFileSize; n += line.size()) Put(f, line, utf16);
  Put(f, "[Data]\nIP=192.168.0.1\nLanguage=1\n", utf16);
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

// The same settings saved as UTF-16 ("Unicode" in an editor).
void BM_ReadKeyAtTheEndUtf16(benchmark::State& state) {
  const std::string path = MakeFile(true);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GetPrivateProfileIntA("Data", "Language", 43981, path.c_str()));
  }
  ReportMemory(state);
}
BENCHMARK(BM_ReadKeyAtTheEndUtf16)->Unit(benchmark::kMillisecond);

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
