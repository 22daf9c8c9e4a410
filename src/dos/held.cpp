// Files held open past their DOS handle for a group commit, the writer's
// lock on a temporary file, and the removal of temporaries that no running
// program writes any more.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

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
  if (f.lock_fd >= 0 && f.lock_fd != f.fd) close_fd(f.lock_fd);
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
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None || p.parts.empty()) return fail(kAccessDenied);
  std::string rel;
  struct stat named;
  if (uint16_t e = resolve_existing(p, &rel, &named)) return fail(e);
  if (!S_ISREG(named.st_mode)) return fail(kAccessDenied);
  const Drive& d = m.drives[p.drive];
  int fd = counted(H().open_beneath, d.root_fd, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return fail(error_from_errno(errno));
  // A read lock conflicts with the writer's lock: taken, no one writes.
  uint16_t result = kOk;
  struct stat st;
  if (whole_file_lock(fd, F_RDLCK) != 0)
    result = kAccessDenied;
  else if (counted(H().fstat, fd, &st) != 0 || st.st_ino != named.st_ino || st.st_dev != named.st_dev)
    result = kAccessDenied;  // the name leads to another file by now
  if (result == kOk) {
    std::string folder = folder_of(rel);
    before_change(p.drive, folder);
    if (counted(H().unlinkat, d.root_fd, rel.c_str(), 0) != 0)
      result = error_from_errno(errno);
    else
      after_change(p.drive, folder, base_of(rel), false);
  }
  close_fd(fd);  // the lock goes with it, after the name
  return result == kOk ? kOk : fail(result);
}

}  // namespace dos
