// UNSEAL of 5,000 messages (2 KiB of header and body each, a tenth with a
// 4 KiB attachment, accented text in code page 437) into a Maildir, beside
// the same mailbox unsealed into a DOS folder; the aim is 1.3 times the DOS
// folder run at most. Both commit their files in UNSEAL's batches before
// the messages leave the mailbox; the Maildir run also converts the text
// to UTF-8 quoted-printable and embeds the attachments in base64.
// MaildirWriter measures the Maildir writer alone, committed file by file
// and in batches of 50.
//
//   build-bench/bench/bench_maildir [--benchmark_filter=Over]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "dos/hostdir.h"

namespace {

namespace fs = std::filesystem;
using zebbench::put;

// The installation with a Maildir beside it, without share support.
void make_maildir_installation(const zebbench::Machine& m) {
  zebbench::make_installation(m);
  fs::create_directories(m.host("MAILDIR"));
  setenv("ZEB_DOS_SHARE", "0", 1);
}

void fill_mailbox(const zebbench::Machine& m, int n) {
  const std::string box = m.host("ZEB/MAIL/USERS/JOHN/MAIL/");
  const std::string parcels = m.host("ZEB/MAIL/USERS/JOHN/IPARCEL/");
  std::string text;
  while (text.size() < 2048) text += "Gr\x81\xE1" "e aus K\x94ln, the quarterly figures follow.\r\n";
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%07d", i);
    std::string header = zebbench::message_header("NNNNP", "Quarterly report, part " + std::to_string(i));
    if (i % 10 == 0) {
      header += std::string("Attachment: P") + (name + 1) + "\r\n";
      put(parcels + "P" + (name + 1), std::string(4096, 'a'));
    }
    header += "\r\n";
    put(box + name, header + text.substr(0, 2048 - header.size()));
  }
}

void setup(const zebbench::Machine& m, int n) {
  fs::remove_all(m.host("ZEB"));
  fs::remove_all(m.host("OUT"));
  fs::remove_all(m.host("MAILDIR"));
  make_maildir_installation(m);
  fill_mailbox(m, n);
  ::sync();  // the filling's own writes are not the run's to flush
}

void unseal_bench(benchmark::State& state, bool maildir) {
  zebbench::Machine m;
  const int n = static_cast<int>(state.range(0));
  const std::string destination = maildir ? "--maildir=" + m.host("MAILDIR") : "-DC:\\OUT";
  for (auto _ : state) {
    state.PauseTiming();
    setup(m, n);
    state.ResumeTiming();
    zebbench::run_unseal_child(destination);
  }
  const size_t written = maildir ? std::distance(fs::directory_iterator(m.host("MAILDIR/new")), {})
                                 : std::distance(fs::directory_iterator(m.host("OUT")), {});
  state.counters["written"] = static_cast<double>(written);
}

void IntoDosFolder(benchmark::State& state) { unseal_bench(state, false); }
void IntoMaildir(benchmark::State& state) { unseal_bench(state, true); }

// Both runs in turn, so that the load of a shared machine weighs on both
// alike: the ratio of their total times.
void MaildirOverDosFolder(benchmark::State& state) {
  zebbench::Machine m;
  const int n = static_cast<int>(state.range(0));
  double dos_seconds = 0, maildir_seconds = 0;
  for (auto _ : state) {
    for (bool maildir : {false, true}) {
      setup(m, n);
      const auto start = std::chrono::steady_clock::now();
      zebbench::run_unseal_child(maildir ? "--maildir=" + m.host("MAILDIR") : "-DC:\\OUT");
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (maildir ? maildir_seconds : dos_seconds) += seconds;
    }
    state.SetIterationTime(dos_seconds + maildir_seconds);
  }
  state.counters["dos_s"] = dos_seconds / static_cast<double>(state.iterations());
  state.counters["maildir_s"] = maildir_seconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = maildir_seconds / dos_seconds;
}

// The Maildir writer alone, 5,000 files of 2.5 KiB: committed one by one
// (what UNSEAL does today), or finished in batches with one commit of new/
// per batch (what a group commit of the unseal loop can drive).
void MaildirWriter(benchmark::State& state) {
  zebbench::Machine m;
  const int n = 5000;
  const int batch = static_cast<int>(state.range(0));
  const std::string text(2500, 'x');
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(m.host("MAILDIR"));
    fs::create_directories(m.host("MAILDIR"));
    std::unique_ptr<dos::HostMaildir> maildir;
    if (dos::HostMaildir::open(m.host("MAILDIR"), &maildir) != 0) state.SkipWithError("open");
    ::sync();
    state.ResumeTiming();
    for (int i = 0; maildir && i < n; ++i) {
      dos::MaildirFile file;
      maildir->create(&file);
      maildir->write(file, text);
      maildir->finish(file);
      if ((i + 1) % batch == 0 || i + 1 == n) maildir->sync();
    }
  }
}

BENCHMARK(IntoDosFolder)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(IntoMaildir)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MaildirWriter)->Arg(1)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(MaildirOverDosFolder)->Arg(5000)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
