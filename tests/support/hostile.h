// Tools for the tests of a hostile local user: bounded runs of a program
// and a thread that keeps exchanging two host entries.
#pragma once

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/machine.h"

namespace zebtest {

// Runs the program killed after `seconds`; a run that had to be killed
// shows as hung().
inline RunResult bounded_run(const std::string& program, const std::vector<std::string>& args,
                             int seconds = 20) {
  std::vector<std::string> words{"-s", "KILL", std::to_string(seconds), program};
  words.insert(words.end(), args.begin(), args.end());
  // What the kill cannot end (a process that does not die, a pipe another
  // process holds) ends the test a little later, with what it waited for.
  Step step("a bounded run of " + program, seconds + 15);
  return run("/usr/bin/timeout", words);
}

inline bool hung(const RunResult& r) { return r.exit_code < 0 || r.exit_code == 124 || r.exit_code == 137; }

// Exchanges two host entries again and again (renameat2 RENAME_EXCHANGE)
// until stopped; afterwards each is where it was at the start.
class Exchanger {
 public:
  Exchanger(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
    });
  }
  ~Exchanger() { stop(); }
  Exchanger(const Exchanger&) = delete;
  Exchanger& operator=(const Exchanger&) = delete;

  // Stops and puts the two back; the number of exchanges made.
  long stop() {
    if (!thread_.joinable()) return swaps_;
    Step step("stopping the thread that exchanges " + a_ + " and " + b_, 15);
    stop_ = true;
    thread_.join();
    if (swaps_ % 2 != 0) renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    return swaps_;
  }

 private:
  std::string a_, b_;
  std::atomic<bool> stop_{false};
  long swaps_ = 0;
  std::thread thread_;
};

}  // namespace zebtest
