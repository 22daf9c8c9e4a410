/*
 * Keeps the table of host functions through which the layer reaches the kernel, and the fault plan
 * that can make those calls fail. The working table starts as a copy of the constant one;
 * host_calls() hands it out by reference, so entries can be replaced until restore_host_calls()
 * copies the originals back. counted() asks fault::due() before it uses an entry, and a true
 * answer means the host function is not called and errno already holds the planned error. Table,
 * plan and the xattr flag are plain globals without locking.
 */
#include "dos/private/host.h"

#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace dos {
namespace {

int real_open_beneath(int dirfd, const char* path, int flags, mode_t mode) {
  struct open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(flags) | O_CLOEXEC;
  // The kernel takes a mode only where a file is made.
  const bool makes = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  // O_TMPFILE contains the O_DIRECTORY bit, hence the comparison with the whole mask: a plain
  // folder open must not count as making a file, as openat2 rejects a stray mode with EINVAL.
  how.mode = makes ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = syscall(SYS_openat2, dirfd, path, &how, sizeof how);
  return static_cast<int>(fd);
}

int real_openat(int dirfd, const char* path, int flags, mode_t mode) {
  return ::openat(dirfd, path, flags | O_CLOEXEC, mode);
}

int real_renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, unsigned flags) {
  return static_cast<int>(syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

int real_fcntl_lock(int fd, int cmd, struct flock* lock) { return fcntl(fd, cmd, lock); }

bool real_mountinfo(std::string* text) {
  int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char block[8192];
  ssize_t n;
  while ((n = ::read(fd, block, sizeof block)) > 0) text->append(block, static_cast<size_t>(n));
  ::close(fd);
  // n is 0 at the end of the file and -1 after a read error; in that case the text keeps what was
  // read so far.
  return n == 0;
}

ssize_t real_getdents(int fd, void* buf, size_t count) {
  return static_cast<ssize_t>(syscall(SYS_getdents64, fd, buf, count));
}

int real_set_status_flags(int fd, int flags) { return fcntl(fd, F_SETFL, flags); }

int real_fcntl_lease(int fd, int cmd, int arg) { return fcntl(fd, cmd, arg); }

// getxattrat() and setxattrat() (Linux 6.13); the C library may not know
// them yet.
#ifndef SYS_getxattrat
#define SYS_setxattrat 463
#define SYS_getxattrat 464
#endif
// Passed to the kernel together with its size, so the field order and widths are fixed: 8 + 4 + 4
// = 16 bytes, no padding.
struct XattrArgs {
  uint64_t value;
  uint32_t size;
  uint32_t flags;
};
bool g_no_xattrat = false;  // the kernel lacks them: the /proc path it is

// Descriptor 7 and "A.TXT" give "/proc/self/fd/7/A.TXT". The descriptor link is followed on the
// way, while the l-variants of the xattr calls still don't follow a link in the last part.
std::string through_folder(int dirfd, const char* name) {
  return "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
}

ssize_t real_getxattr_at(int dirfd, const char* name, const char* attr, void* value, size_t size) {
  if (!g_no_xattrat) {
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    long r = syscall(SYS_getxattrat, dirfd, name, AT_SYMLINK_NOFOLLOW, attr, &args, sizeof args);
    // Only ENOSYS leads to the fallback; any other error, such as ENODATA, is the real answer.
    if (r >= 0 || errno != ENOSYS) return static_cast<ssize_t>(r);
    g_no_xattrat = true;
  }
  return ::lgetxattr(through_folder(dirfd, name).c_str(), attr, value, size);
}

int real_setxattr_at(int dirfd, const char* name, const char* attr, const void* value, size_t size) {
  if (!g_no_xattrat) {
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    long r = syscall(SYS_setxattrat, dirfd, name, AT_SYMLINK_NOFOLLOW, attr, &args, sizeof args);
    if (r >= 0 || errno != ENOSYS) return static_cast<int>(r);
    g_no_xattrat = true;
  }
  return ::lsetxattr(through_folder(dirfd, name).c_str(), attr, value, size, 0);
}

void* real_map_pages(size_t size) {
  void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

int real_advise_huge_pages(void* p, size_t size) { return ::madvise(p, size, MADV_HUGEPAGE); }

// Filled by position, so the order must follow the fields of HostCalls. close, fsync and isatty
// share a signature: swapping them would still compile.
const HostCalls kReal = {
    real_open_beneath, real_openat, ::close,   ::read,      ::write,      ::lseek,           ::fstat,
    ::fstatat,         ::unlinkat, real_renameat2, ::linkat, ::mkdirat,         ::fchmod, ::fchmodat,
    ::ftruncate,       ::fsync,   real_fcntl_lock, ::flock,  ::futimens,        real_getxattr_at,
    real_setxattr_at,  ::fsetxattr, real_getdents, ::isatty, real_set_status_flags,
    ::realpath,        ::getcwd,  ::clock_gettime, ::clock_nanosleep,
    ::fstatfs,         real_mountinfo,
    ::faccessat,       ::fchownat,
    ::pread,
    real_map_pages,    ::munmap,  real_advise_huge_pages,
    real_fcntl_lease,
    ::copy_file_range,
};

HostCalls g_calls = kReal;

struct FaultPlan {
  uint64_t calls = 0;    // counted calls so far
  uint64_t fail_at = 0;  // 0 = no fault armed
  int err = 0;
  bool persistent = false;
  bool report = false;
};
FaultPlan g_plan;

[[maybe_unused]] int errno_by_name(const char* s) {
  static const struct { const char* name; int value; } kNames[] = {
      {"ENOSPC", ENOSPC}, {"EIO", EIO},     {"EACCES", EACCES},
      {"EPERM", EPERM},   {"ENOENT", ENOENT}, {"EINTR", EINTR}};
  for (auto& n : kNames)
    if (std::strcmp(s, n.name) == 0) return n.value;
  // Other text is read as a decimal errno; text without leading digits gives 0.
  return std::atoi(s);
}

}  // namespace

HostCalls& host_calls() { return g_calls; }
void restore_host_calls() { g_calls = kReal; }

namespace fault {

void arm(uint64_t nth, int err, bool persistent) {
  // Stored as an absolute call number: after 10 calls, nth = 1 gives 11, the very next call.
  g_plan.fail_at = nth == 0 ? 0 : g_plan.calls + nth;
  g_plan.err = err;
  g_plan.persistent = persistent;
}

void disarm() { g_plan.fail_at = 0; }

uint64_t count() { return g_plan.calls; }
// An armed fail_at stays as it is: armed for call 13 at count 10, it comes 13 calls after a reset,
// not 3.
void reset_count() { g_plan.calls = 0; }

bool due() {
  ++g_plan.calls;
  if (g_plan.fail_at == 0) return false;
  // A one-time fault hits exactly one count; a persistent one hits that call and those after it,
  // until disarmed.
  bool fail = g_plan.persistent ? g_plan.calls >= g_plan.fail_at : g_plan.calls == g_plan.fail_at;
  if (fail) errno = g_plan.err;
  return fail;
}

void configure_from_environment() {
  const char* v = std::getenv("ZEB_FAULT");
  if (!v || !*v) return;
  // Counting harms nothing: every build counts, for the benchmarks.
  if (std::strcmp(v, "count") == 0) {
    g_plan.report = true;
    return;
  }
#ifdef ZEB_FAULT_INJECTION
  char err[32] = "";
  char mode[8] = "";
  unsigned long long nth = 0;
  // "5:EIO" fails call 5 once, "5:EIO:on" from call 5 onwards; the mode is optional, so two fields
  // suffice.
  if (std::sscanf(v, "%llu:%31[^:]:%7s", &nth, err, mode) >= 2 && nth > 0) {
    g_plan.fail_at = nth;  // counted from the start of the process
    g_plan.err = errno_by_name(err);
    g_plan.persistent = std::strcmp(mode, "on") == 0;
  }
#endif
}

void report_at_exit() {
  if (g_plan.report) std::fprintf(stderr, "zeb-fault: %llu calls\n", static_cast<unsigned long long>(g_plan.calls));
}

}  // namespace fault
}  // namespace dos
