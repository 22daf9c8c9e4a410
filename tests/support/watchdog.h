// Every test step ends in time, or says what it waited for.
//
// Each test of a test program runs under one watchdog (installed for every
// test program that links the support library): the whole test has
// kTestSeconds, well below ctest's timeout. A step that may block (a run of
// a program, a wait for a child, a join, a read of a folder another thread
// changes) names itself with a Step and gets its own, shorter limit:
//
//   zebtest::Step step("unseal, round " + std::to_string(round), 30);
//   ... the step ...
//   // the enclosing step (or the test's own limit) holds again here
//
// When a limit runs out, the watchdog writes to standard error the test and
// the step it was in, how long it waited, and the state of every thread of
// this process and of every process below it (state, wait channel, kernel
// stack, command line); it then kills those processes and ends this one
// with exit code 1, so that ctest reports a failure within seconds instead
// of a timeout with nothing to go on.
#pragma once

#include <string>

namespace zebtest {

// The whole test's limit, in seconds (ZEB_TEST_SECONDS overrides it).
constexpr int kTestSeconds = 100;

class Step {
 public:
  // Enters the step `what`, which must end within `seconds`.
  Step(std::string what, int seconds);
  // Leaves it: the enclosing step's name and deadline hold again.
  ~Step();
  Step(const Step&) = delete;
  Step& operator=(const Step&) = delete;

 private:
  std::string saved_what_;
  long long saved_deadline_ns_;
  long long saved_started_ns_;
};

// Writes the state of this process's threads and of every process below it
// to standard error (what the watchdog writes when a limit runs out); for a
// test that found something stuck by other means.
void dump_processes(const std::string& why);

}  // namespace zebtest
