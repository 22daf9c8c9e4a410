// UNSEAL into a Maildir: every message becomes one RFC 5322 message that
// any Linux mail client or IMAP server reads.
//
// The message (lines end in a line feed, as files of a Maildir do):
//
//   Date         the message's date with the host's time zone
//                ("Sat, 05 Mar 2005 14:30:00 +0100"); a message without a
//                readable date gets the time it is unsealed.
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
// "text/plain; charset=utf-8" in quoted-printable: a carriage return and
// line feed is a line break, every other byte (a lone line feed or return,
// 1Ah, long lines) survives encoded. With an attachment the message is
// multipart/mixed, the second part in base64 with the bytes of the parcel
// unchanged and the file name of the Attachment-name field (its last path
// component, its first 64 characters), or of the parcel; its type comes
// from the name's extension and the bytes (attachment_type below).
//
// The header is written as it is made, in large writes: its memory does
// not grow with its fields (only the fields themselves are held, by the
// header reader), and the body and the attachment are streamed.
//
// The writer drives a dos::HostMaildir: create and write the file, then the
// run's group commit takes it (the data of every file of the batch, the
// moves into new/, one commit of new/), and only then do the messages
// leave the mailbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datetime/calendar.h"
#include "message/header.h"

namespace zeb {

// Opens the run's Maildir at the host path (the text as the command line
// gave it, not translated), making tmp/, new/ and cur/ when missing: 0, or
// the DOS error code, and then nothing in the folder was touched.
uint16_t open_run_maildir(std::string_view host_path);

// Writes the message completely under tmp/ of the run's Maildir and hands
// it to the run's batch (unseal/batch.h) as the first file of the
// message's group: 0, and *output is its index there. The batch commits
// it, moves it into new/ without replacing anything and commits new/
// before the message leaves the mailbox. Otherwise kFailed (50), after an
// unnumbered report of "Cant post to dir: %s", and nothing of it is left.
// parcel is the attachment's path under the mail root, empty without one.
int unseal_into_maildir(const McbRecord& mcb, int message_file, const HeaderFields& fields,
                        const std::string& parcel, size_t* output);

// ------------------------------------------------ the parts of a message

// What the message text takes from the installation and the host.
struct MailContext {
  std::string id_host;       // the domain of Message-ID and In-Reply-To
  std::string local_domain;  // the domain of an address without a workgroup
  long zone = 0;             // the host's offset from UTC at the message's date
  Datetime now = 0;          // for a message without a readable date
};

// Header text on its way into the message file: appended to a text that
// the writer hands on in large writes (spill, called whenever the text
// holds kHeaderSpill bytes or more), so that a header of any size takes
// only that much memory beyond the fields it comes from. column() is the
// length of the line written last, for the folding.
class HeaderText {
 public:
  static constexpr size_t kHeaderSpill = 65536;
  using Spill = void (*)(void* context, std::string& text);
  explicit HeaderText(std::string& text, Spill spill = nullptr, void* context = nullptr)
      : text_(text), spill_(spill), context_(context) {}
  void add(std::string_view bytes);
  void add(char c);
  size_t column() const { return column_; }

 private:
  std::string& text_;
  Spill spill_;
  void* context_;
  size_t column_ = 0;
};

// Every header field the writer makes keeps to these rules, whatever the
// message held: no control character (CR, LF, NUL, ESC, ...) outside an
// encoded word, lines of at most 998 bytes and folded at 78 wherever the
// text has a place to fold (encoded words otherwise), a local part that is
// no valid dot-atom written as a quoted string, and text that would read
// as an encoded word (RFC 2047) but was plain in the message encoded
// itself (or, in a local part, its "?" quoted), so that a reader shows it
// as it was.
//
// In an address a control character becomes "?" (display name and local
// part) or "-" (domain), the local part keeps its first 64 bytes and the
// domain its first 255 (the limits of RFC 5321); the exact text stays in
// the X-ZEB- fields.

// The address as "display-name <local@domain>" (or "local@domain" without
// a comment). Texts are code page 437; the result is UTF-8 or ASCII.
std::string mail_address(const AddressRecord& address, std::string_view local_domain);
void write_mail_address(HeaderText& out, const AddressRecord& address, std::string_view local_domain);

// "Sat, 05 Mar 2005 14:30:00 +0100": the local time and the zone offset.
std::string mail_date(Datetime local, long zone_offset_seconds);

// One unstructured header field with its line feed: the value (code page
// 437, lead first: the value is lead and value joined) as it is when it is
// plain ASCII (folded at blanks), else as encoded words. The name must be
// a valid field name of at most kMaxFieldName bytes.
constexpr size_t kMaxFieldName = 70;
std::string unstructured_field(std::string_view name, std::string_view cp437);
void write_unstructured_field(HeaderText& out, std::string_view name, std::string_view lead,
                              std::string_view cp437);

// The name of the X-ZEB- field that carries a field of the message, or
// nothing when the field goes as "X-ZEB-Field: <name>: <value>" (a name
// with letters outside ASCII, or one so long that "X-ZEB-<name>:" would
// pass kMaxFieldName).
std::optional<std::string> zeb_field_name(std::string_view name);

// The header block of the message, up to and including the empty line
// (and, with an attachment, the head of the text part).
std::string mail_header(const McbRecord& mcb, const HeaderFields& fields, const MailContext& context,
                        const std::string* attachment_name);
void write_mail_header(HeaderText& out, const McbRecord& mcb, const HeaderFields& fields,
                       const MailContext& context, const std::string* attachment_name);

// The Content-Type of an attachment: the media type that the host's
// /etc/mime.types gives its extension (empty: none), and whether its bytes
// are text (printable code page 437, tabs, line and page breaks, a last
// 1Ah). Text goes as "text/...; charset=IBM437" with its bytes unchanged,
// anything else as the extension's type, or application/octet-stream
// when it has none or claims text for bytes that are not.
std::string attachment_type(std::string_view extension_type, bool text);

// The streaming encoders of the body. Both append to out and end with a
// line feed once end() is called.
class QuotedPrintable {
 public:
  explicit QuotedPrintable(std::string& out) : out_(out) {}
  void add(std::string_view bytes);  // UTF-8 (or any) bytes
  void end();

 private:
  void literal(char c);
  void encoded(uint8_t octet);
  void flush_blank(bool at_line_end);
  std::string& out_;
  size_t line_ = 0;
  char blank_ = 0;        // a blank or tab not yet written
  bool return_ = false;   // a carriage return not yet written
};

class Base64Lines {
 public:
  explicit Base64Lines(std::string& out) : out_(out) {}
  void add(std::string_view bytes);
  void end();

 private:
  void group(const uint8_t* in, size_t n);
  std::string& out_;
  uint8_t carry_[3] = {};
  size_t carried_ = 0;
  size_t line_ = 0;
};

// The MIME boundary of a message with an attachment; it cannot occur in
// quoted-printable or base64 text.
extern const char* const kMailBoundary;

}  // namespace zeb
