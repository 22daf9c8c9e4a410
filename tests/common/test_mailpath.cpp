// The mail volume, the paths under the mail root, the command words and
// the exit.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "common/console.h"
#include "dos/dos.h"
#include "program/errors.h"
#include "program/startup.h"
#include "support/machine.h"

namespace {

using namespace zeb;
using zebtest::Machine;

class MailPath : public ::testing::Test {
 protected:
  // The settings are global, so each test starts from the defaults. At the end the volume is
  // closed before the reset, which would otherwise wipe redirected_drive while a connection is
  // still open.
  void SetUp() override { settings = Settings(); }
  void TearDown() override {
    close_mail_volume();
    settings = Settings();
  }
  Machine m;
};

TEST_F(MailPath, DefaultsOnDriveT) {
  EXPECT_EQ(mail_path("PUBLIC\\", "NETDIR.TAB"), "T:\\ZEB\\MAIL\\PUBLIC\\NETDIR.TAB");
  EXPECT_EQ(mailbox_path("JOHN\\", "NETDIR.TAB"), "T:\\QOR\\BOX\\JOHN\\NETDIR.TAB");
  EXPECT_EQ(default_drive(), 'T');
}

TEST_F(MailPath, DriveForms) {
  m.drive('F');
  // The drive letter is raised to a capital. A bare "f:" gets no backslash, so its paths stay
  // relative to the current directory of F, while "F:\VOL1" gains the one it needs before ZEB.
  struct Case {
    const char* mv;
    const char* volume;
    const char* netdir;
  } cases[] = {
      {"f:", "F:", "F:ZEB\\MAIL\\PUBLIC\\NETDIR.TAB"},
      {"F:\\VOL1", "F:\\VOL1\\", "F:\\VOL1\\ZEB\\MAIL\\PUBLIC\\NETDIR.TAB"},
      {"f:\\", "F:\\", "F:\\ZEB\\MAIL\\PUBLIC\\NETDIR.TAB"},
  };
  for (const Case& c : cases) {
    auto v = open_mail_volume(std::string(c.mv));
    ASSERT_TRUE(v) << c.mv;
    EXPECT_EQ(*v, c.volume);
    EXPECT_EQ(mail_path("PUBLIC\\", "NETDIR.TAB"), c.netdir);
    close_mail_volume();
  }
  EXPECT_FALSE(open_mail_volume(std::string("Q:\\")));  // no drive Q
}

TEST_F(MailPath, EnvironmentOverridesTheRoot) {
  // Each variable replaces its whole root, so no ZEB\MAIL follows C:\POST. The join adds a
  // backslash only where the value lacks one, as MAIL does here and MAILBOX does not.
  m.set("MAIL", "C:\\POST");
  m.set("MAILBOX", "C:\\BOXES\\");
  EXPECT_EQ(mail_path("PUBLIC\\", "NETDIR.TAB"), "C:\\POST\\PUBLIC\\NETDIR.TAB");
  EXPECT_EQ(mailbox_path("", "X"), "C:\\BOXES\\X");
}

TEST_F(MailPath, PeriodsAtTheJoins) {
  m.set("MAIL", "C:\\M");
  // Two periods that meet at the join become one, and a period at the very end is dropped, so "X."
  // ends as "X".
  EXPECT_EQ(mail_path("OUT\\X.", ".BAD"), "C:\\M\\OUT\\X.BAD");
  EXPECT_EQ(mail_path("OUT\\", "X."), "C:\\M\\OUT\\X");
  EXPECT_EQ(mail_path("", ""), "C:\\M\\");
}

TEST_F(MailPath, NetworkFormConnectsTheFirstFreeDrive) {
  m.mkdirs("net/SRV/MAIL");
  m.mkdirs("net/SRV/OTHER");
  m.set("ZEB_NETROOT", m.host("net"));
  m.set("ZEB_DRIVE_F", "\\\\SRV\\OTHER");  // F is taken by a connection
  // Only the last ";" separates the password: this share is "mail;x".
  EXPECT_FALSE(open_mail_volume(std::string("\\\\srv\\mail;x;word")));
  // Server and share are found whatever their case. F is in use, so the connection takes G, and
  // the volume is the bare "G:" without a backslash.
  auto v = open_mail_volume(std::string("\\\\srv\\mail;word"));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, "G:");
  EXPECT_TRUE(settings.redirected_drive);
  EXPECT_EQ(mail_path("PUBLIC\\", "NETDIR.TAB"), "G:ZEB\\MAIL\\PUBLIC\\NETDIR.TAB");
  close_mail_volume();
  // Drives count from 0 for A, so 6 is G.
  EXPECT_FALSE(dos::drive_exists(6));  // disconnected again
  EXPECT_FALSE(open_mail_volume(std::string("\\\\SRV\\NONE")));
}

TEST_F(MailPath, StartUpChecksClockAndVolume) {
  set_error_hook(unseal_error_hook);
  m.set("ZEB_CLOCK", "1980-06-01 12:00:00");
  EXPECT_EQ(start_up(), 50);
  m.set("ZEB_CLOCK", "2038-01-01 00:00:00");
  EXPECT_EQ(start_up(), 50);
  // This clock is accepted, so the next 50 can only come from the drive Q that is not mapped.
  // Clock and volume failures share one code.
  m.set("ZEB_CLOCK", "2026-12-22 10:00:00");
  m.set("MV", "Q:");
  EXPECT_EQ(start_up(), 50);
  set_error_hook(nullptr);
}

TEST(CommandWords, SplitAtBlanksWithoutQuotingAtMost32) {
  // A tab and a vertical tab separate words as a space does, and the line end leaves no empty word
  // behind.
  EXPECT_EQ(split_command_tail(" -X01\t-Ujohn\x0B-Amail \r\n", 31),
            (std::vector<std::string>{"-X01", "-Ujohn", "-Amail"}));
  EXPECT_EQ(split_command_tail("\"a b\"", 31), (std::vector<std::string>{"\"a", "b\""}));
  std::string many;
  for (int i = 0; i < 40; ++i) many += "w" + std::to_string(i) + " ";
  // The second argument limits the number of words: w0 to w30 are kept, and the other nine are
  // dropped.
  auto words = split_command_tail(many, 31);
  ASSERT_EQ(words.size(), 31u);
  EXPECT_EQ(words.back(), "w30");
}

TEST(ProgramExit, LowEightBitsAndOutputFlushedToAFile) {
  Machine m;
  std::string out = m.host("out.txt");
  // program_exit ends its process, so it runs in a child and the parent judges the status.
  pid_t pid = fork();
  if (pid == 0) {
    freopen(out.c_str(), "w", stdout);
    dos::reset();
    verbose = true;
    console_write("text\r\n");
    // The status keeps the low eight bits of -1, which are 255, while the message shows the full
    // number. No flush comes before this call, so the text in the file proves that program_exit
    // writes the buffer out.
    program_exit(-1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  std::ifstream f(out, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  EXPECT_EQ(s.str(), "text\r\nExiting: -1");
}

}  // namespace
