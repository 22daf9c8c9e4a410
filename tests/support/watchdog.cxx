// The watchdog of every test program (see watchdog.h). Built into each test
// program itself, not into the support library, so that its listener is
// installed before main() whether or not a test names a step.
#include "support/watchdog.h"

#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace zebtest {
namespace {

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The one record shared by the test's threads and the watchdog thread. The mutex guards the other
// fields; Listener and Step signal changed after they alter the deadline, so that watch() measures
// its wait afresh.
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::string test;
  std::string what;
  long long started_ns = 0;   // when the step began
  long long deadline_ns = 0;  // 0: nothing is timed
};

State& state() {
  static State* s = new State;  // never destroyed: the thread outlives main()'s statics
  return *s;
}

std::string read_all(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string one_line(std::string s) {
  // /proc/PID/cmdline ends each argument with a zero byte, so the two arguments "ls" and "-l" come
  // out as "ls -l".
  for (char& c : s)
    if (c == '\0' || c == '\n') c = ' ';
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The fields of /proc/PID/stat after the command name: state, parent.
bool state_and_parent(const std::string& stat, char* state, long* parent) {
  // The command name may itself hold spaces and parentheses, so the search runs from the end: in
  // "7 (a) b) S 1" the state is S and the parent 1.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return false;
  return std::sscanf(stat.c_str() + close + 1, " %c %ld", state, parent) == 2;
}

std::vector<long> numbers_in(const std::string& folder) {
  std::vector<long> found;
  DIR* d = opendir(folder.c_str());
  if (!d) return found;
  while (dirent* e = readdir(d)) {
    char* end = nullptr;
    const long n = std::strtol(e->d_name, &end, 10);
    if (end && *end == '\0' && n > 0) found.push_back(n);
  }
  closedir(d);
  return found;
}

// Every process below this one, parents before their children.
std::vector<long> descendants() {
  std::vector<std::pair<long, long>> all;  // pid, parent
  for (long pid : numbers_in("/proc")) {
    char st = 0;
    long parent = 0;
    if (state_and_parent(read_all("/proc/" + std::to_string(pid) + "/stat"), &st, &parent)) all.push_back({pid, parent});
  }
  // The list grows while it is walked: it starts with this process, each entry appends its
  // children, and later rounds so reach the grandchildren. This process's own entry is then
  // dropped.
  std::vector<long> below{static_cast<long>(getpid())};
  for (size_t i = 0; i < below.size(); ++i)
    for (const auto& [pid, parent] : all)
      if (parent == below[i]) below.push_back(pid);
  below.erase(below.begin());
  return below;
}

// A thread may end while the report is made; read_all() then gives empty text, and without a
// readable stat the state stays '?'.
void describe(const std::string& task, const std::string& label, std::string& out) {
  char st = '?';
  long parent = 0;
  state_and_parent(read_all(task + "/stat"), &st, &parent);
  out += "  " + label + " state " + std::string(1, st) + ", waits in " + one_line(read_all(task + "/wchan")) + "\n";
  std::istringstream stack(read_all(task + "/stack"));
  for (std::string line; std::getline(stack, line);) out += "      " + line + "\n";
}

void describe_process(long pid, std::string& out) {
  const std::string proc = "/proc/" + std::to_string(pid);
  out += " process " + std::to_string(pid) + ": " + one_line(read_all(proc + "/cmdline")) + "\n";
  for (long tid : numbers_in(proc + "/task"))
    describe(proc + "/task/" + std::to_string(tid), "thread " + std::to_string(tid), out);
}

std::string report(const std::string& why) {
  std::string out = "watchdog: " + why + "\n";
  describe_process(getpid(), out);
  for (long pid : descendants()) describe_process(pid, out);
  return out;
}

// Called by watch() with the mutex held, so the step's fields cannot change during the report. The
// descendants are killed first, since they could otherwise outlive this process. _exit() runs no
// destructors or exit handlers, which might wait for the very thread that hangs.
[[noreturn]] void fire(const State& s) {
  const long long waited_s = (now_ns() - s.started_ns) / 1000000000;
  std::string why = s.test + ": step \"" + s.what + "\" did not end in time (waited " + std::to_string(waited_s) + " s)";
  const std::string out = report(why);
  (void)!write(2, out.data(), out.size());
  for (long pid : descendants()) kill(static_cast<pid_t>(pid), SIGKILL);
  _exit(1);
}

void watch() {
  State& s = state();
  std::unique_lock<std::mutex> lock(s.mutex);
  for (;;) {
    if (s.deadline_ns == 0) {
      s.changed.wait(lock);
      continue;
    }
    // The wait gives up the mutex, so a step can begin or end meanwhile; each wake-up, early or
    // not, goes round the loop and reads the deadline anew.
    const long long deadline = s.deadline_ns;
    if (now_ns() >= deadline) fire(s);
    s.changed.wait_for(lock, std::chrono::nanoseconds(deadline - now_ns()));
  }
}

int test_seconds() {
  const char* v = std::getenv("ZEB_TEST_SECONDS");
  // An unset, non-numeric, zero or negative value falls back to kTestSeconds; atoi() gives 0 for
  // text without a leading number.
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : kTestSeconds;
}

class Listener : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& info) override {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.test = std::string(info.test_suite_name()) + "." + info.name();
    s.what = "the whole test";
    s.started_ns = now_ns();
    s.deadline_ns = s.started_ns + test_seconds() * 1000000000LL;
    s.changed.notify_all();
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.deadline_ns = 0;
    s.changed.notify_all();
  }
};

// Tests fork children that go on running test code (and so Steps): the
// fork happens with the watchdog's lock free, and a child, which has no
// watchdog thread, never times anything.
void before_fork() { state().mutex.lock(); }
void after_fork_in_parent() { state().mutex.unlock(); }
void after_fork_in_child() {
  state().mutex.unlock();
  state().deadline_ns = 0;
}

[[maybe_unused]] const bool installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new Listener);
  pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child);
  std::thread(watch).detach();
  return true;
}();

}  // namespace

// Steps nest through the values saved here, so they must end in the reverse order of their start.
// With a test limit at 100 s, a 20 s step begun at 90 s keeps the deadline 100, not 110; begun at
// 30 s it gets 50. With no outer deadline, the step's own limit alone applies.
Step::Step(std::string what, int seconds) {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  saved_what_ = std::move(s.what);
  saved_deadline_ns_ = s.deadline_ns;
  saved_started_ns_ = s.started_ns;
  s.what = std::move(what);
  s.started_ns = now_ns();
  const long long mine = s.started_ns + seconds * 1000000000LL;
  // The test's own limit still holds inside the step.
  s.deadline_ns = saved_deadline_ns_ != 0 && saved_deadline_ns_ < mine ? saved_deadline_ns_ : mine;
  s.changed.notify_all();
}

Step::~Step() {
  State& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Brings back the outer step's name, start and deadline as they were, so the time spent here
  // still counts against it.
  s.what = std::move(saved_what_);
  s.deadline_ns = saved_deadline_ns_;
  s.started_ns = saved_started_ns_;
  s.changed.notify_all();
}

// Takes no lock and ends nothing: the caller goes on after the report.
void dump_processes(const std::string& why) {
  const std::string out = report(why);
  (void)!write(2, out.data(), out.size());
}

}  // namespace zebtest
