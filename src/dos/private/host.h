// The host calls of the DOS services layer, behind one table.
//
// Every call that the layer makes to Linux for files, directories, locks
// and large memory blocks goes through host_calls(), a table of function
// pointers that starts out pointing at the real system calls. A test can
// replace an entry, or arm a fault: the Nth counted call from now (or
// every call from the Nth on) fails with a chosen errno without reaching
// the system. The clock and the
// sleeps are not counted, so that a fault plan does not depend on timing.
//
// Test builds (compiled with ZEB_FAULT_INJECTION) also read the variable
// ZEB_FAULT when the layer starts, so that a test can arm a fault in a
// program it runs:
//
//   ZEB_FAULT=N:ERR       the Nth counted host call fails with errno ERR
//   ZEB_FAULT=N:ERR:on    every counted call from the Nth on fails
//   ZEB_FAULT=count       at the end the program writes "zeb-fault: N calls"
//                         to standard error, N being its counted calls
//
// ERR is a number or one of ENOSPC, EIO, EACCES, EPERM, ENOENT, EINTR.
// Programs built without ZEB_FAULT_INJECTION take only ZEB_FAULT=count
// (for the benchmarks) and ignore every fault.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <string>

namespace dos {

struct HostCalls {
  // openat2() with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS below dirfd, so
  // that no path of a drive can reach outside the drive's folder.
  int (*open_beneath)(int dirfd, const char* path, int flags, mode_t mode);
  // Plain openat(), for the drive folders themselves and the network root.
  int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
  int (*unlinkat)(int dirfd, const char* path, int flags);
  int (*renameat2)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                   unsigned flags);
  int (*linkat)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
  int (*mkdirat)(int dirfd, const char* path, mode_t mode);
  int (*fchmod)(int fd, mode_t mode);
  int (*fchmodat)(int dirfd, const char* path, mode_t mode, int flags);
  int (*ftruncate)(int fd, off_t length);
  int (*fsync)(int fd);
  int (*fcntl_lock)(int fd, int cmd, struct flock* lock);
  int (*flock)(int fd, int operation);
  int (*futimens)(int fd, const struct timespec times[2]);
  // The extended attribute `attr` of the entry `name` of the folder that
  // dirfd holds, not following a link there: getxattrat()/setxattrat()
  // where the kernel has them (Linux 6.13), else the path
  // "/proc/self/fd/DIRFD/NAME", which looks up NAME alone in that folder.
  ssize_t (*getxattr_at)(int dirfd, const char* name, const char* attr, void* value, size_t size);
  int (*setxattr_at)(int dirfd, const char* name, const char* attr, const void* value, size_t size);
  int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
  ssize_t (*getdents)(int fd, void* buf, size_t count);
  int (*isatty)(int fd);
  // fcntl(F_SETFL): clears O_NONBLOCK once an open has seen a regular file.
  int (*set_status_flags)(int fd, int flags);
  // Not counted:
  char* (*realpath)(const char* path, char* resolved);
  char* (*getcwd)(char* buf, size_t size);
  int (*clock_gettime)(clockid_t clock, struct timespec* ts);
  int (*clock_nanosleep)(clockid_t clock, int flags, const struct timespec* request,
                         struct timespec* remain);
  // What kind of file system holds a file, and the mount table of the
  // process (/proc/self/mountinfo): false when it cannot be read.
  int (*fstatfs)(int fd, struct statfs* st);
  bool (*mountinfo)(std::string* text);
  // Counted (the access checks and the group sharing of access.h):
  int (*faccessat)(int dirfd, const char* path, int mode, int flags);
  int (*fchownat)(int dirfd, const char* path, uid_t owner, gid_t group, int flags);
  // Counted: a read at a position the layer keeps (after a seek it put off).
  ssize_t (*pread)(int fd, void* buf, size_t count, off_t offset);
  // Not counted (memory.h): private anonymous pages, read-write; nullptr
  // when there is no memory. The hint asks for huge pages there.
  void* (*map_pages)(size_t size);
  int (*unmap_pages)(void* p, size_t size);
  int (*advise_huge_pages)(void* p, size_t size);
  // Counted (sole.h): fcntl() with F_SETLEASE or F_GETLEASE.
  int (*fcntl_lease)(int fd, int cmd, int arg);
  // Counted: the kernel copies bytes between two files (dos::copy_rest);
  // it may copy fewer than asked, and some file systems refuse it.
  ssize_t (*copy_file_range)(int fd_in, off_t* off_in, int fd_out, off_t* off_out, size_t len, unsigned flags);
};

HostCalls& host_calls();

// Restores the real system calls.
void restore_host_calls();

namespace fault {

// Arms a fault: the nth counted host call from now fails with err; with
// persistent set every call from the nth on does.
void arm(uint64_t nth, int err, bool persistent);
void disarm();

// Counted host calls since the process started (or since reset_count()).
uint64_t count();
void reset_count();

// Whether the next counted call is to fail; sets errno when it is. Each
// wrapper of the layer asks this before its real call.
bool due();

// Reads ZEB_FAULT (test builds only); called by init().
void configure_from_environment();

// Writes the "zeb-fault: N calls" line when ZEB_FAULT=count asked for it.
void report_at_exit();

}  // namespace fault
}  // namespace dos
