// Names that another user prepared: a hard link to a file of someone else
// under a name the DOS layer writes, changes or hands on is never written,
// changed or read through; a create never empties an existing file; a
// share whose password file cannot be read admits nobody.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "dos/access.h"
#include "dos/dos.h"
#include "support/linux_users.h"
#include "support/machine.h"
#include "support/victim.h"

namespace {

using zebtest::file_state;
using zebtest::LinuxUsers;
using zebtest::Machine;
using zebtest::VictimFile;

const std::string kUser = zebtest::own_name("zeb22d");

class PreparedNames : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zebtest::can_make_users()) GTEST_SKIP() << "needs root to make the Linux user whose file is the victim";
    users_.add_user(kUser);
    m_ = std::make_unique<Machine>();
    m_->mkdirs("C/BOX");
    m_->mkdirs("home");
  }
  void TearDown() override { m_.reset(); }
  LinuxUsers users_;
  std::unique_ptr<Machine> m_;
};

// Each act on the name C:\BOX\F.TXT, a second name of the victim's file.
TEST_F(PreparedNames, NoActGoesThroughASecondNameOfAnotherUsersFile) {
  struct Case {
    const char* act;
    unsigned mode;  // of the victim's file
    std::function<uint16_t()> run;
  };
  const std::string f = "C:\\BOX\\F.TXT";
  const std::vector<Case> cases = {
      {"create", 0644, [&] { dos::Handle h; return dos::create(f, 0, &h); }},
      {"open for writing", 0644, [&] { dos::Handle h; return dos::open(f, dos::kAccessWrite, &h); }},
      {"open for reading and writing", 0644, [&] { dos::Handle h; return dos::open(f, dos::kAccessReadWrite, &h); }},
      {"open to hand it on", 0644, [&] { dos::Handle h; return dos::open_one_name(f, dos::kAccessRead, &h); }},
      {"clear read-only", 0444, [&] { return dos::set_attributes(f, 0); }},
      {"set read-only", 0644, [&] { return dos::set_attributes(f, dos::kAttrReadOnly); }},
      {"set hidden", 0644, [&] { return dos::set_attributes(f, dos::kAttrHidden); }},
      {"share with a group", 0600, [&] { return dos::share_with_group(f, 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.act);
    VictimFile victim(users_, kUser, m_->host("home/own"), c.mode);
    ASSERT_TRUE(victim.ok());
    ASSERT_TRUE(victim.link_as(m_->host("C/BOX/F.TXT")));
    dos::reset();
    EXPECT_EQ(c.run(), dos::kAccessDenied);
    std::string err;
    for (const std::string& n : dos::take_notes()) err += n + "\n";
    EXPECT_NE(err.find(m_->host("C/BOX/F.TXT") + ": refused: the file has 2 names"), std::string::npos) << err;
    EXPECT_EQ(victim.now(), victim.before());
    ASSERT_EQ(unlink(m_->host("C/BOX/F.TXT").c_str()), 0);
    ASSERT_EQ(unlink(victim.path().c_str()), 0);
  }
  // A plain read, which hands nothing on, still opens it.
  VictimFile victim(users_, kUser, m_->host("home/own"), 0644);
  ASSERT_TRUE(victim.link_as(m_->host("C/BOX/F.TXT")));
  dos::reset();
  dos::Handle h;
  EXPECT_EQ(dos::open(f, dos::kAccessRead, &h), 0);
  (void)dos::close(h);
}

// A create of an existing name makes a new file there: whoever holds the
// old one (under this or another name) keeps its bytes.
TEST_F(PreparedNames, ACreateReplacesAnExistingFileInsteadOfEmptyingIt) {
  m_->write_file("C/BOX/F.TXT", "the old bytes");
  ASSERT_EQ(chown(m_->host("C/BOX/F.TXT").c_str(), users_.uid(kUser), users_.gid(kUser)), 0);
  std::ifstream held(m_->host("C/BOX/F.TXT"), std::ios::binary);
  dos::reset();
  dos::Handle h;
  ASSERT_EQ(dos::create("C:\\BOX\\f.txt", 0, &h), 0);
  uint16_t done = 0;
  ASSERT_EQ(dos::write(h, "new", 3, &done), 0);
  ASSERT_EQ(dos::close(h), 0);
  EXPECT_EQ(m_->read_file("C/BOX/F.TXT"), "new");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), "the old bytes");
  EXPECT_EQ(file_state(m_->host("C/BOX/F.TXT")).uid, geteuid());  // a file of this process
  EXPECT_EQ(m_->list("C/BOX"), std::vector<std::string>{"F.TXT"});  // no name of the making left
  // Still refused where the old file is read-only.
  ASSERT_EQ(chmod(m_->host("C/BOX/F.TXT").c_str(), 0444), 0);
  dos::reset();
  EXPECT_EQ(dos::create("C:\\BOX\\F.TXT", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(m_->read_file("C/BOX/F.TXT"), "new");
}

// A share whose SHARE.password this user cannot read connects with no
// password; one it can read still checks the password.
TEST_F(PreparedNames, AShareWhosePasswordFileCannotBeReadIsRefused) {
  m_->mkdirs("net/SERVER/SHARE");
  // The hash of "right" (openssl passwd -6 -salt zebsalt right).
  m_->write_file("net/SERVER/SHARE.password",
                 "$6$zebsalt$44csejXO7WGUxFCg5haFSXfBeEiQ6kojgr7BDtY0RdC866DbKbTgeruHuZapwq0JqmiCpO1wxhG4FE.40skuf/\n");
  ASSERT_EQ(chmod(m_->host("net").c_str(), 0755), 0);
  ASSERT_EQ(chmod(m_->host("net/SERVER").c_str(), 0755), 0);
  ASSERT_EQ(chmod(m_->host("net/SERVER/SHARE.password").c_str(), 0600), 0);  // root's own
  ASSERT_EQ(chmod(m_->root().c_str(), 0755), 0);
  m_->set("ZEB_NETROOT", m_->host("net"));
  struct Case {
    bool as_user;  // run as the Linux user, who cannot read the file
    const char* password;
    uint16_t result;
  };
  for (const Case& c : {Case{false, "right", 0}, Case{false, "wrong", dos::kInvalidPassword},
                        Case{true, "right", dos::kInvalidPassword}, Case{true, "", dos::kInvalidPassword}}) {
    SCOPED_TRACE(std::string(c.as_user ? "as the user, " : "as root, ") + c.password);
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(pipe_fds[1], 2);
      if (c.as_user && (setgid(users_.gid(kUser)) != 0 || setuid(users_.uid(kUser)) != 0)) _exit(100);
      dos::reset();
      const uint16_t result = dos::redirect(4, "G:", "\\\\SERVER\\SHARE", c.password, 0);
      for (const std::string& n : dos::take_notes()) dprintf(2, "%s\n", n.c_str());
      _exit(result);
    }
    close(pipe_fds[1]);
    std::string err;
    char buf[512];
    for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.result) << err;
    EXPECT_EQ(err.find("SHARE.password: the share's password file cannot be read") != std::string::npos, c.as_user)
        << err;
    if (*c.password) {
      EXPECT_EQ(err.find(c.password), std::string::npos) << err;
    }
  }
}

}  // namespace
