// ZEBUSER on a mail root shared with a hostile local user: removing a user
// whose mailbox folder keeps being swapped for a symbolic link to an
// outside folder never deletes anything outside the drive; a FIFO as the
// routing directory or the lock file never blocks a run.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/hostile.h"
#include "support/installation.h"

namespace {

namespace fs = std::filesystem;
using zebtest::Exchanger;
using zebtest::hung;
using zebtest::Installation;

zebtest::RunResult bounded_zebuser(const std::vector<std::string>& args) {
  return zebtest::bounded_run(zebtest::zebuser_program(), args);
}

std::map<std::string, std::string> outside_files() {
  return {{"MSG1", "outside 1"}, {"MSG2", "outside 2"}, {"FLG.FLG", "outside flag"}};
}

std::map<std::string, std::string> read_folder(const Installation& m, const std::string& relative) {
  std::map<std::string, std::string> files;
  for (const std::string& name : m.list(relative)) files[name] = m.read_file(relative + "/" + name);
  return files;
}

TEST(ZebuserHostile, RemovingAUserWhoseMailboxIsSwappedForALinkNeverLeadsOutside) {
  Installation m;
  m.set("ZEB_DOS_SHARE", "0");
  ASSERT_EQ(m.zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  fs::create_directories(m.host("outside"));
  for (const auto& [name, bytes] : outside_files()) m.write_file("outside/" + name, bytes);
  long swaps = 0;
  int removed = 0;
  const std::string box = m.host(m.mail("USERS/JOHN/MAIL"));
  const std::string link = m.host(m.mail("USERS/JOHN/LINK"));
  for (int round = 0; round < 40; ++round) {
    // A removed mailbox may have left the link under the mailbox's name.
    for (const std::string& entry : {box, link})
      if (fs::is_symlink(fs::symlink_status(entry))) fs::remove(entry);
    auto define = m.zebuser({"-X01", "-UJOHN", "-AMAIL", "-S"});
    ASSERT_TRUE(define.exit_code == 0 || define.exit_code == 2) << define.exit_code;
    fs::create_directories(box);
    for (const char* name : {"MSG1", "MSG2"}) m.write_file(m.mail(std::string("USERS/JOHN/MAIL/") + name), "mail");
    ASSERT_EQ(symlink(m.host("outside").c_str(), link.c_str()), 0);
    Exchanger swapper(box, link);
    auto r = bounded_zebuser({"-X02", "-UJOHN", "-A*", "-S"});
    swaps += swapper.stop();
    ASSERT_FALSE(hung(r));
    if (r.exit_code == 0) ++removed;
    ASSERT_EQ(read_folder(m, "outside"), outside_files()) << "round " << round << " touched the outside";
  }
  EXPECT_GT(swaps, 0);
  EXPECT_GT(removed, 0);
}

// The routing directory or the lock file is a FIFO: ZEBUSER ends as it
// does when the file is missing.
TEST(ZebuserSpecialFiles, AFifoAsRoutingDirectoryOrLockFileIsAMissingFile) {
  const std::vector<std::vector<std::string>> commands{
      {"-X03"}, {"-X00"}, {"-X01", "-UJOHN", "-AMAIL", "-S"}, {"-X10", "-AFAX", "-S", "-Efax"}};
  for (const char* file : {"PUBLIC/NETDIR.TAB", "PUBLIC/ZEB.LCK"}) {
    for (const auto& args : commands) {
      Installation missing;
      missing.set("ZEB_DOS_SHARE", "0");
      fs::remove(missing.host(missing.mail(file)));
      auto expected = bounded_zebuser(args);
      Installation m;
      m.set("ZEB_DOS_SHARE", "0");
      fs::remove(m.host(m.mail(file)));
      ASSERT_EQ(mkfifo(m.host(m.mail(file)).c_str(), 0666), 0);
      auto r = bounded_zebuser(args);
      EXPECT_FALSE(hung(r)) << file << " " << args[0];
      EXPECT_EQ(r.exit_code, expected.exit_code) << file << " " << args[0] << ": " << r.err;
      EXPECT_EQ(r.out, expected.out) << file << " " << args[0];
    }
  }
}

}  // namespace
