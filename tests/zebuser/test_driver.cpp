// The ZEBUSER driver through the real program: switches, statuses, banner,
// and the commands 00 and 21.
#include <gtest/gtest.h>

#include <set>

#include "support/installation.h"

namespace {

using zebtest::Installation;

// Compared only as the tail of the output, because the first banner line is checked on its own as
// a prefix and whatever stands between the two is left open.
const char kBannerTail[] =
    "Usage: ZEBUSER -X## {-U<username>} {-A<ZEBapps>}\r\n"
    "                {-Oowner} {-SadminPWD} {-I#} {-Ppassword}\r\n"
    "                {-QoldPWD} {-Eappdescription} {-M#}\r\n"
    "                {-Ccompat##} {-V}\r\n"
    "-X options:                            Required and {optional} switches\r\n"
    "   00  Show ZEB configuration.          {-V}\r\n"
    "   01  Define new user of application.   -U    -A   -S  {-O} {-V}\r\n"
    "   02  Delete user.                      -U    -A   -S  {-V}\r\n"
    "   03  Query for list of users.         {-A}  {-U} {-V}\r\n"
    "   04  Verify user.                      -U   {-A} {-P} {-V}\r\n"
    "   05  Change user's password.           -U    -P  [-Q | -S] {-V}\r\n"
    "   10  Register/modify application.      -A    -S   -E  {-M} {-C} {-V}\r\n"
    "   11  Remove application.               -A    -S  {-V}\r\n"
    "   21  Create Unique Message IDs.       {-I}  {-V}\r\n";
// With -V this text follows the whole banner, so the loud case expects both joined.
const char kStatus255[] = "Status 255: Unknown error or Invalid command line parameters\r\n";

// The size test must come first: with a text shorter than the tail the unsigned subtraction would
// wrap, and compare would throw for a position past the end.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ZebuserDriver, UsageBanner) {
  Installation m;
  auto bare = m.zebuser({});
  EXPECT_EQ(bare.exit_code, 255);
  // rfind with position 0 can match only at the start, so this is a prefix test; 0u means found.
  EXPECT_EQ(bare.out.rfind("ZEBUSER V ZEB 1.11M\r\n", 0), 0u);
  EXPECT_TRUE(ends_with(bare.out, kBannerTail)) << bare.out;

  // Without -V a failing command is told by its exit code alone, and standard output stays empty.
  auto quiet = m.zebuser({"-X99"});
  EXPECT_EQ(quiet.exit_code, 255);
  EXPECT_EQ(quiet.out, "");

  auto loud = m.zebuser({"-X99", "-V"});
  EXPECT_EQ(loud.exit_code, 255);
  EXPECT_TRUE(ends_with(loud.out, std::string(kBannerTail) + kStatus255));

  // Each list is an unknown switch, a switch without a command, or a command short of a switch
  // that the usage requires: -X01 lacks -S, -X10 lacks -E, -X11 lacks -A, and -X05 has neither -Q
  // nor -S.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"-Z"}, {"-Ujohn"}, {"-X01", "-Ujohn", "-Amail"}, {"-X04"}, {"-X05", "-Ujohn", "-Pnew"},
           {"-X10", "-Amail", "-S"}, {"-X11", "-S"}}) {
    auto r = m.zebuser(args);
    EXPECT_EQ(r.exit_code, 255) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
}

TEST(ZebuserDriver, NamesAreCheckedInOrder) {
  Installation m;
  // The status tells which name was refused: 3 the user, 4 the application, 5 a password, whether
  // new or old.
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-X00", "-Ucon"}, 3},
      {{"-X00", "-UIparcel"}, 3},
      {{"-X00", "-Ubad.name"}, 3},
      {{"-X00", "-Aemail"}, 4},
      {{"-X00", "-A-maiser-"}, 4},
      {{"-X00", "-Pemail"}, 5},
      {{"-X00", "-Qnul"}, 5},
      {{"-X00", "-Ucon", "-Aemail"}, 3},        // the user is checked first
      {{"-X00", "-Uabcdefgh.xyz"}, 0},          // cut to 8 characters first
      {{"-X00", "-Um\xC3\xBCller"}, 0},         // UTF-8 becomes code page 437
      {{"-X00", "-U\x81ller"}, 0},              // not UTF-8: passed through
      {{"-X00", "-U\xE2\x82\xAC" "uro"}, 3},    // no code page 437 form
      {{"-X", "ignored", "-V"}, 0},             // -X without digits is command 0
  };
  // The message prints args[1], so every case needs at least two words.
  for (const Case& c : cases) EXPECT_EQ(m.zebuser(c.args).exit_code, c.status) << c.args[1];
  auto r = m.zebuser({"-X4", "-Ucon", "-V"});
  EXPECT_EQ(r.out,
            "Status 3: Inexistent or invalid username (not a local user, illegal characters,\r\n"
            "too long, reserved name)\r\n");
}

// A name beginning with a star passes the driver unchecked; only the
// commands that would store it refuse it, and they store nothing.
TEST(ZebuserDriver, StarApplicationNamesPerCommand) {
  Installation m;
  ASSERT_EQ(m.zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  ASSERT_EQ(m.zebuser({"-X01", "-Ujohn", "-AMAIL", "-S"}).exit_code, 0);
  // Taken once, after the setup, as the state that every case below must leave untouched. The -X05
  // case succeeds with an empty -P and still has to give the same bytes, so john must have no
  // password beforehand.
  const std::string netdir = m.netdir();
  const std::vector<std::string> users = m.list(m.mail("USERS/JOHN"));
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"-X00", "-A*x.y"}, 0},
      {{"-X00", "-A*"}, 0},
      {{"-X01", "-Ujohn", "-A*x", "-S"}, 4},
      {{"-X01", "-Unew", "-A*", "-S"}, 4},
      {{"-X02", "-Ujohn", "-A*x", "-S"}, 4},  // no such mailbox
      {{"-X03", "-A*x"}, 4},                  // nobody listed
      {{"-X04", "-Ujohn", "-A*x"}, 4},
      {{"-X05", "-Ujohn", "-P", "-S", "-A*x"}, 0},
      {{"-X10", "-A*x", "-S", "-Edesc"}, 4},
      {{"-X10", "-A*", "-S", "-Edesc"}, 4},
      {{"-X11", "-A*x", "-S"}, 4},
      {{"-X11", "-A*", "-S"}, 1},
  };
  // The cases share one installation, so both comparisons run after each command: the first
  // failure then names the command that stored something.
  for (const Case& c : cases) {
    EXPECT_EQ(m.zebuser(c.args).exit_code, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(m.netdir(), netdir) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(m.list(m.mail("USERS/JOHN")), users) << c.args[0] << " " << c.args[1];
  }
  // The refused -X01 for the user new must not leave a mailbox folder behind either.
  EXPECT_FALSE(m.exists(m.mail("USERS/NEW")));
  auto shown = m.zebuser({"-X0", "-A*x.y", "-V"});
  EXPECT_EQ(shown.out.rfind("Host: MYHOST\r\n", 0), 0u) << shown.out;
}

TEST(ZebuserDriver, StartUpFailureIsStatus12) {
  Installation m;
  m.write_file(m.mail("PUBLIC/NETDIR.TAB"), "");  // no header
  auto r = m.zebuser({"-X00", "-V"});
  EXPECT_EQ(r.exit_code, 12);
  EXPECT_EQ(r.out,
            "Status 12: Could not search (insufficient access rights, not LAN supervisor,\r\n"
            "inexistent directory, invalid or inexistent MV)\r\n");
  m.set("MV", "Q:");
  EXPECT_EQ(m.zebuser({"-X00"}).exit_code, 12);
}

TEST(ZebuserDriver, AdministrativePassword) {
  Installation m;
  // Command 11 refuses the application ZEB after the password check.
  EXPECT_EQ(m.zebuser({"-X11", "-AZEB", "-S"}).exit_code, 1);  // no admin user: any -S
  std::string netdir = m.netdir();
  // One raw 128-byte record: the type at byte 0, the name from byte 1, the password from byte 35.
  // The zero fill ends both texts.
  std::string admin(128, '\0');
  admin[0] = 2;
  admin.replace(1, 5, "ADMIN");
  admin.replace(35, 6, "Secret");
  // Directory keys ascend by type and name, so appending is right only while this record sorts
  // after those already there.
  m.set_netdir(netdir + admin);
  // Status 5 means the run stopped at the password, status 1 that it got past it and the command
  // itself refused. The stored "Secret" accepts SECRET and secret, so case is ignored.
  EXPECT_EQ(m.zebuser({"-X11", "-AZEB", "-Swrong"}).exit_code, 5);
  EXPECT_EQ(m.zebuser({"-X11", "-AZEB", "-SSECRET"}).exit_code, 1);
  EXPECT_EQ(m.zebuser({"-X11", "-A*", "-Ssecret"}).exit_code, 1);
}

TEST(ZebuserConfiguration, SixLinesFromTheHeader) {
  // Every field gets its own value, so a line showing the wrong field fails the comparison.
  Installation m({"-HMYHOST", "-UADMIN", "-WSALES", "-BHUB", "-C255"});
  auto r = m.zebuser({"-X00"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Host: MYHOST\r\nAdmin: ADMIN\r\nWorkgroup: SALES\r\nZEB-version: ZEB 1.11M\r\n"
            "ZEB-compatibility-version: 255\r\nPreferred-hub: HUB\r\n");
}

// The time part of an identifier text: its first four bytes, least
// significant first.
uint32_t time_part(const std::string& id) {
  uint32_t t = 0;
  // Goes from the last byte down to the first: "10270000" gives 0, 0, 39, then 39 * 256 + 16 =
  // 10000.
  for (int i = 3; i >= 0; --i) t = t * 256 + static_cast<uint32_t>(std::stoul(id.substr(2 * i, 2), nullptr, 16));
  return t;
}

TEST(ZebuserIdentifiers, CountsAndStrictlyIncreasingTimes) {
  Installation m({"-HMYHOST", "-KAAAMAAAABA"});
  // Turns locking off, so the 1024 times are expected to follow one another without a gap.
  m.set("ZEB_DOS_SHARE", "0");
  auto r = m.zebuser({"-X21", "-I1024"});
  ASSERT_EQ(r.exit_code, 0);
  // A line is 16 hexadecimal digits and CR LF, 18 bytes.
  ASSERT_EQ(r.out.size(), 1024u * 18);
  uint32_t last = 0;
  for (size_t i = 0; i < 1024; ++i) {
    std::string line = r.out.substr(i * 18, 18);
    ASSERT_EQ(line.substr(16), "\r\n");
    EXPECT_EQ(line.substr(8, 8), "01100000");  // kind 1, site number 16
    uint32_t t = time_part(line);
    if (i > 0) {
      EXPECT_EQ(t, last + 1);
    }
    last = t;
  }
  // The count runs from 1 to 1024: these are the values just outside it and a number with a letter
  // behind it. Nothing is printed for them.
  for (const char* bad : {"-I0", "-I1025", "-I3x"}) {
    auto b = m.zebuser({"-X21", bad});
    EXPECT_EQ(b.exit_code, 255) << bad;
    EXPECT_EQ(b.out, "") << bad;
  }
  // -I without a number gives one identifier.
  EXPECT_EQ(m.zebuser({"-X21", "-I"}).out.size(), 18u);
}

TEST(ZebuserIdentifiers, WithLockingEachTakesItsSecond) {
  Installation m;
  auto r = m.zebuser({"-X21", "-I2"});
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_EQ(r.out.size(), 36u);
  // The second identifier starts at byte 18, after the first line's CR LF. Only the order is
  // checked, since the gap depends on how long the run waits.
  EXPECT_LT(time_part(r.out.substr(0, 16)), time_part(r.out.substr(18, 16)));
}

}  // namespace
