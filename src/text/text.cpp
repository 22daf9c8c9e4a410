#include "text/text.h"

#include <algorithm>
#include <cstring>

namespace zeb {
namespace {

// Row k of one table corresponds to row k of the other. The small é (82h)
// stands twice; only its first row is used when mapping to capitals.
constexpr uint8_t kSmall[26] = {0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
                                0x8A, 0x8B, 0x8C, 0x8D, 0x91, 0x93, 0x94, 0x95, 0x96,
                                0x97, 0x98, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0x82};
constexpr uint8_t kCapital[26] = {0x9A, 0x45, 0x41, 0x8E, 0x41, 0x8F, 0x80, 0x45, 0x45,
                                  0x45, 0x49, 0x49, 0x49, 0x92, 0x4F, 0x99, 0x4F, 0x55,
                                  0x55, 0x59, 0x41, 0x49, 0x4F, 0x55, 0xA5, 0x90};

constexpr int row_of(const uint8_t (&table)[26], uint8_t c) {
  for (int k = 0; k < 26; ++k)
    if (table[k] == c) return k;
  return -1;
}

// The mappings for every byte, worked out once from the rows: case-blind
// comparisons of names and paths run on every message.
struct CaseTables {
  uint8_t upper[256] = {};
  uint8_t lower[256] = {};
  bool capital[256] = {};
  bool small[256] = {};
};

constexpr CaseTables make_case_tables() {
  CaseTables t;
  for (int i = 0; i < 256; ++i) {
    const auto c = static_cast<uint8_t>(i);
    const int s = row_of(kSmall, c), k = row_of(kCapital, c);
    t.upper[i] = c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : s < 0 ? c : kCapital[s];
    t.lower[i] = c >= 'A' && c <= 'Z' ? static_cast<uint8_t>(c - 'A' + 'a') : k < 0 ? c : kSmall[k];
    t.capital[i] = (c >= 'A' && c <= 'Z') || k >= 0;
    t.small[i] = (c >= 'a' && c <= 'z') || s >= 0;
  }
  return t;
}

constexpr CaseTables kCase = make_case_tables();

}  // namespace

uint8_t to_upper(uint8_t c) { return kCase.upper[c]; }
uint8_t to_lower(uint8_t c) { return kCase.lower[c]; }
bool is_capital(uint8_t c) { return kCase.capital[c]; }
bool is_small(uint8_t c) { return kCase.small[c]; }

bool is_letter(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0x80 && c <= 0x9A) ||
         (c >= 0xA0 && c <= 0xA5);
}

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }

bool is_name_char(uint8_t c) {
  return is_letter(c) || is_digit(c) || c == '-' || c == '$' || c == '#';
}

bool is_blank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_hex_digit(uint8_t c) { return hex_value(c) >= 0; }

std::string& upper_string(std::string& s) {
  for (char& c : s) c = static_cast<char>(to_upper(static_cast<uint8_t>(c)));
  return s;
}

std::string& lower_string(std::string& s) {
  for (char& c : s)
    if (is_capital(static_cast<uint8_t>(c))) c = static_cast<char>(to_lower(static_cast<uint8_t>(c)));
  return s;
}

std::string upper_copy(std::string_view s) {
  std::string out(s);
  return upper_string(out);
}

std::string& trim(std::string& s) {
  size_t end = s.size();
  while (end > 0 && is_blank(static_cast<uint8_t>(s[end - 1]))) --end;
  s.erase(end);
  s.erase(0, skip_blanks(s));
  return s;
}

size_t skip_blanks(std::string_view s, size_t from) {
  while (from < s.size() && is_blank(static_cast<uint8_t>(s[from]))) ++from;
  return from;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (to_upper(static_cast<uint8_t>(a[i])) != to_upper(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

int compare_ignoring_case(std::string_view a, std::string_view b, int n) {
  for (int i = 0; i < n; ++i) {
    uint8_t ca = static_cast<size_t>(i) < a.size() ? to_upper(static_cast<uint8_t>(a[i])) : 0;
    uint8_t cb = static_cast<size_t>(i) < b.size() ? to_upper(static_cast<uint8_t>(b[i])) : 0;
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) break;  // both ended
  }
  return 0;
}

char* copy_bounded(char* dst, std::string_view src, size_t n) {
  if (n == 0) return dst;
  size_t len = src.size() < n - 1 ? src.size() : n - 1;
  // A NUL inside src ends the copy, as it would for a C string.
  for (size_t i = 0; i < len; ++i) {
    if (src[i] == '\0') { len = i; break; }
    dst[i] = src[i];
  }
  dst[len] = '\0';
  return dst;
}

bool hex_name_value(std::string_view name, uint32_t* value) {
  if (name.size() != 8) return false;
  uint32_t v = 0;
  for (char c : name) {
    const int digit = c >= 'a' && c <= 'f' ? -1 : hex_value(static_cast<uint8_t>(c));  // capitals only
    if (digit < 0) return false;
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

int16_t parse_int(std::string_view s) {
  size_t i = skip_blanks(s);
  bool negative = false;
  if (i < s.size() && s[i] == '-') { negative = true; ++i; }
  uint16_t value = 0;
  for (; i < s.size() && is_digit(static_cast<uint8_t>(s[i])); ++i)
    value = static_cast<uint16_t>(value * 10u + static_cast<uint16_t>(s[i] - '0'));
  if (negative) value = static_cast<uint16_t>(0u - value);
  return static_cast<int16_t>(value);
}

std::string_view last_chars(std::string_view s, size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

namespace {

// Whether one of the eight bytes of the word is a carriage return or a
// line feed: a byte equal to c leaves a zero byte in word ^ c, and a zero
// byte borrows in the subtraction.
bool holds_line_break(uint64_t word) {
  constexpr uint64_t kEach = 0x0101010101010101u;
  constexpr uint64_t kHigh = 0x8080808080808080u;
  const uint64_t cr = word ^ ('\r' * kEach);
  const uint64_t lf = word ^ ('\n' * kEach);
  return (((cr - kEach) & ~cr) | ((lf - kEach) & ~lf)) & kHigh;
}

}  // namespace

void make_one_line(std::string& s, size_t from) {
  // Through pointers: a store through s[i] could change s's own size for
  // all the compiler knows, which would then be read again for every byte.
  char* const end = s.data() + s.size();
  char* p = s.data() + std::min(from, s.size());
  for (uint64_t word; end - p >= 8; p += 8) {
    std::memcpy(&word, p, sizeof word);
    if (holds_line_break(word)) break;
  }
  for (; p != end; ++p)
    if (*p == '\r' || *p == '\n') *p = ' ';
}

std::string one_line(std::string_view s) {
  std::string out(s);
  make_one_line(out);
  return out;
}

bool abbreviation_fits(std::string_view text, std::string_view keyword) {
  size_t k = 0, t = 0;
  // The capitals of the keyword must all be given.
  while (k < keyword.size() && is_capital(static_cast<uint8_t>(keyword[k]))) {
    if (t >= text.size() || to_upper(static_cast<uint8_t>(text[t])) != static_cast<uint8_t>(keyword[k]))
      return false;
    ++k, ++t;
  }
  // Then the text may go on with the keyword's small letters.
  for (; t < text.size(); ++t, ++k) {
    if (k >= keyword.size() || to_lower(static_cast<uint8_t>(text[t])) != static_cast<uint8_t>(keyword[k]))
      return false;
  }
  return true;
}

}  // namespace zeb
