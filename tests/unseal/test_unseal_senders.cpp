// Messages from hostile senders, through the real program: what a message
// says never becomes another header field, another line of the unsealed
// file, a crash or a flood of error reports.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "text/boundary.h"
#include "unseal/maildir_support.h"

namespace {

namespace fs = std::filesystem;
using maildirtest::names_in;
using unsealtest::header;
using unsealtest::Mail;
using unsealtest::message;

std::string from_hex(const std::string& hex) {
  if (hex == "-") return "";
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// The message identifier of the nth message of a test (n below 100).
std::string id_of(int n) { return "1A2B3C4D010000" + std::string(n < 10 ? "0" : "") + std::to_string(n); }

std::vector<std::string> maildir_args(const std::string& dir) { return {"-Ujohn", "-Amail", "--maildir=" + dir}; }

// What the fields mode of the reader found in one message.
struct Parsed {
  std::vector<std::pair<std::string, std::string>> fields;  // name, decoded value
  std::map<std::string, std::pair<std::string, std::string>> addresses;  // first of a field: display, addr-spec
  std::vector<std::string> defects;
  std::vector<std::vector<std::string>> parts;  // content type, charset, file name, bytes
  size_t count(const std::string& name) const {
    return static_cast<size_t>(std::count_if(fields.begin(), fields.end(), [&](const auto& f) {
      return f.first == name;
    }));
  }
  std::string value(const std::string& name) const {
    for (const auto& f : fields)
      if (f.first == name) return f.second;
    return "(none)";
  }
};

std::vector<Parsed> parse_fields(const std::string& maildir, std::string* error) {
  zebtest::RunResult r = zebtest::run("/usr/bin/python3", {ZEB_MAILDIR_READER, "fields", maildir});
  std::vector<Parsed> list;
  if (r.exit_code != 0) {
    *error = "reader failed: " + r.err + r.out;
    return list;
  }
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string kind, a, b, c, d;
    words >> kind >> a >> b >> c >> d;
    if (kind == "MESSAGE") list.emplace_back();
    else if (list.empty()) continue;
    else if (kind == "FIELD") list.back().fields.emplace_back(a, from_hex(b));
    else if (kind == "ADDRESS" && !list.back().addresses.count(a)) list.back().addresses[a] = {from_hex(b), from_hex(c)};
    else if (kind == "DEFECT") list.back().defects.push_back(a + " " + b);
    else if (kind == "PART") list.back().parts.push_back({a, b, from_hex(c), from_hex(d)});
  }
  return list;
}

// The raw header of a Maildir message: up to the first empty line.
std::string raw_header(const std::string& bytes) {
  size_t end = bytes.find("\n\n");
  return bytes.substr(0, end == std::string::npos ? bytes.size() : end + 1);
}

// The rules every header keeps: no control byte but the line feeds, no
// line over 998 bytes, and each field name at the start of exactly one line.
void expect_well_formed(const std::string& head) {
  for (size_t i = 0; i < head.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(head[i]);
    ASSERT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "control byte " << int(c) << " at " << i;
  }
  std::istringstream in(head);
  for (std::string line; std::getline(in, line);) EXPECT_LE(line.size(), 998u) << line.substr(0, 80);
  for (const char* once : {"\nFrom:", "\nTo:", "\nDate:", "\nSubject:"}) {
    size_t n = 0;
    for (size_t at = 0; (at = ("\n" + head).find(once, at)) != std::string::npos; ++at) ++n;
    EXPECT_LE(n, 1u) << once;
  }
}

struct Hostile {
  std::string from;         // the From field's value
  std::vector<std::string> more;  // further header lines
  std::string display;      // what the reader must find as From's display name
  std::string addr_spec;    // and address; "*" when only its form matters
};

// Header injection, terminal escapes, encoded words written as plain text
// and lines longer than a line may be: the Maildir reads back with no
// defect, no extra field and the sender's text shown as it was meant.
TEST(UnsealSenders, MaildirHeaderFieldsStayWellFormed) {
  Mail m;
  maildirtest::prepare(m);
  const std::string long_comment(3000, 'C');
  const std::string long_user(3000, 'u');
  const Hostile cases[] = {
      {"\"\x1b]0;pwned\x07\"@MYHOST", {}, "", "*"},
      {"\"!\rBcc:a@b \"@MYHOST", {}, "", "*"},
      {"mary @ MYHOST (=?utf-8?q?=EF=BC=A2ank?= Security)", {}, "=?utf-8?q?=EF=BC=A2ank?= Security", "mary@MYHOST"},
      {"mary @ MYHOST (Mary\rBcc: x@y)", {}, "Mary?Bcc: x@y)", "mary@MYHOST"},
      // Display names keep their first 100 characters.
      {"mary @ MYHOST (" + long_comment + ")", {}, std::string(100, 'C'), "mary@MYHOST"},
      {long_user + " @ MYHOST (" + long_comment + " " + long_comment + ")", {"X-" + std::string(3000, 'N') + ": v"},
       std::string(100, 'C'), "*"},
      {"mary @ MYHOST (" + std::string(40, '\x81') + " and " + std::string(90, 'x') + ")", {},
       dos::cp437_to_utf8(std::string(40, '\x81')) + " and " + std::string(55, 'x'), "mary@MYHOST"},
      {"mary @ MYHOST (Smith, John " + std::string(70, 'y') + " " + std::string(20, 'z') + ")", {},
       "Smith, John " + std::string(70, 'y') + " " + std::string(17, 'z'), "mary@MYHOST"},
      {"mary @ MYHOST", {"Comment: a\rb\x1b[2J =?utf-8?q?x?= " + std::string(1200, 'z')}, "", "mary@MYHOST"},
  };
  int n = 0;
  for (const Hostile& c : cases) {
    const std::string id = id_of(n);
    std::vector<std::string> lines{"MCB: ZEB-1", "MCB-options: NNNNP", "Application-name: MAIL",
                                   "From: " + c.from, "To: john . mail @ MYHOST", "Subject: case",
                                   "Message-id: " + id, "Date: 5-Mar-05 14:30"};
    lines.insert(lines.end(), c.more.begin(), c.more.end());
    m.deliver("MSG" + std::to_string(n++), message(lines, "text\r\n"));
  }
  zebtest::RunResult r = m.unseal(maildir_args(m.host("Maildir")));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::vector<std::string> names = names_in(m, "Maildir/new");
  ASSERT_EQ(names.size(), std::size(cases));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    expect_well_formed(raw_header(m.read_file("Maildir/new/" + name)));
  }
  std::string error;
  const std::vector<Parsed> found = parse_fields(m.host("Maildir"), &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(found.size(), std::size(cases));
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const Parsed& p = found[i];
    EXPECT_TRUE(p.defects.empty()) << p.defects.front();
    EXPECT_EQ(p.count("From"), 1u);
    EXPECT_EQ(p.count("To"), 1u);
    EXPECT_EQ(p.count("Bcc"), 0u);
    const std::set<std::string> mapped{"Date",         "From",        "To",
                                       "Subject",      "Message-ID",  "MIME-Version",
                                       "Content-Type", "Content-Transfer-Encoding"};
    for (const auto& [name, value] : p.fields)
      EXPECT_TRUE(name.rfind("X-ZEB-", 0) == 0 || mapped.count(name)) << "unexpected field " << name;
    ASSERT_TRUE(p.addresses.count("From"));
    EXPECT_EQ(p.addresses.at("From").first, cases[i].display);
    if (cases[i].addr_spec != "*") {
      EXPECT_EQ(p.addresses.at("From").second, cases[i].addr_spec);
    }
    // What the message held is kept, as it was, in its X-ZEB- field.
    EXPECT_EQ(p.value("X-ZEB-From"), dos::cp437_to_utf8(cases[i].from));
    for (const auto& [name, value] : p.fields) {
      if (name.rfind("X-ZEB-", 0) == 0) continue;
      for (char ch : value) EXPECT_FALSE(ch == '\x1b' || ch == '\r' || ch == '\n') << name;
    }
  }
  // The field of a 3000-letter name goes whole into X-ZEB-Field.
  EXPECT_EQ(found[5].value("X-ZEB-Field"), "X-" + std::string(3000, 'N') + ": v");
  EXPECT_EQ(found[8].value("X-ZEB-Comment"), "a\rb\x1b[2J =?utf-8?q?x?= " + std::string(1200, 'z'));
}

}  // namespace

namespace {

// The lines of a text split the way the strictest reader splits them: at
// every carriage return, line feed, or both.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      lines.push_back(line);
      line.clear();
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      line += text[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// A carriage return in any text field stays inside its line of the
// unsealed file, and inside its line of the receipt: nobody reads a forged
// attachment path from it.
TEST(UnsealSenders, ALineBreakInAValueStaysOnItsLine) {
  Mail m;
  const std::string forged = "T:\\ZEB\\MAIL\\PUBLIC\\NETDIR.TAB";
  // The subject's break comes after two words of eight bytes.
  const std::string subject = "the subject of it";
  std::vector<std::string> lines = header("NY\rNNP", subject + "\r" + forged);
  lines[5] = "From: mary @ MYHOST (Mary\rAttachment: " + forged + ")";
  m.deliver("MSG1", message(lines, "Body.\r\n"));
  // The application's name too (a receipt for it would find no mailbox).
  std::vector<std::string> other = header("NNNNP", "other");
  other[4] = "Application-name: MA\rIL";
  m.deliver("MSG2", message(other, "Other.\r\n"));
  zebtest::RunResult r = m.run_unseal();
  ASSERT_EQ(r.exit_code, 0) << r.out;
  ASSERT_EQ(m.output().size(), 2u);
  std::vector<std::string> out = split_lines(m.output_file(m.output()[0]));
  std::vector<std::string> out2 = split_lines(m.output_file(m.output()[1]));
  if (out.size() > 9 && out[9] == "other") std::swap(out, out2);
  ASSERT_EQ(out2.size(), 19u);
  EXPECT_EQ(out2[4], "MA IL");
  EXPECT_EQ(out2[18], "Other.");
  ASSERT_EQ(out.size(), 19u);
  EXPECT_EQ(out[3], "NY NNP");
  EXPECT_EQ(out[9], subject + " " + forged);
  EXPECT_EQ(out[10], ".");
  EXPECT_EQ(out[18], "Body.");

  // The options "NY\rNNP" ask for a receipt: it goes to mary with the
  // same values, each on its own line.
  const std::vector<std::string> box = m.list(m.box_of("MARY"));
  ASSERT_EQ(box.size(), 1u) << r.err;
  const std::string receipt = m.read_file(m.box_of("MARY") + "/" + box[0]);
  for (const std::string& line : split_lines(receipt)) {
    EXPECT_NE(line.rfind("Attachment", 0), 0u) << line;
    EXPECT_NE(line.rfind("T:\\", 0), 0u) << line;
  }
  EXPECT_NE(receipt.find("\r\nSubject: " + subject + " " + forged + "\r\n"), std::string::npos) << receipt;
  EXPECT_NE(receipt.find("\r\nTo: mary @ MYHOST (Mary Attachment: " + forged + "))\r\n"), std::string::npos)
      << receipt;
}

// However many runs fail to write a message out, its sender hears of it
// once; the message stays, and leaves with its note once it is written.
TEST(UnsealSenders, OneErrorReportPerMessage) {
  Mail m;
  m.mkdirs("C/OUT/REPORT.MSG");  // the output's name is a folder
  const std::string bytes = message(header("NNYNP", "stuck"), "Body.\r\n");
  m.deliver("MSG1", bytes);
  const std::vector<std::string> args{"-Ujohn", "-Amail", "-DC:\\OUT", "-FREPORT"};
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    EXPECT_EQ(m.run_unseal(args).exit_code, 2);
    EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/MSG1"), bytes);
    EXPECT_EQ(m.list(m.box_of("MARY")).size(), 1u);
  }
  EXPECT_EQ(m.list(m.box_of("JOHN")), (std::vector<std::string>{"MSG1", "MSG1.ERR"}));
  EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/MSG1.ERR"), "1A2B3C4D01000000");
  const std::vector<std::string> reports = m.list(m.box_of("MARY"));
  EXPECT_EQ(unsealtest::line_starting(m.read_file(m.box_of("MARY") + "/" + reports[0]), "22Error-report"),
            "22Error-report: 50");

  // A note for another message of the same name counts for nothing.
  m.write_file(m.box_of("JOHN") + "/MSG1.ERR", "0000000000000000");
  EXPECT_EQ(m.run_unseal(args).exit_code, 2);
  EXPECT_EQ(m.list(m.box_of("MARY")).size(), 2u);

  fs::remove(m.host("C/OUT/REPORT.MSG"));
  EXPECT_EQ(m.run_unseal(args).exit_code, 0);
  EXPECT_TRUE(m.list(m.box_of("JOHN")).empty());
  EXPECT_EQ(m.list(m.box_of("MARY")).size(), 2u);
}

// The in-parcel folder, and every name the mailbox tree keeps for itself,
// is no mailbox for a notice: the receipt is not delivered, and standard
// error says so.
TEST(UnsealSenders, AReservedNameIsNoMailbox) {
  for (const char* application : {"IPARCEL", "iparcel", "-MaiSer-"}) {
    SCOPED_TRACE(application);
    Mail m;
    std::vector<std::string> lines = header("NYNNP", "receipt");
    lines[5] = std::string("From: mary . ") + application + " @ MYHOST";
    m.deliver("MSG1", message(lines, "Body.\r\n"));
    zebtest::RunResult r = m.run_unseal();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(m.list(m.mail("USERS/MARY/IPARCEL")).empty());
    EXPECT_TRUE(m.list(m.box_of("MARY")).empty());
    EXPECT_NE(r.err.find("receipt for message 1A2B3C4D01000000"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("was not delivered"), std::string::npos) << r.err;
  }
}

}  // namespace

namespace {

// A tmpfs over a folder for the test's life (root only).
class Tmpfs {
 public:
  explicit Tmpfs(std::string folder) : folder_(std::move(folder)) {
    mounted_ = geteuid() == 0 && mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64m") == 0;
  }
  ~Tmpfs() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

void damaged_files(const std::string& folder, const std::string& prefix, int count) {
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%s%05X", prefix.c_str(), i);
    int fd = ::open((folder + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0) << name;  // empty: no readable message, and no page of the disk
    ::close(fd);
  }
}

// The counters do not wrap at 65,536: so many damaged files beside one
// good message are not "all written out", and alone they are not "no
// messages".
TEST(UnsealSenders, CountersDoNotWrap) {
  Mail m;
  Tmpfs disk(m.host(m.box_of("JOHN")));
  if (!disk.mounted()) GTEST_SKIP() << "needs root for a tmpfs";
  ASSERT_NO_FATAL_FAILURE(damaged_files(m.host(m.box_of("JOHN")), "D", 65536));
  m.deliver("MSG1", message(header("NNNNP", "good"), "Body.\r\n"));
  EXPECT_EQ(m.run_unseal().exit_code, 1);
  EXPECT_EQ(m.output().size(), 1u);
  ASSERT_NO_FATAL_FAILURE(damaged_files(m.host(m.box_of("JOHN")), "E", 65536));
  EXPECT_EQ(m.run_unseal().exit_code, 2);
  EXPECT_EQ(m.list(m.box_of("JOHN")).size(), 2u * 65536u);
}

}  // namespace

namespace {

// Header lines of 300 MB (a From comment and a Comment) under an
// address-space limit. With 1 GiB the conversion fits beside the header it
// reads (it takes little beyond the fields it comes from): all three
// messages are delivered. With 256 MiB the header itself does not fit: the
// reader drops what it has no memory for, or the message cannot be
// converted and stays in the mailbox, said on standard error; either way
// the two good ones beside it are delivered, the run does not abort, and
// the exit code is that of what happened. Both modes.
TEST(UnsealSenders, APoisonMessageDoesNotStopTheMailbox) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer needs more address space than the limit leaves";
#endif
  if (!fs::exists("/usr/bin/prlimit")) GTEST_SKIP() << "needs prlimit (util-linux)";
  std::vector<std::string> lines = header("NNNNP", "poison", {"Comment: " + std::string(300u << 20, 'c')});
  lines[5] = "From: mary @ MYHOST (" + std::string(300u << 20, 'f') + ")";
  const std::string poison = message(lines, "Body.\r\n");
  lines.clear();
  for (bool maildir : {false, true}) {
    for (unsigned long limit : {1ul << 30, 256ul << 20}) {
      const bool fits = limit == 1ul << 30;
      SCOPED_TRACE(std::string(maildir ? "Maildir" : "-D") + (fits ? ", 1 GiB" : ", 256 MiB"));
      Mail m;
      maildirtest::prepare(m);
      m.deliver("MSG1", message(header("NNNNP", "first"), "Body.\r\n"));
      m.deliver("MSG2", poison);
      m.deliver("MSG3", message(header("NNNNP", "third"), "Body.\r\n"));
      std::vector<std::string> args{"--as=" + std::to_string(limit), "--", zebtest::unseal_program(), "-Ujohn",
                                    "-Amail"};
      args.push_back(maildir ? "--maildir=" + m.host("Maildir") : "-DC:\\OUT");
      zebtest::RunResult r = zebtest::run("/usr/bin/prlimit", args);
      const std::vector<std::string> box = m.list(m.box_of("JOHN"));
      const size_t written = maildir ? names_in(m, "Maildir/new").size() : m.output().size();
      if (fits || box.empty()) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(box.empty());
        EXPECT_EQ(written, 3u);
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(box, std::vector<std::string>{"MSG2"});
        EXPECT_EQ(written, 2u);
        EXPECT_NE(r.err.find("MSG2 could not be unsealed: not enough memory"), std::string::npos) << r.err;
      }
      if (maildir) {
        for (const std::string& name : names_in(m, "Maildir/new")) {
          expect_well_formed(raw_header(m.read_file("Maildir/new/" + name)));
        }
      }
    }
  }
}

}  // namespace

namespace {

// The attachment's type, as a mail client reads it: text of code page 437
// as text/plain with the IBM437 charset and its bytes unchanged, other
// files by their extension in the host's mime.types, the rest (and bytes
// that only claim to be text) application/octet-stream.
TEST(UnsealSenders, AttachmentsGetTheirTypes) {
  Mail m;
  maildirtest::prepare(m);
  const bool mime_types = fs::exists("/etc/mime.types");
  const std::string text = "Gr\x81\xE1" "e\r\n\tline two\f\r\n\x1a";
  const std::string binary = std::string("GIF89a\0\x01\x02\xff", 10);
  struct Case {
    std::string name, bytes, type, charset;
    std::string shown = "";  // the file name read back, when not the name
  } cases[] = {
      {"C:\\DOCS\\REPORT.TXT", text, "text/plain", "ibm437"},
      {"NOTES", text, "text/plain", "ibm437"},
      {"FAKE.TXT", binary, "application/octet-stream", "-"},
      {"DATA.ZEB", binary, "application/octet-stream", "-"},
      {"PICTURE.GIF", binary, mime_types ? "image/gif" : "application/octet-stream", "-"},
      {"PAGE.HTM", "<p>text</p>\r\n", mime_types ? "text/html" : "text/plain", "ibm437"},
      {"STOP.TXT", "text\x1a" "more", "application/octet-stream", "-"},
      // Names that are no plain parameter values: encoded as RFC 2231.
      {"=?utf-8?q?Bank?=.TXT", text, "text/plain", "ibm437"},
      {"A\"B\x1b\r;C \x81.ZEB", binary, "application/octet-stream", "-", "A\"B\x1b\r;C \xC3\xBC.ZEB"},
      {std::string(80, 'L') + ".TXT", text, "text/plain", "ibm437", std::string(64, 'L')},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string id = id_of(n);
    const std::string parcel = "P" + std::to_string(n);
    m.parcel(parcel, c.bytes);
    m.deliver("MSG" + std::to_string(n++),
              message({"MCB: ZEB-1", "MCB-options: NNNNP", "From: mary @ MYHOST", "To: john . mail @ MYHOST",
                       "Subject: parcel", "Message-id: " + id, "Attachment-name: " + c.name,
                       "Attachment: " + parcel},
                      "See the attachment.\r\n"));
  }
  zebtest::RunResult r = m.unseal(maildir_args(m.host("Maildir")));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string error;
  const std::vector<Parsed> found = parse_fields(m.host("Maildir"), &error);
  ASSERT_EQ(error, "");
  ASSERT_EQ(found.size(), std::size(cases));
  for (size_t i = 0; i < found.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(found[i].defects.empty()) << found[i].defects.front();
    ASSERT_EQ(found[i].parts.size(), 1u);
    EXPECT_EQ(found[i].parts[0][0], cases[i].type);
    EXPECT_EQ(found[i].parts[0][1], cases[i].charset);
    const size_t cut = cases[i].name.find_last_of('\\');
    const std::string name = cut == std::string::npos ? cases[i].name : cases[i].name.substr(cut + 1);
    EXPECT_EQ(found[i].parts[0][2], cases[i].shown.empty() ? name : cases[i].shown);
    EXPECT_EQ(found[i].parts[0][3], cases[i].bytes);
  }
}

}  // namespace

namespace {

// Every large allocation of a run refused in turn, from the first on
// (what a run short of memory meets): the run never aborts, the good
// messages beside the large one are delivered, and the large one is
// delivered or stays in the mailbox, said on standard error, with the exit
// code of what happened. Both modes.
TEST(UnsealSenders, RefusedAllocationsNeverAbortTheRun) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer must come first among the libraries";
#endif
  std::vector<std::string> lines = header("NNYNP", std::string(3u << 20, 's'), {"Comment: " + std::string(3u << 20, 'c')});
  lines[5] = "From: mary @ MYHOST (" + std::string(3u << 20, 'f') + ")";
  const std::string large = message(lines, "Body.\r\n");
  for (bool maildir : {false, true}) {
    bool passed_all = false;
    int refused_runs = 0, kept_runs = 0;
    for (int skip = 0; skip < 60 && !passed_all; ++skip) {
      SCOPED_TRACE(std::string(maildir ? "Maildir" : "-D") + ", refused from large allocation " +
                   std::to_string(skip));
      Mail m;
      maildirtest::prepare(m);
      m.deliver("MSG1", message(header("NNNNP", "first"), "Body.\r\n"));
      m.deliver("MSG2", large);
      m.deliver("MSG3", message(header("NNNNP", "third"), "Body.\r\n"));
      m.set("LD_PRELOAD", ZEB_FAIL_MALLOC_LIBRARY);
      m.set("ZEB_TEST_MALLOC_LIMIT", std::to_string(1u << 20));
      m.set("ZEB_TEST_MALLOC_SKIP", std::to_string(skip));
      zebtest::RunResult r = m.unseal(maildir ? maildir_args(m.host("Maildir"))
                                              : std::vector<std::string>{"-Ujohn", "-Amail", "-DC:\\OUT"});
      m.unset("LD_PRELOAD");
      passed_all = r.err.find("fail_malloc: refused") == std::string::npos;
      refused_runs += !passed_all;
      std::vector<std::string> box = m.list(m.box_of("JOHN"));
      const size_t written = maildir ? names_in(m, "Maildir/new").size() : m.output().size();
      const bool kept = std::count(box.begin(), box.end(), "MSG2") == 1;
      box.erase(std::remove_if(box.begin(), box.end(), [](const std::string& n) { return n.rfind("MSG2", 0) == 0; }),
                box.end());
      EXPECT_TRUE(box.empty()) << box.front();  // MSG1 and MSG3 are out
      if (kept) {
        ++kept_runs;
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(written, 2u);
        EXPECT_NE(r.err.find("MSG2 could not be unsealed: not enough memory"), std::string::npos) << r.err;
        EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/MSG2"), large);
      } else {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(written, 3u);
      }
      if (HasFailure()) return;
    }
    EXPECT_TRUE(passed_all) << "the sweep did not reach the end of the run's large allocations";
    // The sweep met large allocations, and some of them could not be done
    // without: the message stayed.
    EXPECT_GT(refused_runs, 0);
    EXPECT_GT(kept_runs, 0);
  }
}

}  // namespace
