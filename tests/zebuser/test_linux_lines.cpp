// What ZEBUSER tells a Linux user: one line on standard error for every
// status but 0, beside the unchanged status code and DOS texts; the usage
// where a Linux user looks for it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "support/installation.h"

namespace {

using zebtest::Installation;

size_t lines_in(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

// An installation with MAIL registered, john defined and ADMIN's password
// set to "secret".
void with_mail_and_password(Installation& m) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-X10", "-AMAIL", "-EMail", "-S"}, {"-X01", "-UADMIN", "-AMAIL", "-S"},
        {"-X05", "-UADMIN", "-Psecret", "-S"}, {"-X01", "-Ujohn", "-AMAIL", "-Ssecret"}}) {
    zebtest::RunResult r = m.zebuser(args);
    ASSERT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    ASSERT_EQ(r.err, "") << args[0];
  }
}

struct Failure {
  const char* what;
  std::function<void(Installation&)> make;
  std::vector<std::string> args;
  int status;
  std::vector<std::string> expected;  // texts of the first line
  size_t lines = 1;                    // a usage text may follow the line
};

TEST(ZebuserLines, EveryFailureSaysWhyOnStandardError) {
  auto nothing = [](Installation&) {};
  const Failure failures[] = {
      {"wrong admin password", nothing, {"-X01", "-Umary", "-AMAIL", "-Swrong"}, 5,
       {"-X01 failed: status 5, invalid password", "-S must be the password of the administrative user ADMIN"}},
      {"admin password left out", nothing, {"-X01", "-Umary", "-AMAIL", "-S"}, 5, {"status 5", "-S<password>"}},
      {"user exists", nothing, {"-X01", "-Ujohn", "-AMAIL", "-Ssecret"}, 2, {"status 2", "exists"}},
      {"bad user name", nothing, {"-X04", "-Ubad.name"}, 3, {"-X04 failed: status 3", "-Ubad.name must name a user"}},
      {"unknown user", nothing, {"-X04", "-Unobody"}, 3, {"status 3", "zebuser -X03 lists the users"}},
      {"bad application", nothing, {"-X01", "-Umary", "-Abad.app", "-Ssecret"}, 4,
       {"status 4", "-Abad.app must name an application"}},
      {"wrong version", nothing, {"-X10", "-AFAX", "-EFax", "-C63", "-Ssecret"}, 9, {"status 9", "-C must be 64"}},
      {"user limit out of range", nothing, {"-X10", "-AFAX", "-EFax", "-M0", "-Ssecret"}, 255,
       {"status 255", "-M<user limit> must be a number from 1 to 1024"}},
      {"unknown switch", nothing, {"-X00", "-Z"}, 255, {"bad command line: unknown switch -Z", "--help"}, 0},
      {"a Linux option", nothing, {"--list"}, 255, {"bad command line: unknown switch --list"}, 0},
      {"missing switches", nothing, {"-X01", "-Umary"}, 255, {"-X01 needs -U, -A and -S"}, 0},
      {"unknown command", nothing, {"-X42"}, 255, {"-X42 is no command"}, 0},
      {"no installation", [](Installation& m) { m.set("MAIL", "T:\\ELSE\\MAIL"); }, {"-X00"}, 12,
       {"no mail root", "zebinit"}},
      {"a Linux path in MV", [](Installation& m) { m.set("MV", "/srv/zeb"); }, {"-X00"}, 12,
       {"MV=/srv/zeb is a Linux path", "MV='T:\\'"}},
      {"NETDIR.BAK a folder",
       [](Installation& m) {
         std::remove(m.host(m.mail("PUBLIC/NETDIR.BAK")).c_str());
         m.mkdirs(m.mail("PUBLIC/NETDIR.BAK"));
       },
       {"-X01", "-Umary", "-AMAIL", "-Ssecret"}, 1,
       {"cannot rewrite the routing directory", "NETDIR.BAK", "a folder of that name is in the way"}},
      {"NETDIR.$$$ a folder", [](Installation& m) { m.mkdirs(m.mail("PUBLIC/NETDIR.$$$")); },
       {"-X01", "-Umary", "-AMAIL", "-Ssecret"}, 1,
       {"cannot rewrite the routing directory", "NETDIR.$$$", "a folder of that name is in the way"}},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.what);
    Installation m;
    with_mail_and_password(m);
    f.make(m);
    const std::string netdir = m.netdir();
    zebtest::RunResult r = m.zebuser(f.args);
    EXPECT_EQ(r.exit_code, f.status) << r.err;
    EXPECT_EQ(r.out, "") << "the DOS texts stay silent without -V";
    EXPECT_EQ(r.err.rfind("zebuser: ", 0), 0u) << r.err;
    const std::string first = r.err.substr(0, r.err.find('\n'));
    for (const std::string& text : f.expected) EXPECT_NE(first.find(text), std::string::npos) << r.err;
    if (f.lines == 1) {
      EXPECT_EQ(lines_in(r.err), 1u) << r.err;
    } else {
      EXPECT_NE(r.err.find("\nUsage: zebuser -X<command>"), std::string::npos) << r.err;
    }
    if (f.status != 12) {
      EXPECT_EQ(m.netdir(), netdir);
    }
  }
}

// Help where a Linux user asks for it; the usage instead of a start-up
// failure when there is no command at all.
TEST(ZebuserLines, UsageForHelpAndForNoCommand) {
  for (const char* help : {"-h", "-?", "--help"}) {
    zebtest::Machine m;  // no installation needed
    zebtest::RunResult r = zebtest::run(ZEB_ZEBUSER_PROGRAM, {help});
    EXPECT_EQ(r.exit_code, 0) << help;
    EXPECT_EQ(r.out.rfind("Usage: zebuser -X<command>", 0), 0u) << help << ": " << r.out;
    EXPECT_EQ(r.err, "") << help;
  }
  zebtest::Machine bare;  // no drive T and no MV: the usage, not the MV error
  bare.unset("MV");
  zebtest::RunResult r = zebtest::run(ZEB_ZEBUSER_PROGRAM, {});
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out.rfind("ZEBUSER V ZEB 1.11M\r\n", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "zebuser: bad command line: no command: -X<command> is needed; zebuser --help shows the usage\n");
}

// The DOS command line splits words at blanks: a quoted description keeps
// its first word, and the rest is named as ignored.
TEST(ZebuserLines, AValueWithBlanksIsSplitAndSaidSo) {
  Installation m;
  zebtest::RunResult r = m.zebuser({"-X10", "-AMAIL", "-ETwo words", "-S", "-V"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "zebuser: ignored the word words: it is no switch; the DOS command line splits words at blanks, so "
                   "a value (such as -E<description>) holds no blank: write -ETwo-words\n");
  EXPECT_NE(m.netdir().find("Two"), std::string::npos);
  EXPECT_EQ(m.netdir().find("words"), std::string::npos);
}

}  // namespace
