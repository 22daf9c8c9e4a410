// DOS file primitives, delays and the clock-based random number.
//
// Thin wrappers over the DOS services layer with the conventions the rest of
// the library relies on: a failure returns -1 (or 0 where noted) and stores
// the DOS error code in dos_error; a success leaves dos_error unchanged.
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

[[nodiscard]] int file_close(int handle);                                   // not -1 on success
[[nodiscard]] int file_read(int handle, void* buffer, unsigned count);      // bytes read, 0 at end
[[nodiscard]] int file_write(int handle, const void* buffer, unsigned count);  // bytes written
[[nodiscard]] int32_t file_seek(int handle, int32_t offset, int origin);    // new position
[[nodiscard]] int file_delete(std::string_view name);                       // 0
[[nodiscard]] int Rename(std::string_view old_name, std::string_view new_name);  // 1

// One-byte exclusive lock at offset: 1 when locked/unlocked, 0 on failure.
// They do not set dos_error.
[[nodiscard]] int region_lock(int handle, int32_t offset);
[[nodiscard]] int region_unlock(int handle, int32_t offset);

// With test 16: 1 when the path is a directory, 0 when it is not; -1 on
// failure (dos_error set).
[[nodiscard]] int Accessfile(std::string_view path, int test);

// 1 when the path names a directory or a bare drive ("C:", "C:\"). A
// trailing backslash or slash is removed from the caller's text first.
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
