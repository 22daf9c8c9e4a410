// The DOS services layer against a temporary emulated machine.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/folder.h"
#include "dos/private/host.h"
#include "support/machine.h"
#include "text/boundary.h"

namespace {

using zebtest::Machine;

// Reads through the layer in pieces of up to 512 bytes until a read fails or returns nothing. A
// failed open gives a marker text, so that tests can tell it from an empty file or a device, which
// both give an empty string.
std::string read_all(const std::string& path) {
  dos::Handle h;
  if (dos::open(path, dos::kAccessRead, &h)) return "<open failed>";
  std::string out;
  char buf[512];
  uint16_t n;
  while (dos::read(h, buf, sizeof buf, &n) == 0 && n > 0) out.append(buf, n);
  (void)dos::close(h);
  return out;
}

// Creates or empties the file and writes the bytes in one call. The count is 16 bits wide, so the
// contents must stay below 65536 bytes. The handle is closed whether or not the write succeeds,
// and the write's error is what the caller gets.
uint16_t write_file(const std::string& path, const std::string& bytes) {
  dos::Handle h;
  if (uint16_t e = dos::create(path, 0, &h)) return e;
  uint16_t n = 0;
  uint16_t e = dos::write(h, bytes.data(), static_cast<uint16_t>(bytes.size()), &n);
  (void)dos::close(h);
  return e;
}

// Every name a pattern finds, in order (by find_first_names with
// names_only). at_each, when given, gets each name as it is found, to
// change the folder while the search goes on.
std::vector<std::string> find_all(const std::string& pattern, uint8_t attributes = 0x16,
                                  const std::function<void(const std::string&)>& at_each = nullptr,
                                  bool names_only = false) {
  std::vector<std::string> names;
  dos::Dta dta;
  // The search calls deliver their results in the current DTA, so it has to be set before the
  // first of them and stay in place for the whole loop.
  dos::set_dta(&dta);
  // The default attributes 0x16 are hidden 0x02, system 0x04 and directory 0x10, so a plain call
  // lists folders and hidden entries as well.
  uint16_t e = names_only ? dos::find_first_names(pattern, attributes) : dos::find_first(pattern, attributes);
  for (; e == 0; e = dos::find_next()) {
    // The found name stands at offset 30 of the DTA and ends with a zero byte. It is copied at
    // once because the next find_next overwrites it.
    names.emplace_back(reinterpret_cast<const char*>(dta.bytes + 30));
    // Called before find_next, so a change made by the callback falls between two steps of the
    // same search.
    if (at_each) at_each(names.back());
  }
  // The DTA is a local variable; the layer must not keep its address after this function returns.
  dos::set_dta(nullptr);
  return names;
}

TEST(DosPaths, NamesResolveWithoutRegardToCase) {
  Machine m;
  m.write_file("C/Mail/Out/readme.TXT", "hello");
  EXPECT_EQ(read_all("C:\\MAIL\\OUT\\README.TXT"), "hello");
  EXPECT_EQ(read_all("c:/mail/out/ReadMe.txt"), "hello");
  // Without a drive letter the current drive is taken. The "." stays where it is and ".." drops
  // the "out" before it, which leaves \mail\OUT\readme.txt.
  EXPECT_EQ(read_all("\\mail\\.\\out\\..\\OUT\\readme.txt"), "hello");
  // Names typed longer than 8 + 3 are cut as DOS cuts them.
  EXPECT_EQ(read_all("C:\\MAIL\\OUT\\README.TXTX"), "hello");
}

// Absolute paths of one folder parse alike the first time and from then
// on, whatever comes last: a name, a folder's own "." or "..", a device, a
// name too long, a wildcard where none is wanted.
TEST(DosPaths, APathParsesAlikeEveryTime) {
  Machine m;
  m.write_file("C/BOX/IN/MSG", "in");
  m.write_file("C/BOX/TOP", "top");
  // A name that is too long is cut, not refused: MSG.TOOLONG becomes MSG.TOO, and the open fails
  // because no such file exists.
  struct Case {
    const char* path;
    std::string read;
  } cases[] = {
      {"C:\\BOX\\IN\\MSG", "in"},
      {"c:/box/in/msg", "in"},
      {"C:\\BOX\\IN\\..", "<open failed>"},  // a folder
      {"C:\\BOX\\IN\\NUL", ""},              // the device, in any folder
      {"C:\\BOX\\IN\\MSG.TOOLONG", "<open failed>"},
      {"C:\\BOX\\IN\\M*", "<open failed>"},
      {"C:\\BOX\\IN\\..\\TOP", "top"},
      {"C:\\BOX\\IN\\MSG:", "<open failed>"},
      {"C:\\\\BOX\\TOP", "<open failed>"},  // no network share of that name
  };
  // The second round repeats the same paths when the layer has already seen their folders, so an
  // answer taken from something remembered must equal the first one.
  for (int round = 0; round < 2; ++round)
    for (const Case& c : cases) EXPECT_EQ(read_all(c.path), c.read) << c.path << " round " << round;
  uint8_t a = 0;
  // A path ending in "." names the folder itself, so its attributes are those of a directory.
  EXPECT_EQ(dos::get_attributes("C:\\BOX\\IN\\.", &a), dos::kOk);
  EXPECT_EQ(a & dos::kAttrDirectory, dos::kAttrDirectory);
  EXPECT_EQ(dos::get_attributes("Q:\\BOX\\IN\\MSG", &a), dos::kPathNotFound);  // no drive Q
}

TEST(DosPaths, ARootHasNoParent) {
  Machine m;
  // If ".." could climb out of the root, C:\..\SECRET.TXT would find this file on the host.
  m.write_file("secret.txt", "outside");  // beside drive C's folder
  m.write_file("C/INSIDE.TXT", "inside");
  m.mkdirs("C/WORK");
  dos::Handle h;
  // INSIDE.TXT does exist in the root, so a ".." that was merely ignored there would open it. The
  // error shows that the step above the root ends the whole path. The last path starts at the
  // current folder, which is the root here.
  for (const char* path : {"C:\\..\\SECRET.TXT", "C:\\..\\..\\INSIDE.TXT", "C:\\WORK\\..\\..\\INSIDE.TXT", "..\\INSIDE.TXT"})
    EXPECT_EQ(dos::open(path, 0, &h), dos::kPathNotFound) << path;
  // One ".." from WORK ends at the root, which is still allowed.
  EXPECT_EQ(read_all("C:\\WORK\\..\\INSIDE.TXT"), "inside");
}

TEST(DosPaths, HostNamesThatAreNoDosNamesAreInvisible) {
  Machine m;
  m.write_file("C/D/a-very-long-name.txt", "x");
  m.write_file("C/D/two.dots.txt", "x");
  m.write_file("C/D/.hidden", "x");
  m.write_file("C/D/caf\xE2\x82\xAC", "x");  // the euro sign has no code page 437 form
  m.write_file("C/D/OK.TXT", "x");
  // The name LINK fits DOS and the target is an ordinary host file, so being a link is the one
  // reason for it to be hidden.
  symlink("/etc/passwd", m.host("C/D/LINK").c_str());
  // The others drop out for their names: too long before the dot, two dots, nothing before the
  // dot, and a letter outside the code page.
  EXPECT_EQ(find_all("C:\\D\\*.*"), (std::vector<std::string>{".", "..", "OK.TXT"}));
  dos::Handle h;
  EXPECT_EQ(dos::open("C:\\D\\LINK", 0, &h), dos::kFileNotFound);
}

TEST(DosPaths, ALinkInTheMiddleOfAPathLeadsNowhere) {
  Machine m;
  m.write_file("outside/VICTIM.TXT", "keep");
  m.mkdirs("C/D");
  // ESC is a fit DOS name and leads to a real folder with a real file, so following the link would
  // let the calls below succeed.
  ASSERT_EQ(symlink(m.host("outside").c_str(), m.host("C/D/ESC").c_str()), 0);
  uint8_t a;
  dos::Handle h;
  // The error is "path not found" because the link stands in the middle of the path. As the last
  // part of a path, a link gives "file not found".
  EXPECT_EQ(dos::remove("C:\\D\\ESC\\VICTIM.TXT"), dos::kPathNotFound);
  EXPECT_EQ(dos::rename("C:\\D\\ESC\\VICTIM.TXT", "C:\\D\\MINE.TXT"), dos::kPathNotFound);
  EXPECT_EQ(dos::set_attributes("C:\\D\\ESC\\VICTIM.TXT", dos::kAttrReadOnly), dos::kPathNotFound);
  EXPECT_EQ(dos::get_attributes("C:\\D\\ESC\\VICTIM.TXT", &a), dos::kPathNotFound);
  EXPECT_EQ(dos::open("C:\\D\\ESC\\VICTIM.TXT", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(dos::create("C:\\D\\ESC\\NEW.TXT", 0, &h), dos::kPathNotFound);
  // Looked at on the host directly, to see that the refused calls changed nothing behind the link.
  EXPECT_EQ(m.read_file("outside/VICTIM.TXT"), "keep");
  EXPECT_FALSE(m.exists("outside/NEW.TXT"));
}

TEST(DosPaths, TwinsThatDifferOnlyInCaseShowAsOne) {
  Machine m;
  m.write_file("C/D/abc", "small");
  m.write_file("C/D/ABC", "capital");
  m.write_file("C/D/Xyz", "first");
  m.write_file("C/D/xyz", "second");
  EXPECT_EQ(find_all("C:\\D\\*.*"), (std::vector<std::string>{".", "..", "ABC", "XYZ"}));
  EXPECT_EQ(read_all("C:\\D\\abc"), "capital");  // the name in capitals wins
  // Neither spelling is all capitals, so byte order decides: "X" is 0x58 and "x" is 0x78, which
  // puts Xyz first.
  EXPECT_EQ(read_all("C:\\D\\XYZ"), "first");    // else the smallest host name
  // Removing the DOS name takes away one host file, the one that was showing.
  ASSERT_EQ(dos::remove("C:\\D\\XYZ"), 0);
  EXPECT_EQ(read_all("C:\\D\\XYZ"), "second");   // the hidden twin shows now
}

TEST(DosPaths, CodePage437NamesAreUtf8OnTheHost) {
  Machine m;
  // M\x9ALLER is MÜLLER in code page 437.
  ASSERT_EQ(dos::mkdir("C:\\M\x81LLER"), 0);  // made from the small ü
  // The byte 0x81, a small ü, is raised to the capital 0x9A before the translation, so the host
  // name holds the UTF-8 bytes C3 9C.
  EXPECT_TRUE(m.exists("C/M\xC3\x9CLLER"));
  EXPECT_EQ(write_file("C:\\M\x9ALLER\\NOTE", "n"), 0);
  EXPECT_EQ(find_all("C:\\M\x9A*.*"), (std::vector<std::string>{"M\x9ALLER"}));
}

TEST(DosFiles, ReadOnlyFilesResistEvenRoot) {
  Machine m;
  ASSERT_EQ(write_file("C:\\RO.TXT", "keep"), 0);
  ASSERT_EQ(dos::set_attributes("C:\\RO.TXT", dos::kAttrReadOnly), 0);
  struct stat st;
  ASSERT_EQ(stat(m.host("C/RO.TXT").c_str(), &st), 0);
  // The read-only attribute is kept in the host's permission bits: setting it clears the write
  // bits of owner, group and others.
  EXPECT_EQ(st.st_mode & 0222, 0u);
  dos::Handle h;
  // The host would let root write despite the mode, so the layer has to check the attribute itself
  // before it opens, empties or removes the file.
  EXPECT_EQ(dos::open("C:\\RO.TXT", dos::kAccessWrite, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::open("C:\\RO.TXT", dos::kAccessReadWrite, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::create("C:\\RO.TXT", 0, &h), dos::kAccessDenied);
  EXPECT_EQ(dos::remove("C:\\RO.TXT"), dos::kAccessDenied);
  EXPECT_EQ(read_all("C:\\RO.TXT"), "keep");
  uint8_t a = 0;
  ASSERT_EQ(dos::get_attributes("C:\\RO.TXT", &a), 0);
  EXPECT_EQ(a, dos::kAttrReadOnly);
  // Taking the attribute off is enough to make the file removable again.
  ASSERT_EQ(dos::set_attributes("C:\\RO.TXT", 0), 0);
  EXPECT_EQ(dos::remove("C:\\RO.TXT"), 0);
}

TEST(DosFiles, HiddenSystemAndArchiveLiveInTheExtendedAttribute) {
  Machine m;
  ASSERT_EQ(write_file("C:\\H.TXT", "h"), 0);
  ASSERT_EQ(dos::set_attributes("C:\\H.TXT", dos::kAttrHidden | dos::kAttrArchive), 0);
  char value[16] = {0};
  // getxattr adds no final zero, so the buffer starts as zeros and its last byte is held back from
  // the call.
  ASSERT_GT(getxattr(m.host("C/H.TXT").c_str(), "user.DOSATTRIB", value, sizeof value - 1), 0);
  // The value is the attribute byte as hexadecimal text: hidden 0x02 and archive 0x20 give 0x22.
  EXPECT_STREQ(value, "0x22");
  uint8_t a = 0;
  ASSERT_EQ(dos::get_attributes("C:\\H.TXT", &a), 0);
  EXPECT_EQ(a, dos::kAttrHidden | dos::kAttrArchive);
  // A hidden file shows only when the search asks for hidden entries.
  EXPECT_EQ(find_all("C:\\*.*", 0), std::vector<std::string>{});
  EXPECT_EQ(find_all("C:\\*.*", dos::kAttrHidden), std::vector<std::string>{"H.TXT"});
}

TEST(DosFiles, RenameNeverReplaces) {
  Machine m;
  ASSERT_EQ(write_file("C:\\A", "a"), 0);
  ASSERT_EQ(write_file("C:\\B", "b"), 0);
  // The host's rename would replace B without a word, or make a second file "b" beside it. The
  // layer matches names without case, finds B and refuses.
  EXPECT_EQ(dos::rename("C:\\A", "C:\\b"), dos::kAccessDenied);
  EXPECT_EQ(read_all("C:\\B"), "b");
  ASSERT_EQ(dos::mkdir("C:\\SUB"), 0);
  EXPECT_EQ(dos::rename("c:\\a", "C:\\SUB\\MOVED.TXT"), 0);
  EXPECT_EQ(read_all("C:\\SUB\\MOVED.TXT"), "a");
  EXPECT_EQ(dos::rename("C:\\A", "C:\\C"), dos::kFileNotFound);
  m.drive('D');
  // Both drives are folders of the same machine, so the drive letters decide this error and not a
  // limit of the host.
  EXPECT_EQ(dos::rename("C:\\B", "D:\\B"), dos::kNotSameDevice);
}

TEST(DosFiles, WriteReadSeekAndTruncate) {
  Machine m;
  dos::Handle h;
  ASSERT_EQ(dos::create("C:\\F.DAT", 0, &h), 0);
  uint16_t n;
  ASSERT_EQ(dos::write(h, "0123456789", 10, &n), 0);
  EXPECT_EQ(n, 10);
  uint32_t pos;
  // Moves back into the ten bytes written, so that the empty write below cuts at offset 4 and
  // leaves "0123".
  ASSERT_EQ(dos::seek(h, 4, 0, &pos), 0);
  ASSERT_EQ(dos::write(h, "", 0, &n), 0);  // a write of nothing cuts the file
  ASSERT_EQ(dos::seek(h, 0, 2, &pos), 0);
  // A seek of 0 from the end returns the length, which is 4 after the cut.
  EXPECT_EQ(pos, 4u);
  // Origin 1 counts from the current position: 4 - 10 is before the start of the file and is
  // refused.
  EXPECT_EQ(dos::seek(h, -10, 1, &pos), dos::kSeekError);
  EXPECT_EQ(dos::close(h), 0);
  EXPECT_EQ(dos::close(h), dos::kInvalidHandle);
  EXPECT_EQ(read_all("C:\\F.DAT"), "0123");
  ASSERT_EQ(dos::open("C:\\F.DAT", dos::kAccessRead, &h), 0);
  EXPECT_EQ(dos::write(h, "x", 1, &n), dos::kAccessDenied);
  (void)dos::close(h);
  // The existing file is F.DAT; create_new must find it under another spelling and leave it alone.
  EXPECT_EQ(dos::create_new("C:\\f.dat", 0, &h), dos::kFileExists);
}

TEST(DosFiles, DevicesInAnyFolder) {
  Machine m;
  // A device name counts with an extension, with a trailing colon and behind a folder that does
  // not exist.
  for (const char* name : {"NUL", "nul.txt", "C:\\NOWHERE\\NUL:", "LPT1:", "prn"}) {
    dos::Handle h;
    ASSERT_EQ(dos::open(name, dos::kAccessReadWrite, &h), 0) << name;
    uint16_t n = 0, info = 0;
    // Writes report the full count though nothing is stored, and a read gives 0 bytes without an
    // error, which is how the end of a file looks.
    EXPECT_EQ(dos::write(h, "abc", 3, &n), 0);
    EXPECT_EQ(n, 3);
    char c;
    EXPECT_EQ(dos::read(h, &c, 1, &n), 0);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(dos::device_info(h, &info), 0);
    EXPECT_TRUE(info & dos::kDevIsDevice) << name;
    (void)dos::close(h);
  }
  EXPECT_FALSE(m.exists("C/NUL"));
}

TEST(DosFiles, FileTimesInTwoSecondSteps) {
  Machine m;
  dos::Handle h;
  ASSERT_EQ(dos::create("C:\\T", 0, &h), 0);
  // The year counts from 1980 in the top seven bits, then four bits of month and five of day: 9, 3
  // and 5 give 4709.
  uint16_t date = (9 << 9) | (3 << 5) | 5;  // 1989-03-05
  // Seconds are stored halved in the low five bits, so 6 seconds become 3. An even second is used
  // because an odd one could not come back the same.
  uint16_t time = (14 << 11) | (30 << 5) | 3;  // 14:30:06
  ASSERT_EQ(dos::set_file_time(h, time, date), 0);
  uint16_t t2, d2;
  ASSERT_EQ(dos::get_file_time(h, &t2, &d2), 0);
  EXPECT_EQ(t2, time);
  EXPECT_EQ(d2, date);
  (void)dos::close(h);
}

TEST(DosFiles, HandleLimitCountsTheStandardHandles) {
  Machine m;
  // Five standard handles count against the limit, so 8 leaves room for three files. The
  // write_file below closes its handle and uses up none of them.
  m.set("ZEB_DOS_FILES", "8");
  ASSERT_EQ(write_file("C:\\F", "f"), 0);
  std::vector<dos::Handle> open;
  dos::Handle h;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(dos::open("C:\\F", 0, &h), 0);
    open.push_back(h);
  }
  EXPECT_EQ(dos::open("C:\\F", 0, &h), dos::kTooManyOpenFiles);
  // The error of the last failed call can be asked for again afterwards.
  EXPECT_EQ(dos::extended_error(), dos::kTooManyOpenFiles);
  (void)dos::close(open.back());
  // Closing one file frees its place at once.
  EXPECT_EQ(dos::open("C:\\F", 0, &h), 0);
}

TEST(DosFiles, DenyAllExcludesOtherOpens) {
  Machine m;
  ASSERT_EQ(write_file("C:\\S", "s"), 0);
  dos::Handle a, b;
  ASSERT_EQ(dos::open("C:\\S", dos::kAccessRead | dos::kShareDenyAll, &a), 0);
  EXPECT_EQ(dos::open("C:\\S", dos::kAccessRead | dos::kShareDenyNone, &b), dos::kSharingViolation);
  // create empties an existing file, so the sharing check has to come before the truncation.
  // Checked afterwards, the call would still fail but the contents would be lost.
  EXPECT_EQ(dos::create("C:\\S", 0, &b), dos::kSharingViolation);
  // Read on the host, because an open through the layer is refused while the first handle denies
  // all.
  EXPECT_EQ(m.read_file("C/S"), "s");  // not emptied
  (void)dos::close(a);
  ASSERT_EQ(dos::open("C:\\S", dos::kAccessRead | dos::kShareDenyNone, &a), 0);
  // Two opens that both deny nothing can stand side by side.
  ASSERT_EQ(dos::open("C:\\S", dos::kAccessRead | dos::kShareDenyNone, &b), 0);
  (void)dos::close(a);
  (void)dos::close(b);
}

TEST(DosDirectories, MakeRemoveAndCurrent) {
  Machine m;
  ASSERT_EQ(dos::mkdir("C:\\ZEB"), 0);
  // An existing folder gives "access denied", and the other spelling counts as the same name.
  EXPECT_EQ(dos::mkdir("C:\\zeb"), dos::kAccessDenied);
  ASSERT_EQ(dos::mkdir("C:\\ZEB\\MAIL"), 0);
  EXPECT_TRUE(m.exists("C/ZEB/MAIL"));
  ASSERT_EQ(dos::chdir("c:\\zeb\\mail"), 0);
  std::string cwd;
  // Drive 0 means the current one here, 1 is A and so on. The result has neither drive letter nor
  // leading backslash.
  ASSERT_EQ(dos::get_current_dir(0, &cwd), 0);
  EXPECT_EQ(cwd, "ZEB\\MAIL");
  // The current folder may not be removed. After the chdir to ".." the same holds for ZEB, which
  // would otherwise fail merely for not being empty.
  EXPECT_EQ(dos::rmdir("C:\\ZEB\\MAIL"), dos::kCurrentDirectory);
  ASSERT_EQ(dos::chdir(".."), 0);
  EXPECT_EQ(dos::rmdir("C:\\ZEB"), dos::kCurrentDirectory);
  ASSERT_EQ(dos::chdir("\\"), 0);
  EXPECT_EQ(dos::rmdir("C:\\ZEB"), dos::kAccessDenied);  // not empty
  EXPECT_EQ(dos::rmdir("C:\\"), dos::kAccessDenied);
  // Relative to the root since the last chdir. MAIL has to go first, as ZEB can be removed only
  // once it is empty.
  EXPECT_EQ(dos::rmdir("ZEB\\MAIL"), 0);
  EXPECT_EQ(dos::rmdir("ZEB"), 0);
  EXPECT_EQ(dos::chdir("C:\\NOWHERE"), dos::kPathNotFound);
  EXPECT_EQ(dos::get_current_dir(4, &cwd), dos::kInvalidDrive);
}

TEST(DosDirectories, CurrentDriveAndFolderFollowTheHost) {
  Machine m;
  m.drive('D');
  m.mkdirs("D/ZEB/MAIL");
  m.mkdirs("D/ZEB/long-folder-name");
  struct Case {
    std::string host;
    uint8_t drive;
    std::string dir;
  } cases[] = {
      {m.host("D/ZEB/MAIL"), 3, "ZEB\\MAIL"},
      {m.host("D"), 3, ""},
      {m.host("D/ZEB/long-folder-name"), 2, ""},  // no DOS name: C at its root
      {m.root(), 2, ""},
  };
  for (const Case& c : cases) {
    // The host's current folder has to change before reset, which makes the layer work out its
    // drive and folder anew from it.
    ASSERT_EQ(chdir(c.host.c_str()), 0);
    dos::reset();
    // get_current_drive counts from 0 for A, so 2 is C and 3 is D, while get_current_dir counts
    // from 1 and keeps 0 for the current drive.
    EXPECT_EQ(dos::get_current_drive(), c.drive) << c.host;
    std::string cwd;
    ASSERT_EQ(dos::get_current_dir(0, &cwd), 0);
    EXPECT_EQ(cwd, c.dir) << c.host;
  }
}

TEST(DosDirectories, WithoutDrivesCIsTheHostRoot) {
  Machine m;
  m.unset("ZEB_DRIVE_C");
  EXPECT_TRUE(dos::drive_exists(2));
  EXPECT_FALSE(dos::drive_exists(3));
  uint8_t a = 0;
  // With drive C at the host's root, C:\TMP is the host's /tmp.
  EXPECT_EQ(dos::get_attributes("C:\\TMP", &a), 0);
  EXPECT_EQ(a & dos::kAttrDirectory, dos::kAttrDirectory);
  // parse_filename answers 0xFF for a drive that does not exist and 1 for a name with wildcards.
  EXPECT_EQ(dos::parse_filename("D:\\*.*"), 0xFF);
  EXPECT_EQ(dos::parse_filename("C:\\*.*"), 1);
}

TEST(DosFind, PatternsInPaddedForm) {
  Machine m;
  for (const char* name : {"MSG1", "MSG22", "MSG.BAD", "A.TXT", "AB.TX"}) m.write_file(std::string("C/BOX/") + name, "x");
  m.mkdirs("C/BOX/SUB");
  struct Case {
    const char* pattern;
    uint8_t attributes;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\BOX\\*.", 0, {"MSG1", "MSG22"}},
      {"C:\\BOX\\*.", 0x16, {".", "..", "MSG1", "MSG22", "SUB"}},
      {"C:\\BOX\\*.*", 0, {"A.TXT", "AB.TX", "MSG.BAD", "MSG1", "MSG22"}},
      {"C:\\BOX\\MSG?", 0, {"MSG1"}},  // "?" also matches nothing at the end
      {"C:\\BOX\\MSG??", 0, {"MSG1", "MSG22"}},
      {"C:\\BOX\\?.TXT", 0, {"A.TXT"}},
      {"C:\\BOX\\A*.TX?", 0, {"A.TXT", "AB.TX"}},
      {"C:\\BOX\\NONE*", 0, {}},
      {"C:\\*.*", 0x16, {"BOX"}},  // no "." and ".." at a root
  };
  // "*." asks for an empty extension, so it leaves out MSG.BAD but takes SUB when folders are
  // asked for. "TX?" matches AB.TX because the missing letter is a blank in padded form. MSG.BAD
  // comes before MSG1 for the same reason: its fourth byte is a blank, 0x20, against "1", 0x31.
  for (const Case& c : cases) EXPECT_EQ(find_all(c.pattern, c.attributes), c.names) << c.pattern;
  dos::Dta dta;
  dos::set_dta(&dta);
  // A missing folder is an error of its own, not a search without results.
  EXPECT_EQ(dos::find_first("C:\\NOWHERE\\*.*", 0), dos::kPathNotFound);
  ASSERT_EQ(dos::find_first("C:\\BOX\\MSG.BAD", 0), 0);
  // The size takes four bytes from offset 26 and the attribute is the byte at 21. The file holds a
  // single "x", so its lowest size byte is 1.
  EXPECT_EQ(dta.bytes[26], 1);  // the size, least significant byte first
  EXPECT_EQ(dta.bytes[21], 0);
  dos::set_dta(nullptr);
}

// A search for names only: hidden files too, no state of any entry read,
// only the directory bit in the attribute byte.
TEST(DosFind, NamesOnlyReadsNoEntry) {
  Machine m;
  for (const char* name : {"M1", "M2", "HID"}) m.write_file(std::string("C/BOX/") + name, "xyz");
  m.mkdirs("C/BOX/SUB");
  ASSERT_EQ(dos::set_attributes("C:\\BOX\\HID", dos::kAttrHidden), 0);
  dos::Dta dta;
  dos::set_dta(&dta);
  for (uint8_t attributes : {uint8_t{0}, uint8_t{dos::kAttrDirectory}}) {
    std::vector<std::string> seen;
    std::vector<uint8_t> bits;
    ASSERT_EQ(dos::find_first_names("C:\\BOX\\*.*", attributes), 0);  // lists the folder
    // Reset after find_first_names, which may need host calls to list the folder. What is counted
    // from here is the walk through that listing alone.
    dos::fault::reset_count();
    do {
      seen.push_back(reinterpret_cast<const char*>(dta.bytes + 30));
      bits.push_back(dta.bytes[21]);
      // Offsets 22 to 29 hold time, date and size. They stay zero because filling them would take
      // a look at the file itself.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(dta.bytes + 22), 8), std::string(8, '\0'));
    } while (dos::find_next() == 0);
    EXPECT_EQ(dos::fault::count(), 0u) << "the listing checked moments ago serves the search";
    if (attributes == 0) {
      // HID appears though hidden entries were not asked for, since learning that attribute would
      // mean reading the entry. Folders still need the directory bit in the request.
      EXPECT_EQ(seen, (std::vector<std::string>{"HID", "M1", "M2"}));
      EXPECT_EQ(bits, (std::vector<uint8_t>{0, 0, 0}));
    } else {
      EXPECT_EQ(seen, (std::vector<std::string>{".", "..", "HID", "M1", "M2", "SUB"}));
      // SUB sorts last, so the last attribute byte belongs to it.
      EXPECT_EQ(bits.back(), dos::kAttrDirectory);
    }
  }
  dos::set_dta(nullptr);
}

TEST(DosFind, SurvivesChangesDuringTheSearch) {
  Machine m;
  for (const char* name : {"M1", "M2", "M3", "M4"}) m.write_file(std::string("C/BOX/") + name, "x");
  const std::vector<std::string> seen = find_all("C:\\BOX\\*.", 0, [&m](const std::string& name) {
    // The callback runs for every name found; the changes must happen once, while the search
    // stands at M1.
    if (name != "M1") return;
    ASSERT_EQ(dos::remove("C:\\BOX\\M1"), 0);
    unlink(m.host("C/BOX/M3").c_str());  // another process deletes one ahead
    m.write_file("C/BOX/M5", "x");       // and delivers a new one
    m.write_file("C/BOX/M0", "x");       // behind the position: not seen
  });
  // M3 is gone before the search reaches it and M5 sorts after the position, so it is found. M0
  // sorts before M1 and the search does not go back.
  EXPECT_EQ(seen, (std::vector<std::string>{"M1", "M2", "M4", "M5"}));
}

// The layer's own changes ahead of a search's place: an entry removed
// there is not returned, one made there is.
TEST(DosFind, SeesTheLayersOwnChangesAhead) {
  Machine m;
  for (const char* name : {"A1", "A2", "A3", "A4"}) m.write_file(std::string("C/BOX/") + name, "x");
  // A15 sorts between A1 and A2, as "1" is below "2" in the second place, so it is still ahead
  // when it is made. Removing A4 at A3 leaves nothing ahead, and the search must end there.
  const auto change_ahead = [](const std::string& name) {
    if (name == "A1") {
      ASSERT_EQ(dos::remove("C:\\BOX\\A2"), 0);
      ASSERT_EQ(write_file("C:\\BOX\\A15", "x"), 0);
    }
    if (name == "A3") {
      ASSERT_EQ(dos::remove("C:\\BOX\\A4"), 0);
    }
  };
  EXPECT_EQ(find_all("C:\\BOX\\*.*", 0, change_ahead, true), (std::vector<std::string>{"A1", "A15", "A3"}));
}

// Names come in the order of their padded bytes, code page 437 letters
// after every ASCII one.
TEST(DosFind, InTheOrderOfThePaddedBytes) {
  Machine m;
  for (const char* name : {"\xC3\x89T\xC3\x89", "~Y", "ZZ", "AB", "A.B", "_X", "A"})  // ÉTÉ is \x90T\x90
    m.write_file(std::string("C/BOX/") + name, "x");
  // In padded form A is followed by blanks, so A comes before A.B, which differs in the extension,
  // and both before AB. Then the first bytes decide: Z 0x5A, _ 0x5F, ~ 0x7E and É 0x90.
  EXPECT_EQ(find_all("C:\\BOX\\*.*", 0),
            (std::vector<std::string>{"A", "A.B", "AB", "ZZ", "_X", "~Y", "\x90T\x90"}));
}

TEST(DosFind, CachedListingSeesOtherProcesses) {
  Machine m;
  m.write_file("C/BOX/m1", "x");
  EXPECT_EQ(read_all("C:\\BOX\\M1"), "x");  // found through the listing
  m.write_file("C/BOX/m2", "y");            // changed behind the layer's back
  EXPECT_EQ(read_all("C:\\BOX\\M2"), "y");
  // The host renames the file without the layer's knowledge. The old name must be gone and the new
  // one found at the next open, so a remembered listing cannot be used unchecked.
  rename(m.host("C/BOX/m1").c_str(), m.host("C/BOX/m3").c_str());
  dos::Handle h;
  EXPECT_EQ(dos::open("C:\\BOX\\M1", 0, &h), dos::kFileNotFound);
  EXPECT_EQ(read_all("C:\\BOX\\M3"), "x");
}

// Names the program made up itself, in a held folder: one host call to
// create and one to rename; a taken name is refused, another spelling put
// there by someone else is not looked for and stays hidden; listings see
// the new names.
TEST(DosMadeUp, CreateAndRenameInOneCallEach) {
  Machine m;
  // A sharing lock would be a further host call and spoil the count of one expected below.
  m.set("ZEB_DOS_SHARE", "0");  // no sharing-mode lock on the new file
  m.write_file("C/OUT/TAKEN", "taken");
  m.write_file("C/OUT/0000000a", "planted");  // a twin in small letters
  m.mkdirs("C/GONE");
  dos::HeldFolder out, gone;
  ASSERT_EQ(dos::HeldFolder::open("C:\\OUT\\.", &out), dos::kOk);
  ASSERT_EQ(dos::HeldFolder::open("C:\\GONE\\.", &gone), dos::kOk);
  // Lists the folder before the changes, so that the listing at the end shows whether the new
  // names reached what the layer remembers.
  EXPECT_EQ(find_all("C:\\OUT\\*.*", 0), (std::vector<std::string>{"0000000A", "TAKEN"}));
  dos::Handle h = 0;
  dos::fault::reset_count();
  ASSERT_EQ(out.create_new_made_up("0000000A.$$$", 0, &h), dos::kOk);
  EXPECT_EQ(dos::fault::count(), 1u);
  uint16_t n = 0;
  ASSERT_EQ(dos::write(h, "mine", 4, &n), dos::kOk);
  ASSERT_EQ(dos::close(h), dos::kOk);
  // The exact host name is there now, and a second creation must not open or empty it.
  EXPECT_EQ(out.create_new_made_up("0000000A.$$$", 0, &h), dos::kFileExists);
  dos::fault::reset_count();
  // The planted twin does not hinder the rename: the host sees "0000000a" and "0000000A" as two
  // names. Looking for other spellings would cost more calls.
  ASSERT_EQ(out.rename_made_up("0000000A.$$$", out, "0000000A"), dos::kOk);
  EXPECT_EQ(dos::fault::count(), 1u);
  EXPECT_EQ(read_all("C:\\OUT\\0000000A"), "mine");  // the capitals win
  EXPECT_EQ(m.read_file("C/OUT/0000000a"), "planted");
  EXPECT_EQ(find_all("C:\\OUT\\*.*", 0), (std::vector<std::string>{"0000000A", "TAKEN"}));
  m.write_file("C/OUT/B.$$$", "b");
  // A refused rename leaves both files as they were; B.$$$ and TAKEN are in the last listing.
  EXPECT_EQ(out.rename_made_up("B.$$$", out, "TAKEN"), dos::kAccessDenied);
  EXPECT_EQ(out.rename_made_up("NONE.$$$", out, "NONE"), dos::kFileNotFound);
  // The folder goes away while it is held open. The held folder does not bring it back, and a
  // creation in it reports a missing path.
  ASSERT_EQ(rmdir(m.host("C/GONE").c_str()), 0);
  EXPECT_EQ(gone.create_new_made_up("X", 0, &h), dos::kPathNotFound);
  EXPECT_EQ(m.read_file("C/OUT/TAKEN"), "taken");
  EXPECT_EQ(find_all("C:\\OUT\\*.*", 0), (std::vector<std::string>{"0000000A", "B.$$$", "TAKEN"}));
}

// An unnamed file is seen nowhere until it is linked, in one host call,
// to a name that is free; a held file goes back under a handle whole.
TEST(DosUnnamed, LinkedOnceToAFreeName) {
  Machine m;
  m.write_file("C/OUT/TAKEN", "taken");
  dos::HeldFolder out;
  ASSERT_EQ(dos::HeldFolder::open("C:\\OUT\\.", &out), dos::kOk);
  dos::Handle h = 0;
  ASSERT_EQ(out.create_unnamed(0, &h), dos::kOk);
  uint16_t n = 0;
  ASSERT_EQ(dos::write(h, "mine", 4, &n), dos::kOk);
  // Listed on the host, where the file with its four bytes has no name yet.
  EXPECT_EQ(m.list("C/OUT"), std::vector<std::string>{"TAKEN"});
  uint32_t ticket = 0;
  // hold exchanges the handle for a ticket, which keeps the file open without a DOS handle. The
  // ticket is what link_held, unhold and release_held take.
  ASSERT_EQ(dos::hold(h, &ticket), dos::kOk);
  // A taken name is refused and the ticket stays good, so the caller can try another name, as the
  // next link does.
  EXPECT_EQ(out.link_held(ticket, "TAKEN"), dos::kAccessDenied);
  EXPECT_EQ(m.read_file("C/OUT/TAKEN"), "taken");
  dos::fault::reset_count();
  ASSERT_EQ(out.link_held(ticket, "0000000A"), dos::kOk);
  EXPECT_EQ(dos::fault::count(), 1u);
  EXPECT_EQ(out.link_held(ticket + 1, "0000000B"), dos::kInvalidHandle);

  ASSERT_EQ(dos::unhold(ticket, &h), dos::kOk);
  EXPECT_EQ(dos::unhold(ticket, &h), dos::kInvalidHandle);  // no longer held
  char buf[8] = {};
  // The write left the position at 4, yet this read gets all four bytes: the file comes back set
  // to its start.
  ASSERT_EQ(dos::read(h, buf, sizeof buf, &n), dos::kOk);
  EXPECT_EQ(std::string(buf, n), "mine");
  ASSERT_EQ(dos::close(h), dos::kOk);
  EXPECT_EQ(m.read_file("C/OUT/0000000A"), "mine");

  // Closed before it has a name, it leaves nothing.
  ASSERT_EQ(out.create_unnamed(0, &h), dos::kOk);
  ASSERT_EQ(dos::write(h, "gone", 4, &n), dos::kOk);
  ASSERT_EQ(dos::close(h), dos::kOk);
  EXPECT_EQ(m.list("C/OUT"), (std::vector<std::string>{"0000000A", "TAKEN"}));

  // A kernel that lets only the privileged link a descriptor itself: the
  // link goes by the descriptor's /proc name, from then on at once.
  static int (*real_linkat)(int, const char*, int, const char*, int) = dos::host_calls().linkat;
  dos::host_calls().linkat = [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
    // ENOENT is what Linux answers when an unprivileged process links a bare descriptor with this
    // flag. Other links go on to the real call.
    if (flags & AT_EMPTY_PATH) {
      errno = ENOENT;
      return -1;
    }
    return real_linkat(from_dir, from, to_dir, to, flags);
  };
  // The order matters: B meets the refusal and C must profit from what was learned.
  for (const char* name : {"0000000B", "0000000C"}) {
    ASSERT_EQ(out.create_unnamed(0, &h), dos::kOk);
    // The file's contents are its own eight-letter name, so the check below can tell the two files
    // apart.
    ASSERT_EQ(dos::write(h, name, 8, &n), dos::kOk);
    ASSERT_EQ(dos::hold(h, &ticket), dos::kOk);
    dos::fault::reset_count();
    ASSERT_EQ(out.link_held(ticket, name), dos::kOk);
    // Two calls the first time in the process, one once that is known.
    if (name[7] == 'B') {
      // An upper bound, because an earlier link in this process may already have met the refusal,
      // and then one call is enough.
      EXPECT_LE(dos::fault::count(), 2u);
    } else {
      EXPECT_EQ(dos::fault::count(), 1u);
    }
    // Dropping the ticket closes the file without giving a handle back. The contents stay, since
    // the file has a name by now.
    ASSERT_EQ(dos::release_held(ticket), dos::kOk);
    EXPECT_EQ(m.read_file(std::string("C/OUT/") + name), name);
  }
  // The table of host calls serves the whole process; left replaced, it would change the tests
  // that follow.
  dos::restore_host_calls();
}

TEST(DosUnique, NamesAreHexGrowAndNeverCollide) {
  Machine m;
  m.mkdirs("C/OUT");
  // A name that is ahead of the clock: the next ones come after it.
  m.write_file("C/OUT/fffffff0", "x");
  std::vector<std::string> paths;
  for (int i = 0; i < 3; ++i) {
    std::string path;
    dos::Handle h;
    ASSERT_EQ(dos::create_unique("C:\\OUT\\", 0, &path, &h), 0);
    (void)dos::close(h);
    paths.push_back(path);
  }
  // The name on disk is in small letters but counts as the hexadecimal number FFFFFFF0, so the
  // next three are that number plus 1, 2 and 3.
  EXPECT_EQ(paths, (std::vector<std::string>{"C:\\OUT\\FFFFFFF1", "C:\\OUT\\FFFFFFF2", "C:\\OUT\\FFFFFFF3"}));
  std::string path;
  dos::Handle h;
  EXPECT_EQ(dos::create_unique("C:\\NOWHERE\\", 0, &path, &h), dos::kPathNotFound);
}

TEST(DosUnique, ManyProcessesAtOnce) {
  Machine m;
  m.mkdirs("C/OUT");
  constexpr int kProcesses = 6, kEach = 40;
  std::vector<pid_t> pids;
  for (int i = 0; i < kProcesses; ++i) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // A separate program is started for each child, so the names compete between real processes
      // that share nothing but the folder.
      execl(zebtest::helper_program().c_str(), "zeb_test_helper", "unique", "C:\\OUT\\",
            std::to_string(kEach).c_str(), static_cast<char*>(nullptr));
      // Reached when execl fails. _exit leaves without running the test program's exit handlers in
      // the child, and 127 makes the parent's check fail.
      _exit(127);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::vector<std::string> names = m.list("C/OUT");
  // Six processes with 40 names each must leave 240 files; two that got the same name would leave
  // fewer.
  EXPECT_EQ(names.size(), static_cast<size_t>(kProcesses * kEach));
  for (const std::string& n : names) EXPECT_EQ(n.find_first_not_of("0123456789ABCDEF"), std::string::npos) << n;
}

// Starts a helper process that holds a lock; returns its pid once it does.
pid_t hold_lock_in_other_process(const std::string& path, int offset, int seconds) {
  // The pipe carries the helper's standard output, so the parent can wait for its report instead
  // of guessing a delay.
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    execl(zebtest::helper_program().c_str(), "zeb_test_helper", "lock", path.c_str(), std::to_string(offset).c_str(),
          std::to_string(seconds).c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent must close its copy of the writing end. Otherwise the read below would wait for
  // ever if the helper died without a word; now it returns 0 and the function gives -1. A failed
  // fork ends the same way.
  close(fds[1]);
  char buf[16] = {0};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  // rfind with position 0 tests just the beginning of the text, so the report may go on after
  // "locked".
  if (n <= 0 || std::string(buf).rfind("locked", 0) != 0) return -1;
  return pid;
}

TEST(DosLocks, HeldByOneProcessRefusedToAnotherUntilItDies) {
  Machine m;
  ASSERT_EQ(write_file("C:\\ZEB.LCK", std::string(7, '\0')), 0);
  ASSERT_EQ(chmod(m.host("C/ZEB.LCK").c_str(), 0644), 0);
  // The 30 seconds only have to outlast the checks; the helper is killed before they are over.
  pid_t other = hold_lock_in_other_process("C:\\ZEB.LCK", 1, 30);
  ASSERT_GT(other, 0);
  dos::Handle h;
  ASSERT_EQ(dos::open("C:\\ZEB.LCK", dos::kAccessReadWrite | dos::kShareDenyNone, &h), 0);
  EXPECT_EQ(dos::lock_region(h, 1, 1), dos::kLockViolation);
  EXPECT_EQ(dos::lock_region(h, 0, 1), 0);  // another byte is free
  kill(other, SIGKILL);
  // Waiting makes sure that the helper is really gone before the lock is tried again, and collects
  // its exit status.
  waitpid(other, nullptr, 0);
  EXPECT_EQ(dos::lock_region(h, 1, 1), 0);  // free at once when the holder dies
  // A region already locked is refused even to the handle that holds it, so locks do not nest.
  EXPECT_EQ(dos::lock_region(h, 1, 1), dos::kLockViolation);  // not twice
  EXPECT_EQ(dos::unlock_region(h, 1, 1), 0);
  EXPECT_EQ(dos::unlock_region(h, 1, 1), dos::kLockViolation);  // not held
  (void)dos::close(h);
}

TEST(DosLocks, ReleasedWithTheHandleAndProbedWithLengthZero) {
  Machine m;
  ASSERT_EQ(write_file("C:\\ZEB.LCK", std::string(7, '\0')), 0);
  dos::Handle h;
  ASSERT_EQ(dos::open("C:\\ZEB.LCK", dos::kAccessReadWrite | dos::kShareDenyNone, &h), 0);
  EXPECT_EQ(dos::lock_region(h, 0, 0), 0);  // the probe takes no lock
  ASSERT_EQ(dos::lock_region(h, 2, 1), 0);
  // Another process sees the lock while the handle is open ...
  pid_t pid = fork();
  if (pid == 0) {
    // fork copied the layer's state with the parent's open handle. The reset lets the child start
    // afresh and open the file on its own.
    dos::reset();
    dos::Handle other;
    if (dos::open("C:\\ZEB.LCK", dos::kAccessReadWrite | dos::kShareDenyNone, &other)) _exit(2);
    // Exit code 0 needs both: byte 2 refused and byte 0 free. The second shows that the earlier
    // probe of length zero left nothing locked. Code 2 means that the open failed.
    _exit(dos::lock_region(other, 2, 1) == dos::kLockViolation && dos::lock_region(other, 0, 1) == 0 ? 0 : 1);
  }
  int status;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  (void)dos::close(h);
  // ... and not after it closed.
  pid_t holder = hold_lock_in_other_process("C:\\ZEB.LCK", 2, 1);
  // A positive pid means that the helper got its lock on byte 2, which the closed handle held
  // before.
  EXPECT_GT(holder, 0);
  if (holder > 0) waitpid(holder, nullptr, 0);
}

TEST(DosLocks, WithoutShareSupport) {
  Machine m;
  m.set("ZEB_DOS_SHARE", "0");
  ASSERT_EQ(write_file("C:\\ZEB.LCK", "x"), 0);
  dos::Handle h;
  ASSERT_EQ(dos::open("C:\\ZEB.LCK", 0, &h), 0);
  // The probe of length zero fails just as a real lock does, so a program can find out about
  // missing support without locking anything.
  EXPECT_EQ(dos::lock_region(h, 0, 0), dos::kInvalidFunction);
  EXPECT_EQ(dos::lock_region(h, 0, 1), dos::kInvalidFunction);
  (void)dos::close(h);
}

// Takes the place of the host's lock call and fails like a file system that knows no record locks.
int refuse_locks(int, int, struct flock*) {
  errno = EINVAL;
  return -1;
}

// The layer says so and the program decides (the locking layer refuses to
// run, tests/directory).
TEST(DosLocks, AFileSystemWithoutLocksGivesItsOwnError) {
  Machine m;
  ASSERT_EQ(write_file("C:\\ZEB.LCK", "x"), 0);
  auto saved = dos::host_calls().fcntl_lock;
  dos::host_calls().fcntl_lock = refuse_locks;
  dos::Handle read_only, read_write;
  ASSERT_EQ(dos::open("C:\\ZEB.LCK", dos::kAccessRead, &read_only), 0);
  ASSERT_EQ(dos::open("C:\\ZEB.LCK", dos::kAccessReadWrite, &read_write), 0);
  // The probe meets the refusal on both kinds of handle, so even a program that opened the file
  // for reading learns of it.
  EXPECT_EQ(dos::lock_region(read_only, 0, 0), dos::kNoRecordLocks);
  EXPECT_EQ(dos::lock_region(read_write, 0, 0), dos::kNoRecordLocks);
  EXPECT_EQ(dos::lock_region(read_write, 3, 1), dos::kNoRecordLocks);
  // The host's reason is kept as text, so that a message can name it beside the DOS error.
  EXPECT_EQ(dos::record_lock_refusal(), std::strerror(EINVAL));
  // Put back before the handles are closed, and so that later tests lock for real.
  dos::host_calls().fcntl_lock = saved;
  (void)dos::close(read_only);
  (void)dos::close(read_write);
}

TEST(DosLocks, AReadOnlyHandleProbesButTakesNoLock) {
  Machine m;
  ASSERT_EQ(write_file("C:\\ZEB.LCK", std::string(7, '\0')), 0);
  dos::Handle h;
  ASSERT_EQ(dos::open("C:\\ZEB.LCK", dos::kAccessRead | dos::kShareDenyNone, &h), 0);
  EXPECT_EQ(dos::lock_region(h, 0, 0), 0);
  // A lock that excludes others needs a handle open for writing, so a read-only one is refused
  // with its own error and not with a lock violation.
  EXPECT_EQ(dos::lock_region(h, 0, 1), dos::kAccessDenied);
  EXPECT_EQ(dos::unlock_region(h, 0, 1), dos::kLockViolation);  // nothing was taken
  (void)dos::close(h);
  pid_t holder = hold_lock_in_other_process("C:\\ZEB.LCK", 0, 1);
  EXPECT_GT(holder, 0);
  if (holder > 0) waitpid(holder, nullptr, 0);
}

TEST(DosNetwork, RedirectionListFromTheDriveVariables) {
  Machine m;
  m.mkdirs("net/SERVER1/MAIL");
  m.set("ZEB_NETROOT", m.host("net"));
  // The share \\server1\mail is the folder SERVER1/MAIL below the network root, found without
  // regard to case and reported in capitals.
  m.set("ZEB_DRIVE_G", "\\\\server1\\mail");
  std::string local, remote;
  uint8_t type = 0;
  uint16_t user = 0;
  ASSERT_EQ(dos::get_redirection(0, &local, &remote, &type, &user), 0);
  EXPECT_EQ(local, "G:");
  EXPECT_EQ(remote, "\\\\SERVER1\\MAIL");
  // In DOS the type 4 stands for a disk drive; 3 would be a printer.
  EXPECT_EQ(type, 4);
  // The list is asked by index until "no more files". The local drive C does not appear in it.
  EXPECT_EQ(dos::get_redirection(1, &local, &remote, &type, &user), dos::kNoMoreFiles);
  ASSERT_EQ(write_file("G:\\HELLO", "net"), 0);
  EXPECT_EQ(m.read_file("net/SERVER1/MAIL/HELLO"), "net");
  // A network path reaches the connected share too.
  EXPECT_EQ(read_all("\\\\Server1\\MAIL\\hello"), "net");
  dos::Handle h;
  EXPECT_EQ(dos::open("\\\\SERVER2\\MAIL\\HELLO", 0, &h), dos::kPathNotFound);
}

TEST(DosNetwork, ConnectWithAndWithoutPassword) {
  Machine m;
  m.mkdirs("net/FS/OPEN");
  m.mkdirs("net/FS/SAFE");
  // crypt(3) hash of "letmein".
  m.write_file("net/FS/SAFE.password", "$5$saltsalt$z9q92hf6JbktqU/z9d42Vu8uW1UyBKh6JgNV7jXir.9\n");
  m.set("ZEB_NETROOT", m.host("net"));
  EXPECT_EQ(dos::redirect(4, "H:", "\\\\FS\\NONE", "", 0), dos::kNetworkNameNotFound);
  // OPEN has no password file, so whatever password is given is accepted.
  EXPECT_EQ(dos::redirect(4, "H:", "\\\\fs\\open", "anything", 0), 0);
  EXPECT_TRUE(dos::drive_exists(7));
  EXPECT_EQ(dos::redirect(4, "H:", "\\\\FS\\OPEN", "", 0), dos::kDuplicateRedirection);
  EXPECT_EQ(dos::redirect(4, "I:", "\\\\FS\\SAFE", "wrong", 0), dos::kInvalidPassword);
  // drive_exists counts from 0 for A, so 8 is I. A refused password must not leave the letter
  // connected.
  EXPECT_FALSE(dos::drive_exists(8));
  EXPECT_EQ(dos::redirect(4, "I:", "\\\\FS\\SAFE", "letmein", 0), 0);
  EXPECT_EQ(dos::cancel_redirection("H:"), 0);
  EXPECT_FALSE(dos::drive_exists(7));
  // C is a local drive and not a redirection, so there is nothing to cancel.
  EXPECT_EQ(dos::cancel_redirection("C:"), dos::kInvalidDrive);
}

TEST(DosClock, SetFromTheEnvironmentAndRunningOn) {
  Machine m;
  m.set("ZEB_CLOCK", "1989-03-05 14:30:00");
  dos::Date d;
  dos::Time t;
  dos::get_date(&d);
  dos::get_time(&t);
  EXPECT_EQ(d.year, 1989);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.weekday, 0);  // a Sunday
  EXPECT_EQ(t.hour, 14);
  EXPECT_EQ(t.minute, 30);
  // The clock runs on from the set time, so a few seconds may pass before it is read.
  EXPECT_LE(t.second, 5);
  uint8_t major, minor;
  dos::get_version(&major, &minor);
  EXPECT_EQ(major, 5);
  m.set("ZEB_DOS_VERSION", "2.11");
  dos::get_version(&major, &minor);
  // The variable is read again at each query, without a reset. The part after the dot is a number
  // of its own: "11" gives minor version 11.
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 11);
}

TEST(DosFault, NthHostCallFailsWithTheChosenError) {
  Machine m;
  ASSERT_EQ(write_file("C:\\F", ""), 0);
  dos::Handle h;
  ASSERT_EQ(dos::open("C:\\F", dos::kAccessWrite, &h), 0);
  // The first argument picks the failing call, counted from now, and the last one says whether the
  // failure stays. With false the next write works again.
  dos::fault::arm(1, ENOSPC, false);
  uint16_t n = 99;
  // DOS reports a full disk by a count below the one asked for, with no error, so the caller has
  // to compare the two. The 99 shows that the count is really set.
  EXPECT_EQ(dos::write(h, "abc", 3, &n), 0);  // a full disk: a short count
  EXPECT_EQ(n, 0);
  EXPECT_EQ(dos::write(h, "abc", 3, &n), 0);
  EXPECT_EQ(n, 3);
  // With true the error stays until disarm, so both the write and the commit after it meet it.
  dos::fault::arm(1, EIO, true);
  EXPECT_EQ(dos::write(h, "abc", 3, &n), dos::kWriteFault);
  EXPECT_EQ(dos::commit(h), dos::kWriteFault);
  dos::fault::disarm();
  EXPECT_EQ(dos::commit(h), 0);
  dos::fault::arm(1, EIO, false);
  EXPECT_EQ(dos::close(h), dos::kWriteFault);  // a write-back lost at close is said
  // The handle is given up even when closing it reports an error, so a second close finds nothing.
  EXPECT_EQ(dos::close(h), dos::kInvalidHandle);
  // Of the three writes the first stored nothing and the third failed, so "abc" stands in the file
  // once.
  EXPECT_EQ(read_all("C:\\F"), "abc");
}

TEST(DosBoundary, TranslationTables) {
  EXPECT_EQ(dos::cp437_to_utf8("M\x9A" "LLER\r\n"), "M\xC3\x9CLLER\r\n");
  std::string cp;
  ASSERT_TRUE(dos::utf8_to_cp437("m\xC3\xBCller", &cp));
  EXPECT_EQ(cp, "m\x81ller");
  EXPECT_FALSE(dos::utf8_to_cp437("\xE2\x82\xAC", &cp));  // the euro sign
  EXPECT_FALSE(dos::utf8_to_cp437("\xFC", &cp));          // not UTF-8
  // The strict translation fails on the euro sign, the lenient one puts "?" in its place. The
  // literal is split because "1" would otherwise be read as part of the hexadecimal escape.
  EXPECT_EQ(dos::utf8_to_cp437_lenient("\xE2\x82\xAC" "1"), "?1");
  EXPECT_EQ(dos::utf8_to_cp437_lenient("M\x9A" "LLER"), "M\x9A" "LLER");  // passed through
  // Goes through the upper 128 codes to show that the translation to UTF-8 loses none of them and
  // gives no two the same form.
  for (int b = 0x80; b < 0x100; ++b) {
    std::string one(1, static_cast<char>(b)), back;
    ASSERT_TRUE(dos::utf8_to_cp437(dos::cp437_to_utf8(one), &back)) << b;
    EXPECT_EQ(back, one);
  }
}

TEST(DosProcess, CommandTailAndEnvironmentInCodePage437) {
  Machine m;
  char a0[] = "zebuser", a1[] = "-X01", a2[] = "-Um\xC3\xBCller", a3[] = "-AMAIL";
  char* argv[] = {a0, a1, a2, a3, nullptr};
  dos::set_arguments(4, argv);
  // The program's own name is left out and the arguments are joined by single blanks, with the two
  // UTF-8 bytes of ü turned into the one byte 0x81.
  EXPECT_EQ(dos::command_tail(), "-X01 -Um\x81ller -AMAIL");
  m.set("MV", "  f:\xC3\x9C");
  std::string v;
  ASSERT_TRUE(dos::get_environment("MV", &v));
  // Leading blanks of the value are kept, and the letters keep their case.
  EXPECT_EQ(v, "  f:\x9A");
  EXPECT_FALSE(dos::get_environment("MAILBOX", &v));
}

}  // namespace
