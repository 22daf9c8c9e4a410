/*
 * Builds three sample messages as raw mailbox files, each with what a reader must find in it, and
 * compares the two. A test calls prepare() and deliver() before UNSEAL runs; afterwards
 * read_back() starts a Python reader, parse() turns its output lines into ReadMessage values, and
 * expect_samples() checks them. Both lists are matched by index, so the samples must stand in the
 * order of their message identifiers.
 */
#include "unseal/maildir_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "text/boundary.h"

namespace maildirtest {

using unsealtest::message;

namespace {

std::string utf8(const std::string& cp437) { return dos::cp437_to_utf8(cp437); }

// Two digits give one byte: "C3BC" becomes the two UTF-8 bytes of ü. An empty field would vanish
// when parse() splits a line at blanks, so "-" stands for it. An odd last digit is ignored.
std::string from_hex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<std::string> header_of(const std::string& options, const std::string& id,
                                   std::vector<std::string> more) {
  std::vector<std::string> lines{"MCB: ZEB-1", "MCB-size: 18", "MCB-type: 0", "MCB-options: " + options,
                                 "Application-name: MAIL", "Message-id: " + id};
  for (std::string& line : more) lines.push_back(std::move(line));
  return lines;
}

Sample accented() {
  Sample s;
  s.file = "MSG1";
  const std::string from = "mary . mail @ MYHOST (Mary M\x81ller)";
  // The literal is split after \xE1 because a hex escape takes every hex digit that follows; the e
  // would become part of it.
  const std::string subject = "Gr\x81\xE1" "e aus K\x94ln";
  const std::string body = "Liebe Gr\x81\xE1" "e,\r\n" + std::string(300, 'x') +
                           "\r\nlone\nfeed \x1a = and blanks   \r\nreturn\ralone\r\n\tno end ";
  s.bytes = message(header_of("NYNNP", "1A2B3C4D01000000",
                              {"From: " + from, "To: john . mail @ MYHOST, eve @ sales . hq (Eve), bob",
                               "cc: zoe @ far . away.x", "Subject: " + subject, "In-reply-to: 0123456702ABCDEF",
                               "Date: 5-Mar-05 14:30"}),
                    body);
  // Only john, whose mailbox this is, stays in To; eve and bob move to Cc, ahead of zoe. bob names
  // no host and gets MYHOST. On 5 March the zone set by prepare() is still at +0100.
  s.expected.headers = {{"Date", "Sat, 05 Mar 2005 14:30:00 +0100"},
                        {"From", "Mary M\xC3\xBCller <mary.mail@MYHOST>"},
                        {"To", "john.mail@MYHOST"},
                        {"Cc", "Eve <eve@sales.hq>, bob@MYHOST, zoe@far.away.x"},
                        {"Subject", utf8(subject)},
                        {"Message-ID", "<1A2B3C4D01000000@MYHOST>"},
                        {"In-Reply-To", "<0123456702ABCDEF@MYHOST>"},
                        {"X-ZEB-Subject", utf8(subject)},
                        {"X-ZEB-From", utf8(from)},
                        {"X-ZEB-Date", "5-Mar-05 14:30"}};
  s.expected.has_body = true;
  s.expected.body = utf8(body);
  return s;
}

Sample with_attachment() {
  Sample s;
  s.file = "MSG2";
  s.parcel = "P2";
  for (int round = 0; round < 3; ++round)
    for (int b = 0; b < 256; ++b) s.parcel_bytes += static_cast<char>(b);
  s.bytes = message(header_of("NNNNP", "1A2B3C4E01000000",
                              {"From: mary @ MYHOST", "To: john . mail @ MYHOST", "Subject: Report",
                               "Attachment-name: C:\\DOCS\\BERICHT.TXT", "Attachment: P2", "Date: 5-Jul-05 9:05"}),
                    "See the attachment.\r\n");
  // 5 July falls in summer time, so 9:05 becomes 09:05:00 +0200. Of the attachment's DOS path only
  // BERICHT.TXT is kept.
  s.expected.headers = {{"Date", "Tue, 05 Jul 2005 09:05:00 +0200"},
                        {"From", "mary@MYHOST"},
                        {"To", "john.mail@MYHOST"},
                        {"Subject", "Report"},
                        {"Message-ID", "<1A2B3C4E01000000@MYHOST>"}};
  s.expected.has_body = true;
  s.expected.body = "See the attachment.\r\n";
  s.expected.attachments = {{"BERICHT.TXT", s.parcel_bytes}};
  return s;
}

Sample without_date() {
  Sample s;
  s.file = "MSG3";
  std::string subject;
  while (subject.size() < 150) subject += "a long subject ";
  // The 15-byte phrase was added ten times, giving 150 bytes; this word makes 153 and shows
  // whether the end of a long subject survives.
  subject += "end";
  s.bytes = message(header_of("NNNNP", "1A2B3C4F01000000",
                              {"From: mary . mail @ MYHOST", "To: john . mail @ MYHOST", "Subject: " + subject,
                               "Comment: ends with blanks   "}),
                    "");
  // No date: the time of the unsealing, on the clock of the run.
  s.expected.headers = {{"Date", "Sun, 06 Mar 2005 10:0*"},
                        {"Subject", subject},
                        {"X-ZEB-Comment", "ends with blanks   "},
                        {"Message-ID", "<1A2B3C4F01000000@MYHOST>"}};
  s.expected.has_body = true;
  return s;
}

std::vector<ReadMessage> parse(const std::string& out) {
  std::vector<ReadMessage> list;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string kind, a, b;
    words >> kind >> a >> b;
    // Only a MESSAGE line opens an entry, and the lines after it fill that entry. Anything before
    // the first MESSAGE is skipped, because back() on an empty list is undefined.
    if (kind == "MESSAGE") list.emplace_back();
    if (list.empty()) continue;
    if (kind == "HEADER") list.back().headers[a] = from_hex(b);
    if (kind == "BODY") {
      list.back().has_body = true;
      list.back().body = from_hex(a);
    }
    if (kind == "ATTACHMENT") list.back().attachments.emplace_back(from_hex(a), from_hex(b));
  }
  return list;
}

// A trailing * in the expected value accepts any ending: "Sun, 06 Mar 2005 10:0*" matches every
// time from 10:00 to 10:09. A found value shorter than the part before the * does not match.
bool matches(const std::string& expected, const std::string& found) {
  if (!expected.empty() && expected.back() == '*')
    return found.compare(0, expected.size() - 1, expected, 0, expected.size() - 1) == 0;
  return expected == found;
}

}  // namespace

std::vector<Sample> samples() { return {accented(), with_attachment(), without_date()}; }

void deliver(unsealtest::Mail& m, const std::vector<Sample>& list) {
  for (const Sample& s : list) {
    m.deliver(s.file, s.bytes);
    if (!s.parcel.empty()) m.parcel(s.parcel, s.parcel_bytes);
  }
}

void prepare(unsealtest::Mail& m) {
  // Central European time without the zone files: +0100, +0200 in summer.
  m.set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  m.mkdirs("Maildir");
}

// Writes *error only when the reader exits with a nonzero code, so the caller must start with an
// empty string and check it: an empty list alone can also mean that there were no messages.
std::vector<ReadMessage> read_back(const std::vector<std::string>& args, std::string* error) {
  std::vector<std::string> all{ZEB_MAILDIR_READER};
  all.insert(all.end(), args.begin(), args.end());
  zebtest::RunResult r = zebtest::run("/usr/bin/python3", all);
  if (r.exit_code != 0) {
    *error = "reader failed: " + r.err + r.out;
    return {};
  }
  return parse(r.out);
}

void expect_samples(const std::vector<ReadMessage>& found, const std::vector<Sample>& list) {
  ASSERT_EQ(found.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) {
    const ReadMessage& want = list[i].expected;
    const ReadMessage& got = found[i];
    SCOPED_TRACE(list[i].file);
    for (const auto& [name, value] : want.headers) {
      auto it = got.headers.find(name);
      ASSERT_NE(it, got.headers.end()) << name;
      EXPECT_TRUE(matches(value, it->second)) << name << ": [" << it->second << "] wanted [" << value << "]";
    }
    // The loop above looks only at wanted headers, so without this check a Cc that should not
    // exist would go unnoticed.
    if (!want.headers.count("Cc")) {
      EXPECT_EQ(got.headers.count("Cc"), 0u);
    }
    EXPECT_EQ(got.has_body, want.has_body);
    EXPECT_EQ(got.body, want.body);
    EXPECT_EQ(got.attachments, want.attachments);
  }
}

std::vector<std::string> names_in(const unsealtest::Mail& m, const std::string& folder) {
  std::vector<std::string> names;
  // A folder that does not exist gives the same empty list as an empty folder.
  if (!std::filesystem::is_directory(m.host(folder))) return names;
  for (const auto& e : std::filesystem::directory_iterator(m.host(folder))) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace maildirtest
