// An installation that a Linux group shares, used by real Linux users.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/installation.h"
#include "support/linux_users.h"

namespace {

namespace fs = std::filesystem;
using zebtest::LinuxUsers;
using zebtest::Machine;
using zebtest::run_as;

// Names of this process's own: the tests of this file run at the same time.
using zebtest::own_name;
const std::string kGroup = own_name("zeb13g");
const std::string kAdmin = own_name("zeb13a");     // registers the application and defines the users
const std::string kReader = own_name("zeb13b");    // unseals john's mailbox
const std::string kOutsider = own_name("zeb13x");  // no member of the group

struct stat state_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// A message from mary to john that asks for a receipt.
std::string receipt_asking_message() {
  std::string m = "\x03\r\n";
  for (const char* line : {"MCB: ZEB-1", "MCB-size: 18", "MCB-type: 0", "MCB-options: NYNNP",
                           "Application-name: MAIL", "From: mary @ MYHOST", "To: john . mail @ MYHOST",
                           "Subject: shared", "Message-id: 1A2B3C4D01000000", "Date: 5-Mar-05 14:30"})
    m += std::string(line) + "\r\n";
  return m + "\r\nHello john.\r\n";
}

class GroupShare : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zebtest::can_make_users()) GTEST_SKIP() << "needs root to make Linux users and groups";
    users_.add_group(kGroup);
    users_.add_user(kAdmin, kGroup);
    users_.add_user(kReader, kGroup);
    users_.add_user(kOutsider);
    m_ = std::make_unique<Machine>();
    zebtest::open_to_all(*m_);
    m_->drive('T');
    // The mail volume's own folder belongs to the group too, for the
    // application trees that zebuser makes on it.
    ASSERT_EQ(chown(m_->host("T").c_str(), 0, users_.gid(kGroup)), 0);
    ASSERT_EQ(chmod(m_->host("T").c_str(), 02770), 0);
    m_->set("MV", "T:\\");
    m_->set("ZEB_CLOCK", "2005-03-06 10:00:00");
    for (const char* p : {ZEB_UNSEAL_PROGRAM, ZEB_ZEBUSER_PROGRAM, ZEB_ZEBINIT_PROGRAM})
      programs_.push_back(zebtest::reachable_program(*m_, p));
    old_umask_ = umask(077);  // the programs must share whatever the umask
  }
  void TearDown() override {
    if (m_) umask(old_umask_);
    m_.reset();
  }

  zebtest::RunResult as(const std::string& user, int program, const std::vector<std::string>& args) {
    return run_as(user, programs_[program], args);
  }
  static constexpr int kUnseal = 0, kZebuser = 1, kZebinit = 2;

  LinuxUsers users_;
  std::unique_ptr<Machine> m_;
  std::vector<std::string> programs_;
  mode_t old_umask_ = 0;
};

TEST_F(GroupShare, ZebinitGivesTheTreeToTheGroup) {
  auto r = zebtest::run(programs_[kZebinit], {"-HMYHOST", "-G" + kGroup, "-V"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const unsigned gid = users_.gid(kGroup);
  for (const char* folder : {"T/ZEB", "T/ZEB/MAIL", "T/ZEB/MAIL/PUBLIC", "T/ZEB/MAIL/USERS", "T/ZEB/MAIL/PARCEL",
                             "T/ZEB/MAIL/OUT", "T/QOR", "T/QOR/BOX"}) {
    struct stat st = state_of(m_->host(folder));
    EXPECT_EQ(st.st_mode & 07777, 02770u) << folder;
    EXPECT_EQ(st.st_gid, gid) << folder;
  }
  for (const char* file : {"T/ZEB/MAIL/PUBLIC/NETDIR.TAB", "T/ZEB/MAIL/PUBLIC/ZEB.LCK"}) {
    struct stat st = state_of(m_->host(file));
    EXPECT_EQ(st.st_mode & 07777, 0660u) << file;
    EXPECT_EQ(st.st_gid, gid) << file;
  }
}

TEST_F(GroupShare, TwoMembersWorkTogetherAndAnOutsiderCannot) {
  auto init = zebtest::run(programs_[kZebinit], {"-HMYHOST", "-UADMIN", "-G" + kGroup});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  // The first member registers MAIL and defines the users.
  const std::vector<std::vector<std::string>> commands = {
      {"-X10", "-AMAIL", "-EElectronic-mail", "-S"}, {"-X01", "-UADMIN", "-AMAIL", "-S"},
      {"-X05", "-UADMIN", "-Psecret", "-S"},          {"-X01", "-Ujohn", "-AMAIL", "-Ssecret"},
      {"-X01", "-Umary", "-AMAIL", "-Ssecret"}};
  for (const auto& c : commands) {
    auto r = as(kAdmin, kZebuser, c);
    ASSERT_EQ(r.exit_code, 0) << c[0] << " " << r.err;
  }
  // What the member made under the umask 077 is the group's as well.
  struct stat box = state_of(m_->host("T/ZEB/MAIL/USERS/JOHN/MAIL"));
  EXPECT_EQ(box.st_mode & 02770, 02770u);
  EXPECT_EQ(box.st_gid, users_.gid(kGroup));
  EXPECT_EQ(state_of(m_->host("T/ZEB/MAIL/PUBLIC/NETDIR.TAB")).st_mode & 0660, 0660u);

  // The transport delivers a message for john; the other member unseals
  // it, and the receipt reaches mary's mailbox.
  m_->write_file("T/ZEB/MAIL/USERS/JOHN/MAIL/00000001", receipt_asking_message());
  ASSERT_EQ(chown(m_->host("T/ZEB/MAIL/USERS/JOHN/MAIL/00000001").c_str(), users_.uid(kAdmin), users_.gid(kGroup)), 0);
  ASSERT_EQ(chmod(m_->host("T/ZEB/MAIL/USERS/JOHN/MAIL/00000001").c_str(), 0660), 0);
  m_->mkdirs("T/IN/JOHN");
  m_->mkdirs("T/IN/MARY");
  ASSERT_EQ(chmod(m_->host("T/IN").c_str(), 0755), 0);
  ASSERT_EQ(chown(m_->host("T/IN/JOHN").c_str(), users_.uid(kReader), users_.gid(kGroup)), 0);
  ASSERT_EQ(chown(m_->host("T/IN/MARY").c_str(), users_.uid(kAdmin), users_.gid(kGroup)), 0);
  auto john = as(kReader, kUnseal, {"-Ujohn", "-Amail", "-DT:\\IN\\JOHN", "-V"});
  ASSERT_EQ(john.exit_code, 0) << john.out << john.err;
  EXPECT_EQ(john.err, "");
  EXPECT_EQ(m_->list("T/ZEB/MAIL/USERS/JOHN/MAIL"), std::vector<std::string>{"FLG.FLG"});
  std::vector<std::string> receipts = m_->list("T/ZEB/MAIL/USERS/MARY/MAIL");
  ASSERT_EQ(receipts.size(), 2u);  // FLG.FLG and the receipt

  // The first member unseals mary's mailbox: the receipt.
  auto mary = as(kAdmin, kUnseal, {"-Umary", "-Amail", "-DT:\\IN\\MARY"});
  ASSERT_EQ(mary.exit_code, 0) << mary.err;
  std::vector<std::string> unsealed = m_->list("T/IN/MARY");
  ASSERT_EQ(unsealed.size(), 1u);
  EXPECT_NE(m_->read_file("T/IN/MARY/" + unsealed[0]).find("\r\n1\r\n"), std::string::npos);  // type 1

  // The outsider reads no routing directory and changes nothing.
  const std::string netdir = m_->read_file("T/ZEB/MAIL/PUBLIC/NETDIR.TAB");
  EXPECT_NE(run_as(kOutsider, "/bin/cat", {m_->host("T/ZEB/MAIL/PUBLIC/NETDIR.TAB")}).exit_code, 0);
  auto define = as(kOutsider, kZebuser, {"-X01", "-Uzed", "-AMAIL", "-Ssecret"});
  EXPECT_EQ(define.exit_code, 12);
  // The line names the installation's group and what a new member must do.
  EXPECT_NE(define.err.find("belongs to the Linux group " + kGroup), std::string::npos) << define.err;
  EXPECT_NE(define.err.find("log in again"), std::string::npos) << define.err;
  EXPECT_EQ(as(kOutsider, kUnseal, {"-Umary", "-Amail", "-DC:\\"}).exit_code, 52);
  EXPECT_NE(run_as(kOutsider, "/usr/bin/touch", {m_->host("T/ZEB/MAIL/USERS/JOHN/MAIL/X")}).exit_code, 0);
  EXPECT_EQ(m_->read_file("T/ZEB/MAIL/PUBLIC/NETDIR.TAB"), netdir);
}

TEST_F(GroupShare, RefusesAGroupThatDoesNotExist) {
  auto r = zebtest::run(programs_[kZebinit], {"-Gzeb13none"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("zeb13none"), std::string::npos);
  EXPECT_FALSE(m_->exists("T/ZEB"));
}

// A -G that the host refuses part way (a user who is no member of the
// group cannot give folders to it) takes back the folders the run made,
// keeps what was there, and says why last.
TEST_F(GroupShare, ANonMemberLeavesTheTreeAsItWas) {
  m_->drive('U');
  ASSERT_EQ(chown(m_->host("U").c_str(), users_.uid(kOutsider), users_.gid(kOutsider)), 0);
  ASSERT_EQ(chmod(m_->host("U").c_str(), 0755), 0);
  m_->mkdirs("U/ZEB");
  ASSERT_EQ(chown(m_->host("U/ZEB").c_str(), users_.uid(kOutsider), users_.gid(kOutsider)), 0);
  m_->set("MV", "U:\\");
  auto r = as(kOutsider, kZebinit, {"-G" + kGroup, "-V"});
  EXPECT_EQ(r.exit_code, 3) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("zebinit: cannot give ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("to the group " + kGroup), std::string::npos) << r.err;
  EXPECT_EQ(m_->list("U"), std::vector<std::string>{"ZEB"});
  EXPECT_TRUE(m_->list("U/ZEB").empty());
}

}  // namespace
