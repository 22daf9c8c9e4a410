// The ZEBUSER user and application commands on routing directories of
// 1,000 and 30,000 users, each with a mailbox folder: define, delete,
// verify, list with and without -A, and register. Define and delete must
// stay far below a tenth of a second at 30,000 users; the listings grow
// about linearly.
//
// The whole program, side by side with what the same work costs at least:
// zebuser -X03 beside `find USERS -mindepth 1 -maxdepth 2 -type d` over the
// same tree (aim: within 1.5 times), and zebuser -X01 and -X02 at 30,000
// and 200,000 users beside one copy of NETDIR.TAB: read once, written
// under a temporary name, fsync, rename (CopyTableMinimal), and the same
// with the old file's second name and the folder's fsync (CopyTable), as
// a rewrite does (aim: within 2 times). Run them on tmpfs with
// ZEB_BENCH_DIR=/dev/shm.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/console.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "program/startup.h"
#include "zebuser/rewrite.h"
#include "zebuser/zebuser.h"

namespace {

constexpr int kMembers = 500;

std::string user_name(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "U%07d", i);
  return name;
}

// A mail root on drive C with `users` users, each with a MAIL mailbox; the
// first 500 are members of the registered MAIL (whose limit is 1024), the
// others of another application.
struct Installation {
  zebbench::Machine machine;
  explicit Installation(int users) {
    std::string mail = machine.host("ZEB/MAIL/");
    std::filesystem::create_directories(mail + "PUBLIC");
    std::ofstream(mail + "PUBLIC/ZEB.LCK") << std::string(7, '\0');
    zeb::DirectoryHeader header;
    header.set_marks();
    header.set_host("BENCH");
    header.set_site_code("AAAMAAAAAA");
    std::string bytes(reinterpret_cast<const char*>(header.bytes), zeb::kRecordSize);
    for (int i = 1; i <= users; ++i) {
      zeb::UserRecord user;
      user.set_name(user_name(i));
      user.set_application(1, i <= kMembers ? "MAIL" : "OTHER");
      bytes.append(reinterpret_cast<const char*>(user.bytes), zeb::kRecordSize);
      std::filesystem::create_directories(mail + "USERS/" + user_name(i) + "/MAIL");
    }
    zeb::ApplicationRecord app;
    app.set_name("MAIL");
    app.set_user_count(static_cast<uint16_t>(std::min(users, kMembers)));
    app.set_user_limit(1024);
    app.set_compatibility_version(64);
    app.set_modifiable(1);
    bytes.append(reinterpret_cast<const char*>(app.bytes), zeb::kRecordSize);
    std::ofstream(mail + "PUBLIC/NETDIR.TAB", std::ios::binary) << bytes;
    setenv("MV", "C:\\", 1);
    dos::reset();
    if (zeb::start_up() != 0) std::abort();
  }
};

zeb::AdminRequest request(const std::string& user, const std::string& application) {
  zeb::AdminRequest r;
  r.user = user;
  r.application = application;
  r.owner = user;
  return r;
}

// False (and the benchmark marked failed) when the command did not succeed.
bool check(benchmark::State& state, int status) {
  if (status == zeb::kStatusSucceeded) return true;
  state.SkipWithError(("status " + std::to_string(status)).c_str());
  return false;
}

void Define(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = request("NEWUSER", "MAIL");
    if (!check(state, zeb::define_user(r))) break;
    state.PauseTiming();
    auto d = request("NEWUSER", "*");
    bool ok = check(state, zeb::delete_user(d));
    state.ResumeTiming();
    if (!ok) break;
  }
}

void Delete(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto r = request("NEWUSER", "MAIL");
    bool ok = check(state, zeb::define_user(r));
    state.ResumeTiming();
    auto d = request("NEWUSER", "*");
    if (!ok || !check(state, zeb::delete_user(d))) break;
  }
}

void Verify(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = request(user_name(static_cast<int>(state.range(0)) / 2), "MAIL");
    if (!check(state, zeb::verify_user(r))) break;
  }
}

// The listing goes to standard output: to nothing while it is timed.
void list(benchmark::State& state, const std::string& application) {
  Installation m(static_cast<int>(state.range(0)));
  int saved = dup(1);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (auto _ : state) {
    auto r = request("", application);
    bool ok = check(state, zeb::list_users(r));
    zeb::flush_console();
    if (!ok) break;
  }
  dup2(saved, 1);
  close(saved);
  close(null);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void ListAll(benchmark::State& state) { list(state, ""); }
void ListApplication(benchmark::State& state) { list(state, "MAIL"); }

void RegisterNew(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = request("", "FAX");
    r.description = "fax";
    if (!check(state, zeb::register_application(r))) break;
    state.PauseTiming();
    zeb::ApplicationRecord app;
    app.set_name("FAX");
    bool ok = zeb::directory_rewrite(zeb::kRewriteDelete, app) == zeb::DirectoryChange::kMade;
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("delete");
      break;
    }
  }
}

void RegisterModify(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    auto r = request("", "MAIL");
    r.description = ++round % 2 ? "mail" : "electronic mail";
    if (!check(state, zeb::register_application(r))) break;
  }
}


// ---- whole programs and their baselines

// Runs the function in a child process with standard output on /dev/null.
template <class F>
int in_child(F f) {
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    _exit(f());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int zebuser_program(std::vector<std::string> args) {
  return in_child([&] {
    std::vector<char*> argv{const_cast<char*>("zebuser")};
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    dos::reset();
    return zeb::zebuser_main(static_cast<int>(argv.size() - 1), argv.data());
  });
}

void ProgramListAll(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  for (auto _ : state)
    if (zebuser_program({"-X03"}) != 0) state.SkipWithError("zebuser -X03 failed");
}

void FindTree(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  const std::string users = m.machine.host("ZEB/MAIL/USERS");
  for (auto _ : state) {
    int r = in_child([&] {
      execlp("find", "find", users.c_str(), "-mindepth", "1", "-maxdepth", "2", "-type", "d", nullptr);
      return 127;
    });
    if (r != 0) state.SkipWithError("find failed");
  }
}

void ProgramDefine(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    if (zebuser_program({"-X01", "-UNEWUSER", "-AMAIL", "-S"}) != 0) state.SkipWithError("zebuser -X01 failed");
    state.PauseTiming();
    zebuser_program({"-X02", "-UNEWUSER", "-A*", "-S"});
    state.ResumeTiming();
  }
}

void ProgramDelete(benchmark::State& state) {
  Installation m(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    zebuser_program({"-X01", "-UNEWUSER", "-AMAIL", "-S"});
    state.ResumeTiming();
    if (zebuser_program({"-X02", "-UNEWUSER", "-A*", "-S"}) != 0) state.SkipWithError("zebuser -X02 failed");
  }
}

// One copy of the table: read once, written under a temporary name,
// committed and renamed into place; with keep_backup also the old one kept
// under a second name and the folder committed, as a safe rewrite does.
void copy_table(benchmark::State& state, bool keep_backup) {
  Installation m(static_cast<int>(state.range(0)));
  const std::string dir = m.machine.host("ZEB/MAIL/PUBLIC/");
  const std::string table = dir + "NETDIR.TAB", copy = dir + "NETDIR.$$$", backup = dir + "NETDIR.BAK";
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    int r = in_child([&] {
      int in = open(table.c_str(), O_RDONLY);
      int out = open(copy.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
      if (in < 0 || out < 0) return 1;
      for (ssize_t n; (n = read(in, buffer.data(), buffer.size())) > 0;)
        if (write(out, buffer.data(), static_cast<size_t>(n)) != n) return 1;
      if (fsync(out) != 0) return 1;
      close(out);
      close(in);
      if (!keep_backup) return rename(copy.c_str(), table.c_str()) == 0 ? 0 : 1;
      unlink(backup.c_str());
      if (link(table.c_str(), backup.c_str()) != 0 || rename(copy.c_str(), table.c_str()) != 0) return 1;
      int folder = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
      int synced = fsync(folder);
      close(folder);
      return synced == 0 ? 0 : 1;
    });
    if (r != 0) state.SkipWithError("copy failed");
  }
}

void CopyTable(benchmark::State& state) { copy_table(state, true); }
void CopyTableMinimal(benchmark::State& state) { copy_table(state, false); }

}  // namespace

BENCHMARK(ProgramListAll)->Arg(30000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(FindTree)->Arg(30000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProgramDefine)->Arg(30000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ProgramDelete)->Arg(30000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyTable)->Arg(30000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CopyTableMinimal)->Arg(30000)->Arg(200000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK(Define)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(Delete)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(Verify)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListAll)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListApplication)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(RegisterNew)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(RegisterModify)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
