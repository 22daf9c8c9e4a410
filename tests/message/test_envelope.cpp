// The envelope writer's byte layouts: the day stamp, the transport record
// and its flags, the header lines.
#include "message/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "program/startup.h"

namespace zeb {
namespace {

// The explicit length keeps zero bytes, which would otherwise end the string early.
std::string bytes_of(const uint8_t* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// The first two bytes hold the day number, low byte first, with 1 January 1978 as day 1. The other
// three hold hour, minute and second with one decimal digit per half byte, so 13:45:30 reads 13 45
// 30 in hexadecimal. For 29 February 1980: 365 + 365 + 31 + 29 = 790 = 0x0316, stored as 16 03.
TEST(DayStamp, CountsDaysFrom1978AndPacksTheTime) {
  struct Case {
    int year, month, day, hour, minute, second;
    std::string bytes;
  };
  const Case cases[] = {
      {1978, 1, 1, 0, 0, 0, std::string("\x01\x00\x00\x00\x00", 5)},
      {1980, 2, 29, 13, 45, 30, std::string("\x16\x03\x13\x45\x30", 5)},  // day 790
      {1980, 3, 1, 23, 59, 59, std::string("\x17\x03\x23\x59\x59", 5)},
      {2001, 1, 1, 9, 5, 7, std::string("\xd2\x20\x09\x05\x07", 5)},      // day 8402: 2000 had 366 days
      {2100, 3, 1, 0, 0, 0, std::string("\x4c\xae\x00\x00\x00", 5)},      // 2100 is no leap year
  };
  for (const Case& c : cases) {
    DayStamp s = make_day_stamp(c.year, c.month, c.day, c.hour, c.minute, c.second);
    EXPECT_EQ(bytes_of(s.bytes, 5), c.bytes) << c.year << "-" << c.month << "-" << c.day;
  }
}

// Each position of the option string drives its own bits, and the two booleans add theirs. "A" in
// the fifth position and the email argument both give 0x40. YYYUA with both arguments set is 04 +
// 08 + 10 + 01 + 40 + 80 = DD. Positions missing from a short or empty string count as not set.
TEST(TransportRecord, FlagsFromTheOptions) {
  struct Case {
    const char* options;
    bool email, node;
    uint8_t flags;
  };
  const Case cases[] = {
      {"NNNNP", false, false, 0x00}, {"NNNUP", false, false, 0x01}, {"NNNOP", false, false, 0x02},
      {"YNNNP", false, false, 0x04}, {"NYNNP", false, false, 0x08}, {"NNYNP", false, false, 0x10},
      {"NNNNA", false, false, 0x40}, {"NNNNP", true, false, 0x40},  {"NNNNP", false, true, 0x80},
      {"YYYUA", true, true, 0xDD},   {"Y", false, false, 0x04},     {"", false, false, 0x00},
  };
  for (const Case& c : cases) EXPECT_EQ(transport_flags(c.options, c.email, c.node), c.flags) << c.options;
}

TEST(TransportRecord, ByteLayout) {
  McbRecord r;
  r.application_name = "MAIL";
  r.sender.user = "john";
  r.sender.workgroup = "SALES";
  r.sender.node = "HQ";
  r.recipient.user = "averyverylongname";
  r.recipient.workgroup = "FARAWAY";
  r.recipient.node = "OTHER";
  r.message_id = MessageId{{0x12, 0x34, 0x56, 0x78, 0x01, 0x10, 0x00, 0x00}};
  const DayStamp stamp = make_day_stamp(1980, 2, 29, 13, 45, 30);
  TransportRecord t = make_transport_record(r, "", "0000ABCD", stamp, 0xC0);

  std::string expected(128, '\0');
  // Each replacement has the length of the text it overwrites, so the buffer stays at 128 bytes.
  // Whatever no put touches remains zero, and the full comparison therefore checks the padding and
  // the gaps too.
  auto put = [&expected](size_t offset, const std::string& text) { expected.replace(offset, text.size(), text); };
  put(0, "john");
  put(9, "SALES");
  put(18, "FARAWAY");
  put(27, "averyver");  // 9 bytes: 8 characters and the zero
  put(36, "0000ABCD");
  put(50, std::string("\x16\x03\x13\x45\x30", 5));
  put(57, "\xC0");
  // The length is given because a plain "\x00" literal would convert to an empty string. Zero here
  // goes with a parcel name being present; the bare record below has 1.
  put(58, std::string("\x00", 1));
  put(61, "\x38\x40");
  // The eight identifier bytes appear as 16 hexadecimal digits of text, and a terminating zero
  // fills the space up to offset 81.
  put(64, "1234567801100000");
  put(81, "MAIL");
  put(90, "OTHER");
  put(110, "HQ");
  EXPECT_EQ(bytes_of(t.bytes, 128), expected);

  TransportRecord bare = make_transport_record(McbRecord(), "mail", "", stamp, 0);
  EXPECT_EQ(bare.bytes[58], 1);  // no parcel
  EXPECT_EQ(bare.text(TransportRecord::kDestination, 9), "mail");
  EXPECT_EQ(bare.text(TransportRecord::kParcel, 14), "");
}

TEST(EnvelopeHeader, LinesInOrder) {
  // The settings are global and outlast a test, so each header test assigns the host and workgroup
  // it relies on.
  settings.host = "MYHOST";
  settings.workgroup = "SALES";
  McbRecord r;
  r.version = "ZEB-1";
  r.size = 18;
  r.type = 1;
  r.options = "NNNNP";
  r.sender.user = "john";
  r.sender.application = "mail";
  r.sender.workgroup = "SALES";
  r.recipient.user = "mary";
  r.recipient.workgroup = "SALES";
  r.recipient.comment = "Mary";
  r.subject = "Hello";
  r.message_id = MessageId{{0x6B, 0x2A, 0x03, 0xFC, 0x01, 0, 0, 0}};
  // This is 14:30 in UTC, so the expected text depends on times being printed in UTC. The day is
  // padded to two columns, hence the double space after "Date:".
  r.date = 1110033000;  // 5 Mar 2005 14:30
  r.received = 0;
  r.attachment_type = 2;
  r.error_report = 50;
  // Empty fields leave no line: there is no Application-name, In-reply-to or Date-received here.
  // The blank line at the end closes the header.
  EXPECT_EQ(envelope_header(r, true, ""),
            "\x03\n20MCB: ZEB-1\r\n22MCB-size: 18\r\n22MCB-type: 1\r\n20MCB-options: NNNNP\r\n"
            "From: john . mail @ SALES\r\nTo: mary @ SALES (Mary)\r\nSubject: Hello\r\n"
            "Message-id: 6B2A03FC01000000\r\nDate:  5-Mar-05 14:30\r\n22Attachment-type: 2\r\n"
            "22Error-report: 50\r\n20Via-host: MYHOST.SALES\r\n\r\n");

  r.application_name = "MAIL";
  r.attachment = "T:\\ZEB\\MAIL\\USERS\\JOHN\\IPARCEL\\P1";
  r.reply_id = MessageId{{1, 2, 3, 4, 1, 0, 0, 0}};
  r.received = 1110103200;  // 6 Mar 2005 10:00
  // The searched pieces include the neighbouring lines, so they check where the optional lines go
  // as well as their text.
  const std::string local = envelope_header(r, true, "0000ABCD");
  EXPECT_NE(local.find("\r\n20MCB-options: NNNNP\r\nApplication-name: MAIL\r\nFrom: "), std::string::npos);
  EXPECT_NE(local.find("\r\nSubject: Hello\r\nAttachment-name: T:\\ZEB\\MAIL\\USERS\\JOHN\\IPARCEL\\P1\r\n"
                       "Attachment: 0000ABCD\r\nMessage-id: 6B2A03FC01000000\r\nIn-reply-to: 0102030401000000\r\n"
                       "Date:  5-Mar-05 14:30\r\n21Date-received:  6-Mar-05 10:00\r\n"),
            std::string::npos)
      << local;
  // With false as the second argument the parcel line is dropped although a parcel name is passed,
  // while the attachment's own name stays. The search text ends in a colon and a space, so
  // "Attachment-name: " cannot match it.
  const std::string remote = envelope_header(r, false, "0000ABCD");
  EXPECT_EQ(remote.find("Attachment: "), std::string::npos);
  EXPECT_NE(remote.find("Attachment-name: "), std::string::npos);
}

// A value formatted with "%s" is cut to 200 characters; one written after
// a "%s: " line head is written whole.
TEST(EnvelopeHeader, FormattedValuesAreCutAt200Characters) {
  settings.host = "MYHOST";
  settings.workgroup = "SALES";
  const std::string long_text(230, 'a'), cut(200, 'a');
  struct Case {
    const char* line;               // the line head
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*set)(McbRecord&, const std::string&);
    bool cut;
  } cases[] = {
      {"\n20MCB: ", [](McbRecord& r, const std::string& v) { r.version = v; }, true},
      {"\r\n20MCB-options: ", [](McbRecord& r, const std::string& v) { r.options = v; }, true},
      {"\r\nApplication-name: ", [](McbRecord& r, const std::string& v) { r.application_name = v; }, true},
      {"\r\nSubject: ", [](McbRecord& r, const std::string& v) { r.subject = v; }, false},
      {"\r\nAttachment-name: ", [](McbRecord& r, const std::string& v) { r.attachment = v; }, false},
  };
  for (const Case& c : cases) {
    McbRecord r;
    // Ordinary values go in first, so that only the field under test is long.
    r.version = "ZEB-1";
    r.options = "NNNNP";
    c.set(r, long_text);
    const std::string h = envelope_header(r, true, "");
    // The line end directly after the value is what makes this exact: 200 letters alone would also
    // be found at the start of an uncut 230-letter value.
    const std::string expected = c.line + (c.cut ? cut : long_text) + "\r\n";
    EXPECT_NE(h.find(expected), std::string::npos) << c.line << h;
  }
}

}  // namespace
}  // namespace zeb
