// DOS file primitives, delays and the clock-based random number.
//
// Thin wrappers over the DOS services layer with the conventions the rest of
// the library relies on: a failure returns -1 (the region locks: 0) and
// stores the DOS error code in dos_error; a success leaves dos_error
// unchanged. Every result that can be a failure is [[nodiscard]]: a call
// that may ignore one casts it to void and says why.
// Nothing here prints or ends the program. Handles are DOS handles (0 to 4
// are the standard ones). The open and create operations are in
// files/fileops.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeb {

// The DOS error code of the last failed primitive. Read it right after the
// call that failed; to learn whether (and why) a longer step failed, take
// a mark before it instead of resetting it.
extern uint16_t dos_error;

// Stores a failure's DOS error code in dos_error and counts the failure.
// Every operation of the library that fails with a DOS error stores it
// through here.
void store_dos_error(uint16_t error);

// A point in the run's stored failures.
struct DosErrorMark {
  uint32_t failures = 0;
};
DosErrorMark dos_error_mark();

// The DOS error of the last failure stored after the mark, or 0 when none
// was.
[[nodiscard]] uint16_t dos_error_since(DosErrorMark mark);

// The results, each found / absent / failed as the call has them. "Failed"
// always means -1 with dos_error set, except where a line says otherwise.
// Mind the two successes that are not 0: Rename gives 1, and the region
// locks give 1 and 0 without dos_error.
//
//   file_close    0 closed; -1 failed (a written file whose close reports a
//                 lost write: 29; a free handle: 6). Closing a file only
//                 read from fails only for a free handle.
//   file_read     the bytes read, 0 at the end; -1 failed.
//   file_write    the bytes written: fewer than count on a full disk, which
//                 DOS reports as no failure (dos_error left alone); -1 failed.
//                 A count of 0 truncates the file at the position.
//   file_seek     the new position; -1 failed.
//   file_delete   0 deleted; -1 failed (2 for a missing file).
//   Rename        1 renamed; -1 failed (never replaces an existing name: 5).
[[nodiscard]] int file_close(int handle);
[[nodiscard]] int file_read(int handle, void* buffer, unsigned count);
[[nodiscard]] int file_write(int handle, const void* buffer, unsigned count);

// file_write of every byte: true when all were written. A full disk, the
// short write that file_write reports without a DOS error, is kept as
// error 39, so that the failure says what it was.
[[nodiscard]] bool file_write_all(int handle, const void* buffer, unsigned count);
[[nodiscard]] int32_t file_seek(int handle, int32_t offset, int origin);
[[nodiscard]] int file_delete(std::string_view name);
[[nodiscard]] int Rename(std::string_view old_name, std::string_view new_name);

// One-byte exclusive lock at offset: 1 when locked or unlocked, 0 when not
// (another holder, or any failure of DOS: the two are not told apart).
// They do not set dos_error.
[[nodiscard]] int region_lock(int handle, int32_t offset);
[[nodiscard]] int region_unlock(int handle, int32_t offset);

// Whether the path's attributes have a bit of `test` (16: a directory):
// 1 they have, 0 they have not, -1 failed (dos_error set; 2 or 3 for a
// missing file or folder).
[[nodiscard]] int Accessfile(std::string_view path, int test);

// 1 when the path names a directory or a bare drive ("C:", "C:\"; 1 for
// these whatever DOS answers), 0 otherwise: a missing path and a failure
// of DOS are both 0 (dos_error set). A trailing backslash or slash is removed from the caller's text
// first.
[[nodiscard]] int is_directory(std::string& path);

// Waits n twentieths of a second in timer ticks of 1/18.2 s: n below 2
// counts as 2; n below 720 gives n * 91 / 100 ticks, from 720 on
// (n / 100) * 91.
void delay(unsigned twentieths);
uint32_t delay_ticks(unsigned twentieths);  // the ticks that delay waits

// The process-wide seed; 0 at start.
extern uint16_t random_seed;

// now (tenths of a second within the hour) + clamp(seed + increment, 2,
// 18000), with 35998 and 35999 made 36000; stored as the new seed.
uint16_t clock_random(uint16_t increment);

}  // namespace zeb
