// Addresses of the header fields that name people ("From", "To" ...).
//
// A field holds a comma-separated list of addresses of the shape
//
//   user [. application [. extra ...]] [@ workgroup [. node [. further ...]]]
//   then any number of {braces}, (comment) and <angle> parts, then "," ")"
//   ">" "}" or the end of the text,
//
// with white space allowed around every name, dot and "@" ("at" followed by
// white space stands for "@"). Scanaddress takes one address apart and moves
// the caller's position past it; Fmtaddress writes a record back as text.
// Neither looks anything up, prints anything or fails: defects of the text
// come back as flags, and every scan moves on.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zeb {

// The parts of one address; each absent or an owned copy.
struct AddressRecord {
  std::optional<std::string> user;
  std::optional<std::string> application;
  std::optional<std::string> workgroup;
  std::optional<std::string> node;
  std::optional<std::string> further;  // later workgroup names, each after its "."
  std::optional<std::string> braces;   // inside { }
  std::optional<std::string> comment;  // inside ( )
  std::optional<std::string> angle;    // inside < >
};

// Result flags of Scanaddress.
enum : int {
  kAddrNoUser = 1,            // the user name is empty
  kAddrNoApplication = 2,     // a dot after the user is followed by no name
  kAddrExtraUserNames = 4,    // the user part has a second dot; the rest is dropped
  kAddrNoWorkgroup = 8,       // "@" or "at" is followed by no name
  kAddrNoNode = 16,           // a dot after the workgroup is followed by no name
  kAddrFurtherTooLong = 32,   // the further names exceed their 94 characters
  kAddrOpenBraces = 64,       // a { part is not closed
  kAddrOpenComment = 128,     // a ( part is not closed
  kAddrUnexpected = 256,      // an unexpected character follows the address
  kAddrNothingLeft = 512,     // only white space is left: no address was read
  kAddrOpenAngle = 1024,      // a < part is not closed
};

// Reads the address that starts at text[position] into record and moves
// position past it and its delimiter (an unexpected character is left in
// place). The text ends at its end or at its first NUL. Fields the text
// does not give are left as they were; a further text already present is
// extended. Returns the flags above; with kAddrNothingLeft the position is
// unchanged. An empty name is stored as up to 10 characters of the text
// found in its place, and a scan that consumes nothing else still moves on
// by one character (never past the end of the text).
[[nodiscard]] int Scanaddress(std::string_view text, size_t& position, AddressRecord& record);

// Forms of Fmtaddress.
enum : int { kAddrWhole = 1, kAddrUserPart = 2, kAddrWorkgroupPart = 3 };

// Writes the record into out (replacing its content) and returns out:
//   kAddrWhole          "user . application @ workgroup . node.further
//                        (comment) <angle> {braces}" - the bracket parts
//                        only when there is a workgroup;
//   kAddrUserPart       "user . application";
//   kAddrWorkgroupPart  "workgroup . node.further".
// Absent parts and their separators are left out. The text never exceeds
// 254 characters: the first part that does not fit ends it.
std::string& Fmtaddress(std::string& out, const AddressRecord& record, int form);

// The same text appended to out (what out held stays in front of it; the
// budget counts the appended text alone): a caller that gathers many lines
// in one buffer forms each in place. Throws std::bad_alloc.
void append_address(std::string& out, const AddressRecord& record, int form);

}  // namespace zeb
