// Atomic files in-process: names only for complete files, unique names
// after the largest in the folder, no replacing unless asked, leftovers of
// killed writers removed but never a file another writer holds, and the
// group commit's chains and folder commits.
#include "files/atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "common/dosfile.h"
#include "datetime/calendar.h"
#include "dos/dos.h"
#include "dos/private/host.h"
#include "files/fileops.h"
#include "support/machine.h"
#include "text/text.h"

namespace zeb {
namespace {

std::string hex8(uint64_t v) {
  char name[16];
  std::snprintf(name, sizeof name, "%08llX", static_cast<unsigned long long>(v));
  return name;
}

// A file system that makes no unnamed files (a network one, say).
int (*g_real_open_beneath)(int, const char*, int, mode_t) = nullptr;
int open_without_unnamed(int dirfd, const char* path, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return g_real_open_beneath(dirfd, path, flags, mode);
}
void refuse_unnamed() {
  g_real_open_beneath = dos::host_calls().open_beneath;
  dos::host_calls().open_beneath = open_without_unnamed;
}

class Atomic : public ::testing::Test {
 protected:
  Atomic() {
    m_.mkdirs("C/OUT");
    reset_atomic_files();
  }
  ~Atomic() override {
    dos::restore_host_calls();
    reset_atomic_files();
  }

  std::unique_ptr<AtomicFile> written(std::unique_ptr<AtomicFile> f, const std::string& bytes) {
    EXPECT_TRUE(f);
    if (f) {
      EXPECT_EQ(file_write(f->handle(), bytes.data(), static_cast<unsigned>(bytes.size())),
                static_cast<int>(bytes.size()));
    }
    return f;
  }
  std::unique_ptr<AtomicFile> unique(const std::string& bytes) {
    return written(AtomicFile::create_unique("C:\\OUT\\"), bytes);
  }
  static std::string name_of(const AtomicFile& f) { return f.path().substr(f.path().rfind('\\') + 1); }
  // An empty C:\OUT\ that the run has not written into yet, for each case
  // of a table.
  void start_afresh() {
    reset_atomic_files();
    for (const std::string& left : m_.list("C/OUT")) std::remove(m_.host("C/OUT/" + left).c_str());
  }

  zebtest::Machine m_;
};

// Unnamed where the file system makes such files, else under a temporary
// name that no scan selects.
TEST_F(Atomic, NamedOnlyWhenCommitted) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed" : "temporary name");
    start_afresh();
    if (!unnamed) refuse_unnamed();
    std::unique_ptr<AtomicFile> f = unique("data");
    const std::string name = name_of(*f);
    EXPECT_EQ(m_.list("C/OUT"), unnamed ? std::vector<std::string>{} : std::vector<std::string>{name + ".$$$"});
    ASSERT_TRUE(f->commit());
    EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{name});
    EXPECT_EQ(m_.read_file("C/OUT/" + name), "data");
    f.reset();  // a committed file stays
    EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{name});

    unique("dropped").reset();  // an unfinished one goes
    EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{name});
    dos::restore_host_calls();
  }
}

// Where the unnamed file cannot be linked (no second names, no /proc), its
// bytes go to a temporary that takes the name, and the folder's later
// files are made under temporaries.
TEST_F(Atomic, UnnamedFileThatCannotBeLinkedIsCopied) {
  for (int err : {EPERM, ENOENT, EXDEV}) {
    SCOPED_TRACE(err);
    start_afresh();
    static int g_err;
    g_err = err;
    dos::host_calls().linkat = [](int, const char*, int, const char*, int) {
      errno = g_err;
      return -1;
    };
    std::unique_ptr<AtomicFile> f = unique(std::string(100000, 'x'));
    ASSERT_TRUE(f->commit());
    const std::string name = name_of(*f);
    EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{name});
    EXPECT_EQ(m_.read_file("C/OUT/" + name), std::string(100000, 'x'));
    std::unique_ptr<AtomicFile> next = unique("next");
    EXPECT_EQ(m_.list("C/OUT"), (std::vector<std::string>{name, name_of(*next) + ".$$$"}));
    ASSERT_TRUE(next->commit());
    EXPECT_EQ(m_.read_file("C/OUT/" + name_of(*next)), "next");
    dos::restore_host_calls();
  }
}

// Another writer takes a run of names while an unnamed file waits for its
// own: the file goes past all of them at once, and the folder's later files
// claim their names when they are made.
TEST_F(Atomic, UnnamedFileMeetingAnotherWriterGoesPastItsNames) {
  std::unique_ptr<AtomicFile> f = unique("mine");
  const std::string planned = name_of(*f);
  uint32_t first = 0;
  ASSERT_TRUE(hex_name_value(planned, &first));
  for (uint64_t v = first; v < first + 100; ++v) m_.write_file("C/OUT/" + hex8(v), "theirs");
  ASSERT_TRUE(f->commit());
  EXPECT_EQ(name_of(*f), hex8(first + 100));
  EXPECT_EQ(m_.read_file("C/OUT/" + name_of(*f)), "mine");
  std::unique_ptr<AtomicFile> next = unique("next");
  EXPECT_EQ(name_of(*next), hex8(first + 101));
  EXPECT_TRUE(m_.exists("C/OUT/" + hex8(first + 101) + ".$$$"));
  ASSERT_TRUE(next->commit());
}

TEST_F(Atomic, NameModes) {
  struct Case {
    NameMode mode;
    bool exists;
    bool committed;
    const char* after;
  };
  const Case cases[] = {{NameMode::kReplace, true, true, "new"},
                        {NameMode::kReplace, false, true, "new"},
                        {NameMode::kNoReplace, true, false, "old"},
                        {NameMode::kNoReplace, false, true, "new"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + (c.exists ? " over a file" : " alone"));
    std::remove(m_.host("C/OUT/LETTER.MSG").c_str());
    if (c.exists) m_.write_file("C/OUT/LETTER.MSG", "old");
    std::unique_ptr<AtomicFile> f = written(AtomicFile::create("C:\\OUT\\LETTER.MSG", c.mode), "new");
    EXPECT_EQ(f->commit(), c.committed);
    EXPECT_EQ(m_.read_file("C/OUT/LETTER.MSG"), c.after);
    EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{"LETTER.MSG"});  // no temporary left
  }
}

// The clock's second is taken by a run of names: the next one comes at once
// after the largest, whether a file or a temporary of one has it.
TEST_F(Atomic, UniqueNamesStartAfterTheLargest) {
  const uint64_t now = static_cast<uint32_t>(Clocktime());
  for (uint64_t v = now; v < now + 300; ++v) m_.write_file("C/OUT/" + hex8(v), "x");
  m_.write_file("C/OUT/" + hex8(now + 400) + ".TXT", "another form");  // not a unique name
  std::unique_ptr<AtomicFile> first = unique("a");
  EXPECT_EQ(name_of(*first), hex8(now + 300));
  ASSERT_TRUE(first->commit());
  EXPECT_EQ(name_of(*unique("b")), hex8(now + 301));

  reset_atomic_files();
  m_.write_file("C/OUT/" + hex8(now + 500) + ".$$$", "a leftover");
  EXPECT_EQ(name_of(*unique("c")), hex8(now + 501));

  // A unique name counts in any host spelling; a folder of that form or a
  // host name that is no DOS name does not.
  reset_atomic_files();
  std::string lower = hex8(now + 600);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  m_.write_file("C/OUT/" + lower, "a Linux user's");
  m_.mkdirs("C/OUT/" + hex8(now + 900));
  m_.write_file("C/OUT/" + hex8(now + 950) + "\xc3\xa9", "no DOS name");
  EXPECT_EQ(name_of(*unique("d")), hex8(now + 601));
}

TEST_F(Atomic, UniqueNamesNeverWrap) {
  m_.write_file("C/OUT/FFFFFFFE", "x");
  std::unique_ptr<AtomicFile> last = unique("last");
  ASSERT_TRUE(last);
  EXPECT_EQ(name_of(*last), "FFFFFFFF");
  ASSERT_TRUE(last->commit());
  EXPECT_FALSE(AtomicFile::create_unique("C:\\OUT\\"));
  EXPECT_EQ(m_.list("C/OUT"), (std::vector<std::string>{"FFFFFFFE", "FFFFFFFF"}));
}

// A name another process takes between create and commit gives way.
TEST_F(Atomic, UniqueNameTakenMeanwhileMovesOn) {
  std::unique_ptr<AtomicFile> f = unique("mine");
  const std::string planned = name_of(*f);
  m_.write_file("C/OUT/" + planned, "theirs");
  ASSERT_TRUE(f->commit());
  EXPECT_NE(name_of(*f), planned);
  EXPECT_EQ(m_.read_file("C/OUT/" + planned), "theirs");
  EXPECT_EQ(m_.read_file("C/OUT/" + name_of(*f)), "mine");
}

// Leftovers go with the first file a run makes in the folder, except one
// whose writer still holds its lock (here another open file description).
TEST_F(Atomic, LeftoversGoUnlessAWriterHoldsThem) {
  m_.write_file("C/OUT/0000AAAA.$$$", "killed writer");
  m_.write_file("C/OUT/LETTER.$$$", "killed writer");
  m_.write_file("C/OUT/0000BBBB.$$$", "running writer");
  int fd = ::open(m_.host("C/OUT/0000BBBB.$$$").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);

  std::unique_ptr<AtomicFile> f = unique("new");
  ASSERT_TRUE(f->commit());
  std::set<std::string> names;
  for (const std::string& n : m_.list("C/OUT")) names.insert(n);
  EXPECT_EQ(names, (std::set<std::string>{"0000BBBB.$$$", name_of(*f)}));
  ::close(fd);

  // The writer's lock of our own temporaries keeps them from another sweep.
  refuse_unnamed();
  std::unique_ptr<AtomicFile> held = unique("held");
  ASSERT_TRUE(held->seal());
  EXPECT_EQ(dos::remove_stale(held->path() + ".$$$"), dos::kAccessDenied);
  EXPECT_EQ(dos::remove_stale("C:\\OUT\\0000BBBB.$$$"), dos::kOk);
  ASSERT_TRUE(held->commit());
  EXPECT_EQ(m_.read_file("C/OUT/" + name_of(*held)), "held");
}

// Another process's marks on the folder, as an open file description of
// its own: the writer's byte and the names it reserved for unnamed files.
class OtherWriter {
 public:
  explicit OtherWriter(const std::string& folder) : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~OtherWriter() { ::close(fd_); }
  bool lock(off_t start, off_t length) {
    struct flock fl = {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    return fcntl(fd_, F_OFD_SETLK, &fl) == 0;
  }
  bool mark() { return lock(1, 1); }
  bool reserve(uint64_t first, uint64_t count) {
    return lock(static_cast<off_t>((uint64_t{1} << 32) + first), static_cast<off_t>(count));
  }

 private:
  int fd_;
};

// A run alone in the folder makes unnamed files. With another writer there
// it makes temporaries, whose names hold from their creation, after the
// names that the other reserved, however far they reach.
TEST_F(Atomic, AnotherWritersMarksKeepTheShownNames) {
  struct Case {
    const char* what;
    bool marked;
    uint64_t reserved;  // names reserved from the run's first on
    uint64_t skipped;   // names the run's first file goes past
  };
  const Case cases[] = {{"alone", false, 0, 0},
                        {"a writer of temporaries", true, 0, 0},
                        {"a writer of unnamed files", true, 300, 300},
                        {"a reservation beyond reason", true, 1000000, 1024}};
  const uint64_t largest = 0xA0000000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_afresh();
    m_.write_file("C/OUT/" + hex8(largest), "x");
    OtherWriter other(m_.host("C/OUT"));
    if (c.marked) {
      ASSERT_TRUE(other.mark());
    }
    if (c.reserved) {
      ASSERT_TRUE(other.reserve(largest + 1, c.reserved));
    }
    std::unique_ptr<AtomicFile> f = unique("mine");
    EXPECT_EQ(name_of(*f), hex8(largest + 1 + c.skipped));
    EXPECT_EQ(m_.exists("C/OUT/" + name_of(*f) + ".$$$"), c.marked);
    ASSERT_TRUE(f->commit());
    EXPECT_EQ(m_.read_file("C/OUT/" + name_of(*f)), "mine");
  }
}

// A run that was alone looks again each time its reserved names run out:
// a writer that came meanwhile makes its later files temporaries.
TEST_F(Atomic, ALoneWriterSeesTheOneWhoCameMeanwhile) {
  std::vector<std::unique_ptr<AtomicFile>> files;
  for (int i = 0; i < 256; ++i) {
    files.push_back(unique("early"));
    ASSERT_TRUE(files.back()->seal());  // its DOS handle goes
  }
  EXPECT_TRUE(m_.list("C/OUT").empty());
  OtherWriter other(m_.host("C/OUT"));
  ASSERT_TRUE(other.mark());
  std::unique_ptr<AtomicFile> late = unique("late");
  EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{name_of(*late) + ".$$$"});
  for (auto& f : files) ASSERT_TRUE(f->commit());
  ASSERT_TRUE(late->commit());
  EXPECT_EQ(m_.list("C/OUT").size(), 257u);
}

// A named temporary that a running writer holds is not taken over.
TEST_F(Atomic, NamedTemporaryOfARunningWriterIsRefused) {
  std::unique_ptr<AtomicFile> running = written(AtomicFile::create("C:\\OUT\\LETTER.MSG", NameMode::kReplace), "a");
  EXPECT_FALSE(AtomicFile::create("C:\\OUT\\LETTER.001", NameMode::kReplace));  // same LETTER.$$$
  ASSERT_TRUE(running->commit());
  EXPECT_EQ(m_.read_file("C/OUT/LETTER.MSG"), "a");
}

int (*g_real_fsync)(int) = nullptr;
int g_folder_syncs = 0;
bool g_fail_folders = false;
int folder_fsync(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ++g_folder_syncs;
    if (g_fail_folders) {
      errno = EIO;
      return -1;
    }
  }
  return g_real_fsync(fd);
}

class Batch : public Atomic {
 protected:
  Batch() {
    m_.mkdirs("C/NOTES");
    g_real_fsync = dos::host_calls().fsync;
    dos::host_calls().fsync = folder_fsync;
    g_folder_syncs = 0;
    g_fail_folders = false;
  }
  size_t add(CommitBatch& b, const std::string& folder, const std::string& bytes) {
    return b.add(written(AtomicFile::create_unique(folder), bytes));
  }
};

// Every folder that received a name is committed once; files of a group
// after a failed one are not named.
TEST_F(Batch, ChainsAndFolders) {
  CommitBatch b;
  m_.mkdirs("C/OUT/X");
  b.begin_group();
  size_t a1 = add(b, "C:\\OUT\\", "one");
  size_t n1 = add(b, "C:\\NOTES\\", "note one");
  b.begin_group();
  // A named file whose name a folder has: its rename fails.
  size_t a2 = b.add(written(AtomicFile::create("C:\\OUT\\X", NameMode::kNoReplace), "two"));
  size_t n2 = add(b, "C:\\NOTES\\", "note two");
  b.begin_group();
  size_t a3 = add(b, "C:\\OUT\\", "three");
  ASSERT_TRUE(b.commit());
  EXPECT_TRUE(b.named(a1));
  EXPECT_TRUE(b.named(n1));
  EXPECT_FALSE(b.named(a2));
  EXPECT_FALSE(b.named(n2));
  EXPECT_TRUE(b.named(a3));
  EXPECT_EQ(g_folder_syncs, 2);
  EXPECT_EQ(m_.list("C/NOTES").size(), 1u);
  for (const std::string& n : m_.list("C/OUT")) EXPECT_EQ(n.find(".$$$"), std::string::npos) << n;
}

// The crash model: a folder commit that fails leaves no file counted as
// durable, though the names stay.
TEST_F(Batch, FailedFolderCommitCountsNothing) {
  CommitBatch b;
  g_fail_folders = true;
  size_t a = add(b, "C:\\OUT\\", "one");
  size_t n = add(b, "C:\\NOTES\\", "two");
  EXPECT_FALSE(b.commit());
  EXPECT_FALSE(b.named(a));
  EXPECT_FALSE(b.named(n));
  EXPECT_EQ(m_.list("C/OUT").size(), 1u);
  EXPECT_EQ(m_.list("C/NOTES").size(), 1u);

  std::unique_ptr<AtomicFile> single = written(AtomicFile::create_unique("C:\\OUT\\"), "single");
  EXPECT_FALSE(single->commit());
}

TEST_F(Batch, UncommittedBatchLeavesNothing) {
  {
    CommitBatch b;
    add(b, "C:\\OUT\\", "one");
    add(b, "C:\\NOTES\\", "two");
  }
  EXPECT_TRUE(m_.list("C/OUT").empty());
  EXPECT_TRUE(m_.list("C/NOTES").empty());
}

// Sources of several of the copy's blocks (64 KiB).
constexpr size_t kSeveralBlocks = 3 * 65536 + 3392;

TEST(CopyFileData, CopiesFromThePositionAndStopsOnFailure) {
  zebtest::Machine m;
  m.write_file("C/SRC", std::string(kSeveralBlocks, 'a') + "tail");
  int in = Openfile("C:\\SRC", kOpenRead | kOpenRaw);
  ASSERT_GE(in, 0);
  std::string got;
  auto sink = [&got](std::string_view b) {
    got.append(b);
    return true;
  };
  EXPECT_TRUE(copy_file_data(in, kSeveralBlocks - 2, sink));
  EXPECT_EQ(got, "aatail");
  got.clear();
  EXPECT_TRUE(copy_file_data(in, 0, sink));
  EXPECT_EQ(got.size(), kSeveralBlocks + 4);
  EXPECT_FALSE(copy_file_data(in, 0, [](std::string_view) { return false; }));
  (void)file_close(in);
  EXPECT_FALSE(copy_file_data(in, 0, sink));  // a closed handle reads nothing
}

ssize_t (*g_real_read)(int, void*, size_t) = nullptr;
int g_reads = 0;

ssize_t second_read_fails(int fd, void* buf, size_t count) {
  if (++g_reads == 2) {
    errno = EIO;
    return -1;
  }
  return g_real_read(fd, buf, count);
}

TEST(CopyFileData, AReadFailureInTheMiddleIsNotTheEnd) {
  zebtest::Machine m;
  m.write_file("C/SRC", std::string(kSeveralBlocks, 's'));
  int in = Openfile("C:\\SRC", kOpenRead | kOpenRaw);
  ASSERT_GE(in, 0);
  g_real_read = dos::host_calls().read;
  g_reads = 0;
  dos::host_calls().read = second_read_fails;
  size_t got = 0;
  const bool ok = copy_file_data(in, 0, [&got](std::string_view b) {
    got += b.size();
    return true;
  });
  dos::restore_host_calls();
  (void)file_close(in);
  EXPECT_EQ(g_reads, 2);
  EXPECT_FALSE(ok);
  EXPECT_LT(got, kSeveralBlocks);
}

// copy_file_to on a file system that copies nothing by itself (the bytes
// go in blocks through the process), and on one that does, through a
// kernel that copies as asked, one that refuses the copy between these
// files (blocks again), one that copies a little at a time, and one whose
// copy fails or fills the disk halfway.
ssize_t (*g_real_copy)(int, off_t*, int, off_t*, size_t, unsigned) = nullptr;
int g_copy_errno = 0;         // the errno of a refused or failed copy
size_t g_copy_limit = 0;      // the most bytes one copy moves (0: as asked)
int g_copies = 0;             // copy calls made
int g_copy_failing_call = 0;  // the call that fails with g_copy_errno (0: every one)

// A file system that copies files by itself (XFS).
int (*g_real_fstatfs)(int, struct statfs*) = nullptr;
int copying_fstatfs(int fd, struct statfs* st) {
  if (g_real_fstatfs(fd, st) != 0) return -1;
  st->f_type = 0x58465342;
  return 0;
}

// A disk with room for so many more bytes of writes (0: no limit).
ssize_t (*g_real_write)(int, const void*, size_t) = nullptr;
size_t g_room = 0;
ssize_t filling_write(int fd, const void* buf, size_t count) {
  if (g_room == 0) {
    errno = ENOSPC;
    return -1;
  }
  ssize_t n = g_real_write(fd, buf, std::min(count, g_room));
  if (n > 0) g_room -= static_cast<size_t>(n);
  return n;
}

ssize_t test_copy(int in, off_t* in_off, int out, off_t* out_off, size_t len, unsigned flags) {
  ++g_copies;
  if (g_copy_errno && (g_copy_failing_call == 0 || g_copy_failing_call == g_copies)) {
    errno = g_copy_errno;
    return -1;
  }
  if (g_copy_limit) len = std::min(len, g_copy_limit);
  return g_real_copy(in, in_off, out, out_off, len, flags);
}

struct CopyCase {
  const char* what;
  bool copying_fs;  // the file system copies files by itself
  int err;
  int failing_call;
  size_t limit;
  size_t room;       // the disk's room for writes through the process (0: no limit)
  bool whole;        // every byte reached the target
  int copies_least;  // copy calls at least
};

class CopyFileTo : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CopyFileTo, CopiesTheRestOrFails) {
  const CopyCase& c = GetParam();
  zebtest::Machine m;
  std::string source;
  for (size_t i = 0; source.size() < kSeveralBlocks; ++i) source += "line " + std::to_string(i) + "\r\n";
  m.write_file("C/SRC", source);
  // The file system tells its type once, at the first open on it.
  g_real_fstatfs = dos::host_calls().fstatfs;
  if (c.copying_fs) dos::host_calls().fstatfs = copying_fstatfs;
  int in = Openfile("C:\\SRC", kOpenRead | kOpenRaw);
  int out = Openfile("C:\\DST", kOpenReadWrite | kOpenCreate | kOpenTruncate | kOpenRaw);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  ASSERT_EQ(file_write(out, "head:", 5), 5);
  g_real_copy = dos::host_calls().copy_file_range;
  g_copy_errno = c.err;
  g_copy_failing_call = c.failing_call;
  g_copy_limit = c.limit;
  g_copies = 0;
  dos::host_calls().copy_file_range = test_copy;
  g_real_write = dos::host_calls().write;
  g_room = c.room;
  if (c.room) dos::host_calls().write = filling_write;
  const bool ok = copy_file_to(in, 7, out);
  dos::restore_host_calls();
  EXPECT_EQ(ok, c.whole) << c.what;
  EXPECT_GE(g_copies, c.copies_least) << c.what;
  if (!c.copying_fs) {
    EXPECT_EQ(g_copies, 0) << c.what;  // no kernel copy: blocks
  }
  const std::string expected = "head:" + source.substr(7);
  if (c.whole) {
    // Both positions moved past the copy: the source is at its end, and
    // what is written next follows the copy.
    char byte;
    EXPECT_EQ(file_read(in, &byte, 1), 0) << c.what;
    EXPECT_EQ(file_write(out, ":tail", 5), 5);
    (void)file_close(out);
    EXPECT_EQ(m.read_file("C/DST"), expected + ":tail") << c.what;
  } else {
    (void)file_close(out);
    const std::string got = m.read_file("C/DST");
    EXPECT_LT(got.size(), expected.size()) << c.what;
    EXPECT_EQ(got, expected.substr(0, got.size())) << c.what;  // what reached the file is right
  }
  (void)file_close(in);
}

INSTANTIATE_TEST_SUITE_P(
    Kernels, CopyFileTo,
    ::testing::Values(CopyCase{"the kernel copies", true, 0, 0, 0, 0, true, 1},
                      CopyCase{"blocks where the kernel copies nothing itself", false, 0, 0, 0, 0, true, 0},
                      CopyCase{"blocks that fill the disk halfway", false, 0, 0, 0, 100000, false, 0},
                      CopyCase{"no such call", true, ENOSYS, 0, 0, 0, true, 1},
                      CopyCase{"another file system", true, EXDEV, 0, 0, 0, true, 1},
                      CopyCase{"refused by the file system", true, EOPNOTSUPP, 0, 0, 0, true, 1},
                      CopyCase{"short copies", true, 0, 0, 1000, 0, true, 190},
                      CopyCase{"refused after short copies", true, EINVAL, 3, 1000, 0, true, 3},
                      CopyCase{"fails halfway", true, EIO, 3, 1000, 0, false, 3},
                      CopyCase{"fills the disk halfway", true, ENOSPC, 3, 1000, 0, false, 3}),
    [](const ::testing::TestParamInfo<CopyCase>& param) {
      std::string name;
      for (const char* p = param.param.what; *p; ++p)
        if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
      return name;
    });

}  // namespace
}  // namespace zeb
