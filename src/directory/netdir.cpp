/*
 * Reads and writes fields inside one 128-byte record, cutting each text access to the record's
 * end; the application slots are turned into offsets and go through the same text functions.
 */
#include "directory/netdir.h"

#include <algorithm>

namespace zeb {

std::string DirectoryRecord::text(size_t offset, size_t size) const {
  if (offset >= kRecordSize) return {};
  size = std::min(size, kRecordSize - offset);
  const auto* begin = reinterpret_cast<const char*>(bytes + offset);
  // Without a NUL, find returns the field's end, so a completely filled field comes back whole.
  const auto* end = std::find(begin, begin + size, '\0');
  return std::string(begin, end);
}

void DirectoryRecord::set_text(size_t offset, size_t size, std::string_view value) {
  if (offset >= kRecordSize || size == 0) return;
  // Cut before the NUL is reserved: offset 120 with size 20 leaves 8 bytes, so at most 7
  // characters.
  size = std::min(size, kRecordSize - offset);
  // Room for the terminating NUL; a NUL inside the value ends it.
  value = value.substr(0, std::min(value.size(), size - 1));
  value = value.substr(0, std::min(value.size(), value.find('\0')));
  // Clearing first removes the tail of a longer old value and supplies the NUL.
  std::fill(bytes + offset, bytes + offset + size, uint8_t{0});
  std::copy(value.begin(), value.end(), bytes + offset);
}

uint16_t DirectoryRecord::word(size_t offset) const {
  // Both bytes must fit: 126 is the last usable offset.
  if (offset + 1 >= kRecordSize) return 0;
  return static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
}

void DirectoryRecord::set_word(size_t offset, uint16_t value) {
  if (offset + 1 >= kRecordSize) return;
  bytes[offset] = static_cast<uint8_t>(value & 0xFF);
  bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

std::string UserRecord::application(int slot) const {
  if (slot < 0 || slot >= kApplicationSlots) return {};
  // Slot 4 starts at 46 + 4 * 9 = 82.
  return text(kApplicationsOffset + static_cast<size_t>(slot) * kApplicationSize, kApplicationSize);
}

void UserRecord::set_application(int slot, std::string_view v) {
  if (slot < 0 || slot >= kApplicationSlots) return;
  set_text(kApplicationsOffset + static_cast<size_t>(slot) * kApplicationSize, kApplicationSize, v);
}

}  // namespace zeb
