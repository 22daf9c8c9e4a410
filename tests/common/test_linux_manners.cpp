// The Linux manners of the three programs: --help and --version, the one
// line on standard error that explains a failed start-up, and a MAIL value
// that the login set to the mail spool.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/installation.h"
#include "support/linux_users.h"

namespace {

using zebtest::Installation;
using zebtest::Machine;
using zebtest::RunResult;
using zebtest::run;

struct Program {
  const char* name;
  std::string path;
};
const Program kPrograms[] = {{"unseal", ZEB_UNSEAL_PROGRAM},
                             {"zebuser", ZEB_ZEBUSER_PROGRAM},
                             {"zebinit", ZEB_ZEBINIT_PROGRAM}};

size_t lines_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

TEST(LinuxManners, HelpAndVersion) {
  Machine m;  // no drive T: neither answer needs an installation
  for (const Program& p : kPrograms) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--help"}, {"-V", "--help"}, {"--help", "--version"}}) {
      RunResult r = run(p.path, args);
      EXPECT_EQ(r.exit_code, 0) << p.name << " " << args[0];
      EXPECT_EQ(r.out.rfind(std::string("Usage: ") + p.name + " ", 0), 0u) << p.name << ": " << r.out;
      EXPECT_NE(r.out.find("--version"), std::string::npos) << p.name;
      EXPECT_EQ(r.err, "") << p.name;
    }
    RunResult v = run(p.path, {"--version"});
    EXPECT_EQ(v.exit_code, 0) << p.name;
    EXPECT_EQ(v.out, std::string(p.name) + " ZEB 1.11M\n");
    EXPECT_EQ(v.err, "");
  }
  // The DOS switches keep their meaning: -H of zebinit is the host.
  m.drive('T');
  m.set("MV", "T:\\");
  RunResult h = run(ZEB_ZEBINIT_PROGRAM, {"-HOFFICE"});
  EXPECT_EQ(h.exit_code, 0) << h.err;
  EXPECT_EQ(m.read_file("T/ZEB/MAIL/PUBLIC/NETDIR.TAB").substr(2, 6), "OFFICE");
}

// One start-up failure: how to make it, and what the line must name.
struct Failure {
  const char* what;
  std::function<void(Installation&)> make;
  std::vector<std::string> expected;  // texts of the line; "@" + relative: that host path
};

std::string expanded(const Machine& m, const std::string& text) {
  return text[0] == '@' ? m.host(text.substr(1)) : text;
}

void expect_one_line(const Machine& m, const Failure& f, const RunResult& r, const char* program) {
  EXPECT_EQ(lines_in(r.err), 1u) << f.what << ", " << program << ": " << r.err;
  EXPECT_EQ(r.err.rfind(std::string(program) + ": ", 0), 0u) << r.err;
  for (const std::string& text : f.expected)
    EXPECT_NE(r.err.find(expanded(m, text)), std::string::npos) << f.what << ", " << program << ": " << r.err;
  EXPECT_EQ(r.out, "") << f.what;  // the DOS texts stay silent without -V
}

TEST(LinuxManners, StartUpFailuresSayWhyOnStandardError) {
  const Failure failures[] = {
      {"unmapped drive", [](Installation& m) { m.set("MV", "Q:\\"); }, {"MV=Q:\\", "not mapped", "ZEB_DRIVE_Q"}},
      {"missing mail root", [](Installation& m) { m.set("MAIL", "T:\\ELSE\\MAIL"); },
       {"no mail root", "T:\\ELSE\\MAIL", "@T/ELSE/MAIL", "zebinit"}},
      {"missing lock file", [](Installation& m) { std::remove(m.host(m.mail("PUBLIC/ZEB.LCK")).c_str()); },
       {"lock file", "@T/ZEB/MAIL/PUBLIC/ZEB.LCK", "missing"}},
      {"missing routing directory",
       [](Installation& m) { std::remove(m.host(m.mail("PUBLIC/NETDIR.TAB")).c_str()); },
       {"no routing directory", "@T/ZEB/MAIL/PUBLIC/NETDIR.TAB", "run zebinit"}},
      {"no routing directory at all", [](Installation& m) { m.set_netdir(std::string(128, 'x')); },
       {"@T/ZEB/MAIL/PUBLIC/NETDIR.TAB", "00h 1Ah"}},
      {"clock", [](Installation& m) { m.set("ZEB_CLOCK", "1980-06-01 12:00:00"); }, {"1980", "ZEB_CLOCK"}},
  };
  for (const Failure& f : failures) {
    Installation m;
    m.set("MV", "T:\\");
    f.make(m);
    expect_one_line(m, f, m.zebuser({"-X00"}), "zebuser");
    EXPECT_EQ(m.zebuser({"-X00"}).exit_code, 12) << f.what;
    RunResult u = m.unseal({"-Ujohn", "-Amail", "-DC:\\"});
    EXPECT_EQ(u.exit_code, 52) << f.what;
    expect_one_line(m, f, u, "unseal");
  }
}

TEST(LinuxManners, ADriveVariableNamingNoFolderIsReportedOnce) {
  Installation m;
  m.set("ZEB_DRIVE_Q", m.host("nothing-here"));
  m.set("MV", "Q:\\");
  RunResult r = m.zebuser({"-X00"});
  EXPECT_EQ(r.exit_code, 12);
  EXPECT_EQ(lines_in(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("ZEB_DRIVE_Q"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(m.host("nothing-here")), std::string::npos) << r.err;
}

TEST(LinuxManners, ZebinitExplainsAnUnmappedDrive) {
  Machine m;
  m.set("MV", "T:\\");
  RunResult r = run(ZEB_ZEBINIT_PROGRAM, {});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(lines_in(r.err), 1u) << r.err;
  EXPECT_NE(r.err.find("ZEB_DRIVE_T"), std::string::npos) << r.err;
}

TEST(LinuxManners, LockFileThisUserCannotWrite) {
  if (!zebtest::can_make_users()) GTEST_SKIP() << "needs root to make a Linux user (root may write anywhere)";
  zebtest::LinuxUsers users;
  const std::string user = zebtest::own_name("zeb13w");
  users.add_user(user);
  Installation m;
  m.set("MV", "T:\\");
  zebtest::open_to_all(m, "T/ZEB/MAIL/PUBLIC");
  ASSERT_EQ(chmod(m.host(m.mail("PUBLIC/ZEB.LCK")).c_str(), 0644), 0);
  ASSERT_EQ(chmod(m.host(m.mail("PUBLIC/NETDIR.TAB")).c_str(), 0644), 0);
  const Failure f{"unwritable lock file", nullptr, {"lock file", "@T/ZEB/MAIL/PUBLIC/ZEB.LCK", "not writable", "-G"}};
  // zebsend, a mail transport's program, says EX_CONFIG (78) instead of
  // 255, so that the transport reads a broken installation.
  const struct {
    const char* name;
    const char* program;
    std::vector<std::string> args;
    int code;
  } runs[] = {{"zebuser", ZEB_ZEBUSER_PROGRAM, {"-X00"}, 255},
              {"unseal", ZEB_UNSEAL_PROGRAM, {"-Ujohn", "-Amail", "-DC:\\"}, 255},
              {"zebsend", ZEB_ZEBSEND_PROGRAM, {"john.mail@office"}, 78}};
  for (const auto& run : runs) {
    RunResult r = zebtest::run_as(user, zebtest::reachable_program(m, run.program), run.args);
    EXPECT_EQ(r.exit_code, run.code) << run.name;
    expect_one_line(m, f, r, run.name);
  }
  // A folder on the way that keeps the user out is no missing file.
  ASSERT_EQ(chmod(m.host(m.mail("PUBLIC")).c_str(), 0700), 0);
  const Failure hidden{"hidden lock file", nullptr, {"lock file", "@T/ZEB/MAIL/PUBLIC/ZEB.LCK", "out of this user's reach"}};
  RunResult r = zebtest::run_as(user, zebtest::reachable_program(m, ZEB_ZEBUSER_PROGRAM), {"-X00"});
  EXPECT_EQ(r.exit_code, 12);
  expect_one_line(m, hidden, r, "zebuser");
}

TEST(LinuxManners, MailSpoolFromTheLoginIsNoMailRoot) {
  Installation m;
  m.mkdirs(m.mail("USERS/JOHN/MAIL"));
  m.set("MAIL", "/var/mail/root");
  RunResult config = m.zebuser({"-X00"});
  EXPECT_EQ(config.exit_code, 0) << config.err;
  EXPECT_NE(config.out.find("Host: MYHOST"), std::string::npos) << config.out;
  EXPECT_EQ(m.unseal({"-Ujohn", "-Amail", "-DC:\\"}).exit_code, 5);  // the mailbox is found, and empty
  RunResult init = run(ZEB_ZEBINIT_PROGRAM, {});
  EXPECT_EQ(init.exit_code, 1) << init.err;  // the installation at the default root
  // A DOS value keeps its meaning.
  m.set("MAIL", "T:\\ZEB\\MAIL");
  EXPECT_EQ(m.zebuser({"-X00"}).exit_code, 0);
  m.set("MAIL", "T:\\NONE");
  EXPECT_EQ(m.zebuser({"-X00"}).exit_code, 12);
}

}  // namespace
