/*
 * Turns mail text into code page 437 in separate steps, with UTF-32 code points as the form
 * between them. For a body, decode_transfer yields bytes, decode_charset makes code points of
 * them, html_to_text reduces those of an HTML document, and to_cp437 comes last. A header value
 * goes to decode_header_text instead, which undoes the transfer form and charset of each encoded
 * word itself, and its result also needs to_cp437. The steps that take a Conversion only add to it
 * and never clear it, so one object can gather the losses of several calls.
 */
#include "mime/decode.h"

#include <array>

#include "mime/chars.h"
#include "text/boundary.h"
#include "text/text.h"

namespace zeb {
namespace {

// Marks undecodable input between the steps. Code page 437 has no such character, so to_cp437
// turns it into a counted "?".
constexpr char32_t kReplacement = 0xFFFD;

// Windows-1252 from 80h to 9Fh (0: undefined).
constexpr uint16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// One UTF-8 character at s[i], moving i past it; false (i moved by one)
// for an invalid sequence.
bool utf8_char(std::string_view s, size_t& i, char32_t* cp) {
  uint32_t value = 0;
  // Stepping over a single byte keeps the callers' loops moving and gives the next byte its own
  // chance to start a character.
  if (!dos::decode_utf8(s, i, &value)) return ++i, false;
  *cp = value;
  return true;
}

bool valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    if (!utf8_char(s, i, &cp)) return false;
  }
  return true;
}

// ISO-8859-15 differs from ISO-8859-1 in these eight places only; any other byte is its own code
// point.
char32_t latin9(uint8_t b) {
  switch (b) {
    case 0xA4: return 0x20AC;
    case 0xA6: return 0x0160;
    case 0xA8: return 0x0161;
    case 0xB4: return 0x017D;
    case 0xB8: return 0x017E;
    case 0xBC: return 0x0152;
    case 0xBD: return 0x0153;
    case 0xBE: return 0x0178;
    default: return b;
  }
}

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// The RFC 2047 "Q" form: "_" is a blank, "=XX" a byte.
std::string decode_q(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '_') {
      // A "=" without two hexadecimal digits behind it falls through and stays as text. "a_=E9"
      // gives the bytes 61h 20h E9h.
      out += ' ';
    } else if (const int byte = text[i] == '=' ? hex_pair(text, i + 1) : -1; byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An encoded word "=?charset?Q?text?=" at the start of s: its code points
// and length, or 0 when s does not start with one.
size_t encoded_word(std::string_view s, std::u32string& out, Conversion& c) {
  if (s.size() < 8 || s.substr(0, 2) != "=?") return 0;
  const size_t q1 = s.find('?', 2);
  if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') return 0;
  // The search starts behind the "?" that follows the kind, since text may begin with "=". In
  // "=?utf-8?Q?=41?=" q1 is 7; a search from 9 would stop at once, while one from 10 finds the end
  // at 13, with "=41" as the text and 15 as the length.
  const size_t end = s.find("?=", q1 + 3);
  if (end == std::string_view::npos) return 0;
  std::string_view charset = s.substr(2, q1 - 2);
  charset = charset.substr(0, charset.find('*'));  // RFC 2231 language
  const char kind = static_cast<char>(to_upper(static_cast<uint8_t>(s[q1 + 1])));
  std::string_view text = s.substr(q1 + 3, end - q1 - 3);
  // A blank means that this is ordinary text which happens to hold "=?" and, further on, "?=".
  if (text.find_first_of(" \t") != std::string_view::npos) return 0;
  std::string bytes;
  if (kind == 'Q') bytes = decode_q(text);
  else if (kind == 'B') bytes = decode_base64(text);
  else return 0;
  out += decode_charset(bytes, charset, c);
  return end + 2;
}

bool is_wsp(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

std::u32string decode_charset(std::string_view bytes, std::string_view charset, Conversion& c) {
  const std::string name = ascii_lower(charset);
  std::u32string out;
  out.reserve(bytes.size());
  if (name == "utf-8" || name == "utf8") {
    for (size_t i = 0; i < bytes.size();) {
      char32_t cp;
      out += utf8_char(bytes, i, &cp) ? cp : kReplacement;
    }
    return out;
  }
  const bool cp437 = name == "ibm437" || name == "cp437" || name == "437";
  const bool windows = name == "windows-1252" || name == "cp1252";
  const bool latin1 = name == "iso-8859-1" || name == "iso8859-1" || name == "latin1" || name == "l1";
  const bool latin9_set = name == "iso-8859-15" || name == "latin-9" || name == "latin9";
  const bool ascii = name.empty() || name == "us-ascii" || name == "ascii";
  // Set by the name alone, even when no byte above 7Fh follows. US-ASCII and an empty name do not
  // set it, though their high bytes become U+FFFD too.
  if (!cp437 && !windows && !latin1 && !latin9_set && !ascii) c.unknown_charset = true;
  for (char ch : bytes) {
    const auto b = static_cast<uint8_t>(ch);
    // Bytes below 80h are read as ASCII under every charset, unknown ones included. Above that the
    // tables part: A4h is U+20AC in ISO-8859-15 but U+00A4 in ISO-8859-1 and in Windows-1252,
    // whose own table ends at 9Fh.
    if (b < 0x80) out += b;
    else if (cp437) out += dos::cp437_code_point(b);
    else if (latin1) out += b;
    else if (latin9_set) out += latin9(b);
    else if (windows) out += b < 0xA0 ? (kWindows1252[b - 0x80] ? kWindows1252[b - 0x80] : kReplacement) : b;
    else out += kReplacement;
  }
  return out;
}

std::string to_cp437(std::u32string_view text, Conversion& c) {
  std::string out;
  out.reserve(text.size());
  for (char32_t cp : text) {
    const int b = dos::cp437_byte(cp);
    // Byte 0 is a true result only for code point 0; for any other it counts as no mapping, so
    // that no stray NUL gets into the text.
    if (b < 0 || (b == 0 && cp != 0)) {
      out += '?';
      ++c.replaced;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string decode_quoted_printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch != '=') {
      out += ch;
      continue;
    }
    // A soft line break: "=", blanks the writer may have left, the line end.
    size_t j = i + 1;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    if (j < text.size() && (text[j] == '\r' || text[j] == '\n')) {
      if (text[j] == '\r' && j + 1 < text.size() && text[j + 1] == '\n') ++j;
      i = j;
      continue;
    }
    // A "=" that ends the text, with or without blanks behind it, is a soft break whose line end
    // is absent, and is dropped with them.
    if (j == text.size()) {
      i = j;
      continue;
    }
    // The scan for a soft break moved only j, so in "= x" the "=" is kept here and the blank
    // follows as ordinary text.
    if (const int byte = hex_pair(text, i + 1); byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += ch;
    }
  }
  return out;
}

std::string decode_base64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t group = 0;
  int bits = 0;
  for (char ch : text) {
    if (ch == '=') break;
    const int v = base64_value(ch);
    if (v < 0) continue;
    // Old bits leave at the top of group unharmed, because only the lowest ones, counted by bits,
    // are still unread. "TQ==" gives 19 and 16, so group is 1232 with 12 bits; shifted by 4 that
    // is 77, "M", and the last 4 bits are dropped as padding.
    group = group << 6 | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(group >> bits & 0xFF);
    }
  }
  return out;
}

std::string decode_transfer(std::string_view bytes, std::string_view encoding) {
  std::string e = ascii_lower(encoding);
  trim(e);
  if (e == "quoted-printable") return decode_quoted_printable(bytes);
  if (e == "base64") return decode_base64(bytes);
  return std::string(bytes);
}

std::u32string decode_header_text(std::string_view value, Conversion& c) {
  std::u32string out;
  // Decided once for the whole value: a single invalid byte makes all text outside encoded words
  // ISO-8859-1. Encoded words name their own charset.
  const bool utf8 = valid_utf8(value);
  bool after_word = false;  // the last thing taken was an encoded word
  size_t i = 0;
  while (i < value.size()) {
    if (is_wsp(value[i])) {
      size_t j = i;
      while (j < value.size() && is_wsp(value[j])) ++j;
      std::u32string word;
      Conversion probe;
      // Only a look ahead: the word is decoded again, into out, on the next round. The probe keeps
      // its findings from being entered in c twice.
      const size_t n = after_word ? encoded_word(value.substr(j), word, probe) : 0;
      // "=?utf-8?Q?a?= =?utf-8?Q?b?=" gives "ab", but with a plain "b" at the end "a b". A run of
      // any length, a folded line end included, leaves one blank.
      if (n == 0) out += U' ';  // the blanks between two encoded words vanish
      i = j;
      continue;
    }
    // Tried only at the start of a run or right behind another encoded word; one in the middle of
    // a run, as in "x=?utf-8?Q?a?=", stays as it stands.
    const size_t n = encoded_word(value.substr(i), out, c);
    if (n > 0) {
      i += n;
      after_word = true;
      continue;
    }
    after_word = false;
    size_t j = i;
    while (j < value.size() && !is_wsp(value[j])) ++j;
    out += decode_charset(value.substr(i, j - i), utf8 ? "utf-8" : "iso-8859-1", c);
    i = j;
  }
  // Done after the decoding, so that a line feed written as "=0A" in an encoded word cannot break
  // the header line either.
  for (char32_t& cp : out)
    if (cp < 0x20 || cp == 0x7F) cp = U' ';
  return out;
}

std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char ch = text[i];
    if (ch == '\r') {
      // CR LF counts as one line end, so "a", CR, CR, LF, "b" gets two.
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
      out += "\r\n";
    } else if (ch == '\n') {
      out += "\r\n";
    } else {
      out += ch;
    }
  }
  return out;
}

namespace {

std::u32string lower32(std::u32string_view s) {
  std::u32string out(s);
  for (char32_t& c : out)
    if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  return out;
}

// The element name of a tag's text ("p" of "p class=x", "/p" of "/p").
std::u32string tag_name(std::u32string_view tag) {
  // The name ends at the first character that is no ASCII letter or digit, so "br/" gives "br" and
  // a comment's "!--" an empty name, which is no block.
  size_t i = 0;
  std::u32string name;
  if (i < tag.size() && tag[i] == U'/') name += tag[i++];
  while (i < tag.size() && ((tag[i] >= U'a' && tag[i] <= U'z') || (tag[i] >= U'A' && tag[i] <= U'Z') ||
                            (tag[i] >= U'0' && tag[i] <= U'9')))
    name += tag[i++];
  return lower32(name);
}

bool is_block(const std::u32string& name) {
  std::u32string n = !name.empty() && name[0] == U'/' ? name.substr(1) : name;
  static const char32_t* const kBlocks[] = {U"br", U"p", U"div", U"tr", U"li", U"h1", U"h2", U"h3", U"h4",
                                           U"h5", U"h6", U"table", U"ul", U"ol", U"blockquote", U"pre", U"hr"};
  for (const char32_t* b : kBlocks)
    if (n == b) return true;
  return false;
}

// A character reference at the start of s ("&amp;", "&#233;", "&#xE9;"):
// its code point and length, or 0.
size_t reference(std::u32string_view s, char32_t* cp) {
  const size_t end = s.find(U';');
  // The lower bound keeps name from being empty, which name[0] below relies on; the upper one
  // keeps a lone "&" from pairing with a distant semicolon.
  if (end == std::u32string_view::npos || end < 2 || end > 10) return 0;
  std::u32string_view name = s.substr(1, end - 1);
  if (name[0] == U'#') {
    uint32_t value = 0;
    const bool hexadecimal = name.size() > 1 && (name[1] == U'x' || name[1] == U'X');
    for (size_t k = hexadecimal ? 2 : 1; k < name.size(); ++k) {
      const char32_t d = name[k];
      // Tested before the cast, which would otherwise cut a higher code point down to something
      // that may look like a digit.
      const int v = d < 0x80 ? hex_value(static_cast<uint8_t>(d)) : -1;
      if (v < 0 || (!hexadecimal && v > 9)) return 0;
      value = value * (hexadecimal ? 16u : 10u) + static_cast<uint32_t>(v);
      // Checked after each digit, so the next multiplication by 16 at most still fits in 32 bits.
      // "&#233;" runs through 2, 23 and 233 and returns the length 6.
      if (value > 0x10FFFF) return 0;
    }
    *cp = value;
    return end + 1;
  }
  static const struct {
    const char32_t* name;
    char32_t cp;
  } kNamed[] = {{U"amp", U'&'}, {U"lt", U'<'},   {U"gt", U'>'},    {U"quot", U'"'},
                {U"apos", U'\''}, {U"nbsp", 0xA0}, {U"copy", 0xA9}, {U"euro", 0x20AC}};
  for (const auto& n : kNamed)
    if (name == n.name) {
      *cp = n.cp;
      return end + 1;
    }
  return 0;
}

}  // namespace

std::u32string html_to_text(std::u32string_view html) {
  std::u32string out;
  bool blank = false;  // a white space run is pending
  std::u32string skip_until;  // inside script or style: its closing tag
  // A line break after text; a block that begins a line adds none, and
  // only "br" makes an empty line.
  auto line_break = [&](bool always) {
    while (!out.empty() && out.back() == U' ') out.pop_back();
    blank = false;
    // "a<p>b</p><br>c" becomes "a", "b", an empty line and "c": "/p" ends the line of "b", and
    // "br" adds a second line feed. Nothing is added before the first text.
    if (out.empty() || (!always && out.back() == U'\n')) return;
    out += U'\n';
  };
  for (size_t i = 0; i < html.size(); ++i) {
    const char32_t ch = html[i];
    if (ch == U'<') {
      const size_t end = html.find(U'>', i);
      // A "<" that is never closed ends the document; what follows it is dropped.
      if (end == std::u32string_view::npos) break;
      std::u32string_view tag = html.substr(i + 1, end - i - 1);
      const std::u32string name = tag_name(tag);
      i = end;
      if (!skip_until.empty()) {
        if (name == skip_until) skip_until.clear();
        continue;
      }
      if (name == U"script" || name == U"style") skip_until = U"/" + name;
      else if (is_block(name)) line_break(name == U"br" || name == U"br/");
      continue;
    }
    if (!skip_until.empty()) continue;
    if (ch == U' ' || ch == U'\t' || ch == U'\r' || ch == U'\n') {
      blank = true;
      continue;
    }
    // The blank is written only when more text comes, so "a <b> b" gets one blank between the
    // letters, and a run before a block or at the end leaves none.
    if (blank && !out.empty() && out.back() != U'\n') out += U' ';
    blank = false;
    char32_t cp = ch;
    if (ch == U'&') {
      const size_t n = reference(html.substr(i), &cp);
      // The loop's own step passes the last character of the reference. A decoded character skips
      // the white space test, so the U+00A0 of "&nbsp;" is never merged into a run.
      if (n > 0) i += n - 1;
      else cp = U'&';
    }
    out += cp;
  }
  while (!out.empty() && (out.back() == U' ' || out.back() == U'\n')) out.pop_back();
  // Text that is not empty ends in exactly one line feed; a document without text gives an empty
  // result.
  if (!out.empty()) out += U'\n';
  return out;
}

}  // namespace zeb
