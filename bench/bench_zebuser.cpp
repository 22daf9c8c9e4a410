// The ZEBUSER user and application commands on routing directories of
// 1,000 and 30,000 users, each with a mailbox folder: define, delete,
// verify, list with and without -A, and register. Define and delete must
// stay far below a tenth of a second at 30,000 users; the listings grow
// about linearly.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench_support.h"
#include "common/console.h"
#include "common/startup.h"
#include "directory/netdir.h"
#include "dos/dos.h"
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
    bool ok = zeb::directory_rewrite(zeb::kRewriteDelete, app) == 1;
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

}  // namespace

BENCHMARK(Define)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(Delete)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(Verify)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListAll)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(ListApplication)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(RegisterNew)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);
BENCHMARK(RegisterModify)->Arg(1000)->Arg(30000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
