// UNSEAL where another member prepared names in the victim's mail tree: a
// hard link to a file of someone else as the personal routing directory or
// as a parcel that an error report would carry back; and the password of
// a network mail volume, which never reaches standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/linux_users.h"
#include "support/victim.h"
#include "unseal/mailbox.h"

namespace {

using unsealtest::header;
using unsealtest::Mail;
using unsealtest::message;
using zebtest::LinuxUsers;
using zebtest::VictimFile;

const std::string kUser = zebtest::own_name("zeb22w");

class UnsealPrepared : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zebtest::can_make_users()) GTEST_SKIP() << "needs root to make the Linux user whose file is the victim";
    users_.add_user(kUser);
    m_.mkdirs("home");
  }
  LinuxUsers users_;
  Mail m_;
};

// The personal routing directory QOR\BOX\JOHN\NETDIR.TAB as a second name
// of the victim's file: neither used in place nor emptied when the receipt
// looks up its sender.
TEST_F(UnsealPrepared, ThePersonalDirectoryIsNeverWrittenThroughALink) {
  m_.deliver("MSG1", message(header("NYNNP", "hello"), "Body.\r\n"));
  m_.mkdirs(m_.box("JOHN"));
  VictimFile victim(users_, kUser, m_.host("home/own"), 0644);
  ASSERT_TRUE(victim.ok());
  ASSERT_TRUE(victim.link_as(m_.host(m_.box("JOHN/NETDIR.TAB"))));
  const zebtest::RunResult r = m_.run_unseal();
  EXPECT_EQ(victim.now(), victim.before());
  EXPECT_NE(r.err.find("NETDIR.TAB: refused: the file has 2 names"), std::string::npos) << r.err;
}

// The same name toggled between absent and a link, as a member would race
// UNSEAL's creation of a missing personal directory: many runs, and the
// victim's file never changes.
TEST_F(UnsealPrepared, APersonalDirectoryRacedIntoALinkIsNeverEmptied) {
  m_.mkdirs(m_.box("JOHN"));
  VictimFile victim(users_, kUser, m_.host("home/own"), 0644);
  ASSERT_TRUE(victim.ok());
  const std::string name = m_.host(m_.box("JOHN/NETDIR.TAB"));
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    while (!stop) {
      victim.link_as(name);
      unlink(name.c_str());
    }
  });
  int unsealed = 0;
  for (int run = 0; run < 150 && victim.now() == victim.before(); ++run) {
    m_.deliver("MSG1", message(header("NYNNP", "hello"), "Body.\r\n"));
    if (m_.run_unseal().exit_code == 0) ++unsealed;
  }
  stop = true;
  toggler.join();
  EXPECT_EQ(victim.now(), victim.before());
  EXPECT_GT(unsealed, 0);  // the runs got as far as the receipt
}

// A parcel that is a second name of the victim's file, named as the
// attachment of a message whose output fails (a full disk) and that asks
// for an error report with its body: the report does not carry the file
// to the sender's in-parcel folder.
TEST_F(UnsealPrepared, AnErrorReportCarriesNoFileOfTwoNames) {
  unsealtest::SmallDisk disk(m_.host("C/OUT"));
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted";
  VictimFile victim(users_, kUser, m_.host("home/own"), 0600);
  ASSERT_TRUE(victim.ok());
  ASSERT_TRUE(victim.link_as(m_.host(m_.mail("USERS/JOHN/IPARCEL/P1"))));
  m_.deliver("MSG1", message(header("YNYNP", "too big", {"Attachment: P1"}), std::string(200 * 1024, 'x')));
  const zebtest::RunResult r = m_.run_unseal();
  EXPECT_EQ(victim.now(), victim.before());
  for (const std::string& name : m_.list(m_.mail("USERS/MARY/IPARCEL")))
    EXPECT_NE(m_.read_file(m_.mail("USERS/MARY/IPARCEL/" + name)), victim.before().bytes) << name;
  EXPECT_NE(r.err.find("P1: refused: the file has 2 names"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("error report for message 1A2B3C4D01000000 to its sender"), std::string::npos) << r.err;
}

// The password after the last ";" of a network MV that cannot be
// connected stays out of the explanation.
TEST(UnsealNetworkVolume, ThePasswordIsNotShown) {
  Mail m;
  m.mkdirs("net");
  m.set("ZEB_NETROOT", m.host("net"));
  m.set("MV", "\\\\SERVER\\SHARE;topsecret");
  const zebtest::RunResult r = m.run_unseal();
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.err.find("MV=\\\\SERVER\\SHARE;(password not shown) names a network path"), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("topsecret"), std::string::npos) << r.err;
}

}  // namespace
