// Internet messages (RFC 5322 with MIME) taken apart.
//
// A message is read whole from memory: its header fields (unfolded, in
// order), its addresses, its date, and its content, which is the text body
// and the attachments. The text body is the first text/plain part (of a
// multipart/alternative the plain alternative, else the HTML one converted
// to text; a message without any plain part takes its first HTML part),
// decoded from its transfer encoding and charset into code page 437 with
// CR LF line ends. Every other leaf part is an attachment, its bytes
// decoded from the transfer encoding and otherwise unchanged.
//
// Nothing here touches a file; nothing fails but the parse of a date.
// Damaged structure is read as well as it can be: a multipart without its
// closing boundary ends at the end of the message, a part without headers
// is text/plain in US-ASCII.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mime/decode.h"

namespace zeb {

struct MailField {
  std::string name;   // as written
  std::string value;  // unfolded (the line breaks removed), blanks around it trimmed
};
using MailFields = std::vector<MailField>;

// Splits an entity (a message or a body part) into its header fields and
// its body (what follows the first empty line; empty without one).
MailFields split_entity(std::string_view entity, std::string_view* body);

// The value of the first field of the name (any case), or nothing.
std::optional<std::string> field_value(const MailFields& fields, std::string_view name);

// "type/subtype" of a Content-Type value, in small letters ("" when the
// value has none).
std::string media_type(std::string_view content_type);

// A parameter of a Content-Type or Content-Disposition value, in code page
// 437: quoted strings unquoted, RFC 2231 forms (name*=charset''text and
// the continuations name*0, name*1*, ...) joined and decoded, RFC 2047
// encoded words decoded. Nothing when the parameter is absent.
std::optional<std::string> mime_parameter(std::string_view value, std::string_view name, Conversion& c);

// One address of an address list: the display name (decoded, code page
// 437; from the phrase before "<" or the comment after the address), the
// local part and the domain as written (quotes removed from the local
// part). An address without "@" has an empty domain; a group's name and
// its colon and semicolon are passed over.
struct MailAddress {
  std::string display;
  std::string local;
  std::string domain;
};
std::vector<MailAddress> address_list(std::string_view value, Conversion& c);

// An RFC 5322 date ("Sat, 05 Mar 2005 14:30:00 +0100"; the weekday and the
// seconds optional, the obsolete zone names UT, GMT, EST ... Z read as
// well) as seconds since 1970 in UTC; nothing when it cannot be read.
[[nodiscard]] std::optional<int64_t> mail_date_utc(std::string_view value);

struct MailAttachment {
  std::string name;  // the file name the message gives it (code page 437), or ""
  std::string bytes;
  std::string type;  // "type/subtype"
};

struct MailContent {
  bool has_text = false;
  bool from_html = false;  // the text is an HTML part converted
  std::string text;        // code page 437, CR LF line ends
  std::vector<MailAttachment> attachments;
  Conversion conversion;
};

// The content of a whole message.
MailContent mail_content(std::string_view message);

}  // namespace zeb
