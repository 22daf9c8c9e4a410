// The access queries of the DOS layer and the group sharing of what it
// creates.
#include "dos/access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos/dos.h"
#include "support/machine.h"

namespace {

using zebtest::Machine;

// Uses lstat, so a link would be measured itself and not its target. The mask 07777 drops the file
// type and keeps the set-group-ID bit, so a shared folder compares as 02770. When lstat fails the
// zeroed struct gives mode 0.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DosGroupShare, NewEntriesOfASetGroupIdFolderGetTheGroupBits) {
  struct Case {
    mode_t folder;  // the mode of the folder the entries are made in
    mode_t file;    // what a new file gets under the umask 077
    mode_t sub;     // and a new folder
  };
  const Case cases[] = {
      {02770, 0660, 02770},  // shared, closed to others
      {02775, 0660, 02770},  // shared: the umask still keeps others out
      {0755, 0600, 0700},    // not shared: the umask rules
  };
  // Under 077 a plain creation gives 0600 for a file and 0700 for a folder, so the wider modes of
  // the first two cases must be set by the layer itself.
  zebtest::UmaskOf mask(077);
  for (const Case& c : cases) {
    Machine m;
    m.mkdirs("C/BOX");
    // chmod ignores the umask, so the folder gets exactly the mode of the case, whatever mkdirs
    // left.
    ASSERT_EQ(chmod(m.host("C/BOX").c_str(), c.folder), 0);
    dos::Handle h = 0;
    ASSERT_EQ(dos::create("C:\\BOX\\NEW.TXT", 0, &h), 0);
    EXPECT_EQ(dos::close(h), 0);
    std::string unique;
    ASSERT_EQ(dos::create_unique("C:\\BOX\\", 0, &unique, &h), 0);
    EXPECT_EQ(dos::close(h), 0);
    ASSERT_EQ(dos::mkdir("C:\\BOX\\SUB"), 0);
    EXPECT_EQ(mode_of(m.host("C/BOX/NEW.TXT")), c.file) << std::oct << c.folder;
    // create_unique returns a full DOS path; the part after its last backslash is the host file's
    // name.
    EXPECT_EQ(mode_of(m.host("C/BOX/" + unique.substr(unique.rfind('\\') + 1))), c.file) << std::oct << c.folder;
    EXPECT_EQ(mode_of(m.host("C/BOX/SUB")), c.sub) << std::oct << c.folder;
  }
}

TEST(DosGroupShare, ReadOnlyStaysReadOnly) {
  zebtest::UmaskOf mask(077);
  Machine m;
  m.mkdirs("C/BOX");
  ASSERT_EQ(chmod(m.host("C/BOX").c_str(), 02770), 0);
  dos::Handle h = 0;
  ASSERT_EQ(dos::create("C:\\BOX\\FLG.FLG", dos::kAttrReadOnly, &h), 0);
  EXPECT_EQ(dos::close(h), 0);
  uint8_t attributes = 0;
  ASSERT_EQ(dos::get_attributes("C:\\BOX\\FLG.FLG", &attributes), 0);
  // The group bits of a shared folder must not bring back the write permission that the read-only
  // attribute takes away.
  EXPECT_TRUE(attributes & dos::kAttrReadOnly);
}

TEST(DosGroupShare, ShareWithGroup) {
  Machine m;
  m.mkdirs("C/TREE");
  m.write_file("C/TREE/FILE", "x");
  // The process's own group is used because an unprivileged owner may give a file to a group it
  // belongs to.
  const unsigned gid = getgid();
  ASSERT_EQ(dos::share_with_group("C:\\TREE", gid), 0);
  ASSERT_EQ(dos::share_with_group("C:\\TREE\\FILE", gid), 0);
  // The same call gives a folder the set-group-ID and search bits, but a plain file just read and
  // write.
  EXPECT_EQ(mode_of(m.host("C/TREE")), 02770u);
  EXPECT_EQ(mode_of(m.host("C/TREE/FILE")), 0660u);
  EXPECT_EQ(dos::share_with_group("C:\\TREE\\NONE", gid), dos::kFileNotFound);
  unsigned found = 12345;
  EXPECT_FALSE(dos::find_group("zeb13-no-such-group", &found));
  // A failed lookup must leave the caller's number alone; 12345 is there to show a change.
  EXPECT_EQ(found, 12345u);
}

TEST(DosAccess, CheckRemovableAndWritable) {
  Machine m;
  m.write_file("C/BOX/PLAIN", "x");
  m.write_file("C/BOX/LOCKED", "x");
  ASSERT_EQ(chmod(m.host("C/BOX/LOCKED").c_str(), 0444), 0);
  struct Case {
    const char* path;
    uint16_t removable;
    uint16_t writable;
  };
  // Root may write whatever the permission bits say, so the LOCKED case expects 0 from the write
  // query there. The removal query refuses a read-only file to root too. A missing last part and a
  // missing folder give different errors.
  const Case cases[] = {
      {"C:\\BOX\\PLAIN", 0, 0},
      {"c:\\box\\plain", 0, 0},
      {"C:\\BOX\\LOCKED", dos::kAccessDenied, geteuid() == 0 ? uint16_t{0} : dos::kAccessDenied},
      {"C:\\BOX\\NONE", dos::kFileNotFound, dos::kFileNotFound},
      {"C:\\NONE\\FILE", dos::kPathNotFound, dos::kPathNotFound},
      {"C:\\BOX", dos::kAccessDenied, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::check_removable(c.path), c.removable) << c.path;
    EXPECT_EQ(dos::check_writable(c.path), c.writable) << c.path;
  }
}

TEST(DosAccess, HostPathAndProbe) {
  Machine m;
  m.mkdirs("C/Mixed/Sub");
  struct Case {
    const char* path;
    const char* host;  // below the machine's folder
    uint16_t probe;
  };
  // Parts that exist take the host's own spelling and the missing rest is put in capitals: of
  // mixed\new\file.txt, Mixed is found and NEW/FILE.TXT is made up.
  const Case cases[] = {
      {"C:\\", "C", 0},
      {"C:\\MIXED\\SUB", "C/Mixed/Sub", 0},
      {"c:\\mixed\\new\\file.txt", "C/Mixed/NEW/FILE.TXT", dos::kFileNotFound},
      {"C:\\NOPE", "C/NOPE", dos::kFileNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dos::host_path(c.path), m.host(c.host)) << c.path;
    EXPECT_EQ(dos::probe(c.path), c.probe) << c.path;
  }
  // Without a drive Q there is no host path to give, and the empty string says so.
  EXPECT_EQ(dos::host_path("Q:\\X"), "");
}

}  // namespace
