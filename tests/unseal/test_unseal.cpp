// UNSEAL through the real program: command line, exit codes, the unsealed
// files, bad envelopes, single-file mode and the notices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "unseal/mailbox.h"

namespace {

using unsealtest::header;
using unsealtest::line_starting;
using unsealtest::Mail;
using unsealtest::message;

// The lone line feed and the \x1a, which DOS text files use as an end mark, show whether the body
// is copied as bytes: a text-mode copy would add a carriage return or stop in the middle.
const std::string kBody = "Dear John,\r\nlone\nfeed \x1a and more\r\n";

TEST(UnsealCommandLine, UsageAndEarlyEnds) {
  struct Case {
    std::vector<std::string> args;
    int code;
    bool usage;
  };
  // An unknown switch is reported before the directory is looked at: -X together with C:\NOPE
  // gives 1, not 51. In C:\OUT\..\..\OUT the first step up reaches the root and the second would
  // leave it, so the final OUT does not rescue the path.
  const Case cases[] = {
      {{}, 1, true},
      {{"-Ujohn", "-Amail"}, 1, true},
      {{"-Ujohn", "-DC:\\OUT"}, 1, true},
      {{"-Ujohn", "-Amail", "-DC:\\OUT", "-X"}, 1, true},
      {{"-X", "-Ujohn", "-Amail", "-DC:\\NOPE"}, 1, true},
      {{"-Ujohn", "-Amail", "-DC:\\NOPE"}, 51, false},
      {{"-Ujohn", "-Amail", "-DC:\\..\\"}, 51, false},  // a root has no parent
      {{"-Ujohn", "-Amail", "-DC:\\OUT\\..\\..\\OUT"}, 51, false},
      {{"-Ujohn", "-Amail", "-DC:\\OUT", "-FA.B.C"}, 60, false},
      {{"-Ujohn", "-Amail", "-DC:\\OUT", "-FCON"}, 60, false},
      {{"-Ujohn", "-Amail", "-DC:\\OUT", "-F"}, 60, false},
  };
  // All cases share one mailbox. That works because every run must leave MSG1 in place and write
  // nothing, which is checked at the end of each round.
  Mail m;
  m.deliver("MSG1", message(header("NNNNP", "Kept"), kBody));
  for (const Case& c : cases) {
    zebtest::RunResult r = m.run_unseal(c.args);
    EXPECT_EQ(r.exit_code, c.code) << c.args.size();
    if (c.usage) {
      // rfind from position 0 can match only at the start, so the banner has to be the first thing
      // printed.
      EXPECT_EQ(r.out.rfind("UNSEAL V ZEB 1.11M\r\n", 0), 0u) << r.out;
      EXPECT_NE(r.out.find("\r\nUsage: UNSEAL -U<username> -A<ZEBapps> -D<directory> {-F<filename>} {-V}\r\n"),
                std::string::npos);
    } else {
      // None of these command lines has -V, so codes 51 and 60 come without any text; the next
      // test shows the text that -V adds.
      EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(m.exists(m.box_of("JOHN") + "/MSG1"));
    EXPECT_TRUE(m.output().empty());
  }
}

TEST(UnsealCommandLine, VerboseErrorsCarryTheirNumbers) {
  Mail m;
  zebtest::RunResult r = m.run_unseal({"-Ujohn", "-Amail", "-DC:\\NOPE", "-V"});
  EXPECT_EQ(r.exit_code, 51);
  EXPECT_EQ(r.out, "\r\nError 51:  Bad destination directory: C:\\NOPE \r\n");
  r = m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-FA.B.C", "-V"});
  EXPECT_EQ(r.exit_code, 60);
  // The message shows the name as it was taken in: A.B.C is put in small letters and ends before
  // its second dot, which leaves a.b.
  EXPECT_NE(r.out.find("Error 60:  Invalid filename: a.b\r\n"), std::string::npos) << r.out;
}

// -U and -A become folders of the mailbox path: no value may lead out of
// the user's own mailbox.
TEST(UnsealCommandLine, UnsafeMailboxNamesTouchNothing) {
  // Joined into a path without a check, "mary\mail" with "." or "john" with "..\..\mary" would
  // lead to Mary's folders. The other values are a device name, a drive or a name with a dot, and
  // they get the same code 50.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mary\\mail", "."}, {"mary/mail", "."}, {"john", "..\\..\\mary"}, {"con", "mail"},
      {"john", "c:"},      {"john", "mail.x"}, {"john", "nul"},
  };
  Mail m;
  m.deliver("MSG1", message(header("NNNNP", "John's"), kBody));
  // Mary's mailbox holds a message too, so a run that strays into it would remove MSG2 or write it
  // out, and the loop would notice.
  m.deliver("MSG2", message(header("NNNNP", "Mary's"), kBody), "MARY");
  for (const auto& [user, application] : cases) {
    zebtest::RunResult r = m.run_unseal({"-U" + user, "-A" + application, "-DC:\\OUT"});
    EXPECT_EQ(r.exit_code, 50) << user << " " << application;
    EXPECT_TRUE(m.exists(m.box_of("JOHN") + "/MSG1"));
    EXPECT_TRUE(m.exists(m.box_of("MARY") + "/MSG2"));
    EXPECT_TRUE(m.output().empty());
  }
}

// Compares the whole output byte for byte, so a change in the order, number or form of the lines
// fails here first. The second line, 18, is the number of lines before the body.
TEST(Unseal, WritesTheEighteenLinesAndTheBody) {
  Mail m;
  m.deliver("MSG1", message(header("NNNNP", "Quarterly", {"In-reply-to: <0102030401000000>"}), kBody));
  // Switch letters are case-blind; the names come out in small letters.
  zebtest::RunResult r = m.run_unseal({"-uJOHN", "-aMAIL", "-dc:\\out", "-PWHATEVER", "-Qignored"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(m.output().size(), 1u);
  const std::string expected =
      "ZEB-1\r\n18\r\n0\r\nNNNNP\r\nMAIL\r\nmary\r\nMYHOST\r\njohn . mail\r\nMYHOST\r\nQuarterly\r\n.\r\n"
      "1A2B3C4D01000000\r\n0102030401000000\r\n 5-Mar-05 14:30\r\n 6-Mar-05 10:00\r\n0\r\n0\r\n.\r\n" +
      kBody;
  EXPECT_EQ(m.output_file(m.output()[0]), expected);
  EXPECT_TRUE(m.list(m.box_of("JOHN")).empty());
}

// The body comes out whole whatever its length: all of it read with the
// header, cut at the end of that read, or far beyond it.
TEST(Unseal, BodiesOfEveryLengthComeOutWhole) {
  std::string lines;  // the eighteen lines, from the empty body
  // The length of the header alone. A body of read - head bytes makes the file exactly 16384 bytes
  // long; the lengths on either side end one byte before and one byte after that limit.
  const size_t head = message(header("NNNNP", "Long"), "").size();
  const size_t read = 16384;  // what one read takes
  for (size_t length : {size_t{0}, size_t{1}, read - head - 1, read - head, read - head + 1, size_t{70000}}) {
    Mail m;
    std::string body;
    // The pattern repeats every 23 bytes, which does not divide the read size: 16384 leaves a
    // remainder of 8. A block that is dropped or written twice therefore shifts the letters and
    // cannot pass unseen.
    for (size_t i = 0; i < length; ++i) body += static_cast<char>('a' + i % 23);
    m.deliver("MSG1", message(header("NNNNP", "Long"), body));
    EXPECT_EQ(m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT"}).exit_code, 0) << length;
    ASSERT_EQ(m.output().size(), 1u) << length;
    const std::string out = m.output_file(m.output()[0]);
    // Length 0 has to stay first in the list. Its output is the eighteen lines alone, and each
    // later output is compared with these lines followed by its own body.
    if (length == 0) lines = out;
    EXPECT_EQ(out, lines + body) << length;
  }
  // For length 0 the comparison in the loop holds by itself, so the reference is checked here:
  // with no body, every newline belongs to one of the eighteen lines.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 18);
}

TEST(Unseal, EmptyFieldsGiveDotsAndEmptyLines) {
  Mail m;
  // Three header lines are enough for a valid message; the missing ones take defaults. MCB-type 1
  // comes back as the third output line.
  m.deliver("MSG1", message({"From:", "To: john", "MCB-type: 1"}, ""));
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  ASSERT_EQ(m.output().size(), 1u);
  const std::string out = m.output_file(m.output()[0]);
  // version, size, type, options (no application: A), application, From
  // (empty), To, subject, attachment, identifiers.
  EXPECT_EQ(out.substr(0, out.find(" 6-Mar-05")),
            "ZEB-1\r\n18\r\n1\r\nNNNNA\r\n.\r\n\r\n\r\njohn\r\n\r\n.\r\n.\r\n.\r\n.\r\n");
}

// Dates read on the last day of the calendar: one that names a moment past
// it is No-date, an unreadable one the time of the unsealing.
TEST(Unseal, DatesPastTheCalendarAreNoDate) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Dec 30", "No-date  "}, {"Dec 31 18:00", "31-Dec-37 18:00"}, {"xyz", "31-Dec-37 10:00"}};
  for (const auto& [date, shown] : cases) {
    Mail m;
    // The clock stands at 10:00 on the last day. "Dec 30" has no year and is already past, so it
    // is taken for a day of the next year and falls off the calendar; "Dec 31 18:00" is still
    // ahead and keeps 2037.
    m.set("ZEB_CLOCK", "2037-12-31 10:00:00");
    std::vector<std::string> lines = header("NNNNP", "late");
    lines[9] = "Date: " + date;
    m.deliver("MSG1", message(lines, kBody));
    EXPECT_EQ(m.run_unseal().exit_code, 0) << date;
    ASSERT_EQ(m.output().size(), 1u) << date;
    const std::string out = m.output_file(m.output()[0]);
    EXPECT_NE(out.find("\r\n.\r\n" + shown + "\r\n"), std::string::npos) << date << "\n" << out;
  }
}

// Most messages are received at the run's one clock reading; a status
// report that names its own received date keeps it, among the others.
TEST(Unseal, EachMessageKeepsItsReceivedDate) {
  // The order matters: a message without a date of its own follows one that has it, so a date
  // carried over from the message before would show. Two equal dates in a row must both survive as
  // well.
  const std::vector<std::pair<std::string, std::string>> cases = {  // Date-received, the line written
      {"", " 6-Mar-05 10:00"},
      {"1-Jan-05 18:00", " 1-Jan-05 18:00"},
      {"", " 6-Mar-05 10:00"},
      {"2-Feb-05 19:30", " 2-Feb-05 19:30"},
      {"2-Feb-05 19:30", " 2-Feb-05 19:30"}};
  Mail m;
  for (size_t i = 0; i < cases.size(); ++i) {
    // The subject carries the index of the case through the run, because the names of the output
    // files do not tell which message they came from.
    std::vector<std::string> lines = header("NNNNP", "number " + std::to_string(i));
    if (!cases[i].first.empty()) {
      lines[2] = "MCB-type: 1";  // Date-received is read for a status report
      lines.push_back("Date-received: " + cases[i].first);
    }
    m.deliver("MSG" + std::to_string(i), message(lines, kBody));
  }
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  // The subject is the tenth line, the received date the fifteenth.
  auto line = [](const std::string& text, size_t n) {
    size_t start = 0;
    // Each step moves past one line end, so n counts from zero: 9 gives the tenth line and 14 the
    // fifteenth.
    for (size_t k = 0; k < n; ++k) start = text.find("\r\n", start) + 2;
    return text.substr(start, text.find("\r\n", start) - start);
  };
  // An entry that no output fills stays empty and fails the last loop, so a missing output is
  // caught without counting the files.
  std::vector<std::string> shown(cases.size());
  for (const std::string& name : m.output()) {
    const std::string out = m.output_file(name);
    const size_t i = std::stoul(line(out, 9).substr(std::string("number ").size()));
    ASSERT_LT(i, cases.size());
    shown[i] = line(out, 14);
  }
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(shown[i], cases[i].second) << i;
}

TEST(Unseal, EmptyMailboxesEndWithFive) {
  struct Case {
    const char* name;
    bool directory;
  };
  const Case cases[] = {{"OLD.BAD", false}, {"NOTES.TXT", false}, {"SUB", true}};
  Mail m;
  // A mailbox with nothing in it already gives 5. The entries below are added one after another
  // and must not change that.
  EXPECT_EQ(m.run_unseal().exit_code, 5);
  for (const Case& c : cases) {
    if (c.directory)
      m.mkdirs(m.box_of("JOHN") + "/" + c.name);
    else
      m.deliver(c.name, message(header("NNNNP", "x"), kBody));
    // Both files hold a well-formed message, so they are passed over because of their names, which
    // have an extension. The folder has none and is passed over for being a folder.
    zebtest::RunResult r = m.run_unseal();
    EXPECT_EQ(r.exit_code, 5) << c.name;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(m.exists(m.box_of("JOHN") + "/OLD.BAD"));
}

TEST(Unseal, BadEnvelopesAreSetAside) {
  // Each entry breaks one thing: no header at all, no blank line to end it, no leading \x03, a
  // size other than 18, an unknown version, and an attachment name that leads into another user's
  // folder.
  const std::vector<std::string> bad = {
      "not a message",
      std::string("\x03\r\nMCB: ZEB-1\r\nSubject: no end of header\r\n"),
      "MCB: ZEB-1\r\n\r\nbody",
      message({"MCB-size: 19"}, "body"),
      message({"MCB: ZEB-2"}, "body"),
      message({"Attachment: ..\\..\\MARY\\IPARCEL\\P1"}, "body"),
  };
  for (const std::string& bytes : bad) {
    Mail m;
    // The .BAD name is already taken. The older file has to give way, because the check below
    // expects the bytes of the new one under that name.
    m.deliver("MESSAGE1.BAD", "older");
    m.deliver("MESSAGE1", bytes);
    EXPECT_EQ(m.run_unseal().exit_code, 2);
    EXPECT_FALSE(m.exists(m.box_of("JOHN") + "/MESSAGE1"));
    EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/MESSAGE1.BAD"), bytes);
    EXPECT_TRUE(m.output().empty());
  }
}

// The exit code sums up the mailbox: 0 when every message was written out, 1 when some were, 2
// when none was, and 5 when there was no message to try.
TEST(Unseal, SomeWrittenOutGivesOne) {
  Mail m;
  m.deliver("MSG1", message(header("NNNNP", "good"), kBody));
  m.deliver("MSG2", "damaged");
  zebtest::RunResult r = m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-V"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("Damaged message file! "), std::string::npos);
  EXPECT_NE(r.out.find(" Renamed it to: "), std::string::npos);
  EXPECT_EQ(m.output().size(), 1u);
}

TEST(Unseal, AttachmentStaysInTheInParcelDirectory) {
  Mail m;
  m.parcel("P1", "parcel bytes");
  m.deliver("MSG1", message(header("NNNNP", "with parcel", {"Attachment: P1"}), kBody));
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  ASSERT_EQ(m.output().size(), 1u);
  const std::string out = m.output_file(m.output()[0]);
  // Without -F the attachment is not moved; the output gives its full DOS path, with the user name
  // in the small letters used for output.
  EXPECT_EQ(line_starting(out, "T:"), "T:\\ZEB\\MAIL\\USERS\\john\\IPARCEL\\P1");
  EXPECT_EQ(m.read_file(m.mail("USERS/JOHN/IPARCEL/P1")), "parcel bytes");
}

TEST(UnsealSingleFile, OneMessageWithItsAttachment) {
  Mail m;
  // REPORT.OLD has to disappear, since single-file mode clears out files called REPORT with
  // another extension. REPORTS only begins with the same letters and stays.
  m.write_file("C/OUT/REPORT.OLD", "earlier output");
  m.write_file("C/OUT/REPORTS", "another name");
  // The length is given because the zero byte would end the literal early: 6 letters, 2 control
  // bytes and 6 more characters make 14.
  m.parcel("P1", std::string("parcel\x00\x1a bytes", 14));
  m.deliver("MSG1", message(header("NNNNP", "first", {"Attachment: P1"}), kBody));
  m.deliver("MSG2", message(header("NNNNP", "second"), kBody));
  m.deliver("MSG3", message(header("NNNNP", "third"), kBody));
  // The extension in -FREPORT.TXT is not used: the message takes .MSG from its type and the
  // attachment takes .001. One run takes one message, so MSG2 and MSG3 stay.
  EXPECT_EQ(m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-FREPORT.TXT"}).exit_code, 0);
  EXPECT_EQ(m.output(), (std::vector<std::string>{"REPORT.001", "REPORT.MSG", "REPORTS"}));
  EXPECT_EQ(m.output_file("REPORT.001"), std::string("parcel\x00\x1a bytes", 14));
  const std::string out = m.output_file("REPORT.MSG");
  EXPECT_NE(out.find("\r\nfirst\r\nC:\\OUT\\report.001\r\n"), std::string::npos) << out;
  EXPECT_FALSE(m.exists(m.mail("USERS/JOHN/IPARCEL/P1")));
  EXPECT_EQ(m.list(m.box_of("JOHN")), (std::vector<std::string>{"MSG2", "MSG3"}));
}

TEST(UnsealSingleFile, ExtensionFollowsTheType) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"0", "REPORT.MSG"}, {"1", "REPORT.STA"}, {"7", "REPORT.UNK"}};
  // A fresh mailbox for each type keeps the outputs apart, since they share the name REPORT. Type
  // 7 stands for the types without an extension of their own.
  for (const auto& [type, file] : cases) {
    Mail m;
    m.deliver("MSG1", message({"MCB-type: " + type, "To: john"}, kBody));
    EXPECT_EQ(m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-Freport"}).exit_code, 0);
    EXPECT_EQ(m.output(), std::vector<std::string>{file});
  }
}

TEST(UnsealSingleFile, ABadEnvelopeDoesNotEndTheSearch) {
  Mail m;
  m.deliver("MSG1", "damaged");
  m.deliver("MSG2", message(header("NNNNP", "second"), kBody));
  m.deliver("MSG3", message(header("NNNNP", "third"), kBody));
  // MSG1 is renamed and the search goes on to MSG2, which fills the single output, so MSG3 is not
  // touched. One damaged and one written message give exit code 1.
  EXPECT_EQ(m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-Freport"}).exit_code, 1);
  EXPECT_NE(m.output_file("REPORT.MSG").find("\r\nsecond\r\n"), std::string::npos);
  EXPECT_EQ(m.list(m.box_of("JOHN")), (std::vector<std::string>{"MSG1.BAD", "MSG3"}));
}

// The output cannot be made (a folder holds its name): the message stays,
// and the error report that it asks for goes back with body and attachment.
TEST(UnsealSingleFile, FailedOutputKeepsTheMessageAndReportsTheError) {
  Mail m;
  m.mkdirs("C/OUT/REPORT.MSG");
  m.parcel("P1", "the attachment");
  // The third option letter asks for the error report. The second, which would ask for a receipt,
  // is N, so the single file found in Mary's mailbox can only be that report.
  const std::string bytes = message(header("YNYNP", "returned", {"Attachment: P1"}), kBody);
  m.deliver("MSG1", bytes);
  EXPECT_EQ(m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-Freport"}).exit_code, 2);
  EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/MSG1"), bytes);
  EXPECT_EQ(m.read_file(m.mail("USERS/JOHN/IPARCEL/P1")), "the attachment");
  // The folder is all that is left in the output directory, so no REPORT.001 remains from the
  // failed attempt.
  EXPECT_EQ(m.output(), std::vector<std::string>{"REPORT.MSG"});

  const std::vector<std::string> parcels = m.list(m.mail("USERS/MARY/IPARCEL"));
  ASSERT_EQ(parcels.size(), 1u);
  // The attachment is copied, not moved: John's parcel was found intact above, and Mary's copy has
  // a new name that the report's Attachment line must give.
  EXPECT_EQ(m.read_file(m.mail("USERS/MARY/IPARCEL/" + parcels[0])), "the attachment");
  const std::vector<std::string> reports = m.list(m.box_of("MARY"));
  ASSERT_EQ(reports.size(), 1u);
  const std::string report = m.read_file(m.box_of("MARY") + "/" + reports[0]);
  EXPECT_EQ(line_starting(report, "22Error-report"), "22Error-report: 50");
  EXPECT_EQ(line_starting(report, "Attachment:"), "Attachment: " + parcels[0]);
  EXPECT_EQ(line_starting(report, "Attachment-name:"), "Attachment-name: C:\\OUT\\report.001");
  EXPECT_EQ(report.substr(report.size() - kBody.size()), kBody);
}

// The status line of single-file mode names the output only once it is
// open: when it cannot be, the failure follows the message's name at once.
TEST(UnsealSingleFile, TheStatusLineNamesTheOutputOnceItIsOpen) {
  struct Case {
    const char* what;
    // The lambdas below capture nothing, so they convert to this plain function pointer. Each one
    // sets up the obstacle before the message is delivered.
    void (*prepare)(Mail&);
    bool attachment;
    std::string transcript;  // from the message's name to the end of its step
  } cases[] = {
      {"written", [](Mail&) {}, false, "UnSealing: MSG1 => C:\\OUT\\report.msg \r\n"},
      {"with attachment", [](Mail&) {}, true,
       "UnSealing: MSG1 => C:\\OUT\\report.msg  Att: C:\\OUT\\report.001\r\n"},
      {"a folder holds the name", [](Mail& m) { m.mkdirs("C/OUT/REPORT.MSG"); }, false,
       "UnSealing: MSG1 => \r\nCant post to dir: C:\\OUT\\\r\n\r\nCould not seal: "
       "T:\\ZEB\\MAIL\\USERS\\JOHN\\MAIL\\MSG1 [50]\r\n"},
      {"a read-only file holds the name",
       [](Mail& m) {
         m.write_file("C/OUT/REPORT.MSG", "kept");
         chmod(m.host("C/OUT/REPORT.MSG").c_str(), 0444);
       },
       false,
       "UnSealing: MSG1 => \r\nCant post to dir: C:\\OUT\\\r\n\r\nCould not seal: "
       "T:\\ZEB\\MAIL\\USERS\\JOHN\\MAIL\\MSG1 [50]\r\n"},
  };
  for (const Case& c : cases) {
    Mail m;
    c.prepare(m);
    std::vector<std::string> more;
    if (c.attachment) {
      m.parcel("P1", "parcel");
      more.push_back("Attachment: P1");
    }
    m.deliver("MSG1", message(header("NNNNP", "one", more), kBody));
    zebtest::RunResult r = m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-Freport", "-V"});
    const size_t from = r.out.find("UnSealing: MSG1");
    ASSERT_NE(from, std::string::npos) << c.what << r.out;
    // The closing text of the run is cut off, so the comparison covers just this message's step.
    // In the failing cases the line breaks straight after the arrow, with no output name.
    const size_t to = r.out.find("Done UNSEALing!", from);
    EXPECT_EQ(r.out.substr(from, to - from), c.transcript) << c.what;
  }
}

// UNSEAL's run has a current user: its look-ups (here that of the sender
// of a receipt) open the user's personal directory under the mailbox root,
// made as one empty record in the user's folder there when it has none.
TEST(UnsealNotices, LookUpsOpenThePersonalDirectory) {
  const std::string empty_record(128, '\0');
  // Two records, the second one not empty, so that replacing the directory with a fresh one or
  // cutting it to a single record would change the file.
  const std::string kept = empty_record + std::string(128, '\x17');
  struct Case {
    const char* what;
    std::string mailbox_root;  // the MAILBOX value, "" for the default
    std::string folder;        // the user's folder there, on the host ("" for none)
    std::string before;        // NETDIR.TAB there before the run ("" for none)
    std::string after;         // and after it ("" for none)
  } cases[] = {
      {"made in the user's folder", "", "T/QOR/BOX/JOHN", "", empty_record},
      {"under another mailbox root", "T:\\BOXES", "T/BOXES/JOHN", "", empty_record},
      {"an existing one is kept", "", "T/QOR/BOX/JOHN", kept, kept},
      {"no folder of the user: none", "", "", "", ""},
  };
  for (const Case& c : cases) {
    Mail m;
    if (!c.mailbox_root.empty()) m.set("MAILBOX", c.mailbox_root);
    // The folder is made here because UNSEAL does not make it: in the last case it is left out,
    // and the receipt still has to go out.
    if (!c.folder.empty()) m.mkdirs(c.folder);
    if (!c.before.empty()) m.write_file(c.folder + "/NETDIR.TAB", c.before);
    m.deliver("MSG1", message(header("NYNNP", "receipt"), kBody));
    EXPECT_EQ(m.run_unseal().exit_code, 0) << c.what;
    EXPECT_EQ(m.list(m.box_of("MARY")).size(), 1u) << c.what;  // the receipt went out
    if (c.after.empty()) {
      // Both spellings are checked because the host's file system tells capital from small
      // letters.
      EXPECT_FALSE(m.exists("T/QOR/BOX/JOHN")) << c.what;
      EXPECT_FALSE(m.exists("T/QOR/BOX/john")) << c.what;
    } else {
      EXPECT_EQ(m.read_file(c.folder + "/NETDIR.TAB"), c.after) << c.what;
    }
  }
}

// A value formatted with "%s" in an envelope line is cut at 200 characters.
TEST(UnsealNotices, AReceiptCutsALongApplicationName) {
  Mail m;
  std::vector<std::string> lines = header("NYNNP", "long");
  lines[4] = "Application-name: " + std::string(230, 'x');
  lines[5] = "From: mary . mail @ MYHOST";
  m.deliver("MSG1", message(lines, kBody));
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  const std::vector<std::string> receipts = m.list(m.box_of("MARY"));
  ASSERT_EQ(receipts.size(), 1u);
  const std::string receipt = m.read_file(m.box_of("MARY") + "/" + receipts[0]);
  EXPECT_EQ(line_starting(receipt, "Application-name: "), "Application-name: " + std::string(200, 'x'));
}

TEST(UnsealNotices, ReceiptToALocalSender) {
  Mail m;
  m.deliver("MSG1", message(header("NYNNP", "Quarterly"), kBody));
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  const std::vector<std::string> receipts = m.list(m.box_of("MARY"));
  ASSERT_EQ(receipts.size(), 1u);
  const std::string receipt = m.read_file(m.box_of("MARY") + "/" + receipts[0]);
  // The identifier is new in each receipt, so it is taken from the file itself and put into the
  // expected text. It is 16 characters after the 12 of "Message-id: "; position 20 is therefore
  // its ninth character.
  const std::string id = line_starting(receipt, "Message-id: ");
  ASSERT_EQ(id.size(), 12u + 16u);
  EXPECT_EQ(id.substr(20, 2), "01");  // kind 1
  // The addresses trade places, and In-reply-to and Date repeat the identifier and date of the
  // message that was unsealed. The text ends with the blank line, so the receipt has no body.
  EXPECT_EQ(receipt,
            "\x03\n20MCB: ZEB-1\r\n22MCB-size: 18\r\n22MCB-type: 1\r\n20MCB-options: NNNNP\r\n"
            "Application-name: MAIL\r\nFrom: john . mail @ MYHOST\r\nTo: mary @ MYHOST (Mary Major)\r\n"
            "Subject: Quarterly\r\n" +
                id +
                "\r\nIn-reply-to: 1A2B3C4D01000000\r\nDate:  5-Mar-05 14:30\r\n"
                "21Date-received:  6-Mar-05 10:00\r\n22Attachment-type: 0\r\n22Error-report: 0\r\n"
                "20Via-host: MYHOST.MYHOST\r\n\r\n");
  EXPECT_TRUE(m.list(m.mail("OUT")).empty());
}

TEST(UnsealNotices, ReceiptToAnotherNodeGoesToTheQueue) {
  Mail m;
  std::vector<std::string> lines = header("NYNUP", "far away");
  lines[5] = "From: mary . mail @ FARAWAY . OTHERNODE";
  m.deliver("MSG1", message(lines, kBody));
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  EXPECT_TRUE(m.list(m.box_of("MARY")).empty());
  const std::vector<std::string> queued = m.list(m.mail("OUT"));
  ASSERT_EQ(queued.size(), 1u);
  const std::string e = m.read_file(m.mail("OUT/" + queued[0]));
  ASSERT_GT(e.size(), 128u);
  // Reads up to the zero that ends the field. The name fields from 0 to 36 lie 9 bytes apart, room
  // for 8 letters and the zero.
  auto field = [&e](size_t offset) { return std::string(e.c_str() + offset); };
  EXPECT_EQ(field(0), "john");
  EXPECT_EQ(field(9), "MYHOST");
  EXPECT_EQ(field(18), "FARAWAY");
  EXPECT_EQ(field(27), "mary");
  EXPECT_EQ(field(36), "");
  // The cast keeps the comparison right where char is signed, since 0x80 would otherwise read as
  // -128.
  EXPECT_EQ(static_cast<uint8_t>(e[57]), 0x80);  // NNNNP: only the recipient's node
  EXPECT_EQ(e[58], 1);
  EXPECT_EQ(e.substr(59, 5), std::string("\0\0\x38\x40\0", 5));
  EXPECT_EQ(field(64), line_starting(e, "Message-id: ").substr(12));
  EXPECT_EQ(field(81), "MAIL");
  EXPECT_EQ(field(90), "OTHERNOD");  // 9 bytes with the terminating zero
  EXPECT_EQ(field(99), "mail");
  EXPECT_EQ(field(110), "");
  EXPECT_EQ(e.substr(128, 16), "\x03\n20MCB: ZEB-1\r\n");
  // Only the fixed field cuts the node to OTHERNOD; the To line of the message behind the 128
  // bytes keeps it whole.
  EXPECT_EQ(line_starting(e, "To: "), "To: mary . mail @ FARAWAY . OTHERNODE");
}

TEST(UnsealNotices, OnlyTheNoticesAskedFor) {
  // The message is unsealed without trouble, so even the two option sets that ask for an error
  // report produce none.
  for (const char* options : {"NNNNP", "NNYNP", "YNYNP"}) {
    Mail m;
    m.deliver("MSG1", message(header(options, "quiet"), kBody));
    EXPECT_EQ(m.run_unseal().exit_code, 0);
    EXPECT_TRUE(m.list(m.box_of("MARY")).empty()) << options;
    EXPECT_TRUE(m.list(m.mail("OUT")).empty()) << options;
  }
}

// A user writing to himself: the receipt lands in the mailbox being
// unsealed and waits for the next run, which writes no further notice.
TEST(UnsealNotices, AReceiptToOneselfWaitsForTheNextRun) {
  Mail m;
  std::vector<std::string> lines = header("NYNNP", "to myself");
  lines[5] = "From: john . mail @ MYHOST";
  m.deliver("MSG1", message(lines, kBody));
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  EXPECT_EQ(m.output().size(), 1u);
  const std::vector<std::string> box = m.list(m.box_of("JOHN"));
  ASSERT_EQ(box.size(), 1u);
  EXPECT_NE(box[0], "MSG1");
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  // The second run turns the receipt itself into an output file, which makes two in all. The
  // receipt's own options ask for nothing, so the mailbox ends up empty and the exchange stops.
  EXPECT_EQ(m.output().size(), 2u);
  EXPECT_TRUE(m.list(m.box_of("JOHN")).empty());
}

TEST(UnsealNotices, AnUnsafeRecipientGetsNoEnvelope) {
  Mail m;
  std::vector<std::string> lines = header("NYNNP", "unsafe");
  // A receipt goes to the application that the message came from, so this name would become a
  // folder in the path of Mary's mailbox.
  lines[4] = "Application-name: ..";
  lines[5] = "From: mary @ MYHOST";
  m.deliver("MSG1", message(lines, kBody));
  zebtest::RunResult r = m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-V"});
  // The refused receipt does not count against the message, which was unsealed; only the verbose
  // text tells of it.
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.out.find("Error 102:  Inexistant application \"..\" for user \"mary\"."), std::string::npos) << r.out;
  EXPECT_TRUE(m.list(m.mail("USERS/MARY")).size() == 2u);  // IPARCEL and MAIL only
  EXPECT_TRUE(m.list(m.box_of("MARY")).empty());
}

}  // namespace
