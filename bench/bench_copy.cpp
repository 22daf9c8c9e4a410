// UNSEAL of a mailbox of large messages (8 of 5 MiB each) on a disk,
// beside its floor: a loop that opens each message, reads it in 64 KiB
// blocks and writes them to a new file, fsyncs and closes that, and
// deletes the message. The aim is UNSEAL within 1.1 times the loop: the
// body's bytes are most of the work, and UNSEAL's own steps (the header,
// the names, the group commit) must not show beside them.
//
//   ZEB_BENCH_DIR=<folder on a disk> build-bench/bench/bench_copy
//       --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
//
// A tmpfs is refused: there the copy costs no disk time, which is not the
// case measured.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMessages = 8;
constexpr size_t kBodySize = 5u << 20;

std::string body_text() {
  const std::string line = "The quarterly figures follow, line after line of them, as before.\r\n";
  std::string body;
  body.reserve(kBodySize + line.size());
  while (body.size() < kBodySize) body += line;
  body.resize(kBodySize);
  return body;
}

void fill_mailbox(const zebbench::Machine& m) {
  static const std::string body = body_text();
  const std::string box = m.host("ZEB/MAIL/USERS/JOHN/MAIL/");
  for (int i = 0; i < kMessages; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%07d", i);
    const std::string header =
        zebbench::message_header("NNNNP", "Large report, part " + std::to_string(i)) + "\r\n";
    zebbench::put(box + name, header + body);
  }
  fs::remove_all(m.host("OUT"));
  fs::create_directories(m.host("OUT"));
  ::sync();  // the filling's own writes are not the run's to flush
}

// The floor: what any program that copies the messages safely does.
void run_floor(const zebbench::Machine& m) {
  const std::string box = m.host("ZEB/MAIL/USERS/JOHN/MAIL/");
  const std::string out = m.host("OUT/");
  const std::vector<std::string> names = zebbench::sorted_names(box);
  std::vector<char> block(64 * 1024);
  for (const std::string& name : names) {
    int in = ::open((box + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) continue;
    int fd = ::open((out + name).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
    ssize_t n = 0;
    while (fd >= 0 && (n = ::read(in, block.data(), block.size())) > 0)
      if (::write(fd, block.data(), static_cast<size_t>(n)) != n) std::perror("write");
    if (fd >= 0 && ::fsync(fd) != 0) std::perror("fsync");
    if (fd >= 0) ::close(fd);
    ::close(in);
    ::unlink((box + name).c_str());
  }
}

template <class Run>
void measure(benchmark::State& state, Run run) {
  zebbench::Machine m;
  if (zebbench::is_tmpfs(m.host(""))) {
    state.SkipWithError("ZEB_BENCH_DIR is a tmpfs: give a folder on a disk");
    return;
  }
  zebbench::make_installation(m);
  for (auto _ : state) {
    state.PauseTiming();
    fill_mailbox(m);
    state.ResumeTiming();
    run(m);
    state.PauseTiming();
    if (zebbench::count_files(m.host("OUT")) != kMessages) state.SkipWithError("not every message was written out");
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kMessages * static_cast<int64_t>(kBodySize));
}

void BM_UnsealLarge(benchmark::State& state) {
  measure(state, [](const zebbench::Machine&) { zebbench::run_unseal_child("-DC:\\OUT"); });
}

void BM_Floor64KiB(benchmark::State& state) { measure(state, run_floor); }

BENCHMARK(BM_UnsealLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Floor64KiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
