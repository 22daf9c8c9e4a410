// Start-up, command line and exit of the programs.
//
// Both programs parse their command line, then call start_up(), which checks
// the clock, opens the mail volume named by MV, initialises the network
// locking and reads the header of the routing directory, in this order.
// Every end of a program after that goes through program_exit(), which
// releases what the start-up acquired. The run's settings that the start-up
// fills are in common/settings.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/settings.h"

namespace zeb {

// The words of the command line: the program name first, then the words of
// the DOS command tail split at blanks and the control characters 09h-0Dh,
// no quoting, at most 32 words in all (further words are dropped).
std::vector<std::string> command_words();

// Splits a command tail as above (without the program name).
std::vector<std::string> split_command_tail(std::string_view tail, size_t max_words);

// "ZEB 1.11" followed by the network mode letter ("ZEB 1.11M").
std::string version_text();

// The exit code of a program that refuses to run where the mail locks
// cannot work (a lock file it cannot write, locks that stay on one host).
constexpr int kExitRefused = 255;

// Runs the start-up checks. 0 on success; otherwise kFailed, after
// report_error(kErrorUnnumbered, message) for the first failing check. A
// refusal to run ends the program with `refusal_code` (a mail transport's
// program has exit codes of its own).
[[nodiscard]] int start_up(int refusal_code = kExitRefused);

// Writes the reason as one line on standard error (note()), then ends
// the program through program_exit(code).
[[noreturn]] void refuse_to_run(const std::string& why, int code = kExitRefused);

// Releases the mail locks still held, then ends the run as end_run does
// (closes the mail volume, writes "Exiting: %d" in verbose mode, flushes
// standard output and ends the process; DOS gets the low 8 bits of the
// code).
[[noreturn]] void program_exit(int code);

}  // namespace zeb
