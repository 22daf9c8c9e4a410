// UNSEAL --maildir through the real program, read back with Python's email
// package and mailbox.Maildir: headers, text, attachment; the command line
// and the destinations that are no writable folder.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "unseal/maildir_support.h"

namespace {

namespace fs = std::filesystem;
using maildirtest::names_in;
using maildirtest::read_back;
using unsealtest::header;
using unsealtest::Mail;
using unsealtest::message;

std::vector<std::string> maildir_args(const std::string& dir, std::vector<std::string> more = {}) {
  std::vector<std::string> args{"-Ujohn", "-Amail", "--maildir=" + dir};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

TEST(UnsealMaildir, PythonReadsBackWhatWasUnsealed) {
  Mail m;
  maildirtest::prepare(m);
  const auto list = maildirtest::samples();
  maildirtest::deliver(m, list);
  m.deliver("MSG4", "not a message");
  zebtest::RunResult r = m.unseal(maildir_args(m.host("Maildir")));
  EXPECT_EQ(r.exit_code, 1) << r.out;  // three of four written
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(m.list(m.box_of("JOHN")), std::vector<std::string>{"MSG4.BAD"});
  // The attachment travelled inside its message.
  EXPECT_TRUE(m.list(m.mail("USERS/JOHN/IPARCEL")).empty());
  // The receipt MSG1 asked for went back to mary, as in the normal mode.
  EXPECT_EQ(m.list(m.box_of("MARY")).size(), 1u);
  EXPECT_EQ(names_in(m, "Maildir"), (std::vector<std::string>{"cur", "new", "tmp"}));
  EXPECT_EQ(names_in(m, "Maildir/new").size(), list.size());
  EXPECT_TRUE(names_in(m, "Maildir/tmp").empty());
  EXPECT_TRUE(m.output().empty());

  std::string error;
  const auto found = read_back({"maildir", m.host("Maildir")}, &error);
  ASSERT_EQ(error, "");
  maildirtest::expect_samples(found, list);
}

TEST(UnsealMaildir, NamesAreMaildirUniqueNamesAndFilesArePrivate) {
  Mail m;
  maildirtest::prepare(m);
  for (const char* name : {"MSG1", "MSG2", "MSG3"}) m.deliver(name, message(header("NNNNP", name), "text\r\n"));
  zebtest::RunResult r = m.unseal(maildir_args(m.host("Maildir"), {"-V"}));
  ASSERT_EQ(r.exit_code, 0) << r.out;
  char host[256] = "";
  gethostname(host, sizeof host - 1);
  const std::vector<std::string> names = names_in(m, "Maildir/new");
  ASSERT_EQ(names.size(), 3u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // <seconds>.<pid>_<counter>.<host>
    size_t dot1 = name.find('.'), under = name.find('_'), dot2 = name.find('.', dot1 + 1);
    ASSERT_NE(dot1, std::string::npos);
    ASSERT_NE(under, std::string::npos);
    EXPECT_LT(dot1, under);
    EXPECT_EQ(name.substr(dot2 + 1), host);
    EXPECT_EQ(name.find_first_not_of("0123456789"), dot1);
    EXPECT_NE(r.out.find("=> " + name + " \r\n"), std::string::npos) << r.out;
    struct stat st;
    ASSERT_EQ(stat(m.host("Maildir/new/" + name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_NE(r.out.find("     into: " + m.host("Maildir") + "\r\n"), std::string::npos) << r.out;
}

TEST(UnsealMaildir, TheValueIsAHostPathWithBlanksAndUtf8) {
  Mail m;
  maildirtest::prepare(m);
  m.deliver("MSG1", message(header("NNNNP", "one"), "text\r\n"));
  m.deliver("MSG2", message(header("NNNNP", "two"), "text\r\n"));
  const std::string dir = "Post f\xC3\xBCr mich";
  m.mkdirs(dir);
  EXPECT_EQ(m.unseal({"-Ujohn", "-Amail", "--maildir", m.host(dir)}).exit_code, 0);
  EXPECT_EQ(names_in(m, dir + "/new").size(), 2u);
  EXPECT_TRUE(m.list(m.box_of("JOHN")).empty());
}

TEST(UnsealMaildir, CommandLineMistakesShowTheUsage) {
  Mail m;
  maildirtest::prepare(m);
  m.deliver("MSG1", message(header("NNNNP", "kept"), "text\r\n"));
  const std::string dir = m.host("Maildir");
  const std::vector<std::vector<std::string>> cases = {
      maildir_args(dir, {"-DC:\\OUT"}),           // two destinations
      maildir_args(dir, {"-Freport"}),            // single-file mode writes no Maildir
      maildir_args(""),                           // no folder
      {"-Ujohn", "-Amail", "--maildir"},          // no folder
      {"-Ujohn", "--maildir=" + dir},             // no application
      {"-Amail", "--maildir=" + dir},             // no user
      {"-Ujohn", "-Amail", "--maildirs=" + dir},  // no such option
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(args.back());
    zebtest::RunResult r = m.unseal(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.out.find("Usage: UNSEAL"), std::string::npos);
    EXPECT_TRUE(names_in(m, "Maildir").empty());
    EXPECT_EQ(m.list(m.box_of("JOHN")), std::vector<std::string>{"MSG1"});
  }
}

// A folder that cannot take mail ends the run with 51 before anything is
// touched: the mailbox as it was, no tmp/, new/ or cur/ made, and one line
// on standard error that says why.
TEST(UnsealMaildir, NoWritableFolderIsABadDestination) {
  Mail m;
  maildirtest::prepare(m);
  m.deliver("MSG1", message(header("NNNNP", "kept"), "text\r\n"));
  m.write_file("afile", "x");
  m.mkdirs("halfdone/tmp");
  m.write_file("halfdone/new", "a file where new/ belongs");
  m.mkdirs("elsewhere");
  struct Case {
    std::string folder;
    std::vector<std::string> left;  // what the folder holds afterwards
    const char* why;                // in the line on standard error
  };
  const Case cases[] = {{"no/parent/Maildir", {}, "parent folder does not exist"},
                        {"afile", {}, "is no folder"},
                        {"halfdone", {"new", "tmp"}, "is no folder"},
                        {"linkednew", {"new"}, "is no folder"}};
  m.mkdirs("linkednew");
  fs::create_directory_symlink(m.host("elsewhere"), m.host("linkednew/new"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    zebtest::RunResult r = m.unseal(maildir_args(m.host(c.folder), {"-V"}));
    EXPECT_EQ(r.exit_code, 51);
    EXPECT_EQ(r.out, "\r\nError 51:  Bad destination directory: " + m.host(c.folder) + " \r\n");
    EXPECT_EQ(r.err.rfind("unseal: cannot unseal into the Maildir --maildir=" + m.host(c.folder) + ": ", 0), 0u)
        << r.err;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(m.list(m.box_of("JOHN")), std::vector<std::string>{"MSG1"});
    if (c.folder != "afile" && c.folder[0] != 'n') {
      EXPECT_EQ(names_in(m, c.folder), c.left);
    }
  }
  EXPECT_FALSE(fs::exists(m.host("no")));
  EXPECT_TRUE(names_in(m, "elsewhere").empty());
  // "~" that the shell left alone is named as such.
  zebtest::RunResult tilde = m.unseal(maildir_args("~/Maildir"));
  EXPECT_EQ(tilde.exit_code, 51);
  EXPECT_NE(tilde.err.find("did not expand \"~\""), std::string::npos) << tilde.err;
}

// As mail delivery agents do: a missing Maildir whose parent exists is
// made, private to its user, and one that the user names through a
// symbolic link is the folder the link leads to.
TEST(UnsealMaildir, AMissingFolderIsMadeAndALinkIsFollowed) {
  Mail m;
  maildirtest::prepare(m);
  m.mkdirs("disk/Maildir");
  fs::create_directory_symlink(m.host("disk/Maildir"), m.host("link"));
  for (const char* folder : {"fresh", "link"}) {
    SCOPED_TRACE(folder);
    m.deliver("MSG1", message(header("NNNNP", folder), "text\r\n"));
    zebtest::RunResult r = m.unseal(maildir_args(m.host(folder)));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(m.list(m.box_of("JOHN")).empty());
  }
  struct stat st;
  ASSERT_EQ(lstat(m.host("fresh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(names_in(m, "fresh/new").size(), 1u);
  EXPECT_EQ(names_in(m, "disk/Maildir"), (std::vector<std::string>{"cur", "new", "tmp"}));
  EXPECT_EQ(names_in(m, "disk/Maildir/new").size(), 1u);
  ASSERT_EQ(lstat(m.host("link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

TEST(UnsealMaildir, AReadOnlyFolderIsABadDestination) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only file system needs root";
  Mail m;
  maildirtest::prepare(m);
  m.deliver("MSG1", message(header("NNNNP", "kept"), "text\r\n"));
  const std::string folder = m.host("Maildir");
  if (mount("tmpfs", folder.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) GTEST_SKIP() << "tmpfs cannot be mounted";
  struct Unmount {
    std::string path;
    ~Unmount() { umount2(path.c_str(), MNT_DETACH); }
  } unmount{folder};
  EXPECT_EQ(m.unseal(maildir_args(folder)).exit_code, 51);
  EXPECT_EQ(m.list(m.box_of("JOHN")), std::vector<std::string>{"MSG1"});
  EXPECT_TRUE(names_in(m, "Maildir").empty());
}

// A parcel that is not there makes the message a bad envelope, as when it
// is copied in single-file mode; the mail root keeps its other rules.
TEST(UnsealMaildir, DamagedMessagesAndMissingParcelsAreSetAside) {
  Mail m;
  maildirtest::prepare(m);
  m.deliver("MSG1", message(header("NNNNP", "parcel gone", {"Attachment: GONE"}), "text\r\n"));
  m.deliver("MSG2", message(header("NNNNP", "bad name", {"Attachment: ..\\..\\X"}), "text\r\n"));
  m.deliver("MSG3", "\x03\r\nMCB: ZEB-1\r\n");  // no end of header
  m.deliver("MSG4", message(header("NNNNP", "fine"), "text\r\n"));
  EXPECT_EQ(m.unseal(maildir_args(m.host("Maildir"))).exit_code, 1);
  EXPECT_EQ(m.list(m.box_of("JOHN")), (std::vector<std::string>{"MSG1.BAD", "MSG2.BAD", "MSG3.BAD"}));
  EXPECT_EQ(names_in(m, "Maildir/new").size(), 1u);
}

// A Maildir whose new/ refuses the file: the message stays, the error
// report goes back, nothing is left behind.
TEST(UnsealMaildir, AFullMaildirKeepsTheMessage) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Mail m;
  maildirtest::prepare(m);
  const std::string folder = m.host("Maildir");
  unsealtest::SmallDisk disk(folder);
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted";
  const std::string big = message(header("NNYNP", "big"), std::string(200 * 1024, 'x'));
  m.deliver("MSG1", big);
  m.deliver("MSG2", message(header("NNNNP", "small"), "text\r\n"));
  EXPECT_EQ(m.unseal(maildir_args(folder)).exit_code, 1);
  // The message stays, with the note that its error report went out.
  EXPECT_EQ(m.list(m.box_of("JOHN")), (std::vector<std::string>{"MSG1", "MSG1.ERR"}));
  EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/MSG1"), big);
  EXPECT_EQ(names_in(m, "Maildir/new").size(), 1u);
  EXPECT_TRUE(names_in(m, "Maildir/tmp").empty());
  const std::vector<std::string> reports = m.list(m.box_of("MARY"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(unsealtest::line_starting(m.read_file(m.box_of("MARY") + "/" + reports[0]), "22Error-report"),
            "22Error-report: 50");
}

}  // namespace
