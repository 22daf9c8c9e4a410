// zebinit where a member of the group prepared the installation's names
// before root runs it, and the privacy of the routing directory it makes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/linux_users.h"
#include "support/machine.h"
#include "support/victim.h"

namespace {

using zebtest::file_state;
using zebtest::LinuxUsers;
using zebtest::Machine;
using zebtest::VictimFile;

const std::string kGroup = zebtest::own_name("zeb22g");
const std::string kUser = zebtest::own_name("zeb22v");

// ZEB.LCK made beforehand as a second name of another user's file: zebinit
// neither keeps it nor gives it to the group, with or without -G.
TEST(ZebinitPrepared, ALockFileOfTwoNamesIsNotKept) {
  if (!zebtest::can_make_users()) GTEST_SKIP() << "needs root to make the Linux user and group";
  LinuxUsers users;
  users.add_group(kGroup);
  users.add_user(kUser);
  for (bool group : {true, false}) {
    SCOPED_TRACE(group ? "with -G" : "without -G");
    Machine m;
    m.drive('T');
    m.set("MV", "T:\\");
    m.mkdirs("T/ZEB/MAIL/PUBLIC");
    m.mkdirs("home");
    VictimFile victim(users, kUser, m.host("home/own"), 0600);
    ASSERT_TRUE(victim.ok());
    ASSERT_TRUE(victim.link_as(m.host("T/ZEB/MAIL/PUBLIC/ZEB.LCK")));
    std::vector<std::string> args{"-HMYHOST"};
    if (group) args.push_back("-G" + kGroup);
    const zebtest::RunResult r = zebtest::run(zebtest::zebinit_program(), args);
    EXPECT_EQ(r.exit_code, 3) << r.err;
    EXPECT_NE(r.err.find("ZEB.LCK: refused: the file has 2 names"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("zebinit: cannot keep the file T:\\ZEB\\MAIL\\PUBLIC\\ZEB.LCK"), std::string::npos) << r.err;
    EXPECT_EQ(victim.now(), victim.before());
    EXPECT_FALSE(m.exists("T/ZEB/MAIL/PUBLIC/NETDIR.TAB"));
  }
}

// Under the common umask 022 the routing directory, which holds every
// password, is still its owner's alone.
TEST(ZebinitPrepared, TheRoutingDirectoryIsNotReadableByOthers) {
  zebtest::UmaskOf mask(022);
  Machine m;
  m.drive('T');
  m.set("MV", "T:\\");
  const zebtest::RunResult r = zebtest::run(zebtest::zebinit_program(), {"-HMYHOST"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(file_state(m.host("T/ZEB/MAIL/PUBLIC/NETDIR.TAB")).mode, 0600u);
}

}  // namespace
