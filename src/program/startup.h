// Start-up, configuration and exit.
//
// Both programs parse their command line, then call start_up(), which checks
// the clock, opens the mail volume named by MV, initialises the network
// locking and reads the header of the routing directory, in this order.
// Every end of a program after that goes through program_exit(), which
// releases what the start-up acquired.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeb {

// Process-wide settings of one run. The texts are kept within the field
// sizes of the original copies (Host, Admin, Workgroup 8 characters, the
// address host name and the site code 10).
struct Settings {
  std::optional<std::string> mail_volume;  // "T:\", "F:" ...; absent until opened
  bool redirected_drive = false;           // open_mail_volume connected a drive
  std::string site_code = "AAAMAAAAAA";    // letter 4 is the network mode
  std::string host;                        // trimmed, in capitals
  std::string admin;
  std::string workgroup;
  std::string address_host;
  uint8_t header_byte_127 = 0;
};
extern Settings settings;

// The network mode letter, always "M".
char network_mode();

// The default drive letter of the network mode: "T".
char default_drive();

// The words of the command line: the program name first, then the words of
// the DOS command tail split at blanks and the control characters 09h-0Dh,
// no quoting, at most 32 words in all (further words are dropped).
std::vector<std::string> command_words();

// Splits a command tail as above (without the program name).
std::vector<std::string> split_command_tail(std::string_view tail, size_t max_words);

// An environment value (code page 437) or nothing.
std::optional<std::string> environment(std::string_view name);

// Runs the start-up checks. 0 on success; otherwise the result of
// report_error(0, message) for the first failing check.
int start_up();

// Opens the mail volume from the MV text (or the default without one): the
// volume text, or nothing on failure. Prints nothing.
std::optional<std::string> open_mail_volume(const std::optional<std::string>& mv);
void close_mail_volume();

// The full path of a directory part and a file part under the mail root
// (MAIL) or the mailbox root (MAILBOX).
std::string mail_path(std::string_view directory, std::string_view file);
std::string mailbox_path(std::string_view directory, std::string_view file);

// Work that program_exit() runs first (the release of the mail locks). The
// locking layer installs it when it starts.
using ExitHook = void (*)();
void set_exit_hook(ExitHook hook);

// Releases the locks, closes the mail volume, writes "Exiting: %d" in
// verbose mode, flushes standard output and ends the process; DOS gets the
// low 8 bits of the code.
[[noreturn]] void program_exit(int code);

}  // namespace zeb
