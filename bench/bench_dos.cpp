// The DOS services layer in folders of 20 and of 20,000 entries: opening a
// file by name, by a name in other case, a miss, and creating a unique file.
// The per-operation cost must not grow with the folder.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "dos/dos.h"

namespace {

// Opens a file of the folder by its name in capitals (the host's spelling)
// or in small letters (found through the folder's listing).
void open_by_name(benchmark::State& state, const char* format) {
  zebbench::Machine m;
  int n = static_cast<int>(state.range(0));
  m.fill("BOX", n);
  char name[32];
  std::snprintf(name, sizeof name, format, n / 2);
  for (auto _ : state) {
    dos::Handle h;
    if (dos::open(name, dos::kAccessRead, &h) != 0) state.SkipWithError("open failed");
    (void)dos::close(h);  // only read from
  }
}

void OpenByName(benchmark::State& state) { open_by_name(state, "C:\\BOX\\F%07d"); }
void OpenBySmallName(benchmark::State& state) { open_by_name(state, "c:\\box\\f%07d"); }

void OpenMissing(benchmark::State& state) {
  zebbench::Machine m;
  m.fill("BOX", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    dos::Handle h;
    benchmark::DoNotOptimize(dos::open("C:\\BOX\\NOTHERE", dos::kAccessRead, &h));
  }
}

void CreateUnique(benchmark::State& state) {
  zebbench::Machine m;
  m.fill("OUT", static_cast<int>(state.range(0)));
  for (auto _ : state) {
    std::string path;
    dos::Handle h;
    if (dos::create_unique("C:\\OUT\\", 0, &path, &h) != 0) state.SkipWithError("create failed");
    (void)dos::close(h);  // nothing written to lose
    state.PauseTiming();
    // Keep the folder at its size, or the figures measure a growing one.
    if (dos::remove(path) != 0) state.SkipWithError("remove failed");

    state.ResumeTiming();
  }
}

// The host's own cost of the same creation, for comparison: a large folder
// makes the file system itself slower.
void RawCreateExclusive(benchmark::State& state) {
  zebbench::Machine m;
  m.fill("OUT", static_cast<int>(state.range(0)));
  std::string dir = m.host("OUT");
  unsigned n = 0;
  for (auto _ : state) {
    char name[32];
    std::snprintf(name, sizeof name, "/%08X", 0x6B000000u + n++);
    std::string path = dir + name;
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_RDWR, 0666);
    if (fd < 0) state.SkipWithError("create failed");
    ::close(fd);
    state.PauseTiming();
    ::unlink(path.c_str());
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(RawCreateExclusive)->Arg(20)->Arg(20000);
BENCHMARK(OpenByName)->Arg(20)->Arg(20000);
BENCHMARK(OpenBySmallName)->Arg(20)->Arg(20000);
BENCHMARK(OpenMissing)->Arg(20)->Arg(20000);
BENCHMARK(CreateUnique)->Arg(20)->Arg(20000);

BENCHMARK_MAIN();
