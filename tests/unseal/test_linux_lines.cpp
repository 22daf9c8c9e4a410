// What UNSEAL tells a Linux user: one line on standard error for every
// end but a clean one, beside the unchanged DOS texts and exit codes; and
// unsealed files that no other user may read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/linux_users.h"
#include "unseal/mailbox.h"

namespace {

using unsealtest::header;
using unsealtest::Mail;
using unsealtest::message;

const std::string kMessage = message(header("NNNNP", "Hello"), "Body.\r\n");

// One row of the failure table: make prepares a fresh installation, args is UNSEAL's command line,
// and expected holds fragments that must all occur in the error line, in any order.
struct Failure {
  const char* what;
  std::function<void(Mail&)> make;
  std::vector<std::string> args;
  int exit_code;
  std::vector<std::string> expected;  // texts of the one line; "@" + relative: that host path
};

// "@C/NOPE" becomes the host path of C/NOPE, which is known only once the row's installation
// exists.
std::string expanded(const Mail& m, const std::string& text) {
  return text[0] == '@' ? m.host(text.substr(1)) : text;
}

void expect_line(const Mail& m, const Failure& f, const zebtest::RunResult& r) {
  EXPECT_EQ(r.exit_code, f.exit_code) << f.what << ": " << r.err;
  // One line feed in all means one complete line. Together with the prefix at position 0 and the
  // ban on carriage returns, this keeps DOS texts, which end in CR LF, out of standard error.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << f.what << ": " << r.err;
  EXPECT_EQ(r.err.rfind("unseal: ", 0), 0u) << f.what << ": " << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << f.what;
  for (const std::string& text : f.expected)
    EXPECT_NE(r.err.find(expanded(m, text)), std::string::npos) << f.what << ": " << r.err << "(" << text << ")";
}

TEST(UnsealLines, EveryFailureSaysWhyOnStandardError) {
  auto nothing = [](Mail&) {};
  const Failure failures[] = {
      {"no such user", nothing, {"-Unobody", "-Amail", "-DC:\\OUT"}, 50,
       {"no mailbox of user NOBODY for application MAIL", "@T/ZEB/MAIL/USERS/NOBODY", "zebuser -X01 -Unobody"}},
      {"no such application", nothing, {"-Ujohn", "-Afax", "-DC:\\OUT"}, 50,
       {"for application FAX", "USERS\\JOHN\\FAX", "does not exist", "zebuser -X01"}},
      {"no plain name", nothing, {"-U..", "-Amail", "-DC:\\OUT"}, 50, {"plain names"}},
      {"missing destination", nothing, {"-Ujohn", "-Amail", "-DC:\\NOPE"}, 51,
       {"-DC:\\NOPE", "@C/NOPE", "does not exist"}},
      {"destination is a file", [](Mail& m) { m.write_file("C/AFILE", "x"); }, {"-Ujohn", "-Amail", "-DC:\\AFILE"},
       51, {"@C/AFILE", "is a file"}},
      {"a Linux path", nothing, {"-Ujohn", "-Amail", "-D/home/john/INBOX"}, 51,
       {"a Linux path", "take DOS paths", "ZEB_DRIVE_C", "--maildir"}},
      {"an unmapped drive", nothing, {"-Ujohn", "-Amail", "-DQ:\\INBOX"}, 51,
       {"drive Q: is not mapped", "ZEB_DRIVE_Q"}},
      {"bad single-file name", nothing, {"-Ujohn", "-Amail", "-DC:\\OUT", "-F."}, 60, {"-F", "not a DOS file name"}},
      {"unknown switch", nothing, {"-Ujohn", "-Amail", "-DC:\\OUT", "-Z"}, 1, {"unknown switch -Z", "--help"}},
      {"no destination", nothing, {"-Ujohn", "-Amail"}, 1, {"-D<directory>", "--maildir", "--help"}},
      {"only unremovable messages",
       [](Mail& m) {
         m.deliver("MSG1", kMessage);
         // The message stays readable but loses its write bits. On Linux the right to remove a
         // file comes from its folder, so exit code 2 shows that UNSEAL goes by the file's own
         // mode.
         chmod(m.host(m.box_of("JOHN") + "/MSG1").c_str(), 0444);
       },
       {"-Ujohn", "-Amail", "-DC:\\OUT"}, 2, {"1 of 1 message(s)", "@T/ZEB/MAIL/USERS/JOHN/MAIL", "unseal -V"}},
      {"out of DOS file handles", [](Mail& m) { m.set("ZEB_DOS_FILES", "5"); }, {"-Ujohn", "-Amail", "-DC:\\OUT"},
       255, {"out of DOS file handles", "ZEB_DOS_FILES"}},
      {"a bad MV", [](Mail& m) { m.set("MV", "/srv/zeb"); }, {"-Ujohn", "-Amail", "-DC:\\OUT"}, 52,
       {"MV=/srv/zeb is a Linux path", "ZEB_DRIVE_T=/srv/zeb"}},
  };
  for (const Failure& f : failures) {
    // A new installation for each row keeps the files, modes and variables of one failure from
    // reaching the next.
    Mail m;
    f.make(m);
    zebtest::RunResult r = m.unseal(f.args);
    expect_line(m, f, r);
    EXPECT_EQ(r.out.find("\r\nError"), std::string::npos) << f.what << ": the DOS texts stay silent without -V";
  }
}

// T:/ is T:\ (DOS takes both separators), and a drive variable that names
// no folder says so in the same form, naming its remedy.
TEST(UnsealLines, SlashAfterTheDriveAndConfigurationLines) {
  Mail m;
  m.set("MV", "T:/");
  // The mailbox is empty, so 5 is the plain "no mail" ending and shows that T:/ was understood; an
  // MV that is refused ends with 52, as in the table above.
  EXPECT_EQ(m.unseal({"-Ujohn", "-Amail", "-DC:\\OUT"}).exit_code, 5);
  // No argument uses drive Q:, yet its line must appear while the exit code stays 5. The text is
  // compared whole, including its single line feed.
  m.set("ZEB_DRIVE_Q", m.host("nowhere"));
  zebtest::RunResult r = m.unseal({"-Ujohn", "-Amail", "-DC:\\OUT"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.err, "unseal: ZEB_DRIVE_Q=" + m.host("nowhere") +
                       ": there is no such host folder, so drive Q: does not exist; make the folder (mkdir -p), or "
                       "set ZEB_DRIVE_Q to the host folder of the drive\n");
}

// Messages that this user may not read are no "no mail": the run still
// ends with 5, and says which and why.
TEST(UnsealLines, MessagesThisUserCannotReadAreNamed) {
  if (!zebtest::can_make_users()) GTEST_SKIP() << "needs root to make a Linux user (root reads everything)";
  zebtest::LinuxUsers users;
  const std::string user = zebtest::own_name("zeb23r");
  users.add_user(user);
  Mail m;
  zebtest::open_to_all(m);
  const std::string unseal = zebtest::reachable_program(m, ZEB_UNSEAL_PROGRAM);
  m.deliver("MSG1", kMessage);
  // The message belongs to the user running the test, so 0600 shuts out the user made above. The
  // mailbox, lock file, routing directory and output folder are opened to everyone, which leaves
  // the message as the only intended obstacle.
  ASSERT_EQ(chmod(m.host(m.box_of("JOHN") + "/MSG1").c_str(), 0600), 0);
  ASSERT_EQ(chmod(m.host(m.box_of("JOHN")).c_str(), 0777), 0);
  ASSERT_EQ(chmod(m.host(m.mail("PUBLIC/ZEB.LCK")).c_str(), 0666), 0);
  ASSERT_EQ(chmod(m.host(m.mail("PUBLIC/NETDIR.TAB")).c_str(), 0644), 0);  // zebinit makes it 0600
  ASSERT_EQ(chmod(m.host("C/OUT").c_str(), 0777), 0);
  zebtest::RunResult r = zebtest::run_as(user, unseal, {"-Ujohn", "-Amail", "-DC:\\OUT"});
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_NE(r.err.find("1 message(s) of "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("cannot be opened, the first T:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("MSG1: this user may not read them"), std::string::npos) << r.err;
  // The mailbox is writable for everyone, so Linux would permit the removal; a message that could
  // not be read must still be there.
  EXPECT_TRUE(m.exists(m.box_of("JOHN") + "/MSG1"));
}

// Gives 0 when the file cannot be examined, which matches none of the expected modes. The mask
// 07777 keeps the set-id and sticky bits, so a file carrying one of them fails the comparison too.
mode_t mode_of(const Mail& m, const std::string& relative) {
  struct stat st;
  if (stat(m.host(relative).c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Unsealed files are mail: with the usual umask 022 they are the user's
// alone, and in a set-group-id folder also the sharing group's.
TEST(UnsealLines, UnsealedFilesArePrivate) {
  struct Case {
    const char* what;
    mode_t folder_mode;
    mode_t expected;
  };
  // Creating a file with 0660 under umask 022 gives only 0640, so the second row fails if the
  // group's write bit is left to the umask.
  const Case cases[] = {{"plain folder", 0755, 0600}, {"set-group-id folder", 02770, 0660}};
  // Child processes inherit the umask, so it is set before the first run and holds for the whole
  // loop.
  const zebtest::UmaskOf mask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mail m;
    ASSERT_EQ(chmod(m.host("C/OUT").c_str(), c.folder_mode), 0);
    m.parcel("P1", "parcel bytes");
    m.deliver("MSG1", message(header("NNNNP", "with parcel", {"Attachment: P1"}), "Body.\r\n"));
    m.deliver("MSG2", kMessage);
    // This run writes one message and its parcel under the name LETTER; the run without -F then
    // takes the message left over, so the modes are checked for both ways of naming files.
    ASSERT_EQ(m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-FLETTER"}).exit_code, 0);
    ASSERT_EQ(m.run_unseal().exit_code, 0);
    const std::vector<std::string> out = m.output();
    ASSERT_EQ(out.size(), 3u);  // LETTER.MSG, LETTER.001 and the second message
    for (const std::string& name : out) EXPECT_EQ(mode_of(m, "C/OUT/" + name), c.expected) << name;
  }
}

}  // namespace
