// Encoding text for Internet mail: header text folded and in encoded words
// (RFC 5322, RFC 2047), parameters (RFC 2045, RFC 2231), and the two
// transfer encodings of bodies (quoted-printable, base64).
//
// The texts come in code page 437, the system's own; what goes out is
// ASCII, with UTF-8 inside encoded words and parameters. Every header text
// made here keeps to these rules, whatever it was given: no control
// character (CR, LF, NUL, ESC, ...) outside an encoded word, lines of at
// most kHeaderHardLine bytes and folded at kHeaderSoftLine wherever the
// text has a place to fold (encoded words otherwise), and text that would
// read as an encoded word but was plain encoded itself, so that a reader
// shows it as it was. Nothing here fails or touches a file.
//
// Their readers are in mime/decode.h and mime/mime.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeb {

constexpr size_t kHeaderSoftLine = 78;   // header lines are folded to this
constexpr size_t kHeaderHardLine = 998;  // and may never exceed this

// Header text on its way into a message file: appended to a text that the
// writer hands on in large writes (spill, called whenever the text holds
// kHeaderSpill bytes or more), so that a header of any size takes only
// that much memory beyond the fields it comes from. column() is the length
// of the line written last, for the folding.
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

// The UTF-8 form of a code page 437 byte.
const std::string& utf8_of_cp437(uint8_t c);

// One unstructured header field with its line feed: the value (code page
// 437, lead first: the value is lead and value joined) as it is when it is
// plain ASCII (folded at blanks), else as encoded words (UTF-8, "Q"). The
// name must be a valid field name of at most kMaxFieldName bytes.
constexpr size_t kMaxFieldName = 70;
std::string unstructured_field(std::string_view name, std::string_view cp437);
void write_unstructured_field(HeaderText& out, std::string_view name, std::string_view lead,
                              std::string_view cp437);

// A display name (a phrase of RFC 5322) from the current column on: its
// first kMaxDisplayName characters, control characters shown as "?".
// Atoms, or a quoted string, of printable ASCII go as they are, folded
// before their blanks; anything else as one encoded word.
constexpr size_t kMaxDisplayName = 100;
void write_phrase(HeaderText& out, std::string_view cp437);

// The text as an RFC 5322 quoted string: in quotes, with a backslash
// before every quote and backslash.
std::string quoted_string(std::string_view text);

// A MIME parameter "name=value": the value quoted when it is plain ASCII
// (and holds nothing that reads as an encoded word), else in the RFC 2231
// form "name*=utf-8''..." with everything but the attribute characters
// percent-encoded.
std::string encoded_parameter(std::string_view name, std::string_view cp437);

// The streaming encoders of bodies. Both append to out and end with a line
// feed once end() is called; a line ends in a line feed alone, as files of
// a Maildir do.
//
// Quoted-printable: a carriage return and line feed is a line break, every
// other byte (a lone line feed or return, a blank before a break, bytes
// outside printable ASCII, "=") survives encoded; lines of at most 76
// characters with their soft breaks.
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

// Base64 in lines of 76 characters, the bytes in any pieces.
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

}  // namespace zeb
