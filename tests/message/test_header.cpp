/*
 * Checks how a message file becomes a message record: the start mark and the end of the header are
 * found, header lines are turned into fields, and load_mcb fills an McbRecord from those fields.
 * The Header fixture writes the bytes of each case to one message file, opens it by its DOS name
 * and passes the handle on; the handle has to stay open until load_mcb has returned. Error texts
 * arrive in g_errors through a hook that lasts as long as the fixture. The HeaderLine tests call
 * parse_header_line directly and need no file at all.
 */
#include "message/header.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/dosfile.h"
#include "datetime/parsedate.h"
#include "dos/dos.h"
#include "dos/private/host.h"
#include "files/fileops.h"
#include "support/machine.h"
#include "text/text.h"

namespace zeb {
namespace {

// Shared by all tests of this file, so the fixture empties it at the start of each test, and loops
// that compare it exactly empty it again before each case.
std::vector<std::string> g_errors;

// The error number is dropped, so the tests here can compare error texts only.
void record_error(int, const std::string& message) { g_errors.push_back(message); }

// The host path and the DOS path must name the same file: open_message writes through the first
// and opens through the second.
constexpr const char* kMessageHost = "C/ZEB/MAIL/USERS/JOHN/MAIL/MSG1";
constexpr const char* kMessageDos = "C:\\ZEB\\MAIL\\USERS\\JOHN\\MAIL\\MSG1";
constexpr const char* kParcelHost = "C/ZEB/MAIL/USERS/JOHN/IPARCEL/";
constexpr const char* kParcelDos = "C:\\ZEB\\MAIL\\USERS\\JOHN\\IPARCEL\\";

class Header : public ::testing::Test {
 protected:
  Header() {
    // The attachment paths expected in kParcelDos are built on this directory, as this value
    // followed by \USERS\JOHN\IPARCEL\. A test that changes MAIL must expect another path.
    m_.set("MAIL", "C:\\ZEB\\MAIL");
    m_.set("ZEB_CLOCK", "1989-03-05 14:30:00");
    set_error_hook(record_error);
    g_errors.clear();
  }
  // Without this the hook would go on collecting errors raised by tests that do not use this
  // fixture.
  ~Header() override { set_error_hook(nullptr); }

  // Each call writes the same file anew, so a handle from an earlier call should be closed first.
  // The caller owns the handle that is returned and has to close it.
  int open_message(const std::string& bytes) {
    m_.write_file(kMessageHost, bytes);
    return Openfile(kMessageDos, kOpenRead | kOpenRaw);
  }

  // The fields are handed out after the file is closed, so the callers depend on them staying
  // readable without the handle.
  std::optional<HeaderFields> read(const std::string& bytes) {
    int handle = open_message(bytes);
    EXPECT_GE(handle, 0);
    std::optional<HeaderFields> fields = read_header_fields(handle);
    (void)file_close(handle);
    return fields;
  }

  // Reads the header lines (after a start mark) and loads them: the result
  // of load_mcb, or -100 when the header cannot be read.
  int load(const std::string& lines, McbRecord& mcb, const std::string& body = "") {
    // The start mark takes three bytes and the empty line two. The body therefore begins at 3 +
    // lines.size() + 2, which is the value LoadsEveryMemberOfTheRecord expects in body_position.
    int handle = open_message("\x03\r\n" + lines + "\r\n" + body);
    EXPECT_GE(handle, 0);
    std::optional<HeaderFields> fields = read_header_fields(handle);
    // The handle is closed only after load_mcb, which takes it as an argument. The result -100
    // keeps a header that could not be read apart from the results 0 and 50 that the tests expect
    // of load_mcb.
    int result = fields ? load_mcb(*fields, mcb, handle, "JOHN") : -100;
    (void)file_close(handle);
    return result;
  }

  zebtest::Machine m_;
};

// ------------------------------------------------------------ start marks

TEST_F(Header, StartMarksAndDamagedFiles) {
  struct Case {
    std::string bytes;
    bool readable;
    bool damaged;  // "Damaged message file! " shown
  };
  // The smallest header that is accepted, one field and the empty line, so that in the first cases
  // the start mark alone decides.
  const std::string lines = "A: 1\r\n\r\n";
  // A start line may mix 03h and 83h with a single 1Ah, but two 1Ah in a row or any other byte
  // make the file damaged. A file that ends before the line feed of its start line is refused
  // without the message, and so is one whose mark is good but whose header is not.
  const std::vector<Case> cases = {
      {"\x03\n" + lines, true, false},
      {std::string("\x1A\x03\x83\x03\r\n") + lines, true, false},
      {"\x83\x1A\r\n" + lines, true, false},
      {"\x03\x1A\n" + lines, true, false},
      {"MCB: ZEB-1\r\n" + lines, false, true},
      {std::string("\x1A\x1A\x03\n") + lines, false, true},
      {"\x03X\n" + lines, false, true},
      {"\x03\r\r\n" + lines, false, true},
      {"\x03\x1A\x1A\n" + lines, false, true},
      {"", false, false},
      {"\x1A", false, false},
      {"\x03\x83", false, false},
      {"\x03\r", false, false},
      {"\x03\n", false, false},
      {"\x03\nA: 1\r\nB: 2\r\n", false, false},       // no empty line before the end
      {"\x03\nA: 1\r\n\x1A\r\n\r\n", false, false},   // 1Ah inside the header
      {"\x03\n\r\nA: 1\r\n\r\n", false, false},       // empty header
      {"\x03\n Junk: 1\r\n\r\n", false, false},       // its only line is ignored
  };
  const std::string out_path = m_.host("out.bin");
  // Opened before the child process starts, which then puts it in place of its standard output.
  // The file is read back through the test machine once the child has ended.
  int fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The statement runs in a child process, so the redirected output and the verbose setting do not
  // reach later tests. The console has to be flushed before _Exit, which runs no destructors or
  // exit handlers.
  EXPECT_EXIT(
      {
        dup2(fd, 1);
        dos::reset();
        verbose = true;
        for (const Case& c : cases) {
          int handle = open_message(c.bytes);
          console_write(read_header_fields(handle) ? "ok|" : "no|");
          (void)file_close(handle);
        }
        flush_console();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::close(fd);
  // All output is compared as one string, which ties each message to its case: a damaged file adds
  // "Damaged message file! no|", one that is merely too short adds "no|".
  std::string expected;
  for (const Case& c : cases) expected += std::string(c.damaged ? "Damaged message file! " : "") + (c.readable ? "ok|" : "no|");
  EXPECT_EQ(m_.read_file("out.bin"), expected);
}

// A failed read is a read error, never a file that is no message: the
// handle below is open for writing only, so that every read fails.
TEST_F(Header, ReadHeaderTellsAReadErrorFromAFileThatIsNoMessage) {
  struct Case {
    const char* what;
    std::string bytes;
    int flags;
    HeaderRead::Status status;
  };
  const std::string good = "\x03\r\nA: 1\r\n\r\nbody";
  const Case cases[] = {
      {"a message", good, kOpenRead, HeaderRead::kFields},
      {"a wrong start mark", "MCB: ZEB-1\r\n\r\n", kOpenRead, HeaderRead::kNotAMessage},
      {"an empty file", "", kOpenRead, HeaderRead::kNotAMessage},
      {"no empty line", "\x03\nA: 1\r\n", kOpenRead, HeaderRead::kNotAMessage},
      {"a failing read", good, kOpenWrite, HeaderRead::kReadError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_.write_file(kMessageHost, c.bytes);
    int handle = Openfile(kMessageDos, c.flags | kOpenRaw);
    // An assertion, because the checks that follow would mean nothing with a handle that is not
    // open.
    ASSERT_GE(handle, 0);
    const HeaderRead header = read_header(handle);
    EXPECT_EQ(header.status, c.status);
    // Comparing two conditions checks both directions: fields are present just for kFields, and
    // the error is other than 0 just for kReadError. A wrong start mark must therefore leave the
    // error at 0.
    EXPECT_EQ(header.fields.empty(), c.status != HeaderRead::kFields);
    EXPECT_EQ(header.error != 0, c.status == HeaderRead::kReadError);
    (void)file_close(handle);
  }
}

// ------------------------------------------------------------ header lines

struct Field {
  // Holds copies of the texts, so an expected field can be written as a literal and compared with
  // one taken from the reader.
  std::string name;
  std::optional<std::string> value;
  std::string code;
};

Field field_of(const HeaderField& f) {
  std::optional<std::string> value;
  // A field without a value stays std::nullopt and does not become an empty string, since the
  // tests tell the two apart.
  if (f.value) value = std::string(*f.value);
  return {std::string(f.name), value, std::string(f.code())};
}

std::vector<Field> fields_of(const HeaderFields& fields) {
  std::vector<Field> out;
  for (const HeaderField& f : fields) out.push_back(field_of(f));
  return out;
}

// Compares the code as well as name and value. EXPECT_EQ on whole vectors of fields uses this
// operator for the elements.
bool operator==(const Field& a, const Field& b) {
  return a.name == b.name && a.value == b.value && a.code == b.code;
}

// GoogleTest finds this function by its argument type and uses it in failure messages. A field is
// shown as Send-to="x"/2420, one without a value as Empty=(none)/0000.
void PrintTo(const Field& f, std::ostream* os) {
  *os << f.name << "=" << (f.value ? "\"" + *f.value + "\"" : "(none)") << "/" << f.code;
}

TEST_F(Header, LinesBecomeFields) {
  struct Case {
    std::string lines;  // between the start mark and the empty line
    std::vector<Field> fields;
  };
  const std::string long_value(2000, 'q');
  // A continuation line loses its first blank or tab and is joined directly, so one blank gives
  // "Quarterlyreport" and two give "Quarterly report". Digits before a name form a code of four,
  // filled up with zeros: 22 becomes 2200, while 123456 keeps 1234 and the rest is dropped. Blanks
  // at the end of a value stay, but a value of blanks alone counts as none.
  const std::vector<Case> cases = {
      {"Subject: Quarterly\r\n report\r\n", {{"Subject", "Quarterlyreport", "0000"}}},
      {"Subject: Quarterly\r\n  report\r\n", {{"Subject", "Quarterly report", "0000"}}},
      {"Subject: a\n\tb\nTo: x\n", {{"Subject", "ab", "0000"}, {"To", "x", "0000"}}},
      {"242Send-to: x\r\n22MCB-type: 1\r\n", {{"Send-to", "x", "2420"}, {"MCB-type", "1", "2200"}}},
      {"123456Name: v\r\n", {{"Name", "v", "1234"}}},
      {"Name :\t v  \r\n", {{"Name", "v  ", "0000"}}},
      {"Empty:\r\nBlank:   \r\n", {{"Empty", std::nullopt, "0000"}, {"Blank", std::nullopt, "0000"}}},
      {"A: x\ry\r\n", {{"A", "x\ry", "0000"}}},
      {"R\x82-sent-by: z\r\n", {{"R\x82-sent-by", "z", "0000"}}},
      {"Subject: " + long_value + "\r\n", {{"Subject", long_value, "0000"}}},
      // ignored: digits only, no colon, a blank inside the name, a first
      // line that begins with a blank
      {"12345: v\r\nNoColon v\r\nBad name: v\r\nOk: 1\r\n", {{"Ok", "1", "0000"}}},
      {" Junk: 1\r\nOk: 1\r\n", {{"Ok", "1", "0000"}}},
  };
  for (const Case& c : cases) {
    // The "\r\n" added here is the empty line that ends the header; without it no case could be
    // read.
    std::optional<HeaderFields> fields = read("\x03\r\n" + c.lines + "\r\n");
    ASSERT_TRUE(fields) << c.lines;
    EXPECT_EQ(fields_of(*fields), c.fields) << c.lines;
  }
}

TEST_F(Header, FileIsLeftAtTheFirstBodyByte) {
  // The start mark is the first three bytes, which lets the loop cut the text there and put its
  // own field line in between.
  const std::string head = "\x03\r\nSubject: s\r\n continued\r\n\r\n";
  // The body begins with 1Ah and contains an empty line, so a reader that looked for the end of
  // the header too far on would show itself.
  const std::string body = "\x1A line\n\r\nmore\x1A";
  // The filler moves the body from offset 34 to offset 3034, so the position is checked for a
  // short header and for a much longer one.
  for (const std::string& filler : {std::string(), std::string(3000, 'x')}) {
    const std::string bytes = head.substr(0, 3) + "X: " + filler + "\r\n" + head.substr(3) + body;
    int handle = open_message(bytes);
    ASSERT_TRUE(read_header_fields(handle));
    // A seek by 0 from the current position changes nothing and returns that position.
    EXPECT_EQ(file_seek(handle, 0, 1), static_cast<int32_t>(bytes.size() - body.size()));
    char buf[64];
    int n = file_read(handle, buf, sizeof buf);
    // The result of the read is checked before the cast, since a negative count would turn into a
    // huge length.
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), body);
    (void)file_close(handle);
  }
}

// Reads through one kept buffer give what reads of their own give, for a
// header in one block and for one that runs on past it (its first lines
// then show the buffer, the rest blocks of the list's own).
TEST_F(Header, ReadsThroughOneBufferGiveTheSameFields) {
  // Declared outside the loop so that it is used again after the long header; anything left over
  // from that one would show in the third. Fields may point into the buffer, so each round
  // compares them before the next read.
  HeaderBuffer buffer;
  // The middle header has more than 20000 bytes and so runs past the first block, which ends at
  // 16384.
  const std::string lines[] = {
      "Subject: first\r\nTo: JOHN@WG\r\n",
      "A: " + std::string(20000, 'a') + "\r\nSubject: long\r\n continued\r\nB: b\r\n",
      "Subject: third\r\n",
  };
  for (const std::string& header_lines : lines) {
    const std::string bytes = "\x03\r\n" + header_lines + "\r\nbody";
    int own = open_message(bytes);
    const HeaderRead expected = read_header(own);
    (void)file_close(own);
    int handle = open_message(bytes);
    const HeaderRead header = read_header(handle, buffer);
    ASSERT_EQ(header.status, HeaderRead::kFields);
    EXPECT_EQ(fields_of(header.fields), fields_of(expected.fields));
    // Body bytes that came in with the header are handed over here, although the next check finds
    // the file position still at the first body byte. Reading on from the file after using
    // body_start would give these bytes twice.
    EXPECT_EQ(header.body_start, "body");
    EXPECT_EQ(file_seek(handle, 0, 1), static_cast<int32_t>(bytes.size() - 4));
    (void)file_close(handle);
  }
}

// A 1Ah anywhere in the header lines, up to the line feed of the empty
// line, makes the file no message, in whichever block of the read it
// comes: before, on and after the ends of the first two blocks, in a
// continuation line, in the empty line. As the first body byte it is the
// body's.
TEST_F(Header, EndMarkAnywhereInTheHeaderLines) {
  std::string lines;
  // Runs to 40000 bytes so that the header passes both block ends, 16384 and 32768. Every seventh
  // line is a continuation, beginning with i = 6, because a first line that begins with a blank is
  // ignored. The varying lengths keep the line ends from falling at regular places.
  for (int i = 0; lines.size() < 40000; ++i)
    lines += (i % 7 == 6 ? " more " : "X-" + std::to_string(i) + ": ") + std::string(60 + i % 50, 'a') + "\r\n";
  const std::string good = "\x03\r\n" + lines + "\r\nbody";
  const size_t header_end = good.size() - 4;  // past the empty line's line feed
  // Offsets at which a byte is replaced by 1Ah. They begin at 3 because a 1Ah within the start
  // mark is allowed. The places before header_end include the carriage return and the line feed of
  // the empty line.
  std::vector<size_t> places;
  for (size_t block_end : {size_t{16384}, size_t{32768}})
    for (size_t p = block_end - 12; p < block_end + 12; ++p) places.push_back(p);
  for (size_t p = 3; p < 12; ++p) places.push_back(p);
  for (size_t p = header_end - 12; p < header_end; ++p) places.push_back(p);
  // Two past the line feed is the "m", so the blank stays and the line is still a continuation.
  places.push_back(good.find("\n more") + 2);

  HeaderBuffer buffer;
  // Only the status leaves this function, so nothing that might point into the buffer is kept when
  // the next call uses it again.
  auto status_of = [&](const std::string& bytes, bool through_buffer) {
    int handle = open_message(bytes);
    EXPECT_GE(handle, 0);
    const HeaderRead header = through_buffer ? read_header(handle, buffer) : read_header(handle);
    (void)file_close(handle);
    return header.status;
  };
  for (bool through_buffer : {false, true}) {
    EXPECT_EQ(status_of(good, through_buffer), HeaderRead::kFields);
    std::string marked_body = good;
    // The byte at header_end is the first one of the body, one past the last place where 1Ah is
    // refused.
    marked_body[header_end] = '\x1A';
    EXPECT_EQ(status_of(marked_body, through_buffer), HeaderRead::kFields);
    for (size_t p : places) {
      std::string bytes = good;
      bytes[p] = '\x1A';
      EXPECT_EQ(status_of(bytes, through_buffer), HeaderRead::kNotAMessage) << "1Ah at " << p;
    }
  }
}

TEST(HeaderLine, ParsesOneLine) {
  struct Case {
    const char* line;
    bool accepted;
    Field field;
  };
  // Here a line feed with the blanks or tabs after it becomes one blank, so "b\n\tc" gives "b c",
  // whereas the same break read from a file gives "bc". A line feed that no blank follows stays in
  // the value.
  const Case cases[] = {
      {"Subject: a\n  b\n\tc", true, {"Subject", "a b c", "0000"}},
      {"Subject: a\nb", true, {"Subject", "a\nb", "0000"}},
      {"20MCB: ZEB-1", true, {"MCB", "ZEB-1", "2000"}},
      {"X-1:", true, {"X-1", std::nullopt, "0000"}},
      {"\tA: 1", false, {}},
      {"\fA: 1", false, {}},
      {"\rA: 1", false, {}},
      {"", false, {}},
      {":value", false, {}},
      {"22: value", false, {}},
      {"A.B: c", false, {}},
  };
  for (const Case& c : cases) {
    HeaderFields fields;
    ASSERT_EQ(parse_header_line(c.line, fields), c.accepted) << c.line;
    // A line that is refused must add nothing to the list.
    ASSERT_EQ(fields.size(), c.accepted ? 1u : 0u) << c.line;
    if (c.accepted) {
      EXPECT_EQ(field_of(fields[0]), c.field) << c.line;
    }
  }
}

// Every byte in every place of names of lengths around the eight-byte
// steps of the name reader: a name byte (ASCII letter, digit, "-", or a
// letter of code page 437) belongs to the name, a colon ends it, as does a
// blank or tab before the colon; any other byte makes the line one that is
// ignored.
TEST(HeaderLine, EveryByteInEveryPlaceOfAName) {
  const std::string letters = "Abcdefghijklmnopqrstuvw";
  // The lengths lie at and on both sides of 8 and 16, with 1 and 23 as the outer cases.
  for (size_t length : {1, 7, 8, 9, 15, 16, 17, 23}) {
    const std::string name = letters.substr(0, length);
    for (size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        const auto c = static_cast<uint8_t>(byte);
        std::string line = name + ": v";
        line[at] = static_cast<char>(byte);
        // The rule is written out here independently of the parser. Bytes from 80h on count only
        // when is_letter accepts them.
        const bool name_byte = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '-' || (c >= 0x80 && is_letter(c));
        std::optional<Field> expected;
        // A digit in the only place of a name leaves no name behind the code, so "5: v" is
        // refused.
        if (name_byte && !(at == 0 && length == 1 && is_digit(c))) {
          // A digit in the first place becomes the code: "7bcdefg: v" has the name "bcdefg" and
          // the code "7000". Further on, a digit is part of the name.
          const bool code = at == 0 && is_digit(c);
          expected = Field{line.substr(code ? 1 : 0, length - (code ? 1 : 0)), "v",
                           code ? std::string(1, static_cast<char>(c)) + "000" : "0000"};
        } else if (c == ':' && at > 0) {
          // The first colon ends the name and the later one belongs to the value: with length 7
          // and place 3, "Abc:efg: v" gives the name "Abc" and the value "efg: v".
          expected = Field{name.substr(0, at), name.substr(at + 1) + ": v", "0000"};
        } else if ((c == ' ' || c == '\t') && at > 0 && at == length - 1) {  // a blank before the colon
          expected = Field{name.substr(0, at), "v", "0000"};
        }
        HeaderFields fields;
        ASSERT_EQ(parse_header_line(line, fields), expected.has_value()) << length << " " << at << " " << byte;
        if (expected) {
          EXPECT_EQ(field_of(fields[0]), *expected) << length << " " << at << " " << byte;
        }
      }
    }
  }
}

TEST(HeaderLine, FindFieldAndFieldMissing) {
  HeaderFields fields;
  for (const char* line : {"22MCB-type: 1", "Subject:", "mcb-type: 2", "To: x"}) ASSERT_TRUE(parse_header_line(line, fields));
  const HeaderField* type = find_field(fields, "22MCB-type");
  ASSERT_NE(type, nullptr);
  // The result points into the vector, so it is good only until the fields are changed or
  // released.
  EXPECT_EQ(type, &fields[0]);  // the first of two equal names
  // Neither case nor the digits in front of the wanted name matter, but the name must match in
  // full: "MCB" does not find "MCB-type".
  EXPECT_EQ(find_field(fields, "MCB-TYPE"), &fields[0]);
  EXPECT_EQ(find_field(fields, "to"), &fields[3]);
  EXPECT_EQ(find_field(fields, "MCB"), nullptr);
  EXPECT_EQ(find_field(fields, "MCB-type-x"), nullptr);
  EXPECT_FALSE(field_missing(type));
  // A field that is there without a value counts as missing, just like one that is not there.
  EXPECT_TRUE(field_missing(find_field(fields, "Subject")));
  EXPECT_TRUE(field_missing(nullptr));
  release_header_fields(fields);
  EXPECT_TRUE(fields.empty());
}

// ---------------------------------------------------------------- load_mcb

MessageId id_of(std::initializer_list<uint8_t> bytes) {
  // Starts at zero, so a list shorter than eight bytes leaves zeros at the end. The length is not
  // checked, so a list must not hold more than eight.
  MessageId id{};
  size_t i = 0;
  for (uint8_t b : bytes) id.bytes[i++] = b;
  return id;
}

// Compares byte by byte so that a failure names the place that differs.
void expect_id(const MessageId& actual, const MessageId& expected, const char* what) {
  for (int i = 0; i < 8; ++i) EXPECT_EQ(actual.bytes[i], expected.bytes[i]) << what << " byte " << i;
}

// load_mcb finds its fields as find_field does: in any mixture of case,
// small letters of code page 437 folding to their capitals.
TEST_F(Header, LoadFindsTheNamesWithoutRegardToCase) {
  struct Case {
    std::string name;
    bool found;
  };
  // The literals are split after \x82 and \x90 because the "c" that follows is a hexadecimal digit
  // and would be read as part of the escape.
  const Case cases[] = {
      {"Subject", true}, {"sUbJeCt", true}, {"SUBJECT", true}, {"22subject", true},
      {"Subj\x82" "ct", true},   // a small e with accent folds to E
      {"Subj\x90" "ct", false},  // a capital E with accent does not
      {"Subjec", false}, {"Subjects", false}, {"Sub-ject", false},
  };
  for (const Case& c : cases) {
    const std::string line = c.name + ": v";
    McbRecord mcb;
    ASSERT_EQ(load(line + "\r\n", mcb), 0) << c.name;
    // A name that is not recognised is no error: the load returns 0 and the subject stays empty.
    EXPECT_EQ(mcb.subject, c.found ? "v" : "") << c.name;
    HeaderFields fields;
    ASSERT_TRUE(parse_header_line(line, fields)) << c.name;
    EXPECT_EQ(find_field(fields, "Subject") != nullptr, c.found) << c.name;
  }
}

// A name with any one byte put in place of one of its own is the wanted
// field just when equal_ignoring_case says so: names of every length
// class, of letters and "-", against every byte (a carriage return must
// not pass for "-", a small a with accent does pass for A).
TEST_F(Header, LoadTellsEveryByteOfAWantedName) {
  struct Case {
    std::string name;
    std::string McbRecord::*text;  // the member that the field fills
  };
  const Case cases[] = {
      {"Application-name", &McbRecord::application_name},
      {"Subject", &McbRecord::subject},
      {"MCB-options", &McbRecord::options},
      {"MCB", &McbRecord::version},
  };
  // One handle serves all loads, since the fields are made by hand and the file's own header is
  // not read. The names have 37 bytes together, which makes 9472 loads.
  const int handle = open_message("\x03\r\nX: 1\r\n\r\n");
  ASSERT_GE(handle, 0);
  for (const Case& c : cases) {
    for (size_t at = 0; at < c.name.size(); ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string name = c.name;
        name[at] = static_cast<char>(byte);
        HeaderFields fields;
        // Building the field directly lets bytes such as a colon or a carriage return reach the
        // name comparison, which parse_header_line would have refused.
        fields.push_back(HeaderField{name, std::string_view("zeb-1"), {'0', '0', '0', '0'}});
        McbRecord mcb;
        const bool wanted = equal_ignoring_case(name, c.name);
        // A version other than ZEB-1 would fail the load; every wanted
        // value here is one.
        ASSERT_EQ(load_mcb(fields, mcb, handle, "JOHN"), 0) << c.name << " " << at << " " << byte;
        // The small letters matter for the version: when the name does not match, it keeps its
        // default "ZEB-1", which differs from "zeb-1".
        EXPECT_EQ(mcb.*c.text == "zeb-1", wanted) << c.name << " byte " << byte << " at " << at;
      }
    }
  }
  (void)file_close(handle);
}

TEST_F(Header, LoadsEveryMemberOfTheRecord) {
  // The expected values below show the forms allowed: a version in small letters, blanks around
  // "@", a second recipient that is left out, and an identifier with and without angle brackets.
  const std::string lines =
      "20MCB: zeb-1\r\n22MCB-size: 18\r\n22MCB-type: 0\r\n20MCB-options: YYNOP\r\n"
      "Application-name: MAIL\r\nDate: 15-Mar-89 14:30\r\nFrom: john.mail@ACME.HQ.EAST\r\n"
      "To: mary @ ACME, bob\r\nSubject: Quarterly\r\n  report\r\nMessage-id: 0123456702ABCDEF\r\n"
      "In-reply-to: <0123456703ABCDE0>\r\nRet-message: 1111111101111111\r\n"
      "22Attachment-type: 3\r\nAttachment: 0000ABCD\r\n";
  McbRecord mcb;
  ASSERT_EQ(load(lines, mcb, "body"), 0);
  EXPECT_EQ(mcb.version, "zeb-1");
  EXPECT_EQ(mcb.size, 18);
  EXPECT_EQ(mcb.type, 0);
  EXPECT_EQ(mcb.options, "YYNOP");
  EXPECT_EQ(mcb.application_name, "MAIL");
  EXPECT_EQ(mcb.sender.user, "john");
  EXPECT_EQ(mcb.sender.application, "mail");
  EXPECT_EQ(mcb.sender.workgroup, "ACME");
  EXPECT_EQ(mcb.sender.node, "HQ");
  // The parts after "@" go to workgroup and node in turn, and what is left is kept together with
  // its dot.
  EXPECT_EQ(mcb.sender.further, ".EAST");
  EXPECT_EQ(mcb.recipient.user, "mary");
  EXPECT_EQ(mcb.recipient.workgroup, "ACME");
  EXPECT_EQ(mcb.subject, "Quarterly report");
  EXPECT_EQ(mcb.attachment, std::string(kParcelDos) + "0000ABCD");
  expect_id(mcb.message_id, id_of({0x01, 0x23, 0x45, 0x67, 0x02, 0xAB, 0xCD, 0xEF}), "message_id");
  expect_id(mcb.reply_id, id_of({0x01, 0x23, 0x45, 0x67, 0x03, 0xAB, 0xCD, 0xE0}), "reply_id");
  // The time of day is added in seconds: 14:30 is 52200 after midnight.
  EXPECT_EQ(mcb.date, Makedate(3, 15, 1989) + 14 * 3600 + 30 * 60);
  EXPECT_EQ(mcb.attachment_type, 3);
  EXPECT_EQ(mcb.error_report, 0);
  const int32_t header_size = static_cast<int32_t>(3 + lines.size() + 2);
  EXPECT_EQ(mcb.body_position, header_size);
  EXPECT_TRUE(g_errors.empty());

  release_mcb(mcb);
  EXPECT_TRUE(mcb.version.empty());
  EXPECT_FALSE(mcb.sender.user);
  EXPECT_TRUE(mcb.attachment.empty());
}

TEST_F(Header, DefaultsOfAnAlmostEmptyHeader) {
  McbRecord mcb;
  // The current time is taken before and after the load, and the defaults must lie between the
  // two, so the test does not depend on whether the clock moves meanwhile.
  const Datetime before = Parsedate("", 0);
  ASSERT_EQ(load("X: 1\r\n", mcb), 0);
  const Datetime after = Parsedate("", 0);
  EXPECT_EQ(mcb.version, "ZEB-1");
  EXPECT_EQ(mcb.size, 18);
  EXPECT_EQ(mcb.type, 0);
  EXPECT_EQ(mcb.options, "NNNNA");
  EXPECT_TRUE(mcb.application_name.empty());
  EXPECT_FALSE(mcb.sender.workgroup);
  EXPECT_TRUE(mcb.subject.empty());
  EXPECT_TRUE(mcb.attachment.empty());
  expect_id(mcb.message_id, MessageId{}, "message_id");
  expect_id(mcb.reply_id, MessageId{}, "reply_id");
  EXPECT_GE(mcb.date, before);
  EXPECT_LE(mcb.date, after);
  EXPECT_GE(mcb.received, before);
  EXPECT_LE(mcb.received, after);
  // If the clock gave 0, dates left at 0 would pass the range checks above.
  EXPECT_NE(before, 0);
}

TEST_F(Header, VersionAndSizeChecks) {
  struct Case {
    std::string lines;
    int result;
    std::string error;
  };
  // The size is read up to the first byte that is no digit, so "18 and more" passes and "x18" does
  // not. The version must match in full, so a blank at its end is enough to fail. A field without
  // a value keeps the default.
  const std::vector<Case> cases = {
      {"MCB: ZEB-1\r\nMCB-size: 18 and more\r\n", 0, ""},
      {"MCB:\r\nMCB-size:\r\n", 0, ""},
      {"MCB: ZEB-2\r\n", 50, "Wrong MCB version: ZEB-2"},
      {"MCB: ZEB-1 \r\n", 50, "Wrong MCB version: ZEB-1 "},
      {"MCB-size: 19\r\n", 50, "Wrong MCB size: 19"},
      {"MCB-size: x18\r\n", 50, "Wrong MCB size: x18"},
  };
  for (const Case& c : cases) {
    g_errors.clear();
    McbRecord mcb;
    EXPECT_EQ(load(c.lines, mcb), c.result) << c.lines;
    if (c.result == 0) {
      EXPECT_TRUE(g_errors.empty()) << c.lines;
      EXPECT_EQ(mcb.size, 18);
    } else {
      EXPECT_EQ(g_errors, std::vector<std::string>{c.error}) << c.lines;
    }
  }
}

TEST_F(Header, TypeErrorReportAndOptions) {
  struct Case {
    std::string lines;
    int type;
    int error_report;
    std::string options;
  };
  // An error report other than 0 forces type 1 and puts the default options in place of the given
  // ones, even when MCB-type says 0. Those defaults end in P with an application name and in A
  // without one. A sender -maiser- gives type 1 in any case of letters, but the name without its
  // dashes does not.
  const std::vector<Case> cases = {
      {"22MCB-type: 1\r\n", 1, 0, "NNNNA"},
      {"mcb-TYPE:1\r\n", 1, 0, "NNNNA"},
      {"MCB-type: 7\r\nApplication-name: MAIL\r\n", 7, 0, "NNNNP"},
      {"MCB-type: -2\r\nMCB-options: YY\r\n", -2, 0, "YY"},
      {"Error-report: 3\r\nMCB-type: 0\r\nMCB-options: YYYOP\r\nApplication-name: MAIL\r\n", 1, 3, "NNNNP"},
      {"Error-report: 3\r\nMCB-options: YYYOP\r\n", 1, 3, "NNNNA"},
      {"From: -maiser-@HQ\r\nMCB-options: YYYOP\r\n", 1, 255, "NNNNA"},
      {"From: -MaiSer-\r\nMCB-type: 0\r\nMCB-options: YNNOP\r\n", 1, 0, "YNNOP"},
      {"From: maiser\r\nMCB-type: 0\r\n", 0, 0, "NNNNA"},
  };
  for (const Case& c : cases) {
    McbRecord mcb;
    ASSERT_EQ(load(c.lines, mcb), 0) << c.lines;
    EXPECT_EQ(mcb.type, c.type) << c.lines;
    EXPECT_EQ(mcb.error_report, c.error_report) << c.lines;
    EXPECT_EQ(mcb.options, c.options) << c.lines;
  }
}

TEST_F(Header, ReplyIdentifierAndReceivedDate) {
  const MessageId first = id_of({0x11, 0x11, 0x11, 0x11, 0x01, 0x11, 0x11, 0x11});
  const MessageId second = id_of({0x22, 0x22, 0x22, 0x22, 0x02, 0x22, 0x22, 0x22});
  const Datetime mar10 = Makedate(3, 10, 1989) + 9 * 3600;
  const Datetime mar11 = Makedate(3, 11, 1989) + 9 * 3600;
  const Datetime mar12 = Makedate(3, 12, 1989) + 9 * 3600;
  struct Case {
    std::string lines;
    MessageId reply;
    Datetime received;  // 0: the current time
  };
  const std::string dates = "Date: 10-Mar-89 9:00\r\n";
  // In-reply-to goes before Ret-message unless it has no value. For type 1 the received date comes
  // from Date-received, then Date-delivered, then Date, passing over a line without a value; for
  // type 0 it is the current time even when Date is given. Error-report: 5 makes the message type
  // 1, so its Date counts.
  const std::vector<Case> cases = {
      {"In-reply-to: 1111111101111111\r\nRet-message: 2222222202222222\r\n", first, 0},
      {"In-reply-to:\r\nRet-message: 2222222202222222\r\n", second, 0},
      {"Ret-message: 2222222202222222\r\n" + dates, second, 0},
      {"In-reply-to: 22\r\n", MessageId{}, 0},
      {"MCB-type: 1\r\n" + dates + "Date-delivered: 11-Mar-89 9:00\r\nDate-received: 12-Mar-89 9:00\r\n",
       MessageId{}, mar12},
      {"MCB-type: 1\r\n" + dates + "Date-delivered: 11-Mar-89 9:00\r\nDate-received:\r\n", MessageId{}, mar11},
      {"Error-report: 5\r\n" + dates, MessageId{}, mar10},
      {"MCB-type: 1\r\n", MessageId{}, 0},
  };
  for (const Case& c : cases) {
    McbRecord mcb;
    const Datetime before = Parsedate("", 0);
    ASSERT_EQ(load(c.lines, mcb), 0) << c.lines;
    const Datetime after = Parsedate("", 0);
    expect_id(mcb.reply_id, c.reply, c.lines.c_str());
    if (c.received != 0) {
      EXPECT_EQ(mcb.received, c.received) << c.lines;
    } else {
      EXPECT_GE(mcb.received, before) << c.lines;
      EXPECT_LE(mcb.received, after) << c.lines;
    }
  }
}

// -------------------------------------------------------------- attachment

TEST_F(Header, AttachmentLocation) {
  struct Case {
    std::string lines;
    std::string attachment;  // below the in-parcel directory; "" for none
  };
  // Net-attachment goes before Attachment by being there: without a value it still hides the
  // other, and there is no attachment. Blanks around a name are dropped here, although the field
  // itself keeps those at its end.
  const std::vector<Case> cases = {
      {"Attachment: 0000ABCD\r\n", "0000ABCD"},
      {"Attachment:   Parcel.TXT  \r\n", "Parcel.TXT"},
      {"Net-attachment: NET1\r\nAttachment: LOCAL1\r\n", "NET1"},
      {"Net-attachment:\r\nAttachment: LOCAL1\r\n", ""},
      {"Attachment:\r\n", ""},
      {"Subject: none\r\n", ""},
  };
  for (const Case& c : cases) {
    McbRecord mcb;
    ASSERT_EQ(load(c.lines, mcb), 0) << c.lines;
    EXPECT_EQ(mcb.attachment, c.attachment.empty() ? "" : kParcelDos + c.attachment) << c.lines;
  }
}

TEST_F(Header, AttachmentOnANetworkDriveGetsItsNetworkPath) {
  m_.mkdirs("net/SERVER/MAIL");
  m_.set("ZEB_NETROOT", m_.host("net"));
  // Makes N: stand for the share, so n:\ZEB\MAIL becomes \\SERVER\MAIL\ZEB\MAIL and the rest of
  // the parcel path follows.
  m_.set("ZEB_DRIVE_N", "\\\\SERVER\\MAIL");
  m_.set("MAIL", "n:\\ZEB\\MAIL");
  McbRecord mcb;
  ASSERT_EQ(load("Attachment: P1\r\n", mcb), 0);
  EXPECT_EQ(mcb.attachment, "\\\\SERVER\\MAIL\\ZEB\\MAIL\\USERS\\JOHN\\IPARCEL\\P1");
}

TEST_F(Header, NetworkForm) {
  m_.mkdirs("net/SERVER/MAIL");
  m_.set("ZEB_NETROOT", m_.host("net"));
  m_.set("ZEB_DRIVE_N", "\\\\SERVER\\MAIL");
  struct Case {
    const char* path;
    std::optional<std::string> form;
  };
  // A mapped drive is replaced by its share, with a backslash added when the path has none after
  // the colon. A drive without a share only has its letter made a capital, and a path that begins
  // with two backslashes stays as it is. Without a drive letter there is no network form.
  const Case cases[] = {
      {"n:\\ZEB\\X", "\\\\SERVER\\MAIL\\ZEB\\X"},
      {"N:X", "\\\\SERVER\\MAIL\\X"},
      {"N:\\", "\\\\SERVER\\MAIL\\"},
      {"c:\\ZEB\\X", "C:\\ZEB\\X"},
      {"q:\\Y", "Q:\\Y"},
      {"\\\\HOST\\SHARE\\F", "\\\\HOST\\SHARE\\F"},
      {"ZEB\\X", std::nullopt},
      {"\\ZEB\\X", std::nullopt},
      {"1:\\X", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(network_form(c.path), c.form) << c.path;
}

TEST_F(Header, AttachmentMustBeAPlainFileName) {
  // These files are really there, so a name that reaches one of them cannot be refused merely
  // because nothing is found. Three steps up from IPARCEL lead to the MAIL directory and from
  // there to PUBLIC\NETDIR.TAB.
  m_.write_file("C/ZEB/MAIL/PUBLIC/NETDIR.TAB", "directory");
  m_.write_file("C/X", "elsewhere");
  // Refused are drives and paths with either kind of slash, names that begin with a dot, device
  // names even with an extension, names beyond eight and three characters, and blanks or
  // wildcards.
  const char* bad[] = {"..\\..\\..\\PUBLIC\\NETDIR.TAB", "C:\\X", "C:X", "\\X", "../../../PUBLIC/NETDIR.TAB",
                       "A\\B", "..", ".", ".EXT", "NUL", "con.txt", "LPT1", "TOOLONGNM", "A.LONG", "A.B.C",
                       "A B", "A*", "A?"};
  for (const char* name : bad) {
    g_errors.clear();
    McbRecord mcb;
    const std::string lines = std::string("Net-attachment: ") + name + "\r\n";
    EXPECT_EQ(load(lines, mcb), 50) << name;
    // The text has a blank before and after the name, and there must be exactly one error for each
    // name.
    EXPECT_EQ(g_errors, std::vector<std::string>{std::string(" Invalid attachment name: ") + name + " "});
    EXPECT_TRUE(mcb.attachment.empty()) << name;
  }
  EXPECT_EQ(m_.read_file("C/ZEB/MAIL/PUBLIC/NETDIR.TAB"), "directory");
  EXPECT_EQ(m_.read_file("C/X"), "elsewhere");

  // The limits on the accepted side: the full eight and three characters, some special characters,
  // a single letter, and a dot with nothing after it.
  for (const char* good : {"ABCDEFGH.TXT", "a-$#.1", "P", "X."}) {
    McbRecord mcb;
    EXPECT_EQ(load(std::string("Attachment: ") + good + "\r\n", mcb), 0) << good;
  }
}

}  // namespace
}  // namespace zeb
