// Claims on open files: write leases, or the file's state where no lease
// can be had (sole.h).
#include "dos/sole.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <vector>

#include "dos/private/internal.h"
#include "dos/private/mounts.h"

namespace dos {
using namespace detail;

namespace {

// The questions after a break, this many milliseconds apart: an open
// that failed (a second program that met the lease with O_NONBLOCK) is
// gone within microseconds; one that holds the file stays.
constexpr long kAskAgainMs[] = {0, 1, 2, 4, 8};

struct Claim {
  bool used = false;   // the descriptor has a claim
  bool lease = false;  // a write lease; otherwise the state below
  bool lost = false;   // an open broke the lease and holds the file
  // The count of lease breaks when the lease was last known whole: while
  // no break has been signalled since, it still is, and no system call
  // needs to ask.
  sig_atomic_t seen = 0;
  bool breaking = false;  // an open broke the lease once (and went away)
  uint64_t size = 0;
  int64_t modified_ns = 0, changed_ns = 0;
};

// Claims by host descriptor; descriptors are small numbers.
std::vector<Claim>& claims() {
  static std::vector<Claim> c;
  return c;
}

Claim* claim_of(int fd) {
  std::vector<Claim>& c = claims();
  return fd >= 0 && static_cast<size_t>(fd) < c.size() && c[static_cast<size_t>(fd)].used ? &c[static_cast<size_t>(fd)]
                                                                                          : nullptr;
}

void record(int fd, Claim c) {
  std::vector<Claim>& all = claims();
  if (static_cast<size_t>(fd) >= all.size()) all.resize(static_cast<size_t>(fd) + 1);
  c.used = true;
  all[static_cast<size_t>(fd)] = c;
}

volatile sig_atomic_t g_breaks = 0;  // lease breaks signalled so far
sig_atomic_t g_answered = 0;         // the count answer_lease_breaks() saw
bool g_catching = false;
std::string g_blind_reason;

void on_lease_break(int) { g_breaks = g_breaks + 1; }

// SIGIO ends a process that does not catch it: caught before the first
// lease is taken.
void catch_breaks() {
  if (g_catching) return;
  struct sigaction sa = {};
  sa.sa_handler = on_lease_break;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGIO, &sa, nullptr);
  g_catching = true;
}

// Errors of F_SETLEASE that mean "no lease here" rather than "held".
bool cannot_lease(int err) {
  return err == EACCES || err == EPERM || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOLCK;
}

std::string refusal_text(int err) {
  if (err == EACCES || err == EPERM) return "this user neither owns the file nor holds CAP_LEASE";
  return "the file system takes no leases";
}

// Leases mean what they say only where this kernel keeps the opens: on
// CIFS a lease is refused (EAGAIN) whenever the server granted the client
// no oplock, whoever else has the file open, and on NFS and FUSE the other
// users' opens are kept elsewhere. There no lease is asked for.
bool leases_mean_it(int fd, dev_t device) {
  const FsKind kind = fs_kind_of(fd, device);
  if (kind.type == 0) return true;  // the lease itself will tell
  const FsFamily family = kind.family;
  return family != FsFamily::Nfs && family != FsFamily::Cifs && family != FsFamily::Fuse;
}

// Whether the file is still ours alone after a break: the write lease is
// asked for once more on top of the breaking one, which the kernel grants
// only while no other open file description exists, without ever letting
// the lease go (an open that retries meanwhile, as smbd does, still meets
// it). True then; false when an open holds the file, whose lease is then
// given up so that it can go on.
bool still_alone(int fd) {
  for (long ms : kAskAgainMs) {
    struct timespec wait = {0, ms * 1000000};
    while (ms > 0 && H().clock_nanosleep(CLOCK_MONOTONIC, 0, &wait, &wait) == EINTR) {
    }
    if (counted(H().fcntl_lease, fd, F_SETLEASE, F_WRLCK) == 0) return true;
    if (errno != EAGAIN) break;
  }
  counted(H().fcntl_lease, fd, F_SETLEASE, F_UNLCK);
  return false;
}

// lease_stands once a break was signalled: the kernel is asked. Kept out
// of the quick answer, which then needs no registers saved for it.
[[gnu::noinline]] bool lease_stands_after_break(int fd, Claim& c, sig_atomic_t breaks) {
  if (!c.breaking && counted(H().fcntl_lease, fd, F_GETLEASE, 0) == F_WRLCK) {
    c.seen = breaks;
    return true;
  }
  c.breaking = true;
  if (still_alone(fd)) {
    c.seen = breaks;
    return true;
  }
  c.lost = true;
  return false;
}

// Whether the lease still stands. A lease once broken stays marked so
// (later opens send no further signal), and every question then asks the
// kernel again.
bool lease_stands(int fd, Claim& c) {
  if (c.lost) return false;
  const sig_atomic_t breaks = g_breaks;
  if (breaks == c.seen && !c.breaking) return true;
  return lease_stands_after_break(fd, c, breaks);
}

bool read_state(int fd, Claim* c) {
  struct stat st;
  if (counted(H().fstat, fd, &st) != 0) return false;
  c->size = static_cast<uint64_t>(st.st_size);
  c->modified_ns = ns_of(st.st_mtim);
  c->changed_ns = ns_of(st.st_ctim);
  return true;
}

uint16_t intact(int fd) {
  Claim* found = claim_of(fd);
  if (!found) return fail(kInvalidHandle);
  Claim& c = *found;
  if (c.lease) return lease_stands(fd, c) ? kOk : fail(kSharingViolation);
  Claim now;
  if (!read_state(fd, &now)) return fail(error_from_errno(errno));
  // Writes move the size or the modification time; a rename or the
  // removal, which change only the status time, are no use of the file.
  const bool same = now.size == c.size && now.modified_ns == c.modified_ns;
  return same ? kOk : fail(kSharingViolation);
}

// No lease: a file changed within the settle time may still be written.
uint16_t claim_by_state(int fd, uint32_t settle_seconds) {
  Claim c;
  if (!read_state(fd, &c)) return fail(error_from_errno(errno));
  const int64_t last = std::max(c.modified_ns, c.changed_ns);
  if (realtime_ns() - last < static_cast<int64_t>(settle_seconds) * kNsPerSecond) return fail(kSharingViolation);
  record(fd, c);
  return kOk;
}

}  // namespace

namespace detail {

void forget_claim(int fd) {
  if (Claim* c = claim_of(fd)) *c = Claim();
}

void forget_claims() {
  claims().clear();
  g_blind_reason.clear();
}

}  // namespace detail

uint16_t claim_sole(Handle handle, uint32_t settle_seconds) {
  enter();
  const OpenFile* file = host_file(handle);
  if (!file) return fail(kInvalidHandle);
  const int fd = file->fd;
  catch_breaks();
  forget_claim(fd);
  if (!leases_mean_it(fd, file->opened.device)) {
    g_blind_reason = "leases do not reach the other users of this file system";
    return claim_by_state(fd, settle_seconds);
  }
  Claim c;
  c.seen = g_breaks;  // before the lease: a break of it counts after this
  if (counted(H().fcntl_lease, fd, F_SETLEASE, F_WRLCK) == 0) {
    c.lease = true;
    record(fd, c);
    return kOk;
  }
  const int err = errno;
  if (err == EAGAIN) return fail(kSharingViolation);
  if (!cannot_lease(err)) return fail(error_from_errno(err));
  g_blind_reason = refusal_text(err);
  return claim_by_state(fd, settle_seconds);
}

uint16_t claim_intact(Handle handle) {
  enter();
  const int fd = host_descriptor(handle);
  return fd < 0 ? fail(kInvalidHandle) : intact(fd);
}

uint16_t claim_intact_held(uint32_t ticket, bool still_named) {
  enter();
  const int fd = held_descriptor(ticket);
  if (fd < 0) return fail(kInvalidHandle);
  if (uint16_t e = intact(fd)) return e;
  if (!still_named) return kOk;
  struct stat st;
  if (counted(H().fstat, fd, &st) != 0) return fail(error_from_errno(errno));
  return st.st_nlink > 0 ? kOk : fail(kSharingViolation);
}

void answer_lease_breaks() {
  const sig_atomic_t breaks = g_breaks;
  if (breaks == g_answered) return;
  g_answered = breaks;
  std::vector<Claim>& all = claims();
  for (size_t fd = 0; fd < all.size(); ++fd)
    if (all[fd].used && all[fd].lease) lease_stands(static_cast<int>(fd), all[fd]);
}

std::string blind_reason() { return g_blind_reason; }

}  // namespace dos
