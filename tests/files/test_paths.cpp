/*
 * Checks the rules for names and paths with tables of input and expected result. The first tests
 * work on text alone and need no disk. The PathsOnDisk tests build C:\MAIL\OUT and C:\DATA on a
 * test machine and start in C:\, because their answers depend on which directories exist and on
 * the current directory. Several of them end by checking that a lookup has not moved the current
 * directory.
 */
#include "files/paths.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/dosfile.h"
#include "dos/dos.h"
#include "support/machine.h"

namespace {

using zeb::PathRecord;

// ------------------------------------------------------------ name rules

TEST(Plainname, ForbiddenCharacters) {
  // An empty name counts as plain, so a caller that needs a name must check for that itself.
  // Space, tab and 0x1F are refused, and so is the dot, which rules out any extension.
  struct Case {
    const char* name;
    bool plain;
  } cases[] = {
      {"MSG0001", true}, {"", true},        {"A-$#_~!", true},  {"MSG.001", false},
      {"MSG 01", false}, {"MSG\t01", false}, {"A\x1F", false},  {"A*", false},
      {"A\\B", false},   {"A|B", false},    {"A\"B", false},    {"A=B", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb::Plainname(c.name), c.plain) << c.name;
}

TEST(Isdevice, LastComponentIsReservedName) {
  // Case, extension and a closing colon make no difference, but the reserved word must be the last
  // component: C:\NUL\X is no device. COM4 is reserved, COM5 is not.
  struct Case {
    const char* path;
    bool device;
  } cases[] = {
      {"lpt3.prn", true},    {"C:\\MAIL\\COM4", true}, {"nul.txt", true},  {"C:\\X\\com3:", true},
      {"PRN", true},         {"COMMAND.COM", false},   {"COM5", false},    {"CONFIG", false},
      {"LPT", false},        {"C:\\NUL\\X", false},    {"aux", true},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb::Isdevice(c.path), c.device) << c.path;
}

TEST(MailboxName, PlainNamesTheTreeDoesNotKeep) {
  // Unlike Plainname, this refuses the empty name, and device names too. Names kept for the tree
  // must match as a whole: iparcel is refused, IPARCELS is accepted.
  struct Case {
    const char* name;
    bool mailbox;
  } cases[] = {
      {"JOHN", true},     {"mail", true},      {"", false},         {"..", false},      {"A\\B", false},
      {"x.y", false},     {"nul", false},      {"Com1.txt", false}, {"iparcel", false}, {"Email", false},
      {"-MAISER-", false}, {"IPARCELS", true}, {"-MaiSer", true},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb::mailbox_name(c.name), c.mailbox) << c.name;
}

TEST(Shortpath, KeepsDriveAndTail) {
  // The drive and the dots count towards the width: for 12, "C:" takes 2 and "..." takes 3, which
  // leaves 7 for the tail "ME\FILE". A path of exactly the width stays whole, and at width 3 only
  // the dots remain.
  struct Case {
    const char* path;
    int width;
    const char* expected;
  } cases[] = {
      {"C:\\VERY\\LONG\\PATH\\NAME\\FILE", 12, "C:...ME\\FILE"},
      {"c:\\short", 32, "C:\\short"},
      {"\\VERY\\LONG\\PATH\\NAME", 10, "...TH\\NAME"},
      {"\\VERY\\LONG\\PATH\\NAME", 20, "\\VERY\\LONG\\PATH\\NAME"},
      {"ABCDEFGH", 3, "..."},
  };
  for (const Case& c : cases) {
    std::string out = zeb::Shortpath(c.path, c.width);
    EXPECT_EQ(out, c.expected) << c.path;
    EXPECT_LE(out.size(), static_cast<size_t>(c.width)) << c.path;
  }
}

TEST(ReplaceExtension, OnlyTheLastComponent) {
  // The new extension brings its own dot, and an empty one strips the old. TEXT has four letters
  // and is not taken for an extension, so LETTER.TEXT stays as it is. The dot in the folder A.B is
  // not touched.
  struct Case {
    const char* source;
    const char* extension;
    const char* expected;
  } cases[] = {
      {"C:\\OUT\\REPORT", ".msg", "C:\\OUT\\REPORT.msg"},
      {"C:\\OUT\\REPORT.001", ".msg", "C:\\OUT\\REPORT.msg"},
      {"LETTER.TEXT", "", "LETTER.TEXT"},
      {"C:\\A.B\\X", ".*", "C:\\A.B\\X.*"},
      {"REPORT.TXT", "", "REPORT"},
      {"REPORT.", ".BAD", "REPORT.BAD"},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb::replace_extension(c.source, c.extension), c.expected) << c.source;
}

// ----------------------------------------------------- drives and disks

class PathsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    m.mkdirs("C/MAIL/OUT");
    m.mkdirs("C/DATA");
  }
  zebtest::Machine m;
};

TEST_F(PathsOnDisk, CurrentDirectoryAndDrives) {
  EXPECT_EQ(zeb::Curdir(), "C:\\");
  ASSERT_EQ(dos::chdir("C:\\MAIL\\OUT"), dos::kOk);
  EXPECT_EQ(zeb::Curdir(), "C:\\MAIL\\OUT\\");
  EXPECT_EQ(zeb::_getdir('c'), "C:\\MAIL\\OUT\\");
  EXPECT_TRUE(zeb::_valdrv('c'));
  EXPECT_FALSE(zeb::_valdrv('q'));

  // For a missing drive the result still looks like a usable root; only dos_error tells that it
  // failed.
  zeb::dos_error = 0;
  EXPECT_EQ(zeb::_getdir('q'), "Q:\\");
  EXPECT_EQ(zeb::dos_error, dos::kInvalidDrive);
}

TEST_F(PathsOnDisk, LogdirChangesIntoExistingDirectoriesOnly) {
  EXPECT_TRUE(zeb::_logdir("C:\\MAIL\\"));
  EXPECT_EQ(zeb::Curdir(), "C:\\MAIL\\");
  EXPECT_TRUE(zeb::_logdir("C:\\"));
  EXPECT_EQ(zeb::Curdir(), "C:\\");

  zeb::dos_error = 0;
  EXPECT_FALSE(zeb::_logdir("C:\\NOTHERE\\"));
  EXPECT_EQ(zeb::dos_error, dos::kPathNotFound);
  EXPECT_FALSE(zeb::_logdir("C:\\" + std::string(61, 'A')));  // 64 characters
}

TEST_F(PathsOnDisk, CheckdirCases) {
  // The answer is in upper case with a closing backslash, or nullopt. A last component of * or *.*
  // is dropped, but any other, such as x.*, must itself be an existing directory.
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {nullptr, "C:\\"},
      {"c:\\mail\\out", "C:\\MAIL\\OUT\\"},
      {"c:\\mail\\out\\", "C:\\MAIL\\OUT\\"},
      {"C:\\Mail\\Out\\*.*", "C:\\MAIL\\OUT\\"},
      {"c:\\mail\\out\\*", "C:\\MAIL\\OUT\\"},
      {"\\mail", "C:\\MAIL\\"},
      {"mail\\out", "C:\\MAIL\\OUT\\"},
      {"c:", "C:\\"},
      {"c:\\", "C:\\"},
      {"c:\\mail\\nothere", std::nullopt},
      {"c:\\mail\\out\\x.*", std::nullopt},
      {"c:\\mail\\out\\letter", std::nullopt},
      {"prn:", std::nullopt},
      {"a:", std::nullopt},
      {"q:\\mail", std::nullopt},
      {"c:\\mail:out", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb::Checkdir(c.text), c.expected) << (c.text ? c.text : "(none)");
}

// DOS knows no parent of a root: such a path is not found, on the way to
// any directory below it as well.
TEST_F(PathsOnDisk, TheParentOfARootIsNotFound) {
  // The walk is followed step by step: in c:\mail\..\..\data the first .. reaches the root and the
  // second has nowhere to go. Where the path is valid, the .. stays in the returned text.
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  } cases[] = {
      {"c:\\..\\", std::nullopt},
      {"c:\\..", std::nullopt},
      {"c:\\..\\..\\mail", std::nullopt},
      {"c:\\mail\\..\\..\\data", std::nullopt},
      {"..", std::nullopt},
      {"c:\\mail\\..\\data", "C:\\MAIL\\..\\DATA\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb::Checkdir(c.text), c.expected) << c.text;
  zeb::dos_error = 0;
  EXPECT_FALSE(zeb::_logdir("C:\\..\\"));
  EXPECT_EQ(zeb::dos_error, dos::kPathNotFound);
  EXPECT_EQ(zeb::Curdir(), "C:\\");
}

TEST_F(PathsOnDisk, CheckdirRelativeToCurrentDirectoryLeavesItInPlace) {
  ASSERT_EQ(dos::chdir("C:\\MAIL"), dos::kOk);
  EXPECT_EQ(zeb::Checkdir("out"), "C:\\MAIL\\OUT\\");
  EXPECT_EQ(zeb::Checkdir(std::nullopt), "C:\\MAIL\\");
  EXPECT_EQ(zeb::Checkdir("nothere"), std::nullopt);
  EXPECT_EQ(zeb::Curdir(), "C:\\MAIL\\");
}

TEST_F(PathsOnDisk, CheckdirOnAnotherDriveUsesThatDrivesDirectory) {
  m.drive('D');
  m.mkdirs("D/WORK/SUB");
  // DOS keeps a current directory for each drive. This sets the one of D: while C: stays the
  // current drive, so "d:sub" means D:\WORK\SUB.
  ASSERT_EQ(dos::chdir("D:\\WORK"), dos::kOk);
  EXPECT_EQ(zeb::Checkdir("d:"), "D:\\WORK\\");
  EXPECT_EQ(zeb::Checkdir("d:sub"), "D:\\WORK\\SUB\\");
  EXPECT_EQ(zeb::Checkdir("d:\\work"), "D:\\WORK\\");
  EXPECT_EQ(zeb::_getdir('D'), "D:\\WORK\\");
  EXPECT_EQ(zeb::Curdir(), "C:\\");
}

TEST_F(PathsOnDisk, DirectoryTextOf64CharactersIsRefused) {
  // "C:\" + six 8-letter folders = 57 characters; a 5-letter folder and its
  // backslash make 63, a 6-letter one 64.
  std::string deep = "C";
  for (int i = 0; i < 6; ++i) deep += "/AAAAAAAA";
  m.mkdirs(deep + "/BBBBB");
  m.mkdirs(deep + "/CCCCCC");
  std::string dos_deep = "c:";
  for (int i = 0; i < 6; ++i) dos_deep += "\\aaaaaaaa";

  // The limit counts the closing backslash that Checkdir adds: 62 typed characters become 63 and
  // fit, while the 63 of the next path become 64 and are refused.
  std::optional<std::string> fits = zeb::Checkdir(dos_deep + "\\bbbbb");
  ASSERT_TRUE(fits.has_value());
  EXPECT_EQ(fits->size(), 63u);
  EXPECT_EQ(zeb::Checkdir(dos_deep + "\\cccccc"), std::nullopt);
  EXPECT_EQ(zeb::Checkdir(std::string(77, 'a')), std::nullopt);
}

// A result of 0 stands for a single name, 1 for a pattern in a directory, -2 for a device with its
// colon and -1 for a refusal.
struct ResolveCase {
  const char* typed;
  const char* extension;
  int mode;
  int result;
  const char* directory;
  const char* name;
};

TEST_F(PathsOnDisk, ResolvepathCases) {
  const int F = zeb::kFileMode, D = zeb::kDirectoryMode;
  // The default extension is used only if no dot was typed, so "letter." keeps its bare dot. Names
  // are cut to eight letters and three: report.text.old gives report.tex. Wildcards are refused in
  // file mode. In directory mode an existing directory such as mail\out becomes the pattern *.TXT
  // inside it, while mail\letter stays a name.
  ResolveCase cases[] = {
      {"report", "TXT", F, 0, "C:\\", "report.TXT"},
      {"report.text.old", "TXT", F, 0, "C:\\", "report.tex"},
      {"verylongname.txt", "", F, 0, "C:\\", "verylong.txt"},
      {"mail\\out\\letter", "", F, 0, "C:\\mail\\out\\", "letter."},
      {"c:\\mail\\out\\letter.", "TXT", F, 0, "C:\\mail\\out\\", "letter."},
      {"c:letter", "TXT", F, 0, "C:\\", "letter.TXT"},
      {"data\\*", "TXT", F, -1, "C:\\data\\", "*.TXT"},
      {"data\\a?c.txt", "", F, -1, "C:\\data\\", "a?c.txt"},
      {"com1.dat", "TXT", F, -1, "C:\\", "com1.dat"},
      {"Com2", "", F, -1, "C:\\", "Com2."},
      {"c:\\mail\\", "TXT", F, -1, "", "c:\\mail\\"},
      {"nothere\\x", "TXT", F, -1, "", "nothere\\x"},
      {"aux:", "TXT", F, -2, "", "aux:"},
      {"lpt3:more", "", D, -2, "", "lpt3:"},
      {"nul:", "", F, -1, "", "nul:"},
      {"c:\\x:y", "", D, -1, "", "c:\\x:y"},
      {"mail\\out", "TXT", D, 1, "C:\\mail\\out\\", "*.TXT"},
      {"mail\\*.txt", "", D, 1, "C:\\mail\\", "*.txt"},
      {"mail\\r?port", "TXT", D, 1, "C:\\mail\\", "r?port.TXT"},
      {"mail\\letter", "TXT", D, 0, "C:\\mail\\", "letter.TXT"},
      {"", "*", D, 1, "C:\\", "*.*"},
  };
  for (const ResolveCase& c : cases) {
    PathRecord record;
    // Stale text, to prove that Resolvepath sets the directory itself, also to empty for a device.
    record.directory = "junk";
    record.name = c.typed;
    int result = zeb::Resolvepath(zeb::Curdir(), c.extension, record, c.mode);
    EXPECT_EQ(result, c.result) << c.typed;
    // After -1 the record is not compared, so the directory and name in those rows are not
    // checked.
    if (result >= 0 || result == -2) {
      EXPECT_EQ(record.directory, c.result == -2 ? "" : c.directory) << c.typed;
      EXPECT_EQ(record.name, c.name) << c.typed;
    }
  }
}

TEST_F(PathsOnDisk, ResolvepathRefusesOverlongTypedPath) {
  PathRecord record;
  // Long names are cut to eight letters, but a typed text of 77 characters is refused outright.
  record.name = std::string(77, 'a');
  EXPECT_EQ(zeb::Resolvepath(zeb::Curdir(), "", record, zeb::kFileMode), -1);
}

TEST_F(PathsOnDisk, AbsdirDirectly) {
  // The path is changed in place and keeps its typed case; on failure it stays as it was. "c:"
  // means the current directory of the drive, "c:\" its root.
  struct Case {
    const char* path;
    bool ok;
    const char* expected;  // the path afterwards
  } cases[] = {
      {"", true, "C:\\MAIL\\"},
      {"out\\", true, "C:\\MAIL\\out\\"},
      {"\\data\\", true, "C:\\data\\"},
      {"c:", true, "C:\\MAIL\\"},
      {"c:\\", true, "C:\\"},
      {"q:\\", false, "q:\\"},
      {"nothere\\", false, "nothere\\"},
  };
  ASSERT_EQ(dos::chdir("C:\\MAIL"), dos::kOk);
  for (const Case& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(zeb::Absdir(path, "C:\\MAIL\\"), c.ok) << c.path;
    EXPECT_EQ(path, c.expected) << c.path;
  }
  EXPECT_EQ(zeb::Curdir(), "C:\\MAIL\\");
}

// The check of a directory leaves every current directory alone, also one
// that no longer exists (changing into the directory and back could not
// come back to it), and a file is no directory.
TEST_F(PathsOnDisk, AbsdirLeavesTheCurrentDirectoryAlone) {
  m.write_file("C/DATA/FILE", "x");
  ASSERT_EQ(dos::chdir("C:\\MAIL\\OUT"), dos::kOk);
  // Removed on the host, behind the back of DOS, which goes on naming it as the current directory.
  ASSERT_EQ(::rmdir(m.host("C/MAIL/OUT").c_str()), 0);
  // DOS learns that it is gone: it cannot change into it any more.
  ASSERT_NE(dos::find_first("C:\\MAIL\\OUT\\*.*", 0), dos::kOk);
  ASSERT_NE(dos::chdir("C:\\MAIL\\OUT"), dos::kOk);
  struct Case {
    const char* path;
    bool ok;
    uint16_t error;  // dos_error afterwards
  } cases[] = {
      {"C:\\DATA\\", true, 0},
      {"\\DATA\\", true, 0},
      {"C:\\DATA\\FILE\\", false, dos::kPathNotFound},
      {"C:\\NOTHERE\\", false, dos::kPathNotFound},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so the 0 expected after a success shows that no error was set on the
    // way.
    zeb::dos_error = 0;
    std::string path = c.path;
    EXPECT_EQ(zeb::Absdir(path, "C:\\MAIL\\OUT\\"), c.ok) << c.path;
    EXPECT_EQ(zeb::dos_error, c.error) << c.path;
    EXPECT_EQ(zeb::Curdir(), "C:\\MAIL\\OUT\\") << c.path;
  }
}

}  // namespace
