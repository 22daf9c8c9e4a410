// zebinit through the real program.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/installation.h"

namespace {

using zebtest::Installation;
using zebtest::Machine;
using zebtest::run;
using zebtest::zebinit_program;

TEST(Zebinit, MakesTheTreeAndAHeaderOnlyDirectory) {
  Machine m;
  m.drive('T');
  m.set("MV", "T:\\");
  auto r = run(zebinit_program(), {"-Hmyhost", "-Uadmin", "-NMYHOST-NET", "-BHUB1", "-KABCMAAAABA", "-C64",
                                    "-WSALES"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* folder : {"T/ZEB/MAIL/PUBLIC", "T/ZEB/MAIL/USERS", "T/ZEB/MAIL/PARCEL", "T/ZEB/MAIL/OUT",
                             "T/QOR/BOX"})
    EXPECT_TRUE(m.exists(folder)) << folder;
  EXPECT_EQ(m.read_file("T/ZEB/MAIL/PUBLIC/ZEB.LCK"), std::string(7, '\0'));
  std::string expected(128, '\0');
  expected[1] = '\x1A';
  expected.replace(2, 6, "MYHOST");
  expected.replace(46, 5, "ADMIN");
  expected.replace(76, 10, "MYHOST-NET");
  expected.replace(89, 4, "HUB1");
  expected.replace(100, 10, "ABCMAAAABA");
  expected[117] = 64;
  expected.replace(118, 5, "SALES");
  EXPECT_EQ(m.read_file("T/ZEB/MAIL/PUBLIC/NETDIR.TAB"), expected);
  EXPECT_EQ(m.list("T/ZEB/MAIL/PUBLIC"), (std::vector<std::string>{"NETDIR.TAB", "ZEB.LCK"}));
}

TEST(Zebinit, NeverTouchesAnExistingDirectory) {
  Installation m;
  std::string before = m.netdir() + "extra";
  m.set_netdir(before);
  auto r = run(zebinit_program(), {"-HOTHER"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("exists already"), std::string::npos);
  EXPECT_EQ(m.netdir(), before);
}

TEST(Zebinit, RefusesValuesThatDoNotFit) {
  Machine m;
  m.drive('T');
  m.set("MV", "T:\\");
  const std::vector<std::string> cases[] = {
      {"-HTOOLONGHOST"}, {"-Ubad.name"}, {"-KAAAXAAAAAA"}, {"-KAAAMAAAAAZ"}, {"-C256"}, {"-C6x"},
      {"-Nelevenchars"}, {"-Q"}, {"plain"}, {"-UCON"}, {"-Uemail"}};
  for (const auto& args : cases) {
    auto r = run(zebinit_program(), args);
    EXPECT_EQ(r.exit_code, 2) << args[0];
    EXPECT_FALSE(r.err.empty()) << args[0];
  }
  EXPECT_FALSE(m.exists("T/ZEB"));
}

TEST(Zebinit, NeedsAValidMailVolume) {
  Machine m;
  m.set("MV", "Q:");
  auto r = run(zebinit_program(), {});
  EXPECT_EQ(r.exit_code, 3);
}

// Every entry below the host folder, with its kind, mode and (for files)
// bytes: what a refused run must leave as it was.
std::vector<std::string> tree(const Machine& m, const std::string& relative) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries;
  const fs::path top = m.host(relative);
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    struct stat st;
    lstat(e.path().c_str(), &st);
    std::string line = fs::relative(e.path(), top).string() + " " + std::to_string(st.st_mode);
    if (S_ISREG(st.st_mode)) line += " " + m.read_file(relative + "/" + fs::relative(e.path(), top).string());
    entries.push_back(line);
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// What was there before the run: a folder of the mail root's path with a
// file of its own, and another file on the drive.
void prepare_old_entries(Machine& m) {
  m.mkdirs("T/ZEB/OLD");
  m.write_file("T/ZEB/OLD/KEEP.TXT", "kept");
  m.write_file("T/README", "mine");
}

// A refusal at any point takes back what the run made, never what was
// there, and its line on standard error is the last word: -V lists
// nothing that is gone again.
TEST(Zebinit, ARefusalLeavesTheTreeAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Machine&)> block;
    int exit_code;
    std::vector<std::string> expected;  // texts of the line
  };
  const Case cases[] = {
      {"a file where the mailbox root's folder belongs", [](Machine& m) { m.write_file("T/QOR", "in the way"); }, 3,
       {"cannot make the folder T:\\QOR\\BOX", "T:\\QOR (", "is a file"}},
      {"a file where PARCEL belongs", [](Machine& m) { m.write_file("T/ZEB/MAIL/PARCEL", "x"); }, 3,
       {"T:\\ZEB\\MAIL\\PARCEL (", "is a file"}},
      {"a folder where the routing directory belongs",
       [](Machine& m) { m.mkdirs("T/ZEB/MAIL/PUBLIC/NETDIR.TAB"); }, 1, {"a routing directory exists already"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    m.drive('T');
    m.set("MV", "T:\\");
    prepare_old_entries(m);
    c.block(m);
    const std::vector<std::string> before = tree(m, "T");
    auto r = run(zebinit_program(), {"-V"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("zebinit: ", 0), 0u) << r.err;
    for (const std::string& text : c.expected) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    EXPECT_EQ(tree(m, "T"), before);
  }
}

// The same for a failure of any host call: each run either makes the
// whole installation or leaves the tree as it was. (Only single failures:
// when every call fails from one on, nothing can be taken back.)
TEST(Zebinit, EveryFailedHostCallLeavesTheTreeAsItWasOrCompletesIt) {
  Machine m;
  m.drive('T');
  m.set("MV", "T:\\");
  prepare_old_entries(m);
  const std::vector<std::string> before = tree(m, "T");
  m.set("ZEB_FAULT", "count");
  auto counted = run(zebinit_program(), {});
  m.unset("ZEB_FAULT");
  ASSERT_EQ(counted.exit_code, 0) << counted.err;
  const std::vector<std::string> complete = tree(m, "T");
  const size_t at = counted.err.find("zeb-fault: ");
  ASSERT_NE(at, std::string::npos) << counted.err;
  const long calls = std::stol(counted.err.substr(at + 11));
  ASSERT_GT(calls, 10);
  for (long n = 1; n <= calls; ++n) {
    std::filesystem::remove_all(m.host("T"));
    m.mkdirs("T");
    prepare_old_entries(m);
    m.set("ZEB_FAULT", std::to_string(n) + ":EIO");
    auto r = run(zebinit_program(), {});
    m.unset("ZEB_FAULT");
    const std::vector<std::string> after = tree(m, "T");
    if (r.exit_code == 0) {
      EXPECT_EQ(after, complete) << "call " << n;
    } else {
      EXPECT_EQ(after, before) << "call " << n << ": " << r.err;
      EXPECT_NE(r.err.find("zebinit: "), std::string::npos) << "call " << n;
    }
  }
}

// A bare drive names the drive's current folder, which follows the shell:
// refused, with the form to give instead; -V lists what was kept as well
// as what was made.
TEST(Zebinit, RefusesARelativeMailVolumeAndListsWhatItKept) {
  Machine m;
  m.drive('T');
  m.set("MV", "T:");
  auto relative = run(zebinit_program(), {});
  EXPECT_EQ(relative.exit_code, 3);
  EXPECT_NE(relative.err.find("MV='T:\\'"), std::string::npos) << relative.err;
  EXPECT_TRUE(m.list("T").empty());
  m.set("MV", "T:\\");
  m.mkdirs("T/ZEB");
  auto made = run(zebinit_program(), {"-V"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  EXPECT_NE(made.out.find("Kept folder T:\\ZEB\\ (" + m.host("T/ZEB") + ")\r\n"), std::string::npos) << made.out;
  EXPECT_NE(made.out.find("Made folder T:\\ZEB\\MAIL\\ ("), std::string::npos) << made.out;
  EXPECT_EQ(made.out.find("Made folder T:\\ZEB\\ ("), std::string::npos) << made.out;
}

}  // namespace
