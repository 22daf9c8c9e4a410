// Checked file operations: every open and create of the system goes through
// here.
//
// The policy on top of the DOS services: every open must be binary (the raw
// flag, a guard against text-mode callers), an exclusive open also denies
// other processes any access, and running out of DOS file handles is fatal:
// the console gets a message that tells the administrator to raise FILES in
// CONFIG.SYS and the run ends through end_run(-1) (common/settings.h). Every other
// failure returns -1 (Timefile: 0) with the DOS error code in dos_error;
// nothing else is printed. Handles are DOS handles. Every result is
// [[nodiscard]]: each can be a failure.
#pragma once

#include <string>
#include <string_view>

#include "datetime/calendar.h"
#include "dos/folder.h"

namespace zeb {

// Open flags, added together.
enum : int {
  kOpenRead = 0,
  kOpenWrite = 1,
  kOpenReadWrite = 2,
  kOpenAccessMask = 7,
  kOpenAppend = 8,        // position at the end after opening (with kOpenCreate)
  kOpenCreate = 256,      // create the file when it is missing
  kOpenTruncate = 512,    // create the file anew; implies kOpenCreate
  kOpenExclusive = 1024,  // fail when the file exists (with kOpenCreate); deny all others
  kOpenRaw = 32768,       // binary; required on every call
};

// Opens (and with the flags creates, empties or positions) the file; names
// are cut to 76 characters and a trailing ":" is dropped (NUL: is NUL).
// Without kOpenRaw nothing is opened: " open(%s,%x) !O_RAW " is shown as a
// status line (verbose mode) and the result is -1. With kOpenCreate and
// kOpenExclusive an existing file gives -1 (dos_error 80) and is left alone.
[[nodiscard]] int Openfile(std::string_view name, int flags);

// Creates the file with normal attributes, or empties an existing one.
[[nodiscard]] int Createfile(std::string_view name);

// Creates a file that must not exist yet (dos_error 80 when it does),
// without looking for it first.
[[nodiscard]] int Createnew(std::string_view name);

// Createnew for a name the program made up itself, in capitals (unique
// names and their temporaries), in a held folder: see
// dos::HeldFolder::create_new_made_up. The handle, or -1 with dos_error
// set (6 when the folder holds nothing).
[[nodiscard]] int Createnew_made_up_in(const dos::HeldFolder& folder, std::string_view name);

// Opens an existing file with a DOS open mode (access plus sharing mode).
[[nodiscard]] int Dosopen(std::string_view name, int mode);
// The same for a name of a held folder.
[[nodiscard]] int Dosopen_in(const dos::HeldFolder& folder, std::string_view name, int mode);
// Dosopen for a file whose contents are handed on to someone else (an
// attachment stored for sending): a file of more than one name is refused
// (access denied, with a line on standard error), since a second name may
// lead to a file of another user.
[[nodiscard]] int Dosopen_one_name(std::string_view name, int mode);

// Opens with the deny-none sharing mode; access 0 to 2.
[[nodiscard]] int open_shared(std::string_view name, int access);

// The file's modification time, or -1.
[[nodiscard]] Datetime Modfile(std::string_view name);

// Sets the file's modification time (in two-second steps; 0 means now):
// 1 when set, 0 when not.
[[nodiscard]] int Timefile(std::string_view name, Datetime value);

}  // namespace zeb
