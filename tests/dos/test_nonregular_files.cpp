// Only regular files and folders exist for DOS: a FIFO, a socket or a
// device in a drive is invisible, as a symbolic link is, and no operation
// on its name blocks. Each test is bounded by an alarm.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "support/machine.h"

namespace {

using zebtest::Machine;

std::vector<std::string> find_all(const std::string& pattern) {
  std::vector<std::string> names;
  dos::Dta dta;
  dos::set_dta(&dta);
  for (uint16_t e = dos::find_first(pattern, 0x16); e == 0; e = dos::find_next())
    names.emplace_back(reinterpret_cast<const char*>(dta.bytes + 30));
  dos::set_dta(nullptr);
  return names;
}

// The special entries of the test folder C:\D, made on the host.
struct Special {
  const char* name;
  std::function<bool(const std::string& path)> make;
};

bool make_socket(const std::string& relative) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", relative.c_str());
  bool ok = fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) == 0;
  if (fd >= 0) close(fd);
  return ok;
}

const Special kSpecials[] = {
    {"FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0666) == 0; }},
    {"SOCK", [](const std::string&) { return make_socket("C/D/SOCK"); }},
    // A character device like /dev/null; only root may make one.
    {"DEV", [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; }},
};

struct Case {
  const char* what;
  std::function<uint16_t(const std::string& path)> run;
  uint16_t expected;
};

const Case kCases[] = {
    {"open for reading", [](const std::string& p) { dos::Handle h; return dos::open(p, dos::kAccessRead, &h); }, dos::kFileNotFound},
    {"open for writing", [](const std::string& p) { dos::Handle h; return dos::open(p, dos::kAccessWrite, &h); }, dos::kFileNotFound},
    {"open for both", [](const std::string& p) { dos::Handle h; return dos::open(p, dos::kAccessReadWrite, &h); }, dos::kFileNotFound},
    {"attributes", [](const std::string& p) { uint8_t a; return dos::get_attributes(p, &a); }, dos::kFileNotFound},
    {"set attributes", [](const std::string& p) { return dos::set_attributes(p, dos::kAttrHidden); }, dos::kFileNotFound},
    {"delete", [](const std::string& p) { return dos::remove(p); }, dos::kFileNotFound},
    {"rename", [](const std::string& p) { return dos::rename(p, "C:\\D\\OTHER"); }, dos::kFileNotFound},
    {"second name", [](const std::string& p) { return dos::link(p, "C:\\D\\OTHER"); }, dos::kFileNotFound},
    {"remove folder", [](const std::string& p) { return dos::rmdir(p); }, dos::kPathNotFound},
    {"change folder", [](const std::string& p) { return dos::chdir(p); }, dos::kPathNotFound},
    // The name is taken on the host: it can be neither made nor replaced.
    {"create new", [](const std::string& p) { dos::Handle h; return dos::create_new(p, 0, &h); }, dos::kFileExists},
    {"create", [](const std::string& p) { dos::Handle h; return dos::create(p, 0, &h); }, dos::kAccessDenied},
    {"make folder", [](const std::string& p) { return dos::mkdir(p); }, dos::kAccessDenied},
};

TEST(DosSpecialFiles, FifosSocketsAndDevicesAreNoFilesAndNeverBlock) {
  for (const Special& s : kSpecials) {
    Machine m;
    m.write_file("C/D/OK.TXT", "x");
    if (!s.make(m.host(std::string("C/D/") + s.name))) {
      if (std::string(s.name) == "DEV" && geteuid() != 0) continue;  // no devices without root
      FAIL() << "cannot make " << s.name;
    }
    alarm(20);  // an open that blocks ends the test program
    EXPECT_EQ(find_all("C:\\D\\*.*"), (std::vector<std::string>{".", "..", "OK.TXT"})) << s.name;
    const std::string path = std::string("C:\\D\\") + s.name;
    for (const Case& c : kCases) EXPECT_EQ(c.run(path), c.expected) << s.name << ": " << c.what;
    alarm(0);
    struct stat st;
    EXPECT_EQ(lstat(m.host(std::string("C/D/") + s.name).c_str(), &st), 0) << s.name << " must stay";
    EXPECT_FALSE(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) << s.name;
    EXPECT_FALSE(m.exists("C/D/OTHER"));
  }
}

}  // namespace

namespace {

// A held folder that another process removes and makes anew is found again:
// what the layer holds never sends a file into a folder that is gone.
TEST(DosHeldFolders, AFolderRemovedAndMadeAgainIsResolvedAgain) {
  Machine m;
  m.mkdirs("C/D/E");
  dos::Handle h;
  ASSERT_EQ(dos::create("C:\\D\\E\\ONE", 0, &h), 0);
  (void)dos::close(h);
  ASSERT_EQ(find_all("C:\\D\\E\\*.*"), (std::vector<std::string>{".", "..", "ONE"}));
  std::filesystem::remove_all(m.host("C/D"));
  m.mkdirs("C/D/E");
  for (int round = 0; round < 2; ++round) {  // a create first, then a find
    if (round == 0) {
      ASSERT_EQ(dos::create("C:\\D\\E\\TWO", 0, &h), 0);
      (void)dos::close(h);
    }
    EXPECT_EQ(find_all("C:\\D\\E\\*.*"), (std::vector<std::string>{".", "..", "TWO"}));
    EXPECT_TRUE(m.exists("C/D/E/TWO"));
  }
  // Now with the folder above held too.
  ASSERT_EQ(dos::chdir("C:\\D"), 0);
  ASSERT_EQ(dos::chdir("C:\\"), 0);
  std::filesystem::remove_all(m.host("C/D"));
  m.mkdirs("C/D/E");
  m.write_file("C/D/E/THREE", "3");
  ASSERT_EQ(dos::create("C:\\D\\E\\FOUR", 0, &h), 0);
  (void)dos::close(h);
  EXPECT_TRUE(m.exists("C/D/E/FOUR"));
  ASSERT_EQ(dos::remove("C:\\D\\E\\FOUR"), 0);
  EXPECT_EQ(find_all("C:\\D\\E\\*.*"), (std::vector<std::string>{".", "..", "THREE"}));
  uint8_t a = 0;
  EXPECT_EQ(dos::get_attributes("C:\\D\\E\\THREE", &a), 0);
  EXPECT_EQ(dos::remove("C:\\D\\E\\THREE"), 0);
  EXPECT_FALSE(m.exists("C/D/E/THREE"));
}

}  // namespace

namespace {

// A name made in a large folder whose listing is not at hand is checked
// against its twins in other cases without a listing: a twin still holds
// the DOS name, whatever its spelling.
TEST(DosLargeFolders, ATwinInAnotherCaseHoldsTheNameWithoutAListing) {
  Machine m;
  m.mkdirs("C/BIG");
  for (int i = 0; i < 6000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "F%07d", i);
    m.write_file(std::string("C/BIG/") + name, "");
  }
  m.mkdirs("C/BIG/newuser");
  m.write_file("C/BIG/abcdefgh.ijk", "");    // more letters than are spelt out
  m.write_file("C/BIG/\xC3\xBC" "ber", "");  // "über": a letter outside ASCII
  struct stat st;
  ASSERT_EQ(stat(m.host("C/BIG").c_str(), &st), 0);
  ASSERT_GT(st.st_size, 64 * 1024) << "the folder must be large for this test";
  struct TwinCase {
    const char* path;
    uint16_t mkdir, create_new;
  };
  const TwinCase cases[] = {
      {"C:\\BIG\\NEWUSER", dos::kAccessDenied, dos::kFileExists},
      {"C:\\BIG\\ABCDEFGH.IJK", dos::kAccessDenied, dos::kFileExists},
      {"C:\\BIG\\\x9A" "BER", dos::kAccessDenied, dos::kFileExists},
      {"C:\\BIG\\F0000007", dos::kAccessDenied, dos::kFileExists},
  };
  for (const TwinCase& c : cases) {
    dos::reset();  // no listing at hand
    EXPECT_EQ(dos::mkdir(c.path), c.mkdir) << c.path;
    dos::reset();
    dos::Handle h;
    EXPECT_EQ(dos::create_new(c.path, 0, &h), c.create_new) << c.path;
  }
  dos::reset();
  EXPECT_EQ(dos::mkdir("C:\\BIG\\OTHER"), 0);
  EXPECT_TRUE(m.exists("C/BIG/OTHER"));
  dos::Handle h;
  ASSERT_EQ(dos::create("C:\\BIG\\newuser\\X", 0, &h), 0);
  (void)dos::close(h);
  EXPECT_TRUE(m.exists("C/BIG/newuser/X"));
  EXPECT_FALSE(m.exists("C/BIG/NEWUSER"));
}

}  // namespace
