// The record layouts of the routing directory "NETDIR.TAB".
//
// The file is a plain sequence of 128-byte records with no header, trailer
// or padding; the record count is the file size divided by 128 (a partial
// record at the end is ignored). Record 0 of the main directory is the
// DirectoryHeader. Records 1 on are sorted by their key, the first 10 bytes:
// byte 0 the record type, bytes 1-9 the name, compared without regard to
// case. Text fields are NUL-terminated code page 437 bytes (what follows
// the NUL is not significant; records this system creates are zero-filled).
// Numbers are little-endian. Other programs of the mail system read and
// write the same file, so these offsets must not move.
//
// DirectoryRecord is the raw 128 bytes with generic field access;
// DirectoryHeader, UserRecord and ApplicationRecord are the same 128 bytes
// with named accessors for types 0, 2 and 9. A view is made by copying a
// record (`UserRecord user(*names_find(...))`) and turns back into a
// DirectoryRecord implicitly. Nothing here fails: a text getter stops at
// the first NUL or at the end of its field, a text setter cuts the value to
// the field size less one and zero-fills the rest of the field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeb {

constexpr size_t kRecordSize = 128;
constexpr size_t kKeySize = 10;       // type byte and 9 name bytes
constexpr size_t kKeyNameSize = 9;    // a name is significant in its first 9 characters

// Record types.
constexpr uint8_t kTypeHeader = 0;
constexpr uint8_t kTypeUser = 2;
constexpr uint8_t kTypeOther3 = 3;
constexpr uint8_t kTypeOther5 = 5;
constexpr uint8_t kTypeApplication = 9;
// Types 3 and 5 have personal counterparts 23 and 25, kept in the user's
// personal directory.
constexpr uint8_t kPersonalTypeOffset = 20;
constexpr uint8_t kTypePersonal3 = kTypeOther3 + kPersonalTypeOffset;
constexpr uint8_t kTypePersonal5 = kTypeOther5 + kPersonalTypeOffset;

struct DirectoryRecord {
  uint8_t bytes[kRecordSize] = {};

  uint8_t type() const { return bytes[0]; }
  void set_type(uint8_t t) { bytes[0] = t; }
  // The key name, bytes 1-9.
  std::string key_name() const { return text(1, kKeyNameSize); }

  // The text of the field at [offset, offset + size).
  std::string text(size_t offset, size_t size) const;
  void set_text(size_t offset, size_t size, std::string_view value);
  uint16_t word(size_t offset) const;
  void set_word(size_t offset, uint16_t value);
};
static_assert(sizeof(DirectoryRecord) == kRecordSize, "a routing directory record is 128 bytes");

// Record 0 of the main directory.
struct DirectoryHeader : DirectoryRecord {
  DirectoryHeader() = default;
  explicit DirectoryHeader(const DirectoryRecord& r) : DirectoryRecord(r) {}

  static constexpr size_t kHostOffset = 2, kHostSize = 44;
  static constexpr size_t kAdminOffset = 46, kAdminSize = 30;
  static constexpr size_t kAddressHostOffset = 76, kAddressHostSize = 13;
  static constexpr size_t kPreferredHubOffset = 89, kPreferredHubSize = 11;
  static constexpr size_t kSiteCodeOffset = 100, kSiteCodeSize = 11;
  static constexpr size_t kRewriteWordOffset = 115;
  static constexpr size_t kCompatibilityOffset = 117;
  static constexpr size_t kWorkgroupOffset = 118, kWorkgroupSize = 9;
  static constexpr size_t kLastByteOffset = 127;

  // Bytes 0 and 1 are 00h 1Ah in a valid directory.
  bool valid() const { return bytes[0] == 0x00 && bytes[1] == 0x1A; }
  void set_marks() { bytes[0] = 0x00; bytes[1] = 0x1A; }

  std::string host() const { return text(kHostOffset, kHostSize); }
  std::string admin() const { return text(kAdminOffset, kAdminSize); }
  std::string address_host() const { return text(kAddressHostOffset, kAddressHostSize); }
  std::string preferred_hub() const { return text(kPreferredHubOffset, kPreferredHubSize); }
  std::string site_code() const { return text(kSiteCodeOffset, kSiteCodeSize); }
  std::string workgroup() const { return text(kWorkgroupOffset, kWorkgroupSize); }
  uint16_t rewrite_word() const { return word(kRewriteWordOffset); }  // 0 after every rewrite
  uint8_t compatibility_version() const { return bytes[kCompatibilityOffset]; }
  uint8_t last_byte() const { return bytes[kLastByteOffset]; }

  void set_host(std::string_view v) { set_text(kHostOffset, kHostSize, v); }
  void set_admin(std::string_view v) { set_text(kAdminOffset, kAdminSize, v); }
  void set_address_host(std::string_view v) { set_text(kAddressHostOffset, kAddressHostSize, v); }
  void set_preferred_hub(std::string_view v) { set_text(kPreferredHubOffset, kPreferredHubSize, v); }
  void set_site_code(std::string_view v) { set_text(kSiteCodeOffset, kSiteCodeSize, v); }
  void set_workgroup(std::string_view v) { set_text(kWorkgroupOffset, kWorkgroupSize, v); }
  void set_rewrite_word(uint16_t v) { set_word(kRewriteWordOffset, v); }
  void set_compatibility_version(uint8_t v) { bytes[kCompatibilityOffset] = v; }
  void set_last_byte(uint8_t v) { bytes[kLastByteOffset] = v; }
};
static_assert(sizeof(DirectoryHeader) == kRecordSize, "the header is one record");

// A local user, type 2.
struct UserRecord : DirectoryRecord {
  UserRecord() { set_type(kTypeUser); }
  explicit UserRecord(const DirectoryRecord& r) : DirectoryRecord(r) {}

  static constexpr size_t kNameOffset = 1, kNameSize = 34;
  static constexpr size_t kPasswordOffset = 35, kPasswordSize = 10;
  static constexpr size_t kApplicationsOffset = 46, kApplicationSize = 9;
  static constexpr int kApplicationSlots = 5;  // slot 0 is the default application

  std::string name() const { return text(kNameOffset, kNameSize); }
  std::string password() const { return text(kPasswordOffset, kPasswordSize); }
  // Slots outside 0-4 read as empty and are not written.
  std::string application(int slot) const;

  void set_name(std::string_view v) { set_text(kNameOffset, kNameSize, v); }
  void set_password(std::string_view v) { set_text(kPasswordOffset, kPasswordSize, v); }
  void set_application(int slot, std::string_view v);
};
static_assert(sizeof(UserRecord) == kRecordSize, "a user record is one record");

// A registered application, type 9.
struct ApplicationRecord : DirectoryRecord {
  ApplicationRecord() { set_type(kTypeApplication); }
  explicit ApplicationRecord(const DirectoryRecord& r) : DirectoryRecord(r) {}

  static constexpr size_t kNameOffset = 1, kNameSize = 9;
  static constexpr size_t kDescriptionOffset = 10, kDescriptionSize = 25;
  static constexpr size_t kPasswordOffset = 35, kPasswordSize = 10;
  static constexpr size_t kUserCountOffset = 45;
  static constexpr size_t kUserLimitOffset = 47;
  static constexpr size_t kCompatibilityOffset = 49;
  static constexpr size_t kModifiableOffset = 50;

  std::string name() const { return text(kNameOffset, kNameSize); }
  std::string description() const { return text(kDescriptionOffset, kDescriptionSize); }
  std::string password() const { return text(kPasswordOffset, kPasswordSize); }
  uint16_t user_count() const { return word(kUserCountOffset); }
  uint16_t user_limit() const { return word(kUserLimitOffset); }
  uint8_t compatibility_version() const { return bytes[kCompatibilityOffset]; }
  uint8_t modifiable() const { return bytes[kModifiableOffset]; }

  void set_name(std::string_view v) { set_text(kNameOffset, kNameSize, v); }
  void set_description(std::string_view v) { set_text(kDescriptionOffset, kDescriptionSize, v); }
  void set_password(std::string_view v) { set_text(kPasswordOffset, kPasswordSize, v); }
  void set_user_count(uint16_t v) { set_word(kUserCountOffset, v); }
  void set_user_limit(uint16_t v) { set_word(kUserLimitOffset, v); }
  void set_compatibility_version(uint8_t v) { bytes[kCompatibilityOffset] = v; }
  void set_modifiable(uint8_t v) { bytes[kModifiableOffset] = v; }
};
static_assert(sizeof(ApplicationRecord) == kRecordSize, "an application record is one record");

}  // namespace zeb
