// Writing a message of the system as an RFC 5322 message with MIME, one
// that any mail client or IMAP server reads.
//
// The message (lines end in a line feed alone):
//
//   Date         the message's date with the host's time zone
//                ("Sat, 05 Mar 2005 14:30:00 +0100"); a message without a
//                readable date gets the time it is written.
//   From, To     the first address of From and of To; the further
//   Cc           addresses of To and those of the cc and Copies-to fields
//                go to Cc. An address becomes
//                  display-name <user.application@workgroup.node.further>
//                with the comment ("(Mary Major)") as the display name,
//                the application after the first dot of the local part
//                (user names have no dots, so the first dot is the
//                reversal point), and the installation's Host as the
//                domain of an address without a workgroup. Code page 437
//                letters in names come out as UTF-8.
//   Subject      encoded words (RFC 2047, UTF-8) when it is not plain ASCII.
//   Message-ID   "<identifier@host>" from the 16 digits of the identifiers
//   In-Reply-To  and the installation's address host name (its Host when
//   References   it has none).
//   X-ZEB-<name> every field of the message's own header, in file order and
//                with its value unchanged (encoded words where it is not
//                plain ASCII), so that nothing is lost, the parts of the
//                mapped fields included. The digits in front of a name are
//                not kept. A name with letters outside ASCII, or of more
//                than 63 characters, is written as X-ZEB-Field with the
//                value "<name>: <value>".
//
// The body, code page 437, is converted to UTF-8 and written as
// "text/plain; charset=utf-8" in quoted-printable (mime/encode.h). With an
// attachment the message is multipart/mixed, the second part in base64
// with the bytes of the file unchanged and the file name of the
// Attachment-name field (its last path component, its first 64
// characters), or of the file; its type comes from the name's extension
// and the bytes (attachment_type below).
//
// The header fields keep to the rules of mime/encode.h. In an address a
// control character becomes "?" (display name and local part) or "-"
// (domain), the local part keeps its first 64 bytes and the domain its
// first 255 (the limits of RFC 5321), a local part that is no valid
// dot-atom is written as a quoted string (a "?" after "=" in it quoted);
// the exact text stays in the X-ZEB- fields.
//
// A writer of such messages makes the header with write_mail_header(),
// the body with a QuotedPrintable over the UTF-8 text, and, with an
// attachment, attachment_part_head(), a Base64Lines over its bytes and
// multipart_end(). Nothing here fails; only the table of media types is
// read from the host.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "address/address.h"
#include "datetime/calendar.h"
#include "message/header.h"
#include "mime/encode.h"

namespace zeb {

// What the message text takes from the installation and the host.
struct MailContext {
  std::string id_host;       // the domain of Message-ID and In-Reply-To
  std::string local_domain;  // the domain of an address without a workgroup
  long zone = 0;             // the host's offset from UTC at the message's date
  Datetime now = 0;          // for a message without a readable date
};

// The address as "display-name <local@domain>" (or "local@domain" without
// a comment). Texts are code page 437; the result is UTF-8 or ASCII.
std::string mail_address(const AddressRecord& address, std::string_view local_domain);
void write_mail_address(HeaderText& out, const AddressRecord& address, std::string_view local_domain);

// "Sat, 05 Mar 2005 14:30:00 +0100": the local time and the zone offset.
std::string mail_date(Datetime local, long zone_offset_seconds);

// The date (local time) that a message is written with: its own when the
// calendar holds it (1980 to 2037), else nothing, and the writer takes the
// time of writing instead.
[[nodiscard]] std::optional<Datetime> writable_date(int64_t date);

// The name of the X-ZEB- field that carries a field of the message, or
// nothing when the field goes as "X-ZEB-Field: <name>: <value>" (a name
// with letters outside ASCII, or one so long that "X-ZEB-<name>:" would
// pass kMaxFieldName).
[[nodiscard]] std::optional<std::string> zeb_field_name(std::string_view name);

// The header block of the message, up to and including the empty line
// (and, with an attachment, the head of the text part).
std::string mail_header(const McbRecord& mcb, const HeaderFields& fields, const MailContext& context,
                        const std::string* attachment_name);
void write_mail_header(HeaderText& out, const McbRecord& mcb, const HeaderFields& fields,
                       const MailContext& context, const std::string* attachment_name);

// The file name an attachment is shown with: the last path component of
// the Attachment-name field, else of the file's own path, trimmed, at
// most its first 64 characters.
std::string attachment_name_of(const HeaderFields& fields, std::string_view file);

// Whether an attachment's bytes are text in the DOS sense: printable code
// page 437 characters, tabs, line and page breaks, and 1Ah only as the
// last byte (the end mark of DOS). The bytes come in any pieces; add()
// returns false once they are known not to be text.
class DosText {
 public:
  [[nodiscard]] bool add(std::string_view bytes);
  bool text() const { return text_; }

 private:
  bool text_ = true;
  bool marked_ = false;  // 1Ah seen
};

// The media type that the host's /etc/mime.types gives the extension of
// the file name (small letters; empty: none, or no such table).
std::string media_type_of(std::string_view name);

// The Content-Type of an attachment: the media type of its extension
// (empty: none) and whether its bytes are text (DosText). Text goes as
// "text/...; charset=IBM437" with its bytes unchanged, anything else as
// the extension's type, or application/octet-stream when it has none or
// claims text for bytes that are not.
std::string attachment_type(std::string_view extension_type, bool text);

// The boundary that ends the text part and heads the attachment's, with
// the attachment's header and its empty line: the bytes that follow go
// in base64.
std::string attachment_part_head(std::string_view type, std::string_view name);

// The closing boundary of a message with an attachment, after the
// attachment's last line.
std::string multipart_end();

// The MIME boundary of a message with an attachment; it cannot occur in
// quoted-printable or base64 text.
extern const char* const kMailBoundary;

}  // namespace zeb
