/*
 * Exercises opening, creating, sharing and dating files on a test machine, where the host file
 * C/F.DAT stands behind the DOS path C:\F.DAT. Results are checked through return values,
 * dos_error and the host file that is left. The fixture is built anew for each test, so files do
 * not carry over. Calls that print or end the program run in a child process, whose captured
 * output comes back as a string.
 */
#include "files/fileops.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "common/console.h"
#include "common/dosfile.h"
#include "dos/dos.h"
#include "support/machine.h"

namespace zeb {
namespace {

class FileOps : public ::testing::Test {
 protected:
  // Rewinds first, so the text is the whole file wherever the handle stood; the handle is left at
  // the end.
  std::string contents(int handle) {
    std::string text;
    char buf[256];
    EXPECT_EQ(file_seek(handle, 0, 0), 0);

    int n;
    while ((n = file_read(handle, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    return text;
  }
  // Runs body in a child process with standard output going to OUT.BIN and
  // expects it to end with `code`; gives what it wrote.
  std::string child_output(const std::function<void()>& body, int code) {
    const std::string path = m_.host("out.bin");
    // Emptied on each call, so an earlier child's output cannot be taken for this one's.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Descriptor 1 is replaced in the child only. A body that returns ends with 0, and the console
    // must be flushed before _Exit, which runs no exit handlers. A body that ends the program
    // itself never reaches flush_console() here, so its text has to be written out on its own way
    // to the exit.
    EXPECT_EXIT(
        {
          dup2(fd, 1);
          dos::reset();  // standard output is looked at afresh
          body();
          flush_console();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(code), "");
    ::close(fd);
    return m_.read_file("out.bin");
  }
  zebtest::Machine m_;
};

TEST_F(FileOps, OpenfileFlags) {
  struct Case {
    const char* what;
    const char* before;  // nullptr: the file is missing
    int flags;
    bool opens;
    const char* write;   // written through the handle
    const char* after;   // nullptr: the file must not exist
  };
  // Writing starts at offset 0 unless append comes together with create: X over abc leaves Xbc,
  // while d gives abcd. Without kOpenRaw the open fails before the file is touched, so even
  // truncate leaves abc.
  const Case cases[] = {
      {"read existing", "abc", kOpenRaw | kOpenRead, true, "", "abc"},
      {"read missing", nullptr, kOpenRaw | kOpenRead, false, "", nullptr},
      {"write keeps the rest", "abc", kOpenRaw | kOpenWrite, true, "X", "Xbc"},
      {"create missing", nullptr, kOpenRaw | kOpenWrite | kOpenCreate, true, "new", "new"},
      {"create keeps existing", "abc", kOpenRaw | kOpenWrite | kOpenCreate, true, "X", "Xbc"},
      {"append", "abc", kOpenRaw | kOpenWrite | kOpenCreate | kOpenAppend, true, "d", "abcd"},
      {"append needs create", "abc", kOpenRaw | kOpenWrite | kOpenAppend, true, "X", "Xbc"},
      {"truncate empties", "abc", kOpenRaw | kOpenWrite | kOpenTruncate, true, "", ""},
      {"truncate creates", nullptr, kOpenRaw | kOpenWrite | kOpenTruncate, true, "t", "t"},
      {"exclusive existing", "abc", kOpenRaw | kOpenWrite | kOpenCreate | kOpenExclusive, false, "", "abc"},
      {"exclusive missing", nullptr, kOpenRaw | kOpenWrite | kOpenCreate | kOpenExclusive, true, "e", "e"},
      {"no raw flag", "abc", kOpenWrite | kOpenTruncate, false, "", "abc"},
      {"no raw flag creates nothing", nullptr, kOpenWrite | kOpenCreate, false, "", nullptr},
  };
  for (const Case& c : cases) {
    if (c.before) m_.write_file("C/F.DAT", c.before);
    int h = Openfile("C:\\F.DAT", c.flags);
    EXPECT_EQ(h >= 0, c.opens) << c.what;
    if (h >= 0 && *c.write) {
      std::string text = c.write;
      EXPECT_EQ(file_write(h, text.data(), static_cast<unsigned>(text.size())), static_cast<int>(text.size()))
          << c.what;
    }
    if (h >= 0) (void)file_close(h);
    EXPECT_EQ(m_.exists("C/F.DAT"), c.after != nullptr) << c.what;
    if (c.after && m_.exists("C/F.DAT")) {
      EXPECT_EQ(m_.read_file("C/F.DAT"), c.after) << c.what;
    }
    // The rows share one path, and a row whose `before` is nullptr needs the file gone. A failed
    // delete therefore stops the test.
    if (m_.exists("C/F.DAT")) {
      ASSERT_EQ(file_delete("C:\\F.DAT"), 0);
    }
  }
}

TEST_F(FileOps, OpenfileErrors) {
  m_.write_file("C/F.DAT", "abc");
  // Cleared once is enough: the three failures give three different codes, so none can pass on its
  // predecessor's value.
  dos_error = 0;
  EXPECT_EQ(Openfile("C:\\F.DAT", kOpenRaw | kOpenCreate | kOpenExclusive), -1);
  EXPECT_EQ(dos_error, dos::kFileExists);
  EXPECT_EQ(Openfile("C:\\NONE.DAT", kOpenRaw), -1);
  EXPECT_EQ(dos_error, dos::kFileNotFound);
  EXPECT_EQ(Openfile("C:\\NODIR\\F.DAT", kOpenRaw | kOpenCreate), -1);
  EXPECT_EQ(dos_error, dos::kPathNotFound);
}

TEST_F(FileOps, OpenfileOfDevicesDropsTheColon) {
  for (const char* name : {"NUL:", "NUL", "PRN:"}) {
    int h = Openfile(name, kOpenRaw | kOpenWrite);
    EXPECT_GE(h, 0) << name;
    if (h >= 0) (void)file_close(h);
  }
}

TEST_F(FileOps, ExclusiveOpenDeniesOthers) {
  m_.write_file("C/F.DAT", "abc");
  // Without kOpenCreate, kOpenExclusive opens an existing file and shuts others out; with it, an
  // existing file is refused.
  int a = Openfile("C:\\F.DAT", kOpenRaw | kOpenReadWrite | kOpenExclusive);
  ASSERT_GE(a, 0);
  dos_error = 0;
  EXPECT_EQ(open_shared("C:\\F.DAT", 0), -1);
  EXPECT_EQ(dos_error, dos::kSharingViolation);
  // Creating it exclusively must not empty the file someone holds.
  EXPECT_EQ(Openfile("C:\\F.DAT", kOpenRaw | kOpenWrite | kOpenCreate | kOpenExclusive), -1);
  (void)file_close(a);
  EXPECT_EQ(m_.read_file("C/F.DAT"), "abc");

  // Once the holder has closed, two shared opens of the same file must succeed side by side.
  int b = open_shared("C:\\F.DAT", 2);
  int c = open_shared("C:\\F.DAT", 0);
  EXPECT_GE(b, 0);
  EXPECT_GE(c, 0);
  EXPECT_EQ(contents(c), "abc");
}

TEST_F(FileOps, CreatefileAndDosopen) {
  m_.write_file("C/F.DAT", "abc");
  int h = Createfile("C:\\F.DAT");
  ASSERT_GE(h, 0);
  EXPECT_EQ(contents(h), "");
  (void)file_close(h);
  dos_error = 0;
  EXPECT_EQ(Createfile("C:\\NODIR\\F.DAT"), -1);
  EXPECT_EQ(dos_error, dos::kPathNotFound);
  EXPECT_EQ(Dosopen("C:\\NONE.DAT", dos::kAccessRead), -1);
  EXPECT_EQ(dos_error, dos::kFileNotFound);
}

TEST_F(FileOps, RawFlagMissingIsShownInVerboseMode) {
  std::string quiet = child_output([] { (void)Openfile("C:\\F.DAT", kOpenWrite | kOpenCreate); }, 0);
  EXPECT_EQ(quiet, "");
  std::string shown = child_output(
      [] {
        // Set inside the child, so the parent stays quiet for whatever runs next.
        verbose = true;
        (void)Openfile("C:\\F.DAT", kOpenWrite | kOpenCreate);
      },
      0);
  EXPECT_EQ(shown, " open(C:\\F.DAT,101) !O_RAW ");
  EXPECT_FALSE(m_.exists("C/F.DAT"));
}

// With no handle left beyond the standard five every open runs out.
TEST_F(FileOps, RunningOutOfHandlesEndsTheProgram) {
  m_.write_file("C/F.DAT", "abc");
  m_.set("ZEB_DOS_FILES", "5");
  const std::string message =
      " Program needs more files: increase FILES by 20 in CONFIG.SYS,\r\n"
      " or, if a LAN, to over 500. Then re-boot and re-start. ";
  // F.DAT exists, so the two plain opens cannot fail for want of the file.
  const std::function<void()> opens[] = {
      [] { (void)Createfile("C:\\NEW.DAT"); },
      [] { (void)Openfile("C:\\F.DAT", kOpenRaw); },
      [] { (void)open_shared("C:\\F.DAT", 0); },
  };
  for (const auto& open : opens) {
    std::string out = child_output(
        [&] {
          verbose = true;
          open();
        },
        255);
    EXPECT_NE(out.find(message), std::string::npos) << out;
  }
  // Without verbose the program still ends with 255, but prints nothing.
  EXPECT_EQ(child_output([] { (void)Createfile("C:\\NEW.DAT"); }, 255), "");  // quiet mode
}

TEST_F(FileOps, TimefileAndModfile) {
  m_.write_file("C/F.DAT", "abc");
  // DOS keeps file times in steps of two seconds, so an odd second is rounded down: 13:47:31 comes
  // back as 13:47:30, one less than was set.
  const Datetime odd = Makedate(7, 14, 1995) + 13 * 3600 + 47 * 60 + 31;
  EXPECT_EQ(Timefile("C:\\F.DAT", odd), 1);
  EXPECT_EQ(Modfile("C:\\F.DAT"), odd - 1);
  const Datetime late = Makedate(2, 29, 2036) + 5;
  EXPECT_EQ(Timefile("C:\\F.DAT", late), 1);
  EXPECT_EQ(Modfile("C:\\F.DAT"), late - 1);

  dos_error = 0;
  EXPECT_EQ(Modfile("C:\\NONE.DAT"), -1);
  EXPECT_EQ(dos_error, dos::kFileNotFound);
  dos_error = 0;
  EXPECT_EQ(Timefile("C:\\NONE.DAT", odd), 0);
  EXPECT_EQ(dos_error, dos::kFileNotFound);
}

}  // namespace
}  // namespace zeb
