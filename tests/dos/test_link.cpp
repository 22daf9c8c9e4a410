// Second names, replacing renames and directory commits.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/private/host.h"
#include "support/machine.h"

namespace {

using zebtest::Machine;

// Zero stands for a failed stat, so two missing files would compare equal; the test therefore
// checks the result of the link as well.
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
  // Equal inode numbers prove one file with two names; a copy with the same bytes would have a
  // number of its own.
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
  // The refused link onto this name must also have left its contents alone.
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
  // Both files are three bytes long, so the length cannot tell them apart: only the bytes show
  // that the handle still reads the replaced file. The buffer has no terminator, hence the
  // explicit length.
  EXPECT_EQ(std::string(buffer, done), "old");
  (void)dos::close(reader);

  // With no target this acts as a plain rename. FRESH then serves as the source and as the target
  // of the two refused renames below, and must outlive both.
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
  // Armed only after the good commits, so that the fault meets this one. Just a failure is asked
  // for, not a particular code.
  dos::fault::arm(1, EIO, true);
  EXPECT_NE(dos::commit_directory("C:\\D"), dos::kOk);
  dos::fault::disarm();
}

}  // namespace

namespace {

// Gives back the first error of create or write. The length is passed in 16 bits, so the contents
// may be at most 65535 bytes.
uint16_t write_file_via_dos(const std::string& path, const std::string& bytes) {
  dos::Handle h = 0;
  if (uint16_t e = dos::create(path, 0, &h)) return e;
  uint16_t n = 0;
  uint16_t e = dos::write(h, bytes.data(), static_cast<uint16_t>(bytes.size()), &n);
  (void)dos::close(h);
  return e;
}

// Files written and held for a group commit; their tickets.
std::vector<uint32_t> held_files(int count) {
  // The first failure ends the loop and leaves the list short, so a caller that needs all its
  // files checks the size. Names start again at F0 on each call.
  std::vector<uint32_t> tickets;
  for (int i = 0; i < count; ++i) {
    dos::Handle h = 0;
    std::string path = "C:\\D\\F" + std::to_string(i);
    if (dos::create(path, 0, &h) != dos::kOk) break;
    uint16_t n = 0;
    (void)dos::write(h, "data", 4, &n);
    uint32_t t = 0;
    // Once held, the file is known to the caller by its ticket alone; the handle is neither closed
    // here nor handed back.
    if (dos::hold(h, &t) != dos::kOk) break;
    tickets.push_back(t);
  }
  return tickets;
}

// The commits of held files run while the caller goes on; a failed one is
// told apart from the others; a second start ends the first, whose results
// are then missing rather than made up.
TEST(DosHeld, StartedCommitsFinishWithTheirOwnResults) {
  Machine m;
  m.mkdirs("C/D");
  // Zero means no fault. With 2, the second commit fails: results[1] is kWriteFault, since 1 + 1
  // == 2, and the other three are kOk.
  for (uint64_t failing : {uint64_t{0}, uint64_t{2}}) {
    const std::vector<uint32_t> tickets = held_files(4);
    ASSERT_EQ(tickets.size(), 4u);
    // Armed after the files are written, so their creates and writes are not counted, and disarmed
    // before OTHER is written. The fault must thus have settled on its commit by the time the
    // start returns.
    if (failing) dos::fault::arm(failing, EIO, false);
    dos::start_commit_held_all(tickets);
    dos::fault::disarm();
    EXPECT_EQ(write_file_via_dos("C:\\D\\OTHER", "meanwhile"), dos::kOk);
    std::vector<uint16_t> results;
    dos::finish_commit_held_all(&results);
    ASSERT_EQ(results.size(), 4u);
    for (size_t i = 0; i < results.size(); ++i)
      EXPECT_EQ(results[i], failing == i + 1 ? dos::kWriteFault : dos::kOk) << "file " << i << ", fault " << failing;
    // A file whose commit failed is released like the others, before the next round creates the
    // same names.
    for (uint32_t t : tickets) EXPECT_EQ(dos::release_held(t), dos::kOk);
  }
  // Filled beforehand, so that an empty list shows it was cleared and not merely left alone.
  std::vector<uint16_t> none = {1};
  dos::finish_commit_held_all(&none);
  EXPECT_TRUE(none.empty()) << "nothing was started";
  const std::vector<uint32_t> first = held_files(2), second = held_files(1);
  dos::start_commit_held_all(first);
  dos::start_commit_held_all(second);
  std::vector<uint16_t> results;
  dos::finish_commit_held_all(&results);
  // One result, for the one file of the second start; the first would have given two.
  EXPECT_EQ(results, std::vector<uint16_t>{dos::kOk});
  for (uint32_t t : first) (void)dos::release_held(t);
  for (uint32_t t : second) (void)dos::release_held(t);
}

}  // namespace
