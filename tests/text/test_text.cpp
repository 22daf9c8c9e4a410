// The case mapping of code page 437 and the text helpers.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/text.h"

namespace {

using namespace zeb;

TEST(Text, CaseMappingTables) {
  struct Case {
    uint8_t in, upper, lower;
  } cases[] = {
      {'a', 'A', 'a'},   {'Z', 'Z', 'z'},   {0x81, 0x9A, 0x81}, {0x9A, 0x9A, 0x81},  // ü Ü
      {0x82, 0x45, 0x82}, {0x90, 0x90, 0x82},                                          // é to E; É to é
      {0x84, 0x8E, 0x84}, {0x85, 0x41, 0x85}, {0xA4, 0xA5, 0xA4}, {0xA5, 0xA5, 0xA4},  // ä à ñ Ñ
      {0x91, 0x92, 0x91}, {0x99, 0x99, 0x94}, {'E', 'E', 'e'},    {'1', '1', '1'},
      {0xE1, 0xE1, 0xE1},  // ß has no capital
  };
  for (const Case& c : cases) {
    EXPECT_EQ(to_upper(c.in), c.upper) << int(c.in);
    EXPECT_EQ(to_lower(c.in), c.lower) << int(c.in);
  }
  // Only these capitals of the table map back to small letters.
  int mapped = 0;
  for (int c = 0x80; c < 0x100; ++c) mapped += to_lower(static_cast<uint8_t>(c)) != c;
  EXPECT_EQ(mapped, 8);
}

TEST(Text, Classes) {
  EXPECT_TRUE(is_blank('\t') && is_blank('\f') && is_blank('\r') && is_blank(' ') && is_blank('\n'));
  EXPECT_FALSE(is_blank('\v'));
  EXPECT_TRUE(is_letter(0x80) && is_letter(0x9A) && is_letter(0xA0) && is_letter(0xA5));
  EXPECT_FALSE(is_letter(0x9B) || is_letter(0xA6) || is_letter('_'));
  EXPECT_TRUE(is_name_char('-') && is_name_char('$') && is_name_char('#') && is_name_char('7'));
  EXPECT_FALSE(is_name_char('.') || is_name_char('_') || is_name_char(' '));
  EXPECT_TRUE(is_capital(0x45) && is_capital(0x90) && is_small(0x82) && !is_small('A'));
  EXPECT_TRUE(is_hex_digit('f') && is_hex_digit('F') && !is_hex_digit('g'));
}

TEST(Text, ComparisonsFoldCase) {
  EXPECT_TRUE(equal_ignoring_case("M\x81ller", "M\x9ALLER"));
  EXPECT_FALSE(equal_ignoring_case("MULLER", "MULLERS"));
  // É (90h) sorts after Z, é sorts as E.
  EXPECT_EQ(compare_ignoring_case("\x90mile", "Zoe", 10), 1);
  EXPECT_EQ(compare_ignoring_case("\x82mile", "EMILE", 10), 0);
  EXPECT_EQ(compare_ignoring_case("abc", "ABD", 2), 0);
  EXPECT_EQ(compare_ignoring_case("abc", "ABD", 3), -1);
  EXPECT_EQ(compare_ignoring_case("ab", "abc", 10), -1);  // the terminator is smallest
  EXPECT_EQ(compare_ignoring_case("x", "y", 0), 0);
  EXPECT_EQ(compare_ignoring_case("\xFF", "a", 1), 1);    // unsigned bytes
}

TEST(Text, Helpers) {
  std::string s = "\t  two words \r\n";
  EXPECT_EQ(trim(s), "two words");
  std::string v = "\v x \v";
  EXPECT_EQ(trim(v), "\v x \v");
  std::string e;
  EXPECT_EQ(trim(e), "");
  EXPECT_EQ(skip_blanks("  \tx"), 3u);
  EXPECT_EQ(skip_blanks("   "), 3u);
  std::string u = "m\x81ller \x82t\xE9";
  EXPECT_EQ(upper_string(u), "M\x9ALLER ET\xE9");
  std::string l = "M\x9ALLER \x90";
  EXPECT_EQ(lower_string(l), "m\x81ller \x82");
  char buf[77];
  copy_bounded(buf, std::string(100, 'x'), sizeof buf);
  EXPECT_EQ(std::string(buf).size(), 76u);
  EXPECT_EQ(last_chars("abcdef", 3), "def");
  EXPECT_EQ(last_chars("ab", 3), "ab");
}

TEST(Text, ParseInt) {
  struct Case {
    const char* text;
    int16_t value;
  } cases[] = {{"  -12x", -12}, {"70000", 4464}, {"+5", 0}, {"", 0}, {"x1", 0}, {"007", 7}, {"-", 0},
               {"32768", -32768}};
  for (const Case& c : cases) EXPECT_EQ(parse_int(c.text), c.value) << c.text;
}

TEST(Text, Abbreviations) {
  struct Case {
    const char* text;
    const char* keyword;
    bool fits;
  } cases[] = {{"tod", "TODay", true},  {"Today", "TODay", true}, {"TODAY", "TODay", true},
               {"to", "TODay", false},  {"todays", "TODay", false}, {"noo", "NOOn", true},
               {"todx", "TODay", false}, {"", "TODay", false}};
  for (const Case& c : cases) EXPECT_EQ(abbreviation_fits(c.text, c.keyword), c.fits) << c.text;
}

}  // namespace

namespace zeb {
namespace {

// The unique names of the mail folders: eight capital hex digits only.
// A carriage return or a line feed at every place of texts of 1 to 20
// bytes (around the eight-byte steps), from every starting place: blanked
// from the start on, kept before it.
TEST(Text, OneLineInPlace) {
  for (size_t n = 1; n <= 20; ++n)
    for (size_t at = 0; at < n; ++at)
      for (char mark : {'\r', '\n'})
        for (size_t from = 0; from <= n; ++from) {
          std::string s(n, 'x');
          s[at] = mark;
          std::string expected = s;
          if (at >= from) expected[at] = ' ';
          make_one_line(s, from);
          EXPECT_EQ(s, expected) << n << " " << at << " " << from;
        }
  EXPECT_EQ(one_line("a\r\nb\nc"), "a  b c");
}

TEST(Text, HexNamesAreEightCapitalDigits) {
  const struct {
    const char* name;
    bool taken;
    uint32_t value;
  } cases[] = {{"0000001F", true, 31},   {"FFFFFFFF", true, 0xFFFFFFFFu}, {"00000000", true, 0},
               {"0000001f", false, 0},   {"0000001", false, 0},           {"000000001", false, 0},
               {"0000001G", false, 0},   {"MSG1", false, 0},              {"0000 01F", false, 0}};
  for (const auto& c : cases) {
    uint32_t value = 7;
    EXPECT_EQ(hex_name_value(c.name, &value), c.taken) << c.name;
    EXPECT_EQ(value, c.taken ? c.value : 7u) << c.name;
  }
}

// Two digits of either case give a byte; fewer than two, or any other
// character, give -1.
TEST(Text, HexPairs) {
  const struct {
    std::string_view text;
    size_t at;
    int byte;
  } cases[] = {{"=3D", 1, 0x3D}, {"%c3%A9", 4, 0xA9}, {"ff", 0, 255}, {"0A", 0, 10},
               {"=3", 1, -1},   {"=3D", 2, -1},      {"=3D", 3, -1}, {"=3D", 9, -1},
               {"G0", 0, -1},   {"0g", 0, -1},       {"@0", 0, -1},  {"\xC3" "A", 0, -1},
               {std::string_view("0\0", 2), 0, -1}};
  for (const auto& c : cases) EXPECT_EQ(hex_pair(c.text, c.at), c.byte) << c.text << " at " << c.at;
  for (char d : std::string_view(kHexDigits)) EXPECT_EQ(kHexDigits[hex_value(static_cast<uint8_t>(d))], d);
  EXPECT_EQ(hex_value(static_cast<uint8_t>('a' - 1)), -1);
  // Every byte: a digit of either case is its place among the digits, any
  // other byte none.
  for (int c = 0; c < 256; ++c) {
    const size_t capital = std::string_view(kHexDigits).find(static_cast<char>(c));
    const size_t small = std::string_view("0123456789abcdef").find(static_cast<char>(c));
    const int expected = capital != std::string_view::npos ? static_cast<int>(capital)
                         : small != std::string_view::npos   ? static_cast<int>(small)
                                                             : -1;
    EXPECT_EQ(hex_value(static_cast<uint8_t>(c)), expected) << c;
  }
}

}  // namespace
}  // namespace zeb
