#include "mime/encode.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <vector>

#include "mime/chars.h"
#include "text/boundary.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr size_t kEncodedLine = 76;  // a line holding encoded words
constexpr size_t kQpLine = 75;       // quoted-printable text before "="

// A text given in two pieces, read as one: a field's name and value go
// into the value of X-ZEB-Field without being copied together.
struct Joined {
  std::string_view lead, rest;
  size_t size() const { return lead.size() + rest.size(); }
  uint8_t operator[](size_t i) const {
    return static_cast<uint8_t>(i < lead.size() ? lead[i] : rest[i - lead.size()]);
  }
  bool empty() const { return size() == 0; }
};

bool plain_ascii(const Joined& t) { return is_plain_ascii(t.lead) && is_plain_ascii(t.rest); }

bool has_encoded_word_start(const Joined& t) {
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == '=' && t[i + 1] == '?') return true;
  return false;
}

// Characters that stand for themselves inside an encoded word anywhere,
// a display name included.
bool q_safe(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
         c == '+' || c == '-' || c == '/';
}

// One octet of UTF-8 in the "Q" form: "_" for a blank, the octet itself
// where it stands for itself, "=XX" otherwise; the count of characters
// put into piece (at most 3).
size_t q_octet(uint8_t octet, char* piece) {
  if (octet == ' ') {
    piece[0] = '_';
    return 1;
  }
  if (q_safe(octet)) {
    piece[0] = static_cast<char>(octet);
    return 1;
  }
  piece[0] = '=';
  piece[1] = kHexDigits[octet >> 4];
  piece[2] = kHexDigits[octet & 15];
  return 3;
}

const std::string kWordOpen = "=?utf-8?q?";
const std::string kWordClose = "?=";
constexpr size_t kShortestWord = 10 + 2 + 9;  // room for one character of three UTF-8 bytes

// Encoded words (RFC 2047, "Q", UTF-8) for the code page 437 text of an
// unstructured field from the current column on, each line within
// kEncodedLine; a character is never split between words, and control
// characters are encoded as they are.
void encoded_words(HeaderText& out, const Joined& text) {
  if (out.column() + kShortestWord > kEncodedLine) out.add("\n ");
  // The words are made in a buffer of their own and handed on in pieces;
  // the column is counted here meanwhile.
  std::string words = kWordOpen;
  size_t column = out.column() + kWordOpen.size();
  char piece[9];
  for (size_t i = 0; i < text.size(); ++i) {
    size_t n = 0;
    for (char u : utf8_of_cp437(text[i])) n += q_octet(static_cast<uint8_t>(u), piece + n);
    if (column + n + kWordClose.size() > kEncodedLine) {
      words += kWordClose + "\n " + kWordOpen;
      column = 1 + kWordOpen.size();
    }
    words.append(piece, n);
    column += n;
    if (words.size() >= 4096) {
      out.add(words);
      words.clear();
    }
  }
  words += kWordClose;
  out.add(words);
}

// The lengths of the first run without a blank, and of the longest.
size_t first_word(const Joined& t) {
  size_t n = 0;
  while (n < t.size() && t[n] != ' ') ++n;
  return n;
}

size_t longest_word(const Joined& t) {
  size_t longest = 0, run = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    run = t[i] == ' ' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// Plain text folds at blanks when no line would exceed kHeaderHardLine:
// the first word stands behind the field's name, every other at most
// behind a fold.
bool folds_within(const Joined& t, size_t first_column) {
  return first_column + first_word(t) <= kHeaderHardLine && 1 + longest_word(t) <= kHeaderHardLine;
}

// The plain value folded at blanks so that lines keep to kHeaderSoftLine
// where they can; unfolding (removing the line breaks) gives the value
// back.
void folded(HeaderText& out, const Joined& value) {
  // The words in pieces of the two texts, as they stand.
  auto add_range = [&](size_t from, size_t to) {
    const size_t split = value.lead.size();
    if (from < split) out.add(value.lead.substr(from, std::min(to, split) - from));
    if (to > split) out.add(value.rest.substr(std::max(from, split) - split, to - std::max(from, split)));
  };
  size_t i = 0;
  bool first = true;
  while (true) {
    size_t end = i;
    while (end < value.size() && value[end] != ' ') ++end;
    if (!first) {
      const bool fold = out.column() + 1 + (end - i) > kHeaderSoftLine && out.column() > 1;
      out.add(fold ? "\n " : " ");
    }
    if (end > i) add_range(i, end);
    first = false;
    if (end >= value.size()) break;
    i = end + 1;
  }
}

// Plain text needs no encoding: printable ASCII, no blank at either end
// (readers would drop it) and nothing that reads as an encoded word.
bool stays_plain(const Joined& value) {
  if (!plain_ascii(value) || has_encoded_word_start(value)) return false;
  return value.empty() || (value[0] != ' ' && value[value.size() - 1] != ' ');
}

// A display name that may stay as it is: atoms, or a quoted string, of
// printable ASCII that reads as no encoded word.
std::optional<std::string> plain_phrase(std::string_view cp437) {
  const Joined t{cp437, {}};
  if (cp437.empty() || !plain_ascii(t) || has_encoded_word_start(t)) return std::nullopt;
  bool atoms = cp437.front() != ' ' && cp437.back() != ' ' && cp437.find("  ") == std::string_view::npos;
  for (char c : cp437) atoms = atoms && (c == ' ' || is_atext(static_cast<uint8_t>(c)));
  return atoms ? std::string(cp437) : quoted_string(cp437);
}

}  // namespace

// The UTF-8 form of every code page 437 byte, made once.
const std::string& utf8_of_cp437(uint8_t c) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    for (int i = 0; i < 256; ++i) {
      const char byte = static_cast<char>(i);
      t[static_cast<size_t>(i)] = dos::cp437_to_utf8(std::string_view(&byte, 1));
    }
    return t;
  }();
  return table[c];
}

void HeaderText::add(std::string_view bytes) {
  text_ += bytes;
  const size_t feed = bytes.rfind('\n');
  column_ = feed == std::string_view::npos ? column_ + bytes.size() : bytes.size() - feed - 1;
  if (spill_ && text_.size() >= kHeaderSpill) spill_(context_, text_);
}

void HeaderText::add(char c) { add(std::string_view(&c, 1)); }

void write_unstructured_field(HeaderText& out, std::string_view name, std::string_view lead,
                              std::string_view cp437) {
  const Joined value{lead, cp437};
  out.add(name);
  out.add(":");
  if (!value.empty() && stays_plain(value) && folds_within(value, out.column() + 1)) {
    out.add(" ");
    folded(out, value);
  } else if (!value.empty()) {
    // A long name leaves too little room: the value starts on the next line.
    out.add(out.column() + 1 + kShortestWord > kEncodedLine ? "\n " : " ");
    encoded_words(out, value);
  }
  out.add("\n");
}

std::string unstructured_field(std::string_view name, std::string_view cp437) {
  std::string text;
  HeaderText out(text);
  write_unstructured_field(out, name, {}, cp437);
  return text;
}

// Plain text goes as it is, folded before its blanks; anything else as one
// encoded word. One, because readers disagree on the blank between two
// encoded words of a phrase (Python's email package keeps it, RFC 2047
// drops it), so no split could read the same everywhere; the cut keeps
// that word within the line limit.
void write_phrase(HeaderText& out, std::string_view comment) {
  std::string shown(comment.substr(0, kMaxDisplayName));
  std::optional<std::string> plain = plain_phrase(shown);
  if (!plain) {
    if (out.column() + kWordOpen.size() + 3 * shown.size() > kHeaderSoftLine && out.column() > 1) out.add("\n ");
    std::string word = kWordOpen;
    for (char c : shown) {
      const uint8_t b = is_control(static_cast<uint8_t>(c)) ? '?' : static_cast<uint8_t>(c);
      for (char u : utf8_of_cp437(b)) {
        char piece[3];
        word.append(piece, q_octet(static_cast<uint8_t>(u), piece));
      }
    }
    out.add(word + kWordClose);
    return;
  }
  for (size_t i = 0; i < plain->size(); ++i) {
    const char c = (*plain)[i];
    if (c == ' ') {
      size_t next = plain->find(' ', i + 1);
      if (next == std::string::npos) next = plain->size();
      if (out.column() + (next - i) > kHeaderSoftLine && out.column() > 1) out.add("\n");
    }
    out.add(c);
  }
}

std::string quoted_string(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string encoded_parameter(std::string_view name, std::string_view cp437) {
  if (is_plain_ascii(cp437) && cp437.find("=?") == std::string_view::npos)
    return std::string(name) + "=" + quoted_string(cp437);
  std::string out = std::string(name) + "*=utf-8''";
  for (char c : dos::cp437_to_utf8(cp437)) {
    const uint8_t b = static_cast<uint8_t>(c);
    const bool attribute_char =
        b < 0x80 && (std::isalnum(b) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos);
    if (attribute_char) out += c;
    else out += {'%', kHexDigits[b >> 4], kHexDigits[b & 15]};
  }
  return out;
}

void QuotedPrintable::literal(char c) {
  if (line_ + 1 > kQpLine) {
    out_ += "=\n";
    line_ = 0;
  }
  out_ += c;
  ++line_;
}

void QuotedPrintable::encoded(uint8_t octet) {
  if (line_ + 3 > kQpLine) {
    out_ += "=\n";
    line_ = 0;
  }
  out_ += {'=', kHexDigits[octet >> 4], kHexDigits[octet & 15]};
  line_ += 3;
}

// A blank before a line break would be lost: it is encoded there.
void QuotedPrintable::flush_blank(bool at_line_end) {
  if (!blank_) return;
  if (at_line_end) encoded(static_cast<uint8_t>(blank_));
  else literal(blank_);
  blank_ = 0;
}

void QuotedPrintable::add(std::string_view bytes) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (return_) {
      return_ = false;
      if (b == '\n') {
        flush_blank(true);
        out_ += '\n';
        line_ = 0;
        continue;
      }
      flush_blank(false);
      encoded('\r');
    }
    if (b == '\r') {
      return_ = true;
    } else if (b == ' ' || b == '\t') {
      flush_blank(false);
      blank_ = c;
    } else {
      flush_blank(false);
      if (b >= 33 && b <= 126 && b != '=') literal(c);
      else encoded(b);
    }
  }
}

void QuotedPrintable::end() {
  if (return_) {
    flush_blank(false);
    encoded('\r');
    return_ = false;
  }
  flush_blank(true);
  // A soft break ends the text with a line feed and adds nothing to it.
  if (line_ > 0) out_ += "=\n";
  line_ = 0;
}

void Base64Lines::group(const uint8_t* in, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint32_t v = static_cast<uint32_t>(in[0]) << 16 | (n > 1 ? static_cast<uint32_t>(in[1]) << 8 : 0) |
               (n > 2 ? in[2] : 0);
  out_ += kAlphabet[(v >> 18) & 63];
  out_ += kAlphabet[(v >> 12) & 63];
  out_ += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out_ += n > 2 ? kAlphabet[v & 63] : '=';
  line_ += 4;
  if (line_ >= 76) {
    out_ += '\n';
    line_ = 0;
  }
}

void Base64Lines::add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  while (carried_ > 0 && carried_ < 3 && n > 0) {
    carry_[carried_++] = *p++;
    --n;
  }
  if (carried_ == 3) {
    group(carry_, 3);
    carried_ = 0;
  }
  for (; n >= 3; n -= 3, p += 3) group(p, 3);
  for (; n > 0; --n) carry_[carried_++] = *p++;
}

void Base64Lines::end() {
  if (carried_ > 0) group(carry_, carried_);
  carried_ = 0;
  if (line_ > 0) out_ += '\n';
  line_ = 0;
}

}  // namespace zeb
