// ZEBUSER against names that another member of the installation prepared
// (hard links to files of other users under the names it writes or
// changes), the routing directory's privacy across rewrites, and the
// passwords kept out of the process list and of standard error.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/private/host.h"
#include "support/installation.h"
#include "support/linux_users.h"
#include "support/victim.h"
#include "support/watchdog.h"
#include "zebuser/zebuser.h"

namespace {

using zebtest::file_state;
using zebtest::Installation;
using zebtest::LinuxUsers;
using zebtest::VictimFile;

const std::string kUser = zebtest::own_name("zeb22u");

class PreparedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zebtest::can_make_users()) GTEST_SKIP() << "needs root to make the Linux user whose file is the victim";
    users_.add_user(kUser);
    m_ = std::make_unique<Installation>();
    m_->mkdirs("home");
    ASSERT_EQ(m_->zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  }
  void TearDown() override { m_.reset(); }
  std::string host(const std::string& relative) const { return m_->host(relative); }

  LinuxUsers users_;
  std::unique_ptr<Installation> m_;
};

// The mailbox marker FLG.FLG, prepared as a second name of the victim's
// file: neither the definition of the user (which makes the marker) nor
// the deletion (which clears its read-only attribute) reaches the file.
TEST_F(PreparedFiles, TheMailboxMarkerIsNeverWrittenOrChangedThroughALink) {
  struct Case {
    const char* what;
    unsigned mode;
    std::vector<std::string> before;  // a command run before the link is made
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {"define", 0644, {}, {"-X01", "-UDAVE", "-AMAIL", "-S"}},
      {"define, read-only victim", 0444, {}, {"-X01", "-UDAVE", "-AMAIL", "-S"}},
      {"delete", 0444, {"-X01", "-UDAVE", "-AMAIL", "-S"}, {"-X02", "-UDAVE", "-A*", "-S"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.before.empty()) {
      ASSERT_EQ(m_->zebuser(c.before).exit_code, 0);
    }
    const std::string marker = host(m_->mail("USERS/DAVE/MAIL/FLG.FLG"));
    m_->mkdirs(m_->mail("USERS/DAVE/MAIL"));
    unlink(marker.c_str());
    VictimFile victim(users_, kUser, host("home/own"), c.mode);
    ASSERT_TRUE(victim.ok());
    ASSERT_TRUE(victim.link_as(marker));
    const zebtest::RunResult r = m_->zebuser(c.command);
    EXPECT_EQ(victim.now(), victim.before());
    EXPECT_NE(r.err.find("FLG.FLG: refused: the file has 2 names"), std::string::npos) << r.err;
    unlink(marker.c_str());
    unlink(victim.path().c_str());
    m_->zebuser({"-X02", "-UDAVE", "-A*", "-S"});
  }
}

// Runs zebuser's main in a child whose host calls `prepare` changed; the
// exit code, and standard error in *err.
int run_zebuser_in_child(const std::vector<std::string>& args, void (*prepare)(), std::string* err) {
  char path[] = "/tmp/zeb22-err-XXXXXX";
  int fd = mkstemp(path);
  std::vector<std::string> words{"zebuser"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fd, 2);
    dos::reset();
    prepare();
    _exit(zeb::zebuser_main(static_cast<int>(words.size()), argv.data()));
  }
  zebtest::Step step("zebuser in a child", zebtest::kRunSeconds);
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(path, std::ios::binary);
  err->assign(std::istreambuf_iterator<char>(in), {});
  close(fd);
  unlink(path);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string g_victim;  // the file a member links under the backup's name

// A member who wins the race: the second name NETDIR.BAK that the rewrite
// asks for is taken by a link to the victim's file just before.
int link_loses_to_a_member(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  if (std::string(newpath) == "NETDIR.BAK") {
    linkat(AT_FDCWD, g_victim.c_str(), newdirfd, newpath, 0);
    errno = EEXIST;
    return -1;
  }
  return linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

TEST_F(PreparedFiles, TheBackupOfARewriteIsNeverWrittenThroughALink) {
  VictimFile victim(users_, kUser, host("home/own"), 0600);
  ASSERT_TRUE(victim.ok());
  g_victim = victim.path();
  const std::string before = m_->netdir();
  std::string err;
  const int code = run_zebuser_in_child({"-X01", "-UDAVE", "-AMAIL", "-S"},
                                        [] { dos::host_calls().linkat = link_loses_to_a_member; }, &err);
  EXPECT_EQ(victim.now(), victim.before());
  // The copy refuses the name it cannot replace safely: the rewrite fails
  // and the directory stays as it was.
  EXPECT_EQ(code, 1) << err;
  EXPECT_EQ(m_->netdir(), before);
  EXPECT_NE(err.find("NETDIR.BAK: refused: the file has 2 names"), std::string::npos) << err;
}

// What a rewrite killed between the backup's second name and the rename
// leaves: NETDIR.TAB and NETDIR.BAK one file. The next change still works,
// an in-place one as well as a rewrite.
TEST(ZebuserRewrite, ABackupThatIsTheDirectoryItselfGoesAgain) {
  Installation m;
  ASSERT_EQ(m.zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  for (const std::vector<std::string>& change : {std::vector<std::string>{"-X01", "-UANN", "-AMAIL", "-S"},
                                                 {"-X10", "-AMAIL", "-S", "-EOther"}}) {
    SCOPED_TRACE(change[0]);
    const std::string table = m.host(m.mail("PUBLIC/NETDIR.TAB")), backup = m.host(m.mail("PUBLIC/NETDIR.BAK"));
    unlink(backup.c_str());
    ASSERT_EQ(link(table.c_str(), backup.c_str()), 0);
    const std::string before = m.netdir();
    const zebtest::RunResult r = m.zebuser(change);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(m.netdir(), before);
  }
}

// The routing directory holds every password: zebinit makes it 0600, and
// a rewrite gives the new file the old one's owner, group and mode, never
// more than 0660.
TEST_F(PreparedFiles, TheRoutingDirectoryStaysPrivateAcrossRewrites) {
  const std::string table = host(m_->mail("PUBLIC/NETDIR.TAB")), backup = host(m_->mail("PUBLIC/NETDIR.BAK"));
  EXPECT_EQ(file_state(table).mode, 0600u);
  struct Case {
    unsigned mode, expected;
    bool to_user;  // the old file belongs to the Linux user
  };
  int round = 0;
  for (const Case& c : {Case{0600, 0600, false}, Case{0640, 0640, false}, Case{0644, 0640, false},
                        Case{0666, 0660, false}, Case{0600, 0600, true}}) {
    SCOPED_TRACE(std::to_string(c.mode) + (c.to_user ? " of the user" : ""));
    ASSERT_EQ(chmod(table.c_str(), c.mode), 0);
    if (c.to_user) {
      ASSERT_EQ(chown(table.c_str(), users_.uid(kUser), users_.gid(kUser)), 0);
    }
    const zebtest::FileState old = file_state(table);
    ASSERT_EQ(m_->zebuser({"-X01", "-UU" + std::to_string(++round), "-AMAIL", "-S"}).exit_code, 0);
    const zebtest::FileState now = file_state(table);
    EXPECT_NE(now.bytes, old.bytes);
    EXPECT_EQ(now.mode, c.expected);
    EXPECT_EQ(now.uid, old.uid);
    EXPECT_EQ(now.gid, old.gid);
    EXPECT_EQ(file_state(backup).bytes, old.bytes);
    EXPECT_EQ(file_state(backup).mode, c.expected);
  }
}

// --------------------------------------------------------------- passwords

std::string cmdline_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::string text(std::istreambuf_iterator<char>(in), {});
  for (char& c : text)
    if (c == '\0') c = ' ';
  return text;
}

pid_t start(std::vector<std::string> words) {
  // Made before the fork: the child makes only async-signal-safe calls.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int wait_for(pid_t pid) {
  zebtest::Step step("waiting for child " + std::to_string(pid), zebtest::kRunSeconds);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// While zebuser waits for the directory lock, held by another station, its
// command line in the process list shows no password.
TEST(ZebuserPasswords, TheProcessListShowsNoPassword) {
  Installation m;
  ASSERT_EQ(m.zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  ASSERT_EQ(m.zebuser({"-X01", "-UALICE", "-AMAIL", "-S"}).exit_code, 0);
  const pid_t holder = start({zebtest::helper_program(), "lock", "T:\\ZEB\\MAIL\\PUBLIC\\ZEB.LCK", "0", "3"});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // One argument may hold several switches, as the command tail splits them.
  const pid_t zebuser = start({zebtest::zebuser_program(), "-X05", "-UALICE -Pnewsecr", "-Q"});
  std::string shown;
  for (int i = 0; i < 50 && shown.find("-Pxxxxxxx") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    shown = cmdline_of(zebuser);
  }
  EXPECT_EQ(wait_for(zebuser), 0);
  wait_for(holder);
  EXPECT_NE(shown.find("-X05 -UALICE -Pxxxxxxx -Q"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("newsecr"), std::string::npos) << shown;
  EXPECT_EQ(m.zebuser({"-X04", "-UALICE", "-Pnewsecr"}).exit_code, 0);
}

// The passwords from the environment or from a file, never echoed.
TEST(ZebuserPasswords, FromTheEnvironmentOrAFile) {
  Installation m;
  m.write_file("pw", "filepw\nsecond line\n");
  const std::string file = m.host("pw");
  struct Step {
    std::vector<std::pair<std::string, std::string>> env;
    std::vector<std::string> args;
    int status;
  };
  const std::vector<Step> steps = {
      {{{"ZEB_ADMIN_PASSWORD", ""}}, {"-X10", "-AMAIL", "-Email"}, 0},
      {{{"ZEB_ADMIN_PASSWORD", ""}}, {"-X01", "-UALICE", "-AMAIL"}, 0},
      {{{"ZEB_PASSWORD", "envpw"}, {"ZEB_OLD_PASSWORD", ""}}, {"-X05", "-UALICE"}, 0},
      {{}, {"-X04", "-UALICE", "-Penvpw"}, 0},
      {{{"ZEB_OLD_PASSWORD", "envpw"}}, {"-X05", "-UALICE", "-P@" + file}, 0},
      {{}, {"-X04", "-UALICE", "-Pfilepw"}, 0},
      {{{"ZEB_PASSWORD", "filepw"}}, {"-X04", "-UALICE"}, 0},
      {{{"ZEB_PASSWORD", "wrongpw"}}, {"-X04", "-UALICE"}, 5},
      {{}, {"-X05", "-UALICE", "-Pother", "-Q@" + file + ".missing"}, 255},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.args[0] + " " + s.args.back());
    for (const auto& [name, value] : s.env) setenv(name.c_str(), value.c_str(), 1);
    const zebtest::RunResult r = m.zebuser(s.args);
    for (const auto& [name, value] : s.env) unsetenv(name.c_str());
    EXPECT_EQ(r.exit_code, s.status) << r.err;
    for (const char* password : {"envpw", "filepw", "wrongpw", "other"})
      EXPECT_EQ(r.err.find(password), std::string::npos) << r.err;
  }
}

}  // namespace
