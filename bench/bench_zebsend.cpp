// ZEBSEND as a mail transport calls it: one process per message of 4 KiB,
// read from a pipe on standard input, written into a local mailbox (data,
// name, folder on stable storage). Beside it, in the same run, the floor:
// floor_deliver, one process per message doing the same file operations
// into a Maildir (a temporary file, fsync, rename into new/, fsync of new/);
// the same operations in a loop of this process, without the processes;
// and the start-up of one process (zebsend --version, /bin/true).
//
// The aim is ZEBSEND within 2 times floor_deliver on tmpfs (ZEB_BENCH_DIR=
// /dev/shm). The messages' identifiers are made without the id lock
// (ZEB_DOS_SHARE=0): with it every identifier holds the lock for 0.9 s, by
// design, which ZebsendWithIdLock shows for a few messages.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

constexpr int kMessages = 1000;

// A 4 KiB message from outside ZEB to john.
std::string message() {
  std::string m =
      "Return-Path: <bob@example.com>\nFrom: Bob <bob@example.com>\nTo: john.mail@myhost\n"
      "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= from the monitoring\nDate: Sat, 05 Mar 2005 13:30:00 +0000\n"
      "MIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: 8bit\n\n";
  while (m.size() < 4096) m += "disk /srv at 81 % \xE2\x80\x94 all well, nothing to do for now\n";
  m.resize(4095);
  return m + "\n";
}

// Runs the program with the bytes on its standard input (a pipe) and
// standard output and error on /dev/null; its exit code.
int spawn_with_input(const std::vector<std::string>& args, const std::string& input) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[0]);
  if (spawned != 0) {
    close(pipe_fds[1]);
    return -1;
  }
  // 4 KiB fit into the pipe: the writer never waits for the reader.
  const bool written = write(pipe_fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(pipe_fds[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!written) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An installation on drive C (JOHN and MARY of MAIL); MARY carries the
// senders from outside.
struct Installation {
  zebbench::Machine machine;
  Installation() {
    zebbench::make_installation(machine);
    setenv("ZEBSEND_GATEWAY", "MARY", 1);
    setenv("ZEB_LOCK_SCOPE", "local", 1);
  }
};

void Zebsend(benchmark::State& state) {
  Installation m;
  setenv("ZEB_DOS_SHARE", "0", 1);
  const std::string input = message();
  for (auto _ : state)
    if (spawn_with_input({ZEB_ZEBSEND_PROGRAM, "--", "john.mail@myhost"}, input) != 0) {
      state.SkipWithError("zebsend failed");
      break;
    }
  unsetenv("ZEB_DOS_SHARE");
  state.SetItemsProcessed(state.iterations());
}

// The same with the mailbox emptied after each message (outside the
// timing), as when UNSEAL keeps up: what the folder scan for the next
// unique name costs in a growing mailbox is the difference.
void ZebsendEmptyMailbox(benchmark::State& state) {
  Installation m;
  setenv("ZEB_DOS_SHARE", "0", 1);
  const std::string input = message();
  const std::filesystem::path mailbox = m.machine.host("ZEB/MAIL/USERS/JOHN/MAIL");
  for (auto _ : state) {
    if (spawn_with_input({ZEB_ZEBSEND_PROGRAM, "--", "john.mail@myhost"}, input) != 0) {
      state.SkipWithError("zebsend failed");
      break;
    }
    state.PauseTiming();
    for (const auto& e : std::filesystem::directory_iterator(mailbox)) std::filesystem::remove(e.path());
    state.ResumeTiming();
  }
  unsetenv("ZEB_DOS_SHARE");
  state.SetItemsProcessed(state.iterations());
}

void ZebsendWithIdLock(benchmark::State& state) {
  Installation m;
  const std::string input = message();
  for (auto _ : state)
    if (spawn_with_input({ZEB_ZEBSEND_PROGRAM, "--", "john.mail@myhost"}, input) != 0) {
      state.SkipWithError("zebsend failed");
      break;
    }
  state.SetItemsProcessed(state.iterations());
}

struct Maildir {
  zebbench::Machine machine;
  std::string root = machine.host("Maildir");
  Maildir() {
    for (const char* sub : {"tmp", "new", "cur"}) std::filesystem::create_directories(root + "/" + sub);
  }
};

void FloorDeliver(benchmark::State& state) {
  Maildir m;
  const std::string input = message();
  int n = 0;
  for (auto _ : state) {
    char name[32];
    std::snprintf(name, sizeof name, "%d.M%d.bench", ++n, getpid());
    if (spawn_with_input({ZEB_FLOOR_DELIVER, m.root, name}, input) != 0) {
      state.SkipWithError("floor_deliver failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// The same file operations in this process: what the processes cost on
// top.
void FloorLoop(benchmark::State& state) {
  Maildir m;
  const std::string input = message();
  const std::string folder = m.root + "/new";
  int n = 0;
  for (auto _ : state) {
    char name[32];
    std::snprintf(name, sizeof name, "%d.M%d.bench", ++n, getpid());
    const std::string tmp = m.root + "/tmp/" + name, dest = folder + "/" + name;
    int out = open(tmp.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    bool ok = out >= 0 && write(out, input.data(), input.size()) == static_cast<ssize_t>(input.size()) &&
              fsync(out) == 0;
    if (out >= 0) close(out);
    ok = ok && rename(tmp.c_str(), dest.c_str()) == 0;
    int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    ok = ok && dir >= 0 && fsync(dir) == 0;
    if (dir >= 0) close(dir);
    if (!ok) {
      state.SkipWithError("the loop failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

// Start-up alone: zebsend answering --version, and /bin/true.
void StartupZebsend(benchmark::State& state) {
  for (auto _ : state)
    if (spawn_with_input({ZEB_ZEBSEND_PROGRAM, "--version"}, "") != 0) state.SkipWithError("zebsend --version");
}

void StartupTrue(benchmark::State& state) {
  for (auto _ : state)
    if (spawn_with_input({"/bin/true"}, "") != 0) state.SkipWithError("/bin/true");
}

}  // namespace

BENCHMARK(Zebsend)->Iterations(kMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZebsendEmptyMailbox)->Iterations(kMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(FloorDeliver)->Iterations(kMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(FloorLoop)->Iterations(kMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(StartupZebsend)->Iterations(kMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(StartupTrue)->Iterations(kMessages)->Unit(benchmark::kMicrosecond);
BENCHMARK(ZebsendWithIdLock)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
