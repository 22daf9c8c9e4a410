// The message file's header block (the MCB) and the header record.
//
// A message file is: an optional 1Ah, the start mark (bytes whose low seven
// bits are 03h), an optional 1Ah, an optional carriage return, a line feed;
// then header lines "Name: value", each ended by a line feed (a carriage
// return before it is dropped), up to an empty line; then the body, every
// byte to the end of the file. A line that begins with a blank or a tab
// continues the one before it, with the line break and that one blank or tab
// removed. Digits in front of a name are not part of it; the first four
// are kept as the field's code, padded with "0" ("242Send-to" is Send-to
// with code 2420). Names are compared without regard to case and the first
// of two equal names counts; an empty value counts as no value.
//
// read_header_fields turns the header block into a field list and
// load_mcb the list into the McbRecord that the unseal step and the
// envelope writer work from. Results are values; nothing here throws. A
// line that cannot get memory is ignored.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "datetime/calendar.h"
#include "message/msgid.h"

namespace zeb {

// One accepted header line. Name and value are views of bytes that the
// field list holding the field keeps (or, for parse_header_line, of the
// line given to it); they stay valid while that list or line lives.
struct HeaderField {
  std::string_view name;                  // without its leading digits
  std::optional<std::string_view> value;  // nothing when the line's value is empty
  char code_digits[4] = {'0', '0', '0', '0'};

  // Four characters: the leading digits, "0"-padded.
  std::string_view code() const { return std::string_view(code_digits, sizeof code_digits); }
};

// The fields of one header, in file order, with the bytes their views
// show. Move-only: a move keeps every view valid.
class HeaderFields {
 public:
  using const_iterator = std::vector<HeaderField>::const_iterator;

  HeaderFields() = default;
  HeaderFields(HeaderFields&&) = default;
  HeaderFields& operator=(HeaderFields&&) = default;
  HeaderFields(const HeaderFields&) = delete;
  HeaderFields& operator=(const HeaderFields&) = delete;

  const_iterator begin() const { return list_.begin(); }
  const_iterator end() const { return list_.end(); }
  size_t size() const { return list_.size(); }
  bool empty() const { return list_.empty(); }
  const HeaderField& operator[](size_t i) const { return list_[i]; }

  // Appends the field; its views must show bytes that this list keeps
  // (keep, adopt) or that outlive it. Throws std::bad_alloc.
  void push_back(const HeaderField& field) { list_.push_back(field); }
  // Appends an empty field (no value, code "0000") to be filled in place,
  // under the same rule. Throws std::bad_alloc.
  HeaderField& append() { return list_.emplace_back(); }
  void reserve(size_t n) { list_.reserve(n); }

  // A view of a copy of the bytes that lives as long as the list.
  // Throws std::bad_alloc.
  std::string_view keep(std::string_view bytes);

  // Takes the block over, so that views of its bytes live as long as the
  // list. Throws std::bad_alloc.
  void adopt(std::unique_ptr<char[]> block);

 private:
  std::vector<HeaderField> list_;
  std::vector<std::unique_ptr<char[]>> blocks_;
};

// Reads the header block of the open message file, which is positioned at
// its start. On success the file is positioned at the first body byte and
// the list holds at least one field. Nothing for a file that is not a
// readable message: a wrong start mark, or no line feed after it, shows
// "Damaged message file! " on the status line (verbose mode); an end of
// file, a failed read or a 1Ah before the empty line, and an empty header,
// fail silently.
[[nodiscard]] std::optional<HeaderFields> read_header_fields(int handle);

// read_header_fields with the reason when there are no fields: the file is
// not a readable message (as above), or a seek or read of it failed, with
// the DOS error it gave. A failed read is never taken for a bad message.
// With the fields come the body's first bytes, read with the header, and
// whether they are the whole body (the read that brought them ended the
// file); the file is positioned at the body's first byte all the same.
struct HeaderRead {
  enum Status { kFields, kNotAMessage, kReadError };
  Status status = kNotAMessage;
  HeaderFields fields;  // with kFields: at least one field
  uint16_t error = 0;   // with kReadError
  std::string_view body_start;  // bytes that fields keeps
  bool body_complete = false;
};
[[nodiscard]] HeaderRead read_header(int handle);

// Memory for the first block of header reads, kept from one read to the
// next, so that a run over many messages does not get and free a block
// for each one. Move-only.
class HeaderBuffer {
 public:
  // The block, got at the first call; nullptr when there is no memory.
  char* block();

 private:
  std::unique_ptr<char[]> block_;
};

// read_header with its first block in the buffer. The views of the result
// (fields and body_start) may show the buffer's bytes: they stay valid
// until the buffer is read into again or dies, whichever comes first.
[[nodiscard]] HeaderRead read_header(int handle, HeaderBuffer& buffer);

// Appends the field of one joined header line to the list, or nothing when
// the line is ignored: it begins with white space, has no colon after its
// name (optionally followed by blanks and tabs), or its name is empty once
// the digits are removed. Inside the value a line feed followed by blanks
// or tabs becomes one blank; such a value is kept by the list, the other
// views show the line. True when a field was appended.
[[nodiscard]] bool parse_header_line(std::string_view line, HeaderFields& fields);

// The first field whose name equals the wanted one without regard to case
// (leading digits of the wanted name are skipped: "22MCB-type" finds
// MCB-type), or nullptr. The pointer is valid while the list is unchanged.
[[nodiscard]] const HeaderField* find_field(const HeaderFields& fields, std::string_view name);

// True when there is no field or its value is empty.
bool field_missing(const HeaderField* field);

// Empties the list.
void release_header_fields(HeaderFields& fields);

// The header record of one message.
struct McbRecord {
  std::string version;           // "ZEB-1" in some case mixture once loaded
  int16_t size = 0;              // 18 once loaded
  int16_t type = 0;              // 0 message, 1 status report (receipt or error report)
  std::string options;           // five option characters, see below
  std::string application_name;  // may be empty
  AddressRecord sender;          // the first address of From
  AddressRecord recipient;       // the first address of To
  std::string subject;
  std::string attachment;        // full path of the attachment file, or empty
  MessageId message_id{};
  MessageId reply_id{};          // the message that this one answers
  Datetime date = 0;             // when the message was written
  Datetime received = 0;
  int16_t attachment_type = 0;   // passed through
  int16_t error_report = 0;      // 0, or the error number of a failed delivery
  int32_t body_position = 0;     // offset of the first body byte; -1: no body
};

// The options characters, by position (0-based). Missing positions count as
// a character without meaning.
enum : size_t {
  kOptionReturnBody = 0,     // "Y": an error report returns body and attachment
  kOptionReceipt = 1,        // "Y": a receipt when the message is unsealed
  kOptionErrorReport = 2,    // "Y": an error report when it cannot be unsealed
  kOptionTransport = 3,      // "O", "U" or "N" for the transport record
  kOptionApplication = 4,    // "A": application chosen at delivery, else "P"
};

// Fills mcb (cleared first) from the field list. handle is the open message
// file just after read_header_fields (its position becomes body_position)
// and user the run's user name (whose IPARCEL directory holds the
// attachment).
//
// The attachment value (Net-attachment first, else Attachment) must be a
// plain DOS file name once trimmed; a parcel is never looked for outside
// the user's in-parcel directory. The attachment becomes the parcel's
// network form.
//
// 0 on success; otherwise kFailed (50), after an unnumbered report of
// "Wrong MCB version: %s", "Wrong MCB size: %s" or " Invalid attachment
// name: %s ". The record may be partly filled then.
[[nodiscard]] int load_mcb(const HeaderFields& fields, McbRecord& mcb, int handle, std::string_view user);

// The same with the clock's value given: now stands for every reading of
// the clock (the dates that are missing or name a time relative to now),
// so that a run over many messages reads the clock once.
int load_mcb(const HeaderFields& fields, McbRecord& mcb, int handle, std::string_view user, Datetime now);

// Empties the record's texts and address parts.
void release_mcb(McbRecord& mcb);

// The path as the network names it: a drive path on a redirected drive
// becomes "\\SERVER\SHARE\..." and on any other drive stays itself (the
// drive letter in capitals); a path beginning with two backslashes is its
// own network form; any other path has none.
[[nodiscard]] std::optional<std::string> network_form(std::string_view path);

}  // namespace zeb
