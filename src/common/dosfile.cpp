/*
 * Wraps the DOS layer's calls in plain integer results and adds a tick delay and a clock-driven
 * number. Apart from the region locks, the wrappers pass the layer's error through failed(), which
 * stores the code and counts the failure. A caller can thus take dos_error_mark() before a longer
 * step and ask dos_error_since() after it, although dos_error itself keeps its old value through
 * successes.
 */
#include "common/dosfile.h"

#include <algorithm>

#include "dos/dos.h"
#include "text/text.h"

namespace zeb {

uint16_t dos_error = 0;
uint16_t random_seed = 0;

namespace {

// Two failures in a row may store the same code, so a change of dos_error cannot show that
// something failed; this count can.
uint32_t g_failures = 0;  // failures stored so far

// One read or write of the layer moves at most this (the layer's own
// calls take more than DOS's 65535 bytes, so that a copy's large blocks
// each cost one host call).
constexpr unsigned kMaxTransfer = 1u << 30;

// Stores a failure's code; true when the call failed.
bool failed(uint16_t error) {
  if (error == dos::kOk) return false;
  store_dos_error(error);
  return true;
}

dos::Handle to_handle(int handle) { return static_cast<dos::Handle>(handle); }

}  // namespace

void store_dos_error(uint16_t error) {
  dos_error = error;
  ++g_failures;
}

DosErrorMark dos_error_mark() { return DosErrorMark{g_failures}; }

uint16_t dos_error_since(DosErrorMark mark) { return g_failures != mark.failures ? dos_error : 0; }

int file_close(int handle) { return failed(dos::close(to_handle(handle))) ? -1 : 0; }

int file_read(int handle, void* buffer, unsigned count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  unsigned total = 0;
  // A chunk that comes back short ends the loop and the bytes so far are returned. An error in a
  // later chunk gives -1 even though earlier bytes are already in the buffer.
  while (total < count) {
    const uint32_t chunk = std::min(count - total, kMaxTransfer);
    uint32_t done = 0;
    if (failed(dos::read_block(to_handle(handle), bytes + total, chunk, &done))) return -1;
    total += done;
    if (done < chunk) break;
  }
  return static_cast<int>(total);
}

int file_write(int handle, const void* buffer, unsigned count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  unsigned total = 0;
  // A count of 0 goes to DOS as well: it truncates the file at the position.
  do {
    // Zero only when count itself is 0. The loop stops as soon as total reaches count, so a full
    // transfer is not followed by an empty write that would truncate the file.
    const uint32_t chunk = std::min(count - total, kMaxTransfer);
    uint32_t done = 0;
    if (failed(dos::write_block(to_handle(handle), bytes + total, chunk, &done))) return -1;
    total += done;
    if (done < chunk) break;
  } while (total < count);
  return static_cast<int>(total);
}

int32_t file_seek(int handle, int32_t offset, int origin) {
  uint32_t position = 0;
  if (failed(dos::seek(to_handle(handle), offset, static_cast<uint8_t>(origin), &position)))
    return -1;
  return static_cast<int32_t>(position);
}

int file_delete(std::string_view name) { return failed(dos::remove(name)) ? -1 : 0; }

int Rename(std::string_view old_name, std::string_view new_name) {
  return failed(dos::rename(old_name, new_name)) ? -1 : 1;
}

bool file_write_all(int handle, const void* buffer, unsigned count) {
  const int written = file_write(handle, buffer, count);
  // A result of -1 has already stored its own code, so only the short write is given one here.
  if (written >= 0 && static_cast<unsigned>(written) < count) store_dos_error(dos::kDiskFull);
  return written >= 0 && static_cast<unsigned>(written) == count;
}

int region_lock(int handle, int32_t offset) {
  return dos::lock_region(to_handle(handle), static_cast<uint32_t>(offset), 1) == dos::kOk ? 1 : 0;
}

int region_unlock(int handle, int32_t offset) {
  return dos::unlock_region(to_handle(handle), static_cast<uint32_t>(offset), 1) == dos::kOk ? 1 : 0;
}

int Accessfile(std::string_view path, int test) {
  uint8_t attributes = 0;
  if (failed(dos::get_attributes(path, &attributes))) return -1;
  return (attributes & test) ? 1 : 0;
}

int is_directory(std::string& path) {
  // Taken before the separator is removed, and the drive test below relies on that: "C:\" keeps
  // its separator and has length 3.
  const size_t length = path.size();
  if (length >= 2 && path[length - 2] != ':' && (path.back() == '\\' || path.back() == '/'))
    path.pop_back();
  // For a bare drive a failed query still leaves its code in dos_error, although the result is
  // then 1.
  if (Accessfile(path, dos::kAttrDirectory) == 1) return 1;
  // A bare drive is a directory whatever DOS answers for it.
  return (length == 2 || length == 3) && is_letter(static_cast<uint8_t>(path[0])) && path[1] == ':' &&
         (length == 2 || path[2] == '\\' || path[2] == '/');
}

uint32_t delay_ticks(unsigned twentieths) {
  unsigned n = std::max(twentieths, 2u);
  // From 720 on the division comes first and drops the remainder: 720 to 799 all give 7 * 91 = 637
  // ticks, while 40 gives 3640 / 100 = 36.
  return n < 720 ? n * 91 / 100 : (n / 100) * 91;
}

void delay(unsigned twentieths) { dos::wait_ticks(delay_ticks(twentieths)); }

uint16_t clock_random(uint16_t increment) {
  dos::Time t;
  dos::get_time(&t);
  unsigned now = t.minute * 600u + t.second * 10u + t.hundredths / 10u;
  // The sum wraps at 16 bits before it is clamped. At 5 min 7.5 s past the hour, now is 3000 + 70
  // + 5 = 3075; seed 0 and increment 1 give x = 2 and the result 3077. The largest sum, 35999 +
  // 18000 = 53999, still fits the 16-bit seed.
  unsigned x = static_cast<uint16_t>(random_seed + increment);
  x = std::clamp(x, 2u, 18000u);
  unsigned r = now + x;
  if (r == 35998 || r == 35999) r = 36000;
  random_seed = static_cast<uint16_t>(r);
  return random_seed;
}

}  // namespace zeb
