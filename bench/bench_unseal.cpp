// UNSEAL over a mailbox of 1,000, 5,000 and 20,000 messages (2 KiB of
// header and body each, a tenth with an attachment), beside a minimal loop
// that does only the same opens, reads, writes, fsyncs and deletes for the
// same files. A second set asks for a receipt on a tenth of the messages,
// with the file-sharing support off (with it on each receipt's identifier
// costs the 0.9 s pause of the id lock). UNSEAL should stay within 1.5
// times the minimal loop and grow linearly with the mailbox.
//
// UnsealUnclaimed is UNSEAL without the look at who else holds a message
// open: its lease calls answer at once without reaching the kernel, so
// the two side by side give what the claims cost. Their floor is
// MinimalLoopLeased beside MinimalLoop: the same loop taking a write lease
// on each message and keeping it until the message is deleted, which is
// what the kernel charges for the look (the lease, its signal owner, the
// lock context of the file, and their release).
//
// The third argument is the file-sharing support (ZEB_DOS_SHARE): on, as
// installed, UNSEAL locks each message deny-all; off, it does not. The
// receipt runs keep it off (with it on each receipt's identifier costs the
// 0.9 s pause of the id lock).
//
// Each run also reports its system calls per message ("calls/msg"): for
// UNSEAL every call the kernel sees from the program's start to its exit,
// counted in one more run (untimed) that the benchmark traces, beside the
// DOS layer's counted calls of the timed runs ("layer calls/msg",
// ZEB_FAULT=count; where tracing is not allowed calls/msg is that count);
// the system calls made for the minimal loop. Run it on tmpfs with
// ZEB_BENCH_DIR=/dev/shm.
//
// The floor (bench_commit) makes 10 calls per message: open beneath, read,
// close it, create the output beneath, the writer's lock on it, write,
// fsync, rename without replacing, close it, unlink; and per batch one
// fsync of the folder. UNSEAL makes 12 on tmpfs. Its output is made
// unnamed (O_TMPFILE) and linked to its name at the commit: that takes
// neither the writer's lock nor the rename (a link in its place). What the
// other calls buy:
//   fstat (message)    at the open: its type, size and identity (what the
//                      sharing and the claim are checked against)
//   fcntl F_SETLEASE   the claim: a message that someone else holds open
//                      is left alone, and one opened meanwhile is seen
//                      (unseal/claim.h); UnsealUnclaimed leaves it out
//   fstat (message)    at the batch's commit: the claim is still intact, no
//                      one removed or replaced the message meanwhile
// With the file-sharing support on, one flock call more: the deny-all lock
// on the message. The claimed floor of bench_commit makes exactly these 13.
// Where the file system makes no unnamed files, the output goes under a
// temporary name as in the floor, checked after its lock (an fstat) and,
// with sharing on, locked for compatibility (a flock): 16 calls.
// Per batch come the folders' fsyncs and one fstatfs (whether fsync of a
// folder means anything there); per 256 outputs two fcntl calls (the
// names reserved for unnamed files, and the look for other writers of the
// folder); per run some 25 for the start-up (the mount table, the drives,
// the directory), four for the writer's mark on the destination, and the
// exit.
#include <benchmark/benchmark.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "dos/private/host.h"
#include "unseal/unseal.h"

namespace {

namespace fs = std::filesystem;
using zebbench::make_installation;
using zebbench::put;

// n messages of 2 KiB for john; every tenth with an attachment, and with
// receipts every tenth (another one) asking for one.
void fill_mailbox(const zebbench::Machine& m, int n, bool receipts) {
  const std::string box = m.host("ZEB/MAIL/USERS/JOHN/MAIL/");
  const std::string parcels = m.host("ZEB/MAIL/USERS/JOHN/IPARCEL/");
  for (int i = 0; i < n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%07d", i);
    const bool attachment = i % 10 == 0;
    const bool receipt = receipts && i % 10 == 5;
    std::string header =
        zebbench::message_header(receipt ? "NYNNP" : "NNNNP", "Quarterly report, part " + std::to_string(i));
    if (attachment) {
      header += std::string("Attachment: P") + (name + 1) + "\r\n";
      put(parcels + "P" + (name + 1), std::string(4096, 'a'));
    }
    header += "\r\n";
    put(box + name, header + std::string(2048 - header.size(), 'b'));
  }
}

void setup(const zebbench::Machine& m, int n, bool receipts) {
  fs::remove_all(m.host("ZEB"));
  fs::remove_all(m.host("OUT"));
  make_installation(m);
  fill_mailbox(m, n, receipts);
  ::sync();  // the filling's own writes are not the run's to flush
}

// The processor time of the program's runs, in user and system mode.
double child_user_us = 0, child_system_us = 0;

// A lease granted and never broken, without the system call.
int unclaimed_lease(int, int cmd, int) { return cmd == F_GETLEASE ? F_WRLCK : 0; }

// Waits for a change of the child's state, through interruptions: false
// when there is no such child (any more).
bool wait_child(pid_t pid, int* status) {
  for (;;) {
    if (waitpid(pid, status, 0) == pid) return true;
    if (errno != EINTR) return false;
  }
}

bool ended(int status) { return WIFEXITED(status) || WIFSIGNALED(status); }

// Ends and reaps the child, still ours, on a path where its tracing went
// wrong: a tracee stopped and left so would stay behind for good. -1.
long abandon(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  while (wait_child(pid, &status) && !ended(status)) {
  }
  return -1;
}

// The system calls that the stopped child makes until it exits, counted
// at their entries (each call stops the child twice, at its entry and its
// exit); -1 when it cannot be traced. The child is reaped on every path:
// where it refused to be traced it has run untraced to its end. Once no
// wait finds it, it is no child of ours any more, and nothing kills its
// number, which another process may have by then.
long traced_calls(pid_t pid) {
  int status = 0;
  if (!wait_child(pid, &status) || ended(status)) return -1;
  if (!WIFSTOPPED(status) || ptrace(PTRACE_SETOPTIONS, pid, 0, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0)
    return abandon(pid);
  long stops = 0;
  int signal = 0;
  for (;;) {
    if (ptrace(PTRACE_SYSCALL, pid, 0, signal) != 0) return abandon(pid);
    if (!wait_child(pid, &status)) return -1;
    if (ended(status)) break;
    signal = 0;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) ++stops;
    else signal = WSTOPSIG(status);  // a signal of its own: passed on
  }
  return (stops + 1) / 2;  // exit_group has no exit stop
}

// The real program, in a child process; the layer's counted host calls,
// or with traced the system calls that the kernel saw (-1 when it could
// not trace them).
long run_unseal(const zebbench::Machine& m, bool claims = true, bool traced = false) {
  const std::string report = m.host("calls.txt");
  pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int fd = ::open(report.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd >= 0) dup2(fd, 2);
    setenv("ZEB_FAULT", "count", 1);
    dos::reset();
    if (!claims) dos::host_calls().fcntl_lease = unclaimed_lease;
    char* argv[] = {const_cast<char*>("unseal"), const_cast<char*>("-Ujohn"), const_cast<char*>("-Amail"),
                    const_cast<char*>("-DC:\\OUT"), nullptr};
    if (traced && ptrace(PTRACE_TRACEME, 0, 0, 0) == 0) raise(SIGSTOP);
    zeb::unseal_main(4, argv);
  }
  if (traced) return traced_calls(pid);
  int status = 0;
  struct rusage usage = {};
  wait4(pid, &status, 0, &usage);
  child_user_us += usage.ru_utime.tv_sec * 1e6 + usage.ru_utime.tv_usec;
  child_system_us += usage.ru_stime.tv_sec * 1e6 + usage.ru_stime.tv_usec;
  long calls = 0;
  if (FILE* f = std::fopen(report.c_str(), "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "zeb-fault: %ld calls", &calls) == 1) break;
    std::fclose(f);
  }
  return calls;
}

// The same file work and nothing else: read each message, write and fsync
// its output (and a receipt where one is asked for), delete the message.
// With leased, each message is leased before it is read and closed after
// its deletion.
long run_minimal(const zebbench::Machine& m, bool leased) {
  long calls = 0;
  const std::string box = m.host("ZEB/MAIL/USERS/JOHN/MAIL/");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(box)) names.push_back(entry.path().filename().string());
  char buffer[8192];
  int serial = 0;
  auto write_out = [&](const std::string& path, const char* data, size_t size) {
    int out = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    ++calls;
    if (out < 0) return;
    if (::write(out, data, size) < 0) std::perror("write");
    ::fsync(out);
    ::close(out);
    calls += 3;
  };
  for (const std::string& name : names) {
    int in = ::open((box + name).c_str(), O_RDONLY);
    ++calls;
    if (in < 0) continue;
    if (leased && ::fcntl(in, F_SETLEASE, F_WRLCK) != 0) std::perror("F_SETLEASE");
    calls += leased ? 1 : 0;
    ssize_t n = ::read(in, buffer, sizeof buffer);
    if (!leased) ::close(in);
    calls += 2;
    if (n < 0) {
      if (leased) ::close(in);
      continue;
    }
    write_out(m.host("OUT/") + std::to_string(++serial), buffer, static_cast<size_t>(n));
    if (std::string(buffer, static_cast<size_t>(n)).find("NYNNP") != std::string::npos)
      write_out(m.host("ZEB/MAIL/USERS/MARY/MAIL/") + std::to_string(++serial), buffer, 600);
    ::unlink((box + name).c_str());
    ++calls;
    if (leased) ::close(in);
  }
  return calls;
}

void unseal_bench(benchmark::State& state, bool minimal, bool claims = true) {
  zebbench::Machine m;
  const int n = static_cast<int>(state.range(0));
  const bool receipts = state.range(1) != 0;
  const bool share = state.range(2) != 0;
  if (!minimal) setenv("ZEB_DOS_SHARE", share ? "1" : "0", 1);
  long calls = 0;
  child_user_us = child_system_us = 0;
  for (auto _ : state) {
    state.PauseTiming();
    setup(m, n, receipts);
    state.ResumeTiming();
    calls += minimal ? run_minimal(m, !claims) : run_unseal(m, claims);
  }
  const double counted = static_cast<double>(calls) / static_cast<double>(n) / static_cast<double>(state.iterations());
  state.counters["calls/msg"] = counted;
  if (!minimal) {
    state.counters["layer calls/msg"] = counted;
    setup(m, n, receipts);  // a traced run, untimed, for the calls the kernel sees
    const long kernel = run_unseal(m, claims, true);
    if (kernel >= 0) state.counters["calls/msg"] = static_cast<double>(kernel) / static_cast<double>(n);
    const double runs = static_cast<double>(n) * static_cast<double>(state.iterations());
    state.counters["user us/msg"] = child_user_us / runs;
    state.counters["sys us/msg"] = child_system_us / runs;
  }
  state.counters["us/msg"] = benchmark::Counter(static_cast<double>(n) * static_cast<double>(state.iterations()),
                                                benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Unseal(benchmark::State& state) { unseal_bench(state, false); }
void UnsealUnclaimed(benchmark::State& state) { unseal_bench(state, false, false); }
void MinimalLoop(benchmark::State& state) { unseal_bench(state, true); }
void MinimalLoopLeased(benchmark::State& state) { unseal_bench(state, true, false); }

void Sizes(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  for (int receipts : {0, 1})
    for (int n : {1000, 5000, 20000}) b->Args({n, receipts, 0});
}

// UNSEAL also with the file-sharing support on (the loops take no locks).
void SizesShared(benchmark::internal::Benchmark* b) {
  Sizes(b);
  b->Args({5000, 0, 1});
}

BENCHMARK(Unseal)->Apply(SizesShared);
BENCHMARK(UnsealUnclaimed)->Apply(SizesShared);
BENCHMARK(MinimalLoop)->Apply(Sizes);
BENCHMARK(MinimalLoopLeased)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
