// A message that UNSEAL may read but not remove is left alone: no output,
// no notice, and so no duplicate on the next run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "support/linux_users.h"
#include "unseal/mailbox.h"

namespace {

using unsealtest::header;
using unsealtest::Mail;
using unsealtest::message;

// Asks for a receipt and for an error report, so that any notice shows.
const std::string kMessage = message(header("NYYNP", "Stuck"), "Body.\r\n");

// Two runs: both find the message and write nothing, and it stays.
void expect_left_alone(Mail& m, const std::function<zebtest::RunResult()>& unseal) {
  const auto mary_before = m.list(m.box_of("MARY"));
  for (int run = 0; run < 2; ++run) {
    zebtest::RunResult r = unseal();
    EXPECT_EQ(r.exit_code, 2) << "run " << run << ": " << r.out << r.err;
    EXPECT_NE(r.out.find(" Cannot remove "), std::string::npos) << r.out;
    EXPECT_EQ(m.output(), std::vector<std::string>{}) << "run " << run;
    EXPECT_EQ(m.list(m.box_of("MARY")), mary_before) << "run " << run;
    EXPECT_EQ(m.list(m.mail("OUT")), std::vector<std::string>{}) << "run " << run;
    EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/MSG1"), kMessage);
  }
}

const std::vector<std::string> kVerbose = {"-Ujohn", "-Amail", "-DC:\\OUT", "-V"};

TEST(UnsealUnremovable, ReadOnlyMessage) {
  Mail m;
  m.deliver("MSG1", kMessage);
  ASSERT_EQ(chmod(m.host(m.box_of("JOHN") + "/MSG1").c_str(), 0444), 0);
  expect_left_alone(m, [&] { return m.run_unseal(kVerbose); });
}

TEST(UnsealUnremovable, ReadOnlyMessageBesideOneThatGoes) {
  Mail m;
  m.deliver("MSG1", kMessage);
  m.deliver("MSG2", message(header("NNNNP", "Fine"), "Body.\r\n"));
  ASSERT_EQ(chmod(m.host(m.box_of("JOHN") + "/MSG1").c_str(), 0444), 0);
  for (int run = 0; run < 2; ++run) {
    zebtest::RunResult r = m.run_unseal();
    EXPECT_EQ(r.exit_code, run == 0 ? 1 : 2) << r.err;
    EXPECT_EQ(m.output().size(), 1u) << "run " << run;
  }
  EXPECT_TRUE(m.exists(m.box_of("JOHN") + "/MSG1"));
  EXPECT_FALSE(m.exists(m.box_of("JOHN") + "/MSG2"));
}

TEST(UnsealUnremovable, MailboxFolderThisUserCannotWrite) {
  if (!zebtest::can_make_users()) GTEST_SKIP() << "needs root to make a Linux user (root may write anywhere)";
  zebtest::LinuxUsers users;
  const std::string user = zebtest::own_name("zeb13u");
  users.add_user(user);
  Mail m;
  zebtest::open_to_all(m);
  const std::string unseal = zebtest::reachable_program(m, ZEB_UNSEAL_PROGRAM);
  m.deliver("MSG1", kMessage);
  ASSERT_EQ(chmod(m.host(m.box_of("JOHN") + "/MSG1").c_str(), 0644), 0);
  ASSERT_EQ(chmod(m.host(m.box_of("JOHN")).c_str(), 0755), 0);
  // zebinit keeps the routing directory to its owner; this installation
  // lets the other user read it.
  ASSERT_EQ(chmod(m.host(m.mail("PUBLIC/NETDIR.TAB")).c_str(), 0644), 0);
  // A notice could be written, if one were sent.
  ASSERT_EQ(chmod(m.host(m.box_of("MARY")).c_str(), 0777), 0);
  ASSERT_EQ(chmod(m.host(m.mail("OUT")).c_str(), 0777), 0);
  ASSERT_EQ(chown(m.host("C/OUT").c_str(), users.uid(user), users.gid(user)), 0);
  expect_left_alone(m, [&] { return zebtest::run_as(user, unseal, kVerbose); });
}

}  // namespace
