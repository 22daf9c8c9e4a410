// The mail locks on "PUBLIC\ZEB.LCK", within one process and between
// processes.
#include "directory/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/private/host.h"
#include "support/machine.h"

namespace zeb {
namespace {

constexpr const char* kLockFile = "C:\\ZEB\\MAIL\\PUBLIC\\ZEB.LCK";

class Locks : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.set("MAIL", "C:\\ZEB\\MAIL");
    m_.write_file("C/ZEB/MAIL/PUBLIC/ZEB.LCK", std::string(7, '\0'));
  }
  void TearDown() override { lan_shutdown(false); }
  zebtest::Machine m_;
};

enum Probe { kFree = 0, kBusy = 1, kProbeFailed = 2 };

// Whether another process could lock the byte now.
Probe probe_from_other_process(int offset) {
  pid_t pid = fork();
  if (pid == 0) {
    dos::reset();
    dos::Handle h;
    if (dos::open(kLockFile, dos::kAccessReadWrite | dos::kShareDenyNone, &h)) _exit(kProbeFailed);
    uint16_t e = dos::lock_region(h, static_cast<uint32_t>(offset), 1);
    _exit(e == 0 ? kFree : e == dos::kLockViolation ? kBusy : kProbeFailed);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? static_cast<Probe>(WEXITSTATUS(status)) : kProbeFailed;
}

// A byte from a child; a child that never sends it ends the test (the
// watchdog) after 20 seconds.
char read_byte(int fd) {
  zebtest::Step step("waiting for a child's byte", 20);
  char c = 0;
  return read(fd, &c, 1) == 1 ? c : '?';
}

void append_host(const std::string& path, const char* text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text, 1), 1);
  close(fd);
}

struct InitCase {
  const char* name;
  const char* share;    // ZEB_DOS_SHARE, or nullptr
  const char* version;  // ZEB_DOS_VERSION, or nullptr
  bool lock_file;
  int result;
  int type;
};

TEST_F(Locks, InitDetectsTheLocking) {
  const InitCase cases[] = {
      {"region locking", nullptr, nullptr, true, 1, kLockingRegion},
      {"no share support", "0", nullptr, true, 1, kLockingNone},
      {"no lock file", nullptr, nullptr, false, 0, kLockingNone},
      {"DOS 2", nullptr, "2.11", true, 0, kLockingNone},
  };
  for (const InitCase& c : cases) {
    SCOPED_TRACE(c.name);
    zebtest::Machine m;
    m.set("MAIL", "C:\\ZEB\\MAIL");
    if (c.share) m.set("ZEB_DOS_SHARE", c.share);
    if (c.version) m.set("ZEB_DOS_VERSION", c.version);
    if (c.lock_file) m.write_file("C/ZEB/MAIL/PUBLIC/ZEB.LCK", std::string(7, '\0'));
    lan_shutdown(false);
    EXPECT_EQ(lan_init(-1), c.result);
    if (c.result) {
      EXPECT_EQ(locking_type(), c.type);
      EXPECT_EQ(locking_enabled(), c.type != kLockingNone);
    }
    lan_shutdown(false);
  }
}

// An ordinary user who may read the lock file but not write it: with
// locking on the program stops and says why; without share support it
// needs no write access.
TEST_F(Locks, ALockFileThatCannotBeWrittenIsRefusedWithTheReason) {
  ASSERT_EQ(chmod(m_.host("C/ZEB/MAIL/PUBLIC/ZEB.LCK").c_str(), 0444), 0);
  for (const char* dir : {"", "C", "C/ZEB", "C/ZEB/MAIL", "C/ZEB/MAIL/PUBLIC"})
    ASSERT_EQ(chmod((m_.root() + "/" + dir).c_str(), 0755), 0);
  // The locking layer refuses and says why; the program ends (start-up
  // tests).
  EXPECT_EXIT(
      {
        // Root may write anything: take the place of an ordinary user.
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        dos::reset();
        std::string why;
        int result = lan_init(-1, &why);
        std::fputs(why.c_str(), stderr);
        _exit(result == kLanRefused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "cannot be opened for writing.*needs write permission");
  m_.set("ZEB_DOS_SHARE", "0");
  EXPECT_EXIT(
      {
        if (geteuid() == 0 && setuid(65534) != 0) _exit(3);
        dos::reset();
        _exit(lan_init(-1) == 1 && !locking_enabled() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

int refuse_record_locks(int, int, struct flock*) {
  errno = ENOLCK;
  return -1;
}

// A file system without record locks: lan_init refuses with the reason;
// one that stops taking them later ends the run at the take.
TEST_F(Locks, AFileSystemWithoutRecordLocksIsRefused) {
  auto saved = dos::host_calls().fcntl_lock;
  dos::host_calls().fcntl_lock = refuse_record_locks;
  std::string why;
  EXPECT_EQ(lan_init(-1, &why), kLanRefused);
  EXPECT_NE(why.find("this file system refuses record locks (" + std::string(std::strerror(ENOLCK)) + ")"),
            std::string::npos)
      << why;
  dos::host_calls().fcntl_lock = saved;

  ASSERT_EQ(lan_init(-1), 1);
  EXPECT_EXIT(
      {
        dos::host_calls().fcntl_lock = refuse_record_locks;
        lock_acquire(kDirectoryLock);
        _exit(0);
      },
      ::testing::ExitedWithCode(255), "zeb: this file system refuses record locks");
  lan_shutdown(false);
}

// A lock call that fails for another reason than a holder (what a CIFS or
// NFS client answers when its server goes away) is not waited for: the
// take or release fails at once, with the host's reason on standard error.
int set_lock_fails_with_eio(int fd, int cmd, struct flock* lock) {
  if (cmd == F_OFD_SETLK) {
    errno = EIO;
    return -1;
  }
  return fcntl(fd, cmd, lock);
}

TEST_F(Locks, ALockCallThatFailsOtherwiseEndsTheWait) {
  ASSERT_EQ(lan_init(-1), 1);
  auto saved = dos::host_calls().fcntl_lock;
  const std::string reason = std::strerror(EIO);
  dos::host_calls().fcntl_lock = set_lock_fails_with_eio;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lock_acquire(kDirectoryLock), 0);
  EXPECT_EQ(lock_count(kDirectoryLock), 0);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("the mail lock 0 on C:\\ZEB\\MAIL\\PUBLIC\\ZEB.LCK could not be taken: " + reason),
            std::string::npos)
      << err;
  // Taken while the calls worked, the release that fails ends as well.
  dos::host_calls().fcntl_lock = saved;
  ASSERT_EQ(lock_acquire(kIdLock), 1);
  dos::host_calls().fcntl_lock = set_lock_fails_with_eio;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lock_release(kIdLock), 0);
  EXPECT_EQ(lock_count(kIdLock), 0);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("could not be released: " + reason), std::string::npos) << err;
  dos::host_calls().fcntl_lock = saved;
}

TEST_F(Locks, NestedTakesAreCounted) {
  ASSERT_EQ(lan_init(-1), 1);
  EXPECT_EQ(lock_acquire(0), 1);
  EXPECT_EQ(lock_acquire(0), 1);
  EXPECT_EQ(lock_count(0), 2);
  EXPECT_EQ(probe_from_other_process(0), kBusy);
  EXPECT_EQ(probe_from_other_process(1), kFree);

  EXPECT_EQ(lock_release(0), 1);
  EXPECT_EQ(lock_count(0), 1);
  EXPECT_EQ(probe_from_other_process(0), kBusy);

  EXPECT_EQ(lock_release(0), 1);
  EXPECT_EQ(lock_count(0), 0);
  EXPECT_EQ(probe_from_other_process(0), kFree);

  EXPECT_EQ(lock_release(0), 1);  // not held: nothing changes
  EXPECT_EQ(lock_count(0), 0);
}

TEST_F(Locks, LockNumbersOutsideTheFileAreRefused) {
  ASSERT_EQ(lan_init(-1), 1);
  for (int lock : {-1, 7, 300}) {
    EXPECT_EQ(lock_acquire(lock), 0) << lock;
    EXPECT_EQ(lock_release(lock), 0) << lock;
    EXPECT_EQ(lock_count(lock), 0) << lock;
  }
}

TEST_F(Locks, WithoutShareSupportNothingIsLocked) {
  m_.set("ZEB_DOS_SHARE", "0");
  ASSERT_EQ(lan_init(-1), 1);
  EXPECT_FALSE(locking_enabled());
  EXPECT_EQ(lock_acquire(0), 1);
  EXPECT_EQ(lock_acquire(1), 1);
  EXPECT_EQ(lock_count(0), 0);
  EXPECT_EQ(lock_release(0), 1);
}

TEST_F(Locks, ShutdownReleasesWhatIsHeld) {
  ASSERT_EQ(lan_init(-1), 1);
  lock_acquire(0);
  lock_acquire(2);
  lock_acquire(2);
  lan_shutdown(false);
  EXPECT_EQ(probe_from_other_process(0), kFree);
  EXPECT_EQ(probe_from_other_process(2), kFree);
  EXPECT_EQ(lock_count(2), 2);  // the counts are left
  // With the file closed a take cannot succeed; a release only counts down.
  EXPECT_EQ(lock_acquire(3), 0);
  EXPECT_EQ(lock_release(0), 1);
  EXPECT_EQ(lock_count(0), 0);
}

// The child's lock calls, which tell the parent (through g_busy_pipe) when
// the first of them finds the lock held by another.
int (*g_real_fcntl_lock)(int, int, struct flock*) = nullptr;
int g_busy_pipe = -1;
int fcntl_lock_telling_busy(int fd, int cmd, struct flock* lock) {
  const int r = g_real_fcntl_lock(fd, cmd, lock);
  if (r != 0 && (errno == EAGAIN || errno == EACCES) && lock->l_type != F_UNLCK && g_busy_pipe >= 0) {
    const int saved = errno;
    if (write(g_busy_pipe, "b", 1) != 1) _exit(3);
    g_busy_pipe = -1;
    errno = saved;
  }
  return r;
}

TEST_F(Locks, TwoProcessesTakeTurns) {
  const std::string log = m_.host("turns.log");
  ASSERT_EQ(lan_init(-1), 1);
  ASSERT_EQ(lock_acquire(0), 1);
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  if (child == 0) {
    dos::reset();
    if (lan_init(-1) != 1) _exit(2);
    g_real_fcntl_lock = dos::host_calls().fcntl_lock;
    dos::host_calls().fcntl_lock = fcntl_lock_telling_busy;
    g_busy_pipe = to_parent[1];
    lock_acquire(0);  // waits for the parent
    int fd = ::open(log.c_str(), O_WRONLY | O_APPEND);
    if (fd < 0 || write(fd, "C", 1) != 1) _exit(4);
    if (write(to_parent[1], "a", 1) != 1) _exit(3);
    usleep(300 * 1000);  // the parent now waits for this process
    if (write(fd, "c", 1) != 1) _exit(4);
    close(fd);
    lock_release(0);
    _exit(0);
  }
  ASSERT_GT(child, 0);
  // However slow the child is, the parent lets go only once the child has
  // found the lock held: the child's take must wait.
  EXPECT_EQ(read_byte(to_parent[0]), 'b');
  append_host(log, "P");
  EXPECT_EQ(lock_release(0), 1);
  EXPECT_EQ(read_byte(to_parent[0]), 'a');
  EXPECT_EQ(lock_acquire(0), 1);  // waits for the child
  append_host(log, "Q");
  int status = 0;
  waitpid(child, &status, 0);
  close(to_parent[0]);
  close(to_parent[1]);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(m_.read_file("turns.log"), "PCcQ");
  EXPECT_EQ(lock_release(0), 1);
}

TEST_F(Locks, LockOfADeadProcessIsFreeAtOnce) {
  int to_parent[2];
  ASSERT_EQ(pipe(to_parent), 0);
  pid_t child = fork();
  if (child == 0) {
    dos::reset();
    if (lan_init(-1) != 1 || lock_acquire(0) != 1) _exit(2);
    if (write(to_parent[1], "h", 1) != 1) _exit(3);
    pause();
    _exit(0);
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(read_byte(to_parent[0]), 'h');
  EXPECT_EQ(probe_from_other_process(0), kBusy);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  close(to_parent[0]);
  close(to_parent[1]);
  EXPECT_EQ(probe_from_other_process(0), kFree);
  ASSERT_EQ(lan_init(-1), 1);
  EXPECT_EQ(lock_acquire(0), 1);
  EXPECT_EQ(lock_count(0), 1);
  EXPECT_EQ(lock_release(0), 1);
}

}  // namespace
}  // namespace zeb
