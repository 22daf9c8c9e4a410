/*
 * Runs the address scanner over tables of texts and the address formatter over tables of records,
 * and compares the results with written-out expectations. Each table scan starts with an empty
 * record at position 0 and checks three things: the flags, the position reached, and the fields as
 * describe() spells them. The separate tests cover what a single scan cannot show, such as a list
 * read by repeated calls or a record that already holds values. The formatter tables check three
 * forms of each record, first replacing a text and then appended to one.
 */
#include "address/address.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace {

using zeb::AddressRecord;

// The present fields of a record, e.g. "u:john a:mail w:sales c:John".
std::string describe(const AddressRecord& r) {
  // The order of the fields is fixed and does not follow the text. An absent field leaves no
  // trace, while one that is present but empty shows its bare tag: "john." gives "u:john a:",
  // "john" just "u:john".
  std::string out;
  auto add = [&](const char* tag, const std::optional<std::string>& f) {
    if (!f) return;
    if (!out.empty()) out += ' ';
    out += tag;
    out += *f;
  };
  add("u:", r.user);
  add("a:", r.application);
  add("w:", r.workgroup);
  add("n:", r.node);
  add("f:", r.further);
  add("b:", r.braces);
  add("c:", r.comment);
  add("g:", r.angle);
  return out;
}

// The text is a std::string so that a case can hold a zero byte, given with an explicit length.
// The position counts bytes from the start of the text, and includes a comma that ended the
// address.
struct ScanCase {
  std::string text;
  int flags;
  size_t end;  // position after the scan
  std::string fields;
};

// A short readable form of a case's text, for the test names.
std::string label(const std::string& text) {
  // Control characters and bytes above 126 become "?", whether char is signed or not, so "john
  // AT\tsales" shows as "john AT?sales". Texts longer than 32 characters are cut and marked with
  // dots before the closing quote.
  std::string out = "\"";
  for (char c : text.substr(0, 32)) out += (c >= ' ' && c < 127) ? c : '?';
  return out + (text.size() > 32 ? "...\"" : "\"");
}
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ScanCase; otherwise failures would print the raw bytes of the struct.
void PrintTo(const ScanCase& c, std::ostream* os) { *os << label(c.text); }

class ScanaddressTable : public ::testing::TestWithParam<ScanCase> {};

// The checks are EXPECT, not ASSERT, so one run shows wrong flags, position and fields of a case
// together.
TEST_P(ScanaddressTable, ReadsOneAddress) {
  const ScanCase& c = GetParam();
  AddressRecord r;
  size_t pos = 0;
  EXPECT_EQ(zeb::Scanaddress(c.text, pos, r), c.flags);
  EXPECT_EQ(pos, c.end);
  EXPECT_EQ(describe(r), c.fields);
}

// 5 + 20 + 100 = 125 characters. The further names would need 120, but the case expects 94 to be
// kept (20 dots and 74 letters) while the position still reaches 125: what does not fit is read
// and dropped.
const std::string kLongFurther = "j@w.n" + std::string(20, '.') + std::string(100, 'x');

// In the first case the address takes 33 characters and the comma one more, hence 34. "john attic"
// stops at 5 because "at" counts as "@" only with a blank after it. An unclosed comment is cut at
// the comma, so "john (Smith, mary" yields "Smith" and position 12, and of two comments the later
// one stays.
INSTANTIATE_TEST_SUITE_P(
    Cases, ScanaddressTable,
    ::testing::Values(
        ScanCase{"john.mail @ sales.hq (John Smith), mary", 0, 34,
                 "u:john a:mail w:sales n:hq c:John Smith"},
        ScanCase{"john at sales", 0, 13, "u:john w:sales"},
        ScanCase{"john AT\tsales", 0, 13, "u:john w:sales"},
        ScanCase{"john attic", zeb::kAddrUnexpected, 5, "u:john"},
        ScanCase{"john.mail.x", zeb::kAddrExtraUserNames, 11, "u:john a:mail"},
        ScanCase{"john.mail.", zeb::kAddrExtraUserNames, 10, "u:john a:mail"},
        ScanCase{"john.", zeb::kAddrNoApplication, 5, "u:john a:"},
        ScanCase{"john @ sales.hq.a.b", 0, 19, "u:john w:sales n:hq f:.a.b"},
        ScanCase{"john @ sales . hq . a", 0, 21, "u:john w:sales n:hq f:.a"},
        ScanCase{"john @ sales.", zeb::kAddrNoNode, 13, "u:john w:sales n:"},
        ScanCase{"@sales", zeb::kAddrNoUser | zeb::kAddrUnexpected, 1, "u:@sales"},
        ScanCase{", mary", zeb::kAddrNoUser | zeb::kAddrUnexpected, 1, "u:, mary"},
        ScanCase{"john_doe", zeb::kAddrUnexpected, 4, "u:john"},
        // "@" at the very end: the empty workgroup does not step past the end.
        ScanCase{"john@", zeb::kAddrNoWorkgroup, 5, "u:john w:"},
        ScanCase{"john @ ", zeb::kAddrNoWorkgroup, 7, "u:john w:"},
        ScanCase{"john (Smith", zeb::kAddrOpenComment, 11, "u:john c:Smith"},
        ScanCase{"john (Smith, mary", zeb::kAddrOpenComment, 12, "u:john c:Smith"},
        ScanCase{"john (a (b) c), next", 0, 15, "u:john c:a (b) c"},
        ScanCase{"john ( x  \t y)", 0, 14, "u:john c:x y"},
        ScanCase{"x @ w <r> {b} (c)>", 0, 18, "u:x w:w b:b c:c g:r"},
        ScanCase{"x <r", zeb::kAddrOpenAngle, 4, "u:x g:r"},
        ScanCase{"x {b, y", zeb::kAddrOpenBraces, 5, "u:x b:b"},
        ScanCase{"x (a) (b)", 0, 9, "u:x c:b"},
        ScanCase{std::string("john\0x", 6), 0, 4, "u:john"},
        ScanCase{kLongFurther, zeb::kAddrFurtherTooLong, kLongFurther.size(),
                 "u:j w:w n:n f:" + std::string(20, '.') + std::string(74, 'x')}));

// Names in letters of code page 437, the blanks that may follow "at", the
// white space collapsed inside brackets, brackets nested to the depth that
// stops the walk, parts left open, and the further names at their limit.
INSTANTIATE_TEST_SUITE_P(
    Edges, ScanaddressTable,
    ::testing::Values(
        ScanCase{"j\201rg.m\212l @ k\224ln", 0, 15, "u:j\201rg a:m\212l w:k\224ln"},
        ScanCase{"\341x @ y", zeb::kAddrNoUser | zeb::kAddrUnexpected, 1, "u:\341x @ y"},
        ScanCase{"x\341y", zeb::kAddrUnexpected, 1, "u:x"},
        ScanCase{"x$#-1.a-b @ w#1", 0, 15, "u:x$#-1 a:a-b w:w#1"},
        ScanCase{"john at\rsales", 0, 13, "u:john w:sales"},
        ScanCase{"john at\nsales", 0, 13, "u:john w:sales"},
        ScanCase{"john at\014sales", 0, 13, "u:john w:sales"},
        ScanCase{"john at\013sales", zeb::kAddrUnexpected, 5, "u:john"},
        ScanCase{"john at", zeb::kAddrUnexpected, 5, "u:john"},
        ScanCase{"john @\t\r\n sales", 0, 15, "u:john w:sales"},
        ScanCase{"x ( a \t\r  b  )", zeb::kAddrOpenComment, 14, "u:x c:a \t\r  b  )"},
        ScanCase{"x (\t\ta\t \tb\t)", 0, 12, "u:x c:a\tb\t"},
        ScanCase{"x (a )", 0, 6, "u:x c:a "},
        ScanCase{"x ( )", 0, 5, "u:x c:"},
        ScanCase{"x ()", 0, 4, "u:x c:"},
        ScanCase{"x {a {b} c} (d (e) f) <g <h> i>", 0, 31, "u:x b:a {b} c c:d (e) f g:g <h> i"},
        ScanCase{"x (a {b) c}", zeb::kAddrUnexpected, 9, "u:x c:a {b"},
        ScanCase{"x (a\rb)", zeb::kAddrOpenComment, 7, "u:x c:a\rb)"},
        ScanCase{"x (a\032b), y", zeb::kAddrOpenComment, 8, "u:x c:a\032b)"},
        ScanCase{"x <a\nb>, y", zeb::kAddrOpenAngle, 8, "u:x g:a\nb>"},
        ScanCase{"x " + std::string(20, '(') + std::string(20, ')'), 0, 42,
                 "u:x c:" + std::string(19, '(') + std::string(19, ')')},
        ScanCase{"x " + std::string(21, '(') + "y" + std::string(21, ')'), zeb::kAddrOpenComment, 45,
                 "u:x c:" + std::string(20, '(') + "y" + std::string(21, ')')},
        ScanCase{"x (" + std::string(100, 'c') + ", y", zeb::kAddrOpenComment, 104, "u:x c:" + std::string(79, 'c')},
        ScanCase{"x (" + std::string(100, 'c'), zeb::kAddrOpenComment, 103, "u:x c:" + std::string(79, 'c')},
        ScanCase{"x (a, b) (c", zeb::kAddrOpenComment, 11, "u:x c:c"},
        ScanCase{". . @ . .",
                 zeb::kAddrNoUser | zeb::kAddrNoApplication | zeb::kAddrExtraUserNames | zeb::kAddrNoWorkgroup |
                     zeb::kAddrNoNode,
                 9, "u:. . @ . . a:. @ . . w:. . n:. f:."},
        ScanCase{"  .mail", zeb::kAddrNoUser, 7, "u:.mail a:mail"},
        ScanCase{"@" + std::string(30, 'z'), zeb::kAddrNoUser | zeb::kAddrUnexpected, 1, "u:@zzzzzzzzz"},
        ScanCase{"x.", zeb::kAddrNoApplication, 2, "u:x a:"},
        ScanCase{"x.y.z.w.v @ a.b", zeb::kAddrExtraUserNames, 15, "u:x a:y w:a n:b"},
        ScanCase{"x . y @ a . b . c . d", 0, 21, "u:x a:y w:a n:b f:.c.d"},
        ScanCase{"x @ a.b." + std::string(92, 'f'), 0, 100, "u:x w:a n:b f:." + std::string(92, 'f')},
        ScanCase{"x @ a.b." + std::string(93, 'f'), 0, 101, "u:x w:a n:b f:." + std::string(93, 'f')},
        ScanCase{"x @ a.b." + std::string(89, 'f') + ".g.h", zeb::kAddrFurtherTooLong, 101,
                 "u:x w:a n:b f:." + std::string(89, 'f') + ".gh"},
        ScanCase{"x@y>z", 0, 4, "u:x w:y"},
        ScanCase{"x@y}z", 0, 4, "u:x w:y"},
        ScanCase{"x@y)z", 0, 4, "u:x w:y"},
        ScanCase{"x;y", zeb::kAddrUnexpected, 1, "u:x"},
        ScanCase{"x\032y", zeb::kAddrUnexpected, 1, "u:x"},
        ScanCase{"x \"y\"", zeb::kAddrUnexpected, 2, "u:x"}));

// Blanks alone are not consumed: the position stays 0 even for three spaces, and the record stays
// empty. The text is printed in quotes on failure, as it would otherwise be invisible.
TEST(Scanaddress, NothingLeftKeepsThePosition) {
  for (std::string text : {"", "   ", " \t\r\n"}) {
    AddressRecord r;
    size_t pos = 0;
    EXPECT_EQ(zeb::Scanaddress(text, pos, r), zeb::kAddrNothingLeft) << '"' << text << '"';
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(describe(r), "");
  }
}

TEST(Scanaddress, ReadsAListUntilNothingIsLeft) {
  // The blank after the last name must not produce a further address; the call that meets it
  // reports that nothing is left.
  const std::string field = "john.mail @ sales.hq (John Smith), mary , @x, next ";
  std::vector<std::string> seen;
  size_t pos = 0;
  // The limit of 20 rounds ends the test with a failure instead of an endless loop should the
  // position ever stop advancing.
  for (int guard = 0; guard < 20; ++guard) {
    // A fresh record for each call is needed, since the scanner leaves fields alone that the text
    // does not give; a reused one would carry John Smith's comment over to mary.
    AddressRecord r;
    int flags = zeb::Scanaddress(field, pos, r);
    if (flags & zeb::kAddrNothingLeft) break;
    // The flags enter the expected strings as decimal numbers, so changing the value of a flag
    // constant means changing those strings too.
    seen.push_back(std::to_string(flags) + " " + describe(r));
  }
  // "@x" gives its "@" as junk and the next call reads "x" as a user.
  EXPECT_EQ(seen, (std::vector<std::string>{"0 u:john a:mail w:sales n:hq c:John Smith", "0 u:mary",
                                            "257 u:@x, next ", "0 u:x", "0 u:next"}));
}

// User, workgroup and node are set and the old comment survives, but further names are appended:
// ".old" and ".d" make ".old.d". A caller that reuses a record has to clear it first.
TEST(Scanaddress, LeavesFieldsTheTextDoesNotGive) {
  AddressRecord r;
  r.comment = "kept";
  r.further = ".old";
  size_t pos = 0;
  EXPECT_EQ(zeb::Scanaddress("a @ b.c.d", pos, r), 0);
  EXPECT_EQ(describe(r), "u:a w:b n:c f:.old.d c:kept");
}

// With 25 opening brackets the walk gives up before finding a partner. The first bracket opens the
// comment and is not part of it, which leaves 24 and the "x". The text has 31 characters and the
// comma is at index 28, so the scan ends at 29, two before the end.
TEST(Scanaddress, DeepNestingStopsTheWalk) {
  const std::string text = "a " + std::string(25, '(') + "x, b";
  AddressRecord r;
  size_t pos = 0;
  EXPECT_EQ(zeb::Scanaddress(text, pos, r), zeb::kAddrOpenComment);
  EXPECT_EQ(pos, text.size() - 2);  // past the comma
  EXPECT_EQ(r.comment, std::string(24, '(') + "x");
}

// One record with the text expected for each form: the whole address, the part before "@" and the
// part after it.
struct FormatCase {
  AddressRecord record;
  std::string whole, user_part, workgroup_part;
};
void PrintTo(const FormatCase& c, std::ostream* os) { *os << label(describe(c.record)); }

class FmtaddressTable : public ::testing::TestWithParam<FormatCase> {};

TEST_P(FmtaddressTable, WritesTheThreeForms) {
  const FormatCase& c = GetParam();
  // The old content must vanish: Fmtaddress replaces the text, and each of the three calls
  // overwrites what the one before it left. The value it returns is what gets compared.
  std::string out = "stale";
  EXPECT_EQ(zeb::Fmtaddress(out, c.record, zeb::kAddrWhole), c.whole);
  EXPECT_EQ(zeb::Fmtaddress(out, c.record, zeb::kAddrUserPart), c.user_part);
  EXPECT_EQ(zeb::Fmtaddress(out, c.record, zeb::kAddrWorkgroupPart), c.workgroup_part);
}

// The appended forms follow what the text held and are charged only for
// their own characters.
TEST_P(FmtaddressTable, AppendsTheThreeFormsAfterTheText) {
  const FormatCase& c = GetParam();
  // 200 characters in front make the difference visible: with the 250-letter user the text grows
  // to 450, far beyond 254, and must still come out in full. If the old text counted towards the
  // limit, that case would be cut.
  const std::string before(200, '>');
  // The pointers refer to the strings of the case, which outlives the loop; the form is printed on
  // failure to tell which of the three went wrong.
  const std::pair<int, const std::string*> forms[] = {
      {zeb::kAddrWhole, &c.whole}, {zeb::kAddrUserPart, &c.user_part}, {zeb::kAddrWorkgroupPart, &c.workgroup_part}};
  for (const auto& [form, text] : forms) {
    std::string out = before;
    zeb::append_address(out, c.record, form);
    EXPECT_EQ(out, before + *text) << form;
  }
}

// Later fields default to absent, so a case names only the fields up to the last one it needs.
// Passing {} means absent, whereas "" would be a present, empty field. The initializer relies on
// the member order of AddressRecord.
AddressRecord record(std::optional<std::string> user, std::optional<std::string> application,
                     std::optional<std::string> workgroup, std::optional<std::string> node = {},
                     std::optional<std::string> further = {}, std::optional<std::string> braces = {},
                     std::optional<std::string> comment = {}, std::optional<std::string> angle = {}) {
  return AddressRecord{user, application, workgroup, node, further, braces, comment, angle};
}

// Lengths chosen to cross the limit of 254: 250 letters plus " . ab" make 255, so the application
// is left out. For the other, "x @ " and 200 letters make 204, and a node of 60 with its separator
// would bring 267.
const std::string k250(250, 'u');
const std::string k200(200, 'w');

// Formatting stops at the first part that does not fit and does not try later ones: after the
// 250-letter user, " @ w" would just fit into 254, yet it is absent. The last case fills exactly
// 254 (7 + 246 + 1), so the angle part is dropped. A comment is written only when there is a
// workgroup, as the second "mary" case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FmtaddressTable,
    ::testing::Values(
        FormatCase{record("john", "mail", "sales", "hq", {}, {}, "John Smith"),
                   "john . mail @ sales . hq (John Smith)", "john . mail", "sales . hq"},
        FormatCase{record("mary", {}, {}), "mary", "mary", ""},
        FormatCase{record("mary", {}, {}, {}, {}, {}, "M"), "mary", "mary", ""},
        FormatCase{record("x", {}, "w", {}, ".a.b", "b", {}, "r"), "x @ w.a.b <r> {b}", "x", "w.a.b"},
        FormatCase{record({}, "app", "w"), " . app @ w", " . app", "w"},
        FormatCase{record(k250, "ab", "w"), k250, k250, "w"},
        // Each form stops before the first part beyond 254 characters.
        FormatCase{record("x", {}, k200, std::string(60, 'n')), "x @ " + k200, "x", k200},
        FormatCase{record("u", {}, "w", {}, {}, {}, std::string(246, 'c'), "a"),
                   "u @ w (" + std::string(246, 'c') + ")", "u", "w"}));

// The fields survive the trip but the spelling does not: the formatter puts blanks around the
// first dot on each side, so "john.mail" returns as "john . mail". The scan is an ASSERT because
// formatting a badly read record would prove nothing.
TEST(Fmtaddress, RoundTripsAScannedAddress) {
  AddressRecord r;
  size_t pos = 0;
  ASSERT_EQ(zeb::Scanaddress("john.mail @ sales.hq (John)", pos, r), 0);
  std::string out;
  EXPECT_EQ(zeb::Fmtaddress(out, r, zeb::kAddrWhole), "john . mail @ sales . hq (John)");
}

}  // namespace
