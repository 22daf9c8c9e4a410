// zebinit through the real program.
#include <gtest/gtest.h>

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

}  // namespace
