#include "directory/lock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "dos/dos.h"
#include "files/fileops.h"

namespace zeb {
namespace {

constexpr uint16_t kPauseSeed = 5677;
constexpr unsigned kPauseBase = 20;   // twentieths of a second
constexpr unsigned kPauseSpread = 15;

struct LockState {
  int type = kLockingNone;
  int handle = -1;
  uint8_t counts[kLockCount] = {};
  uint64_t holds = 0;               // numbers the holds, for lock_hold_id
  uint64_t hold_ids[kLockCount] = {};
};
LockState g;

bool valid_lock(int lock) { return lock >= 0 && lock < kLockCount; }

void pause_between_attempts() { delay(kPauseBase + clock_random(kPauseSeed) % kPauseSpread); }

// Tries `attempt` until it succeeds, pausing between tries.
void retry_until_done(int (*attempt)(int, int32_t), int lock) {
  while (attempt(g.handle, lock) != 1) pause_between_attempts();
}

bool zero_probe_refused(int handle) {
  return dos::lock_region(static_cast<dos::Handle>(handle), 0, 0) == dos::kInvalidFunction;
}

}  // namespace

std::optional<std::string> network_locks_refusal(std::string_view path) {
  if (!dos::share_loaded()) return std::nullopt;  // no locks at all, so none to reach anywhere
  std::optional<std::string> scope = environment("ZEB_LOCK_SCOPE");
  if (scope && *scope == "local") return std::nullopt;
  dos::LockReach reach;
  if (dos::lock_reach(path, &reach) != dos::kOk || reach.other_hosts) return std::nullopt;
  return "the mail root is on " + reach.mount + " (" + reach.fs_type + "): " + reach.reason +
         ", so the mail programs of other hosts would not be kept apart. If only this host ever uses "
         "this mail root, set ZEB_LOCK_SCOPE=local to run here anyway.";
}

int lan_init(int requested_type, std::string* refusal) {
  int type = requested_type < 0 ? kLockingRegion : requested_type;
  for (auto& count : g.counts) count = 0;
  for (auto& id : g.hold_ids) id = 0;
  uint8_t major = 0, minor = 0;
  dos::get_version(&major, &minor);
  if (major < 3) return 0;
  const std::string path = mail_path("PUBLIC\\", "ZEB.LCK");
  // Every lock is taken on this one handle, and record locks need it open
  // for writing.
  int handle = open_shared(path, kOpenReadWrite);
  if (handle < 0 && dos_error == dos::kAccessDenied) {
    // Without the share support nothing is locked, so reading will do.
    handle = open_shared(path, kOpenRead);
    // A lock file this process may not write can carry no lock of it:
    // every take would fail and the program would wait for ever.
    if (handle >= 0 && !zero_probe_refused(handle) && type != kLockingNone) {
      file_close(handle);
      if (refusal)
        *refusal = "the lock file " + path + " cannot be opened for writing; every user of the mail programs "
                   "needs write permission on PUBLIC\\ZEB.LCK to take its locks.";
      return kLanRefused;
    }
  }
  if (handle < 0) return 0;
  // A zero-length lock only asks whether region locking exists.
  bool no_sharing = zero_probe_refused(handle);
  if (no_sharing || type == kLockingNone) {
    file_close(handle);
    g.handle = -1;
    g.type = kLockingNone;
  } else {
    g.handle = handle;
    g.type = kLockingRegion;
  }
  if (g.type != kLockingRegion) return 1;
  std::optional<std::string> refused = network_locks_refusal(path);
  if (!refused) return 1;
  if (refusal) *refusal = *refused;
  return kLanRefused;
}

int lock_acquire(int lock) {
  if (!valid_lock(lock)) return 0;
  if (g.type == kLockingNone) return 1;
  if (g.counts[lock] > 0) {
    if (g.counts[lock] < UINT8_MAX) ++g.counts[lock];
    return 1;
  }
  if (g.handle < 0) return 0;
  retry_until_done(region_lock, lock);
  g.counts[lock] = 1;
  g.hold_ids[lock] = ++g.holds;
  return 1;
}

int lock_release(int lock) {
  if (!valid_lock(lock)) return 0;
  if (g.type == kLockingNone || g.counts[lock] == 0) return 1;
  if (g.counts[lock] > 1) {
    --g.counts[lock];
    return 1;
  }
  // After lan_shutdown closing the file has already freed the byte.
  if (g.handle >= 0) retry_until_done(region_unlock, lock);
  g.counts[lock] = 0;
  g.hold_ids[lock] = 0;
  return 1;
}

void lan_shutdown(bool force) {
  if (g.type == kLockingNone || g.handle < 0) return;
  for (int lock = 0; lock < kLockCount; ++lock)
    if (force || g.counts[lock] > 0) region_unlock(g.handle, lock);
  file_close(g.handle);
  g.handle = -1;
  for (auto& id : g.hold_ids) id = 0;  // the bytes are free now
}

bool locking_enabled() { return g.type != kLockingNone; }

int locking_type() { return g.type; }

int lock_count(int lock) { return valid_lock(lock) ? g.counts[lock] : 0; }

uint64_t lock_hold_id(int lock) {
  if (!valid_lock(lock) || g.type == kLockingNone || g.handle < 0 || g.counts[lock] == 0) return 0;
  return g.hold_ids[lock];
}

}  // namespace zeb
