// The Linux manners of the three programs, beside their DOS behaviour.
//
// The DOS texts and exit codes stay as they are; in addition a program
// tells a Linux user on standard error, in one line, why a start-up failed
// (the cause, the host path it looked at, what to do) and which notice it
// could not deliver, and answers --help and --version. Every line written
// here is "<program>: <text>" ended by a line feed; the text is code page
// 437 like all text of the programs, and the layer below turns it to UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/console.h"

namespace zeb {

// note(), the one line on standard error, is common/console.h's.

// The host path behind a DOS path, in code page 437 for a note ("?" for
// what code page 437 lacks); "no host path" when there is none.
std::string host_path_text(std::string_view dos_path);

// Says each of the DOS layer's configuration notes (dos.h) as one line.
// The programs call it once, when their command line is set.
void note_configuration();

// "PATH (host HOSTPATH)", for the lines that name a file or folder.
std::string dos_and_host(std::string_view dos_path);

// What to do when this user is kept out of a folder of the installation:
// join the Linux group that shares it (named, when the mail root is a
// shared folder), or share it with a group.
std::string group_remedy();

// Why a DOS path names no folder that the run can use, as the text after
// "<what failed>: ": a Linux path where a DOS path belongs, a drive that
// is not mapped (its ZEB_DRIVE_ variable), a folder on the way this user
// may not enter, a file in the way, or a folder that does not exist.
std::string why_no_folder(const std::string& dos_path);

// The start-up's explanations; each looks at the machine again and writes
// one note. The clock of the given year is outside 1981-2037.
void explain_clock(int year);
// open_mail_volume failed for this MV value (nothing: MV is not set).
void explain_mail_volume(const std::optional<std::string>& mv);
// The lock initialisation failed.
void explain_lock_file();
// The routing directory could not be read.
void explain_routing_directory();

// A lock file that this user may read but not write can hold no lock:
// with the file-sharing support on, notes why and ends the program through
// program_exit with `code` (as the locking layer would, a moment later);
// otherwise returns.
void refuse_unwritable_lock_file(int code);

// When the arguments hold "--help" or "--version" (the first one counts),
// writes the usage text, or the program's name and the version text, to
// standard output and ends the program with 0; otherwise returns. The
// DOS switches are single-dash words, so no switch is ever taken for
// these.
void answer_help_and_version(int argc, char** argv, std::string_view name, std::string_view usage);

}  // namespace zeb
