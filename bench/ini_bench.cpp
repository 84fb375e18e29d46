// The INI file service on a configuration file of 50 MB: one read of a key
// at its end (also with CR line ends, and in a UTF-16 file), one write through
// a temporary file, one change in place.  The figures to watch are the time per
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

#include "platform/linux/atomic_file.h"
#include "platform/profile.h"

namespace {

constexpr size_t kFileSize = 50u * 1024 * 1024;

// How the benchmark's file is saved.
enum class Form { kLf, kCr, kUtf16 };

// Writes ASCII text with LF line ends in the file's form.
void Put(FILE* f, const std::string& text, Form form) {
  std::string out;
  for (char c : text) {
    out += form == Form::kCr && c == '\n' ? '\r' : c;
    if (form == Form::kUtf16) out += '\0';
  }
  std::fwrite(out.data(), 1, out.size(), f);
}

// A file of kFileSize bytes of other settings, then [Data], written line by
// line so that the benchmark itself never holds it: with LF line ends, with
// CR line ends, or as UTF-16 LE with its byte order mark (twice the bytes).
std::string MakeFile(Form form = Form::kLf) {
  static const char* const kNames[] = {"/cfg.ini", "/cfg-cr.ini",
                                       "/cfg-utf16.ini"};
  static std::string dir;
  if (dir.empty()) {
    char tmpl[] = "/tmp/mvl-bench-ini-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) std::abort();
    dir = tmpl;
    std::atexit([] {
      for (const char* name : kNames) unlink((dir + name).c_str());
      rmdir(dir.c_str());
    });
  }
  const std::string path = dir + kNames[static_cast<int>(form)];
  if (access(path.c_str(), F_OK) == 0) return path;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (form == Form::kUtf16) std::fputs("\xFF\xFE", f);
  Put(f, "[Padding]\n", form);
  const std::string line = "Key=" + std::string(60, 'v') + "\n";
  for (size_t n = 0; n < kFileSize; n += line.size()) Put(f, line, form);
  Put(f, "[Data]\nIP=192.168.0.1\nLanguage=1\n", form);
  std::fclose(f);
  return path;
}

void ReportMemory(benchmark::State& state) {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
}

void BM_ReadKeyAtTheEnd(benchmark::State& state, Form form) {
  const std::string path = MakeFile(form);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        GetPrivateProfileIntA("Data", "Language", 43981, path.c_str()));
  }
  ReportMemory(state);
}
BENCHMARK_CAPTURE(BM_ReadKeyAtTheEnd, LF, Form::kLf)
    ->Unit(benchmark::kMillisecond);
// The same settings with CR line ends, and saved as UTF-16 ("Unicode").
BENCHMARK_CAPTURE(BM_ReadKeyAtTheEnd, CR, Form::kCr)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ReadKeyAtTheEnd, UTF16, Form::kUtf16)
    ->Unit(benchmark::kMillisecond);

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
