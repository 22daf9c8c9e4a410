// Second names, replacing renames and directory commits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "dos/dos.h"
#include "dos/host.h"
#include "support/machine.h"

namespace {

using zebtest::Machine;

ino_t inode_of(const Machine& m, const std::string& relative) {
  struct stat st;
  return stat(m.host(relative).c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(DosLink, SecondNameOfTheSameFile) {
  Machine m;
  m.write_file("C/D/OLD.TAB", "old");
  m.write_file("C/D/TAKEN", "x");
  m.mkdirs("C/D/SUB");
  EXPECT_EQ(dos::link("c:\\d\\old.tab", "C:\\D\\OLD.BAK"), dos::kOk);
  EXPECT_EQ(inode_of(m, "C/D/OLD.BAK"), inode_of(m, "C/D/OLD.TAB"));
  // The new name is seen at once through the layer's listing.
  uint8_t attributes = 0xFF;
  EXPECT_EQ(dos::get_attributes("C:\\D\\old.bak", &attributes), dos::kOk);

  struct Case {
    const char* from;
    const char* to;
    uint16_t error;
  } refused[] = {
      {"C:\\D\\OLD.TAB", "C:\\D\\taken", dos::kAccessDenied},  // never replaces
      {"C:\\D\\SUB", "C:\\D\\SUB2", dos::kAccessDenied},       // a directory
      {"C:\\D\\NONE", "C:\\D\\NEW", dos::kFileNotFound},
      {"C:\\D\\OLD.TAB", "C:\\NOWHERE\\NEW", dos::kPathNotFound},
      {"C:\\D\\OLD.TAB", "NUL", dos::kAccessDenied},
  };
  for (const Case& c : refused) EXPECT_EQ(dos::link(c.from, c.to), c.error) << c.to;
  EXPECT_EQ(m.read_file("C/D/TAKEN"), "x");
}

TEST(DosLink, ReplacingRenameKeepsOneFileUnderTheName) {
  Machine m;
  m.write_file("C/D/NETDIR.TAB", "old");
  m.write_file("C/D/NETDIR.$$$", "new");
  dos::Handle reader;
  ASSERT_EQ(dos::open("C:\\D\\NETDIR.TAB", dos::kAccessRead | dos::kShareDenyNone, &reader), dos::kOk);
  EXPECT_EQ(dos::rename_replacing("C:\\D\\netdir.$$$", "C:\\D\\netdir.tab"), dos::kOk);
  EXPECT_EQ(m.read_file("C/D/NETDIR.TAB"), "new");
  EXPECT_FALSE(m.exists("C/D/NETDIR.$$$"));
  // A reader that had the old file open goes on reading it.
  char buffer[8];
  uint16_t done = 0;
  EXPECT_EQ(dos::read(reader, buffer, sizeof buffer, &done), dos::kOk);
  EXPECT_EQ(std::string(buffer, done), "old");
  dos::close(reader);

  EXPECT_EQ(dos::rename_replacing("C:\\D\\NETDIR.TAB", "C:\\D\\FRESH"), dos::kOk);  // no target yet
  EXPECT_EQ(m.read_file("C/D/FRESH"), "new");
  m.mkdirs("C/D/SUB");
  EXPECT_EQ(dos::rename_replacing("C:\\D\\FRESH", "C:\\D\\SUB"), dos::kAccessDenied);
  EXPECT_EQ(dos::rename_replacing("C:\\D\\MISSING", "C:\\D\\FRESH"), dos::kFileNotFound);
  EXPECT_TRUE(m.exists("C/D/FRESH"));
}

TEST(DosLink, CommitDirectory) {
  Machine m;
  m.mkdirs("C/D");
  EXPECT_EQ(dos::commit_directory("C:\\D"), dos::kOk);
  EXPECT_EQ(dos::commit_directory("C:\\"), dos::kOk);
  EXPECT_EQ(dos::commit_directory("C:\\NONE"), dos::kPathNotFound);
  dos::fault::arm(1, EIO, true);
  EXPECT_NE(dos::commit_directory("C:\\D"), dos::kOk);
  dos::fault::disarm();
}

}  // namespace
