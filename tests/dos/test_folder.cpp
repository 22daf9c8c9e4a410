// Held folders: opened once, acted on by one name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dos/access.h"
#include "dos/dos.h"
#include "dos/folder.h"
#include "dos/private/host.h"
#include "support/machine.h"

namespace {

using zebtest::Machine;

std::string read_handle(dos::Handle h) {
  std::string out;
  char buf[256];
  uint16_t n = 0;
  while (dos::read(h, buf, sizeof buf, &n) == dos::kOk && n > 0) out.append(buf, n);
  (void)dos::close(h);
  return out;
}

dos::HeldFolder held(const char* path) {
  dos::HeldFolder f;
  EXPECT_EQ(dos::HeldFolder::open(path, &f), dos::kOk) << path;
  return f;
}

// The operations take names without regard to case, and each costs the
// one host call of its kind where the name is in capitals.
TEST(DosHeldFolder, ActsOnNamesOfTheFolder) {
  Machine m;
  m.set("ZEB_DOS_SHARE", "0");  // no sharing-mode lock on new files
  m.write_file("C/Mail/Box/note.txt", "note");
  m.write_file("C/Mail/Box/MSG", "message");
  m.mkdirs("C/Mail/Out");
  dos::HeldFolder box = held("c:\\mail\\box\\");
  dos::HeldFolder out = held("C:\\MAIL\\OUT");
  ASSERT_TRUE(box.held());

  dos::Handle h = 0;
  ASSERT_EQ(box.open_file("NOTE.TXT", dos::kAccessRead, &h), dos::kOk);
  EXPECT_EQ(read_handle(h), "note");
  ASSERT_EQ(out.create_new_made_up("00000009", 0, &h), dos::kOk);  // the folder's mode is read once
  ASSERT_EQ(dos::close(h), dos::kOk);
  dos::fault::reset_count();
  ASSERT_EQ(out.create_new_made_up("0000000A.$$$", 0, &h), dos::kOk);
  EXPECT_EQ(dos::fault::count(), 1u);
  uint16_t n = 0;
  ASSERT_EQ(dos::write(h, "out", 3, &n), dos::kOk);
  ASSERT_EQ(dos::close(h), dos::kOk);
  dos::fault::reset_count();
  ASSERT_EQ(out.rename_made_up("0000000A.$$$", out, "0000000A"), dos::kOk);
  EXPECT_EQ(dos::fault::count(), 1u);
  EXPECT_EQ(out.rename_made_up("NONE.$$$", out, "NONE"), dos::kFileNotFound);
  EXPECT_EQ(m.read_file("C/Mail/Out/0000000A"), "out");
  std::vector<std::string> names;
  ASSERT_EQ(out.made_up_names(&names), dos::kOk);
  EXPECT_EQ(names, (std::vector<std::string>{"00000009", "0000000A"}));
  EXPECT_EQ(out.commit(), dos::kOk);

  EXPECT_EQ(box.remove_checked("Note.Txt"), dos::kOk);  // spelled in small letters on the host
  EXPECT_FALSE(m.exists("C/Mail/Box/note.txt"));
  ASSERT_EQ(box.open_file("MSG", dos::kAccessRead, &h), dos::kOk);
  EXPECT_EQ(dos::check_removable(box, h), dos::kOk);
  (void)dos::close(h);
  dos::fault::reset_count();
  EXPECT_EQ(box.remove_checked("MSG"), dos::kOk);
  EXPECT_EQ(dos::fault::count(), 1u);  // no look at the file before it goes
  EXPECT_FALSE(m.exists("C/Mail/Box/MSG"));
  EXPECT_EQ(box.remove_checked("MSG"), dos::kFileNotFound);
}

// Every name a search of the held folder finds, in order.
std::vector<std::string> found(const dos::HeldFolder& folder, const char* pattern, bool names_only) {
  std::vector<std::string> names;
  dos::Dta dta;
  dos::set_dta(&dta);
  uint16_t e = names_only ? folder.find_first_names(pattern, 0x16) : folder.find_first(pattern, 0x16);
  for (; e == dos::kOk; e = dos::find_next()) names.emplace_back(reinterpret_cast<const char*>(dta.bytes + 30));
  dos::set_dta(nullptr);
  return names;
}

// The calls that DOS programs make on names they did not make up: a new
// file that must not exist in any case, a rename over an existing file,
// and searches, which stay in the folder when its path changes under them.
TEST(DosHeldFolder, CreatesReplacesAndSearchesByName) {
  Machine m;
  m.set("ZEB_DOS_SHARE", "0");
  m.write_file("C/BOX/old.txt", "old");
  m.write_file("C/BOX/SUB/X", "x");
  m.write_file("C/OTHER/NEW.TMP", "new");
  dos::HeldFolder box = held("C:\\BOX");
  dos::HeldFolder other = held("C:\\OTHER");
  dos::Handle h = 0;
  EXPECT_EQ(box.create_new("OLD.TXT", 0, &h), dos::kFileExists);  // its twin in small letters
  ASSERT_EQ(box.create_new("Fresh", 0, &h), dos::kOk);
  ASSERT_EQ(dos::close(h), dos::kOk);
  EXPECT_TRUE(m.exists("C/BOX/FRESH"));

  ASSERT_EQ(other.rename_replacing("new.tmp", box, "OLD.TXT"), dos::kOk);
  EXPECT_EQ(m.read_file("C/BOX/old.txt"), "new");  // the existing spelling kept
  EXPECT_FALSE(m.exists("C/OTHER/NEW.TMP"));
  EXPECT_EQ(box.rename_replacing("FRESH", box, "SUB"), dos::kAccessDenied);  // never over a folder
  EXPECT_EQ(box.rename_replacing("NONE", box, "X"), dos::kFileNotFound);

  EXPECT_EQ(found(box, "*.*", false), (std::vector<std::string>{".", "..", "FRESH", "OLD.TXT", "SUB"}));
  EXPECT_EQ(found(box, "*.TXT", true), std::vector<std::string>{"OLD.TXT"});
  EXPECT_EQ(found(held("C:\\"), "*.*", true), (std::vector<std::string>{"BOX", "OTHER"}));  // a root has no . or ..
  dos::Dta dta;
  dos::set_dta(&dta);
  EXPECT_EQ(box.find_first("SUB\\*.*", 0x16), dos::kPathNotFound);
  EXPECT_EQ(box.find_first("NONE.*", 0x16), dos::kNoMoreFiles);
  ASSERT_EQ(box.find_first_names("*.*", 0x16), dos::kOk);
  ASSERT_EQ(std::rename(m.host("C/BOX").c_str(), m.host("C/MOVED").c_str()), 0);
  m.mkdirs("C/BOX/NEWER");  // a folder of the old name: not the one searched
  m.write_file("C/MOVED/ZZ", "later");  // one the search meets when it looks again
  usleep(60 * 1000);  // past the moments a search trusts the listing it read
  std::vector<std::string> rest;
  while (dos::find_next() == dos::kOk) rest.emplace_back(reinterpret_cast<const char*>(dta.bytes + 30));
  dos::set_dta(nullptr);
  EXPECT_EQ(rest, (std::vector<std::string>{"..", "FRESH", "OLD.TXT", "SUB", "ZZ"}));
}

// What a name may be, and what each operation says of the ones it refuses.
TEST(DosHeldFolder, RefusesWhatIsNoNameOfTheFolder) {
  Machine m;
  m.mkdirs("C/BOX/SUB");
  m.write_file("C/BOX/RO", "read-only");
  ASSERT_EQ(chmod(m.host("C/BOX/RO").c_str(), 0444), 0);
  dos::HeldFolder box = held("C:\\BOX");
  dos::Handle h = 0;
  // remove_checked trusts the removable check of its caller: it is not
  // asked for the read-only file.
  struct Case {
    const char* name;
    uint16_t open, remove, remove_checked;
  } cases[] = {
      {"SUB\\X", dos::kPathNotFound, dos::kPathNotFound, dos::kPathNotFound},
      {"C:X", dos::kPathNotFound, dos::kPathNotFound, dos::kPathNotFound},
      {"*.*", dos::kPathNotFound, dos::kPathNotFound, dos::kPathNotFound},
      {"..", dos::kPathNotFound, dos::kPathNotFound, dos::kPathNotFound},
      {"", dos::kPathNotFound, dos::kPathNotFound, dos::kPathNotFound},
      {"SUB", dos::kAccessDenied, dos::kAccessDenied, dos::kAccessDenied},  // a folder
      {"RO", dos::kOk, dos::kAccessDenied, dos::kOk},
      {"NONE", dos::kFileNotFound, dos::kFileNotFound, dos::kFileNotFound},
      {"NUL", dos::kOk, dos::kAccessDenied, dos::kAccessDenied},  // the device opens, nothing else
  };
  for (const Case& c : cases) {
    const uint16_t opened = box.open_file(c.name, dos::kAccessRead, &h);
    EXPECT_EQ(opened, c.open) << c.name;
    if (opened == dos::kOk) (void)dos::close(h);
    EXPECT_EQ(box.remove(c.name), c.remove) << c.name;
    if (c.remove_checked != dos::kOk) {
      EXPECT_EQ(box.remove_checked(c.name), c.remove_checked) << c.name;
    }
  }
  EXPECT_TRUE(m.exists("C/BOX/RO"));
  EXPECT_EQ(box.remove_checked("RO"), dos::kOk);
  EXPECT_FALSE(m.exists("C/BOX/RO"));
  dos::HeldFolder none;
  EXPECT_EQ(none.open_file("RO", dos::kAccessRead, &h), dos::kInvalidHandle);
  EXPECT_EQ(none.commit(), dos::kInvalidHandle);
  dos::HeldFolder file;
  EXPECT_EQ(dos::HeldFolder::open("C:\\BOX\\RO", &file), dos::kPathNotFound);
  EXPECT_EQ(dos::HeldFolder::open("C:\\NONE\\", &file), dos::kPathNotFound);
  EXPECT_EQ(dos::HeldFolder::open("Q:\\", &file), dos::kPathNotFound);
  EXPECT_FALSE(file.held());
}

// The folder is held, not its path: renamed by someone else it is
// followed; removed, or its machine reset, it refuses every act.
TEST(DosHeldFolder, HoldsTheFolderNotItsPath) {
  Machine m;
  m.set("ZEB_DOS_SHARE", "0");
  m.mkdirs("C/BOX");
  dos::HeldFolder box = held("C:\\BOX");
  dos::HeldFolder root = held("C:\\");
  ASSERT_EQ(std::rename(m.host("C/BOX").c_str(), m.host("C/MOVED").c_str()), 0);
  dos::Handle h = 0;
  ASSERT_EQ(box.create_new_made_up("A", 0, &h), dos::kOk);
  ASSERT_EQ(dos::close(h), dos::kOk);
  EXPECT_TRUE(m.exists("C/MOVED/A"));

  dos::HeldFolder moved = std::move(box);
  EXPECT_FALSE(box.held());  // NOLINT(bugprone-use-after-move): a moved-from folder holds nothing
  ASSERT_EQ(moved.remove("A"), dos::kOk);
  ASSERT_EQ(rmdir(m.host("C/MOVED").c_str()), 0);
  EXPECT_EQ(moved.create_new_made_up("B", 0, &h), dos::kPathNotFound);
  EXPECT_FALSE(m.exists("C/MOVED/B"));

  dos::reset();  // the drive's root descriptor is closed: nothing may use it
  EXPECT_EQ(root.create_new_made_up("C", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(root.commit(), dos::kPathNotFound);
  EXPECT_FALSE(m.exists("C/C"));
}

}  // namespace
