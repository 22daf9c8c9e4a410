// The DOS services layer in folders of 20 and of 20,000 entries: opening a
// file by name, by a name in other case, a miss, and creating a unique file.
// The per-operation cost must not grow with the folder.
#include <benchmark/benchmark.h>

#include <string>

#include "bench_support.h"
#include "dos/dos.h"

namespace {

void OpenByName(benchmark::State& state) {
  zebbench::Machine m;
  int n = static_cast<int>(state.range(0));
  m.fill("BOX", n);
  char name[32];
  std::snprintf(name, sizeof name, "C:\\BOX\\F%07d", n / 2);
  for (auto _ : state) {
    dos::Handle h;
    if (dos::open(name, dos::kAccessRead, &h) != 0) state.SkipWithError("open failed");
    dos::close(h);
  }
}

void OpenBySmallName(benchmark::State& state) {
  zebbench::Machine m;
  int n = static_cast<int>(state.range(0));
  m.fill("BOX", n);
  char name[32];
  std::snprintf(name, sizeof name, "c:\\box\\f%07d", n / 2);
  for (auto _ : state) {
    dos::Handle h;
    if (dos::open(name, dos::kAccessRead, &h) != 0) state.SkipWithError("open failed");
    dos::close(h);
  }
}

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
    dos::close(h);
    state.PauseTiming();
    dos::remove(path);  // keep the folder at its size
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(OpenByName)->Arg(20)->Arg(20000);
BENCHMARK(OpenBySmallName)->Arg(20)->Arg(20000);
BENCHMARK(OpenMissing)->Arg(20)->Arg(20000);
BENCHMARK(CreateUnique)->Arg(20)->Arg(20000);

BENCHMARK_MAIN();
