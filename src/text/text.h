// Character classes and text helpers of code page 437.
//
// Every comparison of names, keywords and date words in the system goes
// through this one case mapping. The sort order of the routing directory
// follows from compare_ignoring_case, so directories that other programs
// wrote depend on these exact tables: do not "improve" them (é folds to a
// plain E, not to É, as the DOS country table of code page 437 does).
//
// Strings are byte strings of code page 437. The operations that change a
// string change it in place and return it. None of them fail.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeb {

uint8_t to_upper(uint8_t c);
uint8_t to_lower(uint8_t c);

bool is_capital(uint8_t c);
bool is_small(uint8_t c);
bool is_letter(uint8_t c);
bool is_name_char(uint8_t c);  // a letter, a digit, "-", "$" or "#"
bool is_blank(uint8_t c);      // space, tab, LF, FF, CR; not VT
bool is_digit(uint8_t c);
bool is_hex_digit(uint8_t c);  // an ASCII hexadecimal digit of either case

// The hexadecimal digits in capitals, as the system writes them (message
// identifiers, the "=XX" and "%XX" escapes of mail).
inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// The value of every byte as an ASCII hexadecimal digit of either case,
// -1 for one that is none: a digit is looked up in place.
inline constexpr std::array<int8_t, 256> kHexValues = [] {
  std::array<int8_t, 256> values{};
  for (size_t c = 0; c < values.size(); ++c) {
    if (c >= '0' && c <= '9') values[c] = static_cast<int8_t>(c - '0');
    else if (c >= 'A' && c <= 'F') values[c] = static_cast<int8_t>(c - 'A' + 10);
    else if (c >= 'a' && c <= 'f') values[c] = static_cast<int8_t>(c - 'a' + 10);
    else values[c] = -1;
  }
  return values;
}();

// The value of an ASCII hexadecimal digit of either case, or -1. Inline,
// as hex_pair: the MIME decoder asks them for every escape of a body, and
// every message identifier is read with them.
[[nodiscard]] inline int hex_value(uint8_t c) { return kHexValues[c]; }

// The byte that the two hexadecimal digits at s[at] and s[at + 1] give
// ("3D" of "=3D"), or -1 when fewer than two bytes are left there or
// either is no digit.
[[nodiscard]] inline int hex_pair(std::string_view s, size_t at) {
  if (at >= s.size() || s.size() - at < 2) return -1;
  const int high = hex_value(static_cast<uint8_t>(s[at])), low = hex_value(static_cast<uint8_t>(s[at + 1]));
  return (high | low) < 0 ? -1 : high << 4 | low;
}

std::string& upper_string(std::string& s);
std::string& lower_string(std::string& s);
std::string upper_copy(std::string_view s);

// Removes trailing blanks, then leading blanks.
std::string& trim(std::string& s);

// The position of the first byte of s that is not a blank (s.size() when
// there is none).
size_t skip_blanks(std::string_view s, size_t from = 0);

// The same for spaces and tabs alone, the white space within a header line
// or a date. Inline: every header line is read with it.
inline size_t skip_spaces_and_tabs(std::string_view s, size_t from = 0) {
  while (from < s.size() && (s[from] == ' ' || s[from] == '\t')) ++from;
  return from;
}

// 1 when a and b have the same length and fold to the same capitals.
bool equal_ignoring_case(std::string_view a, std::string_view b);

// Compares at most n bytes of two NUL-terminated texts after to_upper,
// stopping after the terminator: 0, -1 or 1 (bytes as unsigned). A
// string_view's end counts as its terminator. n <= 0 gives 0.
int compare_ignoring_case(std::string_view a, std::string_view b, int n);

// Copies at most n - 1 bytes of src into dst (a buffer of n bytes) and
// terminates it. n of 0 copies nothing.
char* copy_bounded(char* dst, std::string_view src, size_t n);

// Skips blanks, takes one optional "-", then decimal digits wrapping at
// 16 bits. No digits (or a "+") give 0.
int16_t parse_int(std::string_view s);

// The value of a name of exactly eight hexadecimal digits in capitals (the
// unique names of the mail folders, "0000001F"): true and *value, or false
// for anything else (*value untouched).
[[nodiscard]] bool hex_name_value(std::string_view name, uint32_t* value);

// The last n bytes of s, or s when it is shorter.
std::string_view last_chars(std::string_view s, size_t n);

// The text with every carriage return and line feed written as a blank:
// a value of a line-based format that stays on its own line.
std::string one_line(std::string_view s);
// The same in place, for the bytes of s from `from` on; words without a
// line break are passed over eight bytes at a time.
void make_one_line(std::string& s, size_t from = 0);

// Whether text abbreviates keyword, whose leading capitals must be given
// and whose small letters may follow ("TODay" takes "tod" and "today").
bool abbreviation_fits(std::string_view text, std::string_view keyword);

}  // namespace zeb
