// Files held open past their DOS handle for a group commit, the writer's
// lock on a temporary file, and the removal of temporaries that no running
// program writes any more.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#ifdef ZEB_HAVE_URING
#include <liburing.h>
#endif

#include "dos/folder.h"
#include "dos/private/internal.h"
#include "dos/private/mounts.h"

namespace dos {
using namespace detail;

namespace {

// Host descriptors by ticket (-1 for a free ticket) and the free tickets,
// each once: a run holds hundreds of files at once, and neither a new
// ticket nor held_room() walks them all. How many are in use follows from
// the two, so that no count of its own can drift from them.
struct Tickets {
  std::vector<int> fds;
  std::vector<uint32_t> free;
  size_t in_use() const { return fds.size() - free.size(); }
};

Tickets& tickets() {
  static Tickets t;
  return t;
}

int held_fd(uint32_t ticket) {
  const std::vector<int>& fds = tickets().fds;
  return ticket < fds.size() ? fds[ticket] : -1;
}

uint32_t new_ticket(int fd) {
  Tickets& t = tickets();
  if (t.free.empty()) {
    t.fds.push_back(fd);
    return static_cast<uint32_t>(t.fds.size() - 1);
  }
  const uint32_t ticket = t.free.back();
  t.free.pop_back();
  t.fds[ticket] = fd;
  return ticket;
}

// Only a ticket in use (held_fd() >= 0) is freed.
void free_ticket(uint32_t ticket) {
  Tickets& t = tickets();
  t.fds[ticket] = -1;
  t.free.push_back(ticket);
}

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

namespace detail {
int held_descriptor(uint32_t ticket) { return held_fd(ticket); }

int take_held(uint32_t ticket) {
  const int fd = held_fd(ticket);
  if (fd >= 0) free_ticket(ticket);
  return fd;
}
}  // namespace detail

uint16_t hold(Handle handle, uint32_t* ticket) {
  Machine& m = enter();
  OpenFile* file = host_file(handle);
  if (!file) return fail(kInvalidHandle);
  OpenFile& f = *file;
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
  free_ticket(ticket);
  forget_claim(fd);
  return close_host(fd) == 0 ? kOk : fail(kWriteFault);
}

namespace {

// Fsyncs of many descriptors: their results so far (0 or -errno) and which
// ones a ring still owes.
struct FsyncSet {
  std::vector<int> fds;
  std::vector<int> res;
  std::vector<bool> owed;
  size_t in_ring = 0;

  void reset(std::vector<int> descriptors) {
    fds = std::move(descriptors);
    restart();
  }
  // For the descriptors put into fds.
  void restart() {
    res.assign(fds.size(), 0);
    owed.assign(fds.size(), false);
    in_ring = 0;
  }
  // The plain calls, for the descriptors from `from` on that no ring owes.
  void plain(size_t from = 0) {
    for (size_t i = from; i < fds.size(); ++i)
      if (!owed[i]) res[i] = H().fsync(fds[i]) == 0 ? 0 : -errno;
  }
};

#ifdef ZEB_HAVE_URING
constexpr unsigned kRingEntries = 256;

// A ring, made on first use. One that the kernel refuses (too old,
// disabled, a seccomp filter), or that once failed a submission or a wait,
// is not used again: what it may still hold must never be taken for the
// answer to a later fsync.
struct Ring {
  struct io_uring ring;
  int state = 0;  // 0 not tried, 1 ready, -1 not to be used
  struct io_uring* get() {
    if (state == 0) state = io_uring_queue_init(kRingEntries, &ring, 0) == 0 ? 1 : -1;
    return state == 1 ? &ring : nullptr;
  }
};

// The ring for fsyncs waited for at once, and one of its own for the
// commits that run while the caller goes on, so that neither collects the
// other's completions.
Ring& waiting_ring() {
  static Ring r;
  return r;
}
Ring& background_ring() {
  static Ring r;
  return r;
}

// Whether the file lives in memory (tmpfs, ramfs), where an fsync has
// nothing to write: handing those to the ring's worker threads costs more
// than the plain calls. A held file's device is not known here, so its
// file system is asked each time.
bool in_memory(int fd) { return fs_in_memory(fs_type_of(fd, 0)); }

// Puts the fsyncs from `from` on into the ring without waiting, no more
// than its completion ring holds (a kernel that drops what overflows it
// would leave a wait that never ends); the index after the last one put
// in. Nothing is owed by a ring that fails the submission.
size_t queue_fsyncs(Ring& ring, FsyncSet& s, size_t from) {
  struct io_uring* r = ring.get();
  if (!r) return from;
  const size_t room = r->cq.ring_entries;
  size_t i = from;
  for (; i < s.fds.size() && s.in_ring < room; ++i) {
    struct io_uring_sqe* sqe = io_uring_get_sqe(r);
    if (!sqe && io_uring_submit(r) >= 0) sqe = io_uring_get_sqe(r);
    if (!sqe) break;
    io_uring_prep_fsync(sqe, s.fds[i], 0);
    io_uring_sqe_set_data64(sqe, i);
    s.owed[i] = true;
    ++s.in_ring;
  }
  if (s.in_ring > 0 && io_uring_submit(r) < 0) {
    ring.state = -1;
    s.owed.assign(s.fds.size(), false);
    s.in_ring = 0;
    return from;
  }
  return i;
}

// Waits for what the ring owes; what it cannot answer is committed the
// plain way.
void collect_fsyncs(Ring& ring, FsyncSet& s) {
  struct io_uring* r = s.in_ring > 0 ? ring.get() : nullptr;
  while (r && s.in_ring > 0) {
    struct io_uring_cqe* cqe = nullptr;
    int w;
    do {
      w = io_uring_wait_cqe(r, &cqe);
    } while (w == -EINTR);
    if (w != 0) {
      ring.state = -1;
      break;
    }
    const size_t i = static_cast<size_t>(io_uring_cqe_get_data64(cqe));
    if (i < s.fds.size() && s.owed[i]) {
      s.res[i] = cqe->res;
      s.owed[i] = false;
      --s.in_ring;
    }
    io_uring_cqe_seen(r, cqe);
  }
  for (size_t i = 0; i < s.fds.size(); ++i)
    if (s.owed[i]) {
      s.owed[i] = false;
      s.res[i] = H().fsync(s.fds[i]) == 0 ? 0 : -errno;
    }
  s.in_ring = 0;
}

// Submits the fsyncs together and waits for them, as many at a time as
// the ring holds; false (nothing done) when no ring takes them or none
// need: files in memory.
bool fsync_together(FsyncSet& s) {
  if (s.fds.empty() || in_memory(s.fds.front()) || !waiting_ring().get()) return false;
  for (size_t next = 0; next < s.fds.size();) {
    const size_t after = queue_fsyncs(waiting_ring(), s, next);
    collect_fsyncs(waiting_ring(), s);
    if (after == next) {  // the ring took none: the rest the plain way
      s.plain(next);
      break;
    }
    next = after;
  }
  return true;
}

// Starts the fsyncs in the background ring, the rest the plain way at
// once; false (nothing done) when no ring takes them or none need.
bool start_fsyncs(FsyncSet& s) {
  if (s.fds.empty() || in_memory(s.fds.front()) || !background_ring().get()) return false;
  s.plain(queue_fsyncs(background_ring(), s, 0));
  return true;
}

void finish_fsyncs(FsyncSet& s) { collect_fsyncs(background_ring(), s); }
#else
bool fsync_together(FsyncSet&) { return false; }
bool start_fsyncs(FsyncSet&) { return false; }
void finish_fsyncs(FsyncSet&) {}
#endif

// A test that put its own fsync into the table gets it for every file.
bool real_fsync() { return H().fsync == &::fsync; }

// The commits started and not yet finished: their fsyncs, and where each
// stands in the caller's tickets. The vectors keep their room from one
// group to the next: a group of hundreds of files would otherwise grow
// them anew each time, large enough for the allocator to tidy all its
// small free blocks at every growth.
struct StartedCommits {
  bool active = false;
  FsyncSet fsyncs;
  std::vector<size_t> where;
  std::vector<uint16_t> results;
};

StartedCommits& started() {
  static StartedCommits s;
  return s;
}

}  // namespace

void detail::fsync_all(const std::vector<int>& fds, std::vector<int>* results) {
  FsyncSet s;
  s.reset(fds);
  if (!real_fsync() || !fsync_together(s)) s.plain();
  *results = std::move(s.res);
}

// The commits run side by side where io_uring is there: the disk then
// flushes its cache once for many files rather than once for each, and
// the caller goes on meanwhile. Each counts as one host call of the fault
// table, when it starts.
void start_commit_held_all(const std::vector<uint32_t>& tickets) {
  enter();
  StartedCommits& s = started();
  if (s.active) {  // one at a time: the earlier one ends first
    std::vector<uint16_t> earlier;
    finish_commit_held_all(&earlier);
  }
  s.active = true;
  s.results.assign(tickets.size(), kOk);
  s.where.clear();
  std::vector<int>& fds = s.fsyncs.fds;
  fds.clear();
  for (size_t i = 0; i < tickets.size(); ++i) {
    int fd = held_fd(tickets[i]);
    if (fd < 0) {
      s.results[i] = fail(kInvalidHandle);
    } else if (fault::due()) {
      s.results[i] = fail(kWriteFault);
    } else {
      fds.push_back(fd);
      s.where.push_back(i);
    }
  }
  s.fsyncs.restart();
  if (!real_fsync() || !start_fsyncs(s.fsyncs)) s.fsyncs.plain();
}

void finish_commit_held_all(std::vector<uint16_t>* results) {
  enter();
  StartedCommits& s = started();
  if (!s.active) {
    results->clear();
    return;
  }
  finish_fsyncs(s.fsyncs);
  for (size_t i = 0; i < s.fsyncs.fds.size(); ++i)
    if (s.fsyncs.res[i] < 0) s.results[s.where[i]] = fail(kWriteFault);
  *results = std::move(s.results);
  s.results.clear();  // a moved-from vector is valid, its contents unspecified
  s.active = false;
}

void commit_held_all(const std::vector<uint32_t>& tickets, std::vector<uint16_t>* results) {
  start_commit_held_all(tickets);
  finish_commit_held_all(results);
}

size_t held_room() {
  static size_t room = [] {
    struct rlimit rl;
    // Room for the DOS handles and the layer's own descriptors.
    constexpr rlim_t kReserve = 64;
    if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return size_t{960};
    return rl.rlim_cur > kReserve ? static_cast<size_t>(rl.rlim_cur - kReserve) : size_t{0};
  }();
  const size_t in_use = tickets().in_use();
  return in_use < room ? room - in_use : 0;
}

uint16_t claim_temporary(Handle handle) {
  enter();
  const int fd = host_descriptor(handle);
  if (fd < 0) return fail(kInvalidHandle);
  if (whole_file_lock(fd, F_WRLCK) != 0) {
    if (takes_no_locks(errno)) return kOk;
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

// ------------------------------------------------------------ writers' marks

namespace {

// Every writer of the folder's unique names holds a read lock on one byte
// of the folder; a writer of unnamed files holds read locks on the bytes
// kNamesBase + name of the names it reserved.
constexpr off_t kWriterByte = 1;
constexpr off_t kNamesBase = off_t{1} << 32;

int range_lock(int fd, short type, off_t start, off_t length) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return counted(H().fcntl_lock, fd, F_OFD_SETLK, &fl);
}

// Whether another process (another open file description of the folder,
// strictly) holds a lock on some byte of [start, end): 0 with *held and
// the end of one such lock, or -1 with errno.
int others_lock(int fd, off_t start, off_t end, bool* held, off_t* lock_end) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = end - start;
  if (counted(H().fcntl_lock, fd, F_OFD_GETLK, &fl) != 0) return -1;
  *held = fl.l_type != F_UNLCK;
  *lock_end = fl.l_len == 0 ? end : fl.l_start + fl.l_len;
  return 0;
}

uint16_t lock_error(int err) { return takes_no_locks(err) ? kInvalidFunction : error_from_errno(err); }

// The folder's descriptor for the marks, opened once: its own, so that the
// marks last exactly as long as the folder is held.
int mark_descriptor(Folder& f) {
  if (f.mark_fd < 0) f.mark_fd = counted(H().open_beneath, f.fd, ".", O_RDONLY | O_DIRECTORY, 0);
  return f.mark_fd;
}

// The first name after every reservation of others that reaches into
// [first, look_end), first for none; at most look_end, so that nobody's
// locks can use up the names. Each look finds one lock that reaches past
// the place so far.
uint16_t after_others(int fd, uint64_t first, uint64_t look_end, uint64_t* after) {
  off_t at = kNamesBase + static_cast<off_t>(first);
  const off_t end = kNamesBase + static_cast<off_t>(look_end);
  while (at < end) {
    bool held = false;
    off_t lock_end = end;
    if (others_lock(fd, at, end, &held, &lock_end) != 0) return lock_error(errno);
    if (!held) break;
    at = std::min(std::max(lock_end, at + 1), end);
  }
  *after = static_cast<uint64_t>(at - kNamesBase);
  return kOk;
}

// Reserves the names [first, end) and looks whether another process marks
// the folder as its writer; the reservation comes first, so that one who
// joins meanwhile sees it. 0 with *others, or the error.
uint16_t reserve_and_look(int fd, uint64_t first, uint64_t end, bool* others) {
  const off_t names = kNamesBase + static_cast<off_t>(first);
  if (range_lock(fd, F_RDLCK, names, static_cast<off_t>(end - first)) != 0) return lock_error(errno);
  off_t ignored = 0;
  if (others_lock(fd, kWriterByte, kWriterByte + 1, others, &ignored) != 0) return lock_error(errno);
  return kOk;
}

}  // namespace

uint16_t HeldFolder::join_writers(uint64_t first, uint64_t end, uint64_t look_end, WriterStanding* out) const {
  enter();
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(*this, &error);
  if (!f) return fail(error);
  const int fd = mark_descriptor(*f);
  if (fd < 0) return fail(error_from_errno(errno, kPathNotFound));
  if (range_lock(fd, F_RDLCK, kWriterByte, 1) != 0) return fail(lock_error(errno));
  bool others = false;
  if (uint16_t e = reserve_and_look(fd, first, end, &others)) return fail(e);
  out->alone = !others;
  out->after_reserved = first;
  if (!others) return kOk;
  (void)range_lock(fd, F_UNLCK, kNamesBase, kNamesBase);  // this process's reservation goes
  const uint16_t e = after_others(fd, first, look_end, &out->after_reserved);
  return e ? fail(e) : kOk;
}

uint16_t HeldFolder::extend_unnamed(uint64_t first, uint64_t end, bool* alone) const {
  enter();
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(*this, &error);
  if (!f) return fail(error);
  if (f->mark_fd < 0) return fail(kInvalidHandle);  // never joined
  bool others = false;
  if (uint16_t e = reserve_and_look(f->mark_fd, first, end, &others)) return fail(e);
  *alone = !others;
  return kOk;
}

namespace {

// The removal of a temporary file that the lookup found, unless a writer
// still holds it.
uint16_t remove_stale_located(const Located& loc) {
  if (!S_ISREG(loc.st.st_mode)) return kAccessDenied;
  Folder& f = *loc.folder;
  const char* name = loc.host_name.c_str();
  int fd = counted(H().open_beneath, f.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return error_from_errno(errno);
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
  return result;
}

}  // namespace

namespace detail {

uint16_t remove_stale_in(Folder& f, const std::string& dos_name) {
  Located loc;
  bool gone = false;
  if (uint16_t e = locate_in(f, dos_name, &loc, false, &gone)) return gone ? kPathNotFound : e;
  return remove_stale_located(loc);
}

}  // namespace detail

uint16_t remove_stale(std::string_view path) {
  enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None || p.parts.empty()) return fail(kAccessDenied);
  Located loc;
  if (uint16_t e = locate(p, &loc)) return fail(e);
  const uint16_t e = remove_stale_located(loc);
  return e ? fail(e) : kOk;
}

}  // namespace dos
