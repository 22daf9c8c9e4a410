// Files held open past their DOS handle for a group commit, the writer's
// lock on a temporary file, and the removal of temporaries that no running
// program writes any more.
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#ifdef ZEB_HAVE_URING
#include <liburing.h>
#endif

#include "dos/internal.h"

namespace dos {
using namespace detail;

namespace {

// Host descriptors by ticket; -1 for a free ticket.
std::vector<int>& held() {
  static std::vector<int> fds;
  return fds;
}

int held_fd(uint32_t ticket) {
  const std::vector<int>& fds = held();
  return ticket < fds.size() ? fds[ticket] : -1;
}

uint32_t new_ticket(int fd) {
  std::vector<int>& fds = held();
  for (uint32_t t = 0; t < fds.size(); ++t) {
    if (fds[t] < 0) {
      fds[t] = fd;
      return t;
    }
  }
  fds.push_back(fd);
  return static_cast<uint32_t>(fds.size() - 1);
}

// Errors of a file system that takes no open-file locks at all.
bool no_locks_here(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

// A lock over the whole file, taken without waiting.
int whole_file_lock(int fd, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  return counted(H().fcntl_lock, fd, F_OFD_SETLK, &fl);
}

}  // namespace

uint16_t hold(Handle handle, uint32_t* ticket) {
  Machine& m = enter();
  if (handle < 5 || handle >= m.files.size() || !m.files[handle].used) return fail(kInvalidHandle);
  OpenFile& f = m.files[handle];
  if (f.fd < 0 || f.device != Device::None) return fail(kInvalidHandle);
  // The stamp that close() would give a written file under a moved clock.
  if (f.written && m.clock_set) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {host_time_of_dos_now(), 0}};
    counted(H().futimens, f.fd, times);
  }
  *ticket = new_ticket(f.fd);
  f = OpenFile();
  return kOk;
}

uint16_t commit_held(uint32_t ticket) {
  enter();
  int fd = held_fd(ticket);
  if (fd < 0) return fail(kInvalidHandle);
  if (counted(H().fsync, fd) != 0) return fail(kWriteFault);
  return kOk;
}

uint16_t release_held(uint32_t ticket) {
  enter();
  int fd = held_fd(ticket);
  if (fd < 0) return fail(kInvalidHandle);
  held()[ticket] = -1;
  return close_host(fd) == 0 ? kOk : fail(kWriteFault);
}

namespace {

#ifdef ZEB_HAVE_URING
// One ring for the process, made on first use; nullptr when the kernel
// refuses io_uring (too old, disabled, or a seccomp filter).
constexpr unsigned kRingEntries = 256;
struct io_uring* ring() {
  static struct io_uring r;
  static int state = 0;  // 0 not tried, 1 ready, -1 refused
  if (state == 0) state = io_uring_queue_init(kRingEntries, &r, 0) == 0 ? 1 : -1;
  return state == 1 ? &r : nullptr;
}

// Whether the file lives in memory (tmpfs, ramfs), where an fsync has
// nothing to write: handing those to the ring's worker threads costs more
// than the plain calls.
bool in_memory(int fd) {
  struct statfs fs;
  if (H().fstatfs(fd, &fs) != 0) return false;
  return fs.f_type == TMPFS_MAGIC || fs.f_type == RAMFS_MAGIC;
}

// Submits the fsyncs of the descriptors together and collects their
// results (0 or -errno); false when the ring cannot take them (or need
// not: files in memory).
bool fsync_together(const std::vector<int>& fds, std::vector<int>* results) {
  if (fds.empty() || in_memory(fds.front())) return false;
  struct io_uring* r = ring();
  if (!r) return false;
  for (size_t from = 0; from < fds.size(); from += kRingEntries) {
    const size_t to = std::min(fds.size(), from + kRingEntries);
    for (size_t i = from; i < to; ++i) {
      struct io_uring_sqe* sqe = io_uring_get_sqe(r);
      if (!sqe) return false;
      io_uring_prep_fsync(sqe, fds[i], 0);
      io_uring_sqe_set_data64(sqe, i);
    }
    int submitted = io_uring_submit(r);
    if (submitted < 0) return false;
    for (int done = 0; done < submitted; ++done) {
      struct io_uring_cqe* cqe = nullptr;
      int w;
      do {
        w = io_uring_wait_cqe(r, &cqe);
      } while (w == -EINTR);
      if (w != 0) return false;
      (*results)[io_uring_cqe_get_data64(cqe)] = cqe->res;
      io_uring_cqe_seen(r, cqe);
    }
  }
  return true;
}
#else
bool fsync_together(const std::vector<int>&, std::vector<int>*) { return false; }
#endif

}  // namespace

bool detail::fsync_all(const std::vector<int>& fds, std::vector<int>* results) {
  return fsync_together(fds, results);
}

// The commits run side by side where io_uring is there: the disk then
// flushes its cache once for many files rather than once for each. Each
// counts as one host call of the fault table.
void commit_held_all(const std::vector<uint32_t>& tickets, std::vector<uint16_t>* results) {
  enter();
  results->assign(tickets.size(), kOk);
  std::vector<int> fds, res;
  std::vector<size_t> where;
  for (size_t i = 0; i < tickets.size(); ++i) {
    int fd = held_fd(tickets[i]);
    if (fd < 0) {
      (*results)[i] = fail(kInvalidHandle);
    } else if (fault::due()) {
      (*results)[i] = fail(kWriteFault);
    } else {
      fds.push_back(fd);
      where.push_back(i);
    }
  }
  res.assign(fds.size(), 0);
  // A test that put its own fsync into the table gets it for every file.
  const bool real = H().fsync == &::fsync;
  if (!real || !fsync_together(fds, &res)) {
    for (size_t i = 0; i < fds.size(); ++i) res[i] = H().fsync(fds[i]) == 0 ? 0 : -errno;
  }
  for (size_t i = 0; i < fds.size(); ++i)
    if (res[i] < 0) (*results)[where[i]] = fail(kWriteFault);
}

size_t held_room() {
  static size_t room = [] {
    struct rlimit rl;
    // Room for the DOS handles and the layer's own descriptors.
    constexpr rlim_t kReserve = 64;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return size_t{960};
    return rl.rlim_cur > kReserve ? static_cast<size_t>(rl.rlim_cur - kReserve) : size_t{0};
  }();
  size_t used = 0;
  for (int fd : held())
    if (fd >= 0) ++used;
  return used < room ? room - used : 0;
}

uint16_t claim_temporary(Handle handle) {
  Machine& m = enter();
  if (handle < 5 || handle >= m.files.size() || !m.files[handle].used || m.files[handle].fd < 0)
    return fail(kInvalidHandle);
  int fd = m.files[handle].fd;
  if (whole_file_lock(fd, F_WRLCK) != 0) {
    if (no_locks_here(errno)) return kOk;
    // Held by a cleaner that is about to remove the file.
    if (errno == EAGAIN || errno == EACCES) return fail(kFileNotFound);
    return fail(error_from_errno(errno));
  }
  // A cleaner may have taken its lock, removed the name and let go between
  // the create and this lock: then the file has no name any more.
  struct stat st;
  if (counted(H().fstat, fd, &st) != 0) return fail(error_from_errno(errno));
  return st.st_nlink == 0 ? fail(kFileNotFound) : kOk;
}

uint16_t remove_stale(std::string_view path) {
  enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None || p.parts.empty()) return fail(kAccessDenied);
  Located loc;
  if (uint16_t e = locate(p, &loc)) return fail(e);
  if (!S_ISREG(loc.st.st_mode)) return fail(kAccessDenied);
  Folder& f = *loc.folder;
  const char* name = loc.host_name.c_str();
  int fd = counted(H().open_beneath, f.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return fail(error_from_errno(errno));
  // A read lock conflicts with the writer's lock: taken, no one writes.
  uint16_t result = kOk;
  struct stat st;
  if (whole_file_lock(fd, F_RDLCK) != 0)
    result = kAccessDenied;
  else if (counted(H().fstat, fd, &st) != 0 || st.st_ino != loc.st.st_ino || st.st_dev != loc.st.st_dev)
    result = kAccessDenied;  // the name leads to another file by now
  if (result == kOk) {
    before_change(f);
    if (counted(H().unlinkat, f.fd, name, 0) != 0)
      result = error_from_errno(errno);
    else
      after_change(f, loc.host_name, false);
  }
  close_fd(fd);  // the lock goes with it, after the name
  return result == kOk ? kOk : fail(result);
}

}  // namespace dos
