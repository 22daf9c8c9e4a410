// The run's settings and the mail volume.
//
// The settings are plain data: the start-up (program/startup.h) fills
// them from the routing directory's header, and every layer reads them.
// The mail volume is opened once per run; mail_path and mailbox_path build
// the paths under the roots of the mail and the mailboxes on it. Nothing
// here prints.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// An environment value (code page 437) or nothing.
[[nodiscard]] std::optional<std::string> environment(std::string_view name);

// Opens the mail volume from the MV text (or the default without one): the
// volume text, or nothing on failure. Prints nothing.
[[nodiscard]] std::optional<std::string> open_mail_volume(const std::optional<std::string>& mv);
void close_mail_volume();

// The full path of a directory part and a file part under the mail root
// (MAIL) or the mailbox root (MAILBOX).
std::string mail_path(std::string_view directory, std::string_view file);
std::string mailbox_path(std::string_view directory, std::string_view file);

// Ends the run from a layer below the program (the checked file operations
// when the DOS file handles run out): closes the mail volume, writes
// "Exiting: %d" in verbose mode, flushes standard output and ends the
// process; DOS gets the low 8 bits of the code. The mail locks go with the
// process: ending it closes every handle, the lock file's among them,
// which frees its region locks. The programs end through program_exit.
[[noreturn]] void end_run(int code);

}  // namespace zeb
