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

std::string no_record_locks_text() {
  return "this file system refuses record locks (" + dos::record_lock_refusal() +
         "); the mail programs cannot keep their stations apart without them. Put the mail root on a local "
         "or lock-capable file system.";
}

// Locks that worked at the start and stop working later leave no way to
// go on safely, and the caller of a take has no way out: the run ends
// here, with one line on standard error.
[[noreturn]] void end_without_locks() {
  note(no_record_locks_text());
  end_run(255);
}

using RegionOperation = uint16_t (*)(dos::Handle, uint32_t, uint32_t);

// A lock call that failed for another reason than a holder (the file
// server gone, an I/O error): one line on standard error.
void report_lock_failure(RegionOperation operation, int lock) {
  const std::string line = format_text("zeb: the mail lock %d on %s could not be %s: %s\r\n",
                                       {lock, mail_path("PUBLIC\\", "ZEB.LCK"),
                                        operation == dos::lock_region ? "taken" : "released",
                                        dos::record_lock_refusal()});
  uint16_t done = 0;
  (void)dos::write(2, line.data(), static_cast<uint16_t>(line.size()), &done);  // nowhere else to say it
}

// Takes or frees the one byte of the lock, pausing between tries while
// another holder has it: true once done. Any other failure ends the wait
// at once: false, after a line on standard error.
bool retry_until_done(RegionOperation operation, int lock) {
  for (;;) {
    const uint16_t error = operation(static_cast<dos::Handle>(g.handle), static_cast<uint32_t>(lock), 1);
    if (error == dos::kOk) return true;
    if (error == dos::kNoRecordLocks) end_without_locks();
    if (error != dos::kLockViolation) {
      report_lock_failure(operation, lock);
      return false;
    }
    pause_between_attempts();
  }
}

// The answer to a length-0 lock: whether region locking exists.
uint16_t probe_locks(int handle) { return dos::lock_region(static_cast<dos::Handle>(handle), 0, 0); }

int refuse(int handle, std::string why, std::string* refusal) {
  (void)file_close(handle);  // nothing was written through it
  if (refusal) *refusal = std::move(why);
  return kLanRefused;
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
    const uint16_t probe = handle >= 0 ? probe_locks(handle) : dos::kOk;
    if (handle >= 0 && probe == dos::kNoRecordLocks) return refuse(handle, no_record_locks_text(), refusal);
    // A lock file this process may not write can carry no lock of it:
    // every take would fail and the program would wait for ever.
    if (handle >= 0 && probe != dos::kInvalidFunction && type != kLockingNone)
      return refuse(handle,
                    "the lock file " + path + " cannot be opened for writing; every user of the mail programs "
                    "needs write permission on PUBLIC\\ZEB.LCK to take its locks.",
                    refusal);
  }
  if (handle < 0) return 0;
  const uint16_t probe = probe_locks(handle);
  if (probe == dos::kNoRecordLocks) return refuse(handle, no_record_locks_text(), refusal);
  bool no_sharing = probe == dos::kInvalidFunction;
  if (no_sharing || type == kLockingNone) {
    (void)file_close(handle);  // nothing was written through it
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
  if (!retry_until_done(dos::lock_region, lock)) return 0;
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
  // After lan_shutdown closing the file has already freed the byte. One
  // that cannot be unlocked is freed when the file closes at the exit.
  const bool unlocked = g.handle < 0 || retry_until_done(dos::unlock_region, lock);
  g.counts[lock] = 0;
  g.hold_ids[lock] = 0;
  return unlocked ? 1 : 0;
}

void lan_shutdown(bool force) {
  if (g.type == kLockingNone || g.handle < 0) return;
  for (int lock = 0; lock < kLockCount; ++lock)
    if (force || g.counts[lock] > 0) (void)region_unlock(g.handle, lock);  // the close frees them anyway
  (void)file_close(g.handle);  // only locked through, never written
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

DirectoryLockHold::DirectoryLockHold() : held_(lock_acquire(kDirectoryLock) == 1) {}

DirectoryLockHold::~DirectoryLockHold() {
  if (held_) lock_release(kDirectoryLock);
}

}  // namespace zeb
