// ZEBSEND through the real program: Internet messages into a mailbox of
// the installation and into the outgoing queue, read back by UNSEAL in both
// its modes; the refusals with their exit codes; the address mapping.
#include <sysexits.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/settings.h"
#include "directory/netdir.h"
#include "message/envelope.h"
#include "mime/writer.h"
#include "text/boundary.h"
#include "unseal/maildir_support.h"
#include "zebsend/send.h"
#include "zebsend/zebsend.h"

namespace {

using zebtest::RunResult;
using zebsendtest::line_value;
using zebsendtest::Send;

const std::string kPlain =
    "From: Bob Example <bob@example.com>\n"
    "To: John <john.mail@office>\n"
    "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?= from Bob\n"
    "Date: Sat, 05 Mar 2005 14:30:00 +0100\n"
    "Message-ID: <abc@example.com>\n"
    "MIME-Version: 1.0\n"
    "Content-Type: text/plain; charset=utf-8\n"
    "Content-Transfer-Encoding: quoted-printable\n"
    "\n"
    "Hello J=C3=BCrgen,\n"
    "a long line that is =\n"
    "folded\n";

TEST(ZebsendDelivery, LocalMessageFileByteForByte) {
  Send s;
  RunResult r = s.send(kPlain, {"-f", "bob@example.com", "--", "john.mail@office"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::string file = s.only_file("USERS/JOHN/MAIL");
  const std::string id = line_value(file, "Message-id: ");
  ASSERT_EQ(id.size(), 16u);
  const std::string expected = std::string("\x03\n") +
                               "20MCB: ZEB-1\r\n22MCB-size: 18\r\n22MCB-type: 0\r\n20MCB-options: NNNNP\r\n"
                               "Application-name: mail\r\n"
                               "From: GATE @ SALES (Bob Example <bob@example.com>)\r\n"
                               "To: john . mail @ office (John)\r\n"
                               "Subject: Gr\x81\xE1" "e from Bob\r\n"
                               "Message-id: " + id + "\r\n"
                               "Date:  5-Mar-05 13:30\r\n"
                               "22Attachment-type: 0\r\n22Error-report: 0\r\n20Via-host: OFFICE.SALES\r\n\r\n"
                               "Hello J\x81rgen,\r\na long line that is folded\r\n";
  EXPECT_EQ(file, expected);
  EXPECT_EQ(id.substr(8), "01100000");  // kind 1, site number 16 of the site code AAAMAAAABA

  // UNSEAL's normal mode: the eighteen lines, then the body.
  s.mkdirs("C/IN");
  RunResult u = s.unseal({"-Ujohn", "-Amail", "-DC:\\IN"});
  ASSERT_EQ(u.exit_code, 0) << u.out;
  std::vector<std::string> out = s.list("C/IN");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(s.read_file("C/IN/" + out[0]),
            "ZEB-1\r\n18\r\n0\r\nNNNNP\r\nmail\r\nGATE\r\nSALES\r\njohn . mail\r\noffice\r\n"
            "Gr\x81\xE1" "e from Bob\r\n.\r\n" + id + "\r\n.\r\n 5-Mar-05 13:30\r\n 6-Mar-05 10:00\r\n0\r\n0\r\n.\r\n"
            "Hello J\x81rgen,\r\na long line that is folded\r\n");
}

TEST(ZebsendDelivery, RoundTripThroughMaildir) {
  Send s;
  const std::string bytes("\x00\x01\xFF\r\n binary", 12);
  const std::string message =
      "From: John Smith <john.mail@sales>\n"
      "To: john.mail@office\n"
      "Subject: =?iso-8859-1?q?caf=E9?= report\n"
      "Date: Sat, 05 Mar 2005 13:30:00 +0000\n"
      "MIME-Version: 1.0\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
      "--b1\nContent-Type: text/plain; charset=windows-1252\n\nthe caf\xE9 text\nsecond line\n"
      "--b1\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"data.bin\"\n"
      "Content-Transfer-Encoding: base64\n\nAAH/DQogYmluYXJ5\n--b1--\n";
  RunResult r = s.send(message, {"john.mail@office"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string file = s.only_file("USERS/JOHN/MAIL");
  EXPECT_EQ(line_value(file, "20MCB-options: "), "NNNNP");
  EXPECT_EQ(line_value(file, "From: "), "john . mail @ sales (John Smith)");  // a ZEB sender stays itself
  EXPECT_EQ(line_value(file, "Attachment-name: "), "data.bin");
  const std::string parcel = line_value(file, "Attachment: ");
  EXPECT_EQ(s.read_file(s.mail("USERS/JOHN/IPARCEL/" + parcel)), bytes);

  s.mkdirs("C/MD");
  RunResult u = s.unseal({"-Ujohn", "-Amail", "--maildir=" + s.host("C/MD")});
  ASSERT_EQ(u.exit_code, 0) << u.out << u.err;
  std::string error;
  std::vector<maildirtest::ReadMessage> back = maildirtest::read_back({"maildir", s.host("C/MD")}, &error);
  ASSERT_EQ(back.size(), 1u) << error;
  const maildirtest::ReadMessage& m = back[0];
  EXPECT_EQ(m.headers.at("Subject"), "café report");
  EXPECT_EQ(m.headers.at("From"), "John Smith <john.mail@sales>");
  EXPECT_EQ(m.headers.at("To"), "john.mail@office");
  EXPECT_EQ(m.headers.at("Date"), "Sat, 05 Mar 2005 13:30:00 +0000");
  EXPECT_EQ(m.body, "the café text\r\nsecond line");  // the last line end is the boundary's
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].first, "data.bin");
  EXPECT_EQ(m.attachments[0].second, bytes);
}

TEST(ZebsendDelivery, RemoteRecipientGoesToTheQueueWithItsTransportRecord) {
  Send s;
  const std::string message =
      "From: bob@example.com\nTo: ann.email@far.hq.x\nSubject: far\nDisposition-Notification-To: bob@example.com\n"
      "Content-Type: multipart/mixed; boundary=B\n\n--B\n\nbody\n"
      "--B\nContent-Type: text/csv; name=t.csv\n\na,b\n--B--\n";
  RunResult r = s.send(message, {"ann.email@far.hq.x"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string envelope = s.only_file("OUT");
  const std::string parcel_bytes = s.only_file("PARCEL");
  EXPECT_EQ(parcel_bytes, "a,b");  // the line end before the boundary is the boundary's
  ASSERT_GT(envelope.size(), 128u);
  const std::string parcel = s.files("PARCEL")[0];
  const std::string id = line_value(envelope, "Message-id: ");
  ASSERT_EQ(id.size(), 16u);

  // The record as the transport reads it, byte for byte; the clock's
  // seconds are the run's own.
  std::string want(128, '\0');
  auto put = [&want](size_t at, const std::string& text) { want.replace(at, text.size(), text); };
  put(0, "GATE");
  put(9, "SALES");
  put(18, "far");
  put(27, "ann");
  put(36, parcel);
  // 6 March 2005: day 9927 of the count from 1 January 1978; 10:00 BCD.
  want[50] = static_cast<char>(9927 & 0xFF);
  want[51] = static_cast<char>(9927 >> 8);
  want[52] = 0x10;
  want[53] = 0x00;
  want[54] = envelope[54];
  want[57] = static_cast<char>(0x08 | 0x40 | 0x80);  // a receipt, EMAIL, a node
  want[58] = 0;
  want[61] = 0x38;
  want[62] = 0x40;
  put(64, id);
  put(81, "email");
  put(90, "hq");
  EXPECT_EQ(envelope.substr(0, 128), want);
  EXPECT_LE(static_cast<uint8_t>(envelope[54]), 0x09);
  EXPECT_EQ(envelope.substr(128, 2), "\x03\n");
  EXPECT_EQ(line_value(envelope, "20MCB-options: "), "NYNNP");
  EXPECT_EQ(line_value(envelope, "To: "), "ann . email @ far . hq.x");
  EXPECT_EQ(line_value(envelope, "Attachment-name: "), "t.csv");
  EXPECT_EQ(envelope.find("\nAttachment: "), std::string::npos);  // the parcel is named in the record only
}

TEST(ZebsendDelivery, ReplyKeepsTheIdentifierAndAReceiptGoesBackThroughTheGateway) {
  Send s;
  RunResult r = s.send(kPlain, {"john.mail@office"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string first_id = line_value(s.only_file("USERS/JOHN/MAIL"), "Message-id: ");
  s.mkdirs("C/MD");
  ASSERT_EQ(s.unseal({"-Ujohn", "-Amail", "--maildir=" + s.host("C/MD")}).exit_code, 0);
  std::string error;
  std::vector<maildirtest::ReadMessage> back = maildirtest::read_back({"maildir", s.host("C/MD")}, &error);
  ASSERT_EQ(back.size(), 1u) << error;
  const std::string message_id = back[0].headers.at("Message-ID");
  EXPECT_EQ(message_id, "<" + first_id + "@ZEBHOST>");

  // The answer names it; it asks for a receipt.
  const std::string reply = "From: bob@example.com\nTo: john.mail@sales.zebhost\nSubject: Re: hi\nIn-Reply-To: " +
                            message_id + "\nDisposition-Notification-To: bob@example.com\n\nthanks\n";
  r = s.send(reply, {"john.mail@sales.zebhost"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string second = s.only_file("USERS/JOHN/MAIL");
  EXPECT_EQ(line_value(second, "In-reply-to: "), first_id);
  EXPECT_EQ(line_value(second, "20MCB-options: "), "NYNNP");
  s.mkdirs("C/IN");
  ASSERT_EQ(s.unseal({"-Ujohn", "-Amail", "-DC:\\IN"}).exit_code, 0);
  const std::string receipt = s.only_file("USERS/GATE/MAIL");
  EXPECT_EQ(line_value(receipt, "22MCB-type: "), "1");
  EXPECT_EQ(line_value(receipt, "To: "), "GATE @ SALES (bob@example.com)");
}

// What transports and scripts pass: an mbox "From " line in front,
// sendmail's -oi and -i, -t for the recipients of the header; and an
// address without an application, which the user's default application
// takes (slot 0 of the user's record, set here as the DOS tools do).
TEST(ZebsendDelivery, SendmailOptionsAndTheDefaultApplication) {
  Send s;
  std::string netdir = s.netdir();
  for (size_t at = zeb::kRecordSize; at + zeb::kRecordSize <= netdir.size(); at += zeb::kRecordSize) {
    zeb::UserRecord u;
    std::memcpy(u.bytes, netdir.data() + at, zeb::kRecordSize);
    if (u.type() != zeb::kTypeUser || u.name() != "JOHN") continue;
    u.set_application(0, "MAIL");
    netdir.replace(at, zeb::kRecordSize, reinterpret_cast<const char*>(u.bytes), zeb::kRecordSize);
  }
  s.set_netdir(netdir);
  const std::string message =
      "From bob@example.com Sat Mar  5 13:30:00 2005\nFrom: bob@example.com\nTo: john@office\n"
      "Cc: ann.mail@far.hq\nBcc: \nSubject: to two\n\nfor both\n";
  RunResult r = s.send(message, {"-oi", "-i", "-t", "-odi"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string local = s.only_file("USERS/JOHN/MAIL");
  EXPECT_EQ(line_value(local, "20MCB-options: "), "NNNNA");
  EXPECT_EQ(line_value(local, "Application-name: "), "MAIL");
  EXPECT_EQ(line_value(local, "To: "), "john @ office");
  EXPECT_EQ(local.substr(local.find("\r\n\r\n") + 4), "for both\r\n");
  const std::string remote = s.only_file("OUT");
  EXPECT_EQ(line_value(remote, "To: "), "ann . mail @ far . hq");
  // One message, one identifier.
  EXPECT_EQ(line_value(local, "Message-id: "), line_value(remote, "Message-id: "));
}

TEST(ZebsendDelivery, TenMegabyteAttachment) {
  Send s;
  std::string data(10 * 1024 * 1024, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 2654435761u >> 24);
  std::string message = "From: bob@example.com\nSubject: big\nContent-Type: multipart/mixed; boundary=B\n\n--B\n\nsee\n"
                        "--B\nContent-Type: application/octet-stream; name=big.bin\n"
                        "Content-Transfer-Encoding: base64\n\n";
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < data.size(); i += 57) {
    for (size_t j = i; j < std::min(i + 57, data.size()); j += 3) {
      const size_t n = std::min<size_t>(3, data.size() - j);
      uint32_t v = static_cast<uint8_t>(data[j]) << 16;
      if (n > 1) v |= static_cast<uint8_t>(data[j + 1]) << 8;
      if (n > 2) v |= static_cast<uint8_t>(data[j + 2]);
      message += kAlphabet[v >> 18 & 63];
      message += kAlphabet[v >> 12 & 63];
      message += n > 1 ? kAlphabet[v >> 6 & 63] : '=';
      message += n > 2 ? kAlphabet[v & 63] : '=';
    }
    message += "\n";
  }
  message += "--B--\n";
  RunResult r = s.send(message, {"john.mail@office"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(s.only_file("USERS/JOHN/IPARCEL") == data);
}

TEST(ZebsendDelivery, RefusalsLeaveNothing) {
  const std::string two_attachments =
      "From: bob@example.com\nContent-Type: multipart/mixed; boundary=B\n\n--B\n\ntext\n"
      "--B\nContent-Type: image/png; name=a.png\n\nA\n--B\nContent-Type: image/png; name=b.png\n\nB\n--B--\n";
  const struct {
    const char* what;
    std::string message;
    std::vector<std::string> args;
    bool gateway;
    int code;
    const char* reason;  // a part of the stderr line
  } cases[] = {
      {"unknown user", kPlain, {"mary.mail@office"}, true, EX_NOUSER, "no such user"},
      {"unknown application", kPlain, {"john.news@office"}, true, EX_NOUSER, "no application news"},
      {"no default application", kPlain, {"john@office"}, true, EX_NOUSER, "no default application"},
      {"not a ZEB address", kPlain, {"john_doe@office"}, true, EX_NOUSER, "no ZEB address"},
      {"one unknown of two", kPlain, {"john.mail@office", "mary@office"}, true, EX_NOUSER, "mary@office"},
      {"two attachments", two_attachments, {"john.mail@office"}, true, EX_DATAERR, "2 attachments"},
      {"no gateway", kPlain, {"john.mail@office"}, false, EX_CONFIG, "no gateway user"},
      {"no recipient", kPlain, {}, true, EX_USAGE, "no recipient"},
      {"bad option", kPlain, {"-q", "john.mail@office"}, true, EX_USAGE, "unknown option -q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Send s;
    if (!c.gateway) s.unset("ZEBSEND_GATEWAY");
    RunResult r = s.send(c.message, c.args);
    EXPECT_EQ(r.exit_code, c.code);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(s.files_written(), 0u);
  }
}

TEST(ZebsendDelivery, HtmlOnlyAndLostCharactersAreNoted) {
  Send s;
  RunResult r = s.send(
      "From: bob@example.com\nSubject: =?utf-8?q?=E2=82=AC?=\nContent-Type: text/html; charset=utf-8\n\n"
      "<p>Price: 5 \xE2\x82\xAC</p><p>Caf\xC3\xA9</p>\n",
      {"--gateway=GATE.MAIL", "john.mail@office"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "zebsend: 2 characters that code page 437 lacks became \"?\"\n");
  const std::string file = s.only_file("USERS/JOHN/MAIL");
  EXPECT_EQ(line_value(file, "Subject: "), "?");
  EXPECT_EQ(line_value(file, "From: "), "GATE . MAIL @ SALES (bob@example.com)");
  EXPECT_EQ(file.substr(file.find("\r\n\r\n") + 4), "Price: 5 ?\r\nCaf\x82\r\n");
}

// ------------------------------------------------------------ addresses

TEST(ZebsendAddress, BothWays) {
  zeb::settings.host = "OFFICE";
  zeb::settings.workgroup = "SALES";
  zeb::settings.address_host = "ZEBHOST";
  const struct {
    const char* address;
    bool zeb;
    bool installation;
    const char* shown;  // Fmtaddress of the record
  } cases[] = {
      {"john.mail@office", true, true, "john . mail @ office"},
      {"john@SALES", true, true, "john @ SALES"},
      {"john.mail@sales.zebhost", true, true, "john . mail @ sales . zebhost"},
      {"john.mail@sales.other", true, false, "john . mail @ sales . other"},
      {"ann.mail@far.hq.x.y", true, false, "ann . mail @ far . hq.x.y"},
      {"M\x81ller@office", true, true, "M\x81ller @ office"},
      {"john_doe@office", false, false, ""},
      {"a.b.c@office", false, false, ""},
      {"toolongname@office", false, false, ""},
      {"john@much-too-long", false, false, ""},
      {"john@office..x", false, false, ""},
      {"john", false, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    zeb::Conversion conv;
    std::vector<zeb::MailAddress> list = zeb::address_list(c.address, conv);
    ASSERT_EQ(list.size(), 1u);
    std::optional<zeb::AddressRecord> a = zeb::zeb_address(list[0]);
    ASSERT_EQ(a.has_value(), c.zeb);
    if (!a) continue;
    EXPECT_EQ(zeb::is_installation_address(*a), c.installation);
    std::string text;
    EXPECT_EQ(zeb::Fmtaddress(text, *a, zeb::kAddrWhole), c.shown);
    // And back as unseal --maildir writes it: the address it came from.
    EXPECT_EQ(zeb::mail_address(*a, "OFFICE"), dos::cp437_to_utf8(c.address));
  }
}

TEST(ZebsendAddress, SenderCommentsAndReplyIdentifiers) {
  const struct {
    zeb::MailAddress address;
    const char* comment;
  } senders[] = {
      {{"", "bob", "example.com"}, "bob@example.com"},
      {{"Bob (the) Builder", "bob", "b.org"}, "Bob [the] Builder <bob@b.org>"},
      {{"", "MAILER-DAEMON", ""}, "MAILER-DAEMON"},
  };
  for (const auto& c : senders) EXPECT_EQ(zeb::sender_comment(c.address), c.comment);

  const struct {
    const char* value;
    const char* id;  // nullptr: none
  } replies[] = {
      {"<1A2B3C4D01000000@OFFICE>", "1A2B3C4D01000000"},
      {"  <1a2b3c4d01000000@x.y> (comment)", "1a2b3c4d01000000"},
      {"<1A2B3C4D09000000@OFFICE>", nullptr},  // kind 9 is no identifier
      {"<1A2B3C4D0100000@OFFICE>", nullptr},   // 15 digits
      {"<abc@example.com>", nullptr},
      {"1A2B3C4D01000000", nullptr},
  };
  for (const auto& c : replies) {
    std::optional<std::string> id = zeb::reply_identifier(c.value);
    if (!c.id) EXPECT_FALSE(id) << c.value;
    else EXPECT_EQ(id.value_or(""), c.id) << c.value;
  }
}

}  // namespace
