// The network-wide mail locks.
//
// Stations that share a mail root coordinate through the lock file
// "PUBLIC\ZEB.LCK" under it: each of its first seven bytes is one lock,
// taken with a one-byte DOS region lock. Lock 0 is the directory lock, held
// by every change of the routing directory; lock 1 is the id lock, held
// while a message identifier's time stamp is taken; locks 2 to 6 are kept
// in the counts but unused here.
//
// Locks are counted per process, so a routine that already holds a lock
// can take it again: only the first take locks the byte and only the
// matching last release unlocks it. A busy lock is retried every 1.0 to
// 1.7 seconds (the random part keeps waiting stations out of step) without
// limit, silently. Only a lock held by another is waited for: any other
// failure of a lock call (an I/O error, a file server gone) ends the wait
// with a failure and one line on standard error with the host's reason. Without the DOS file-sharing support every lock
// operation succeeds at once and locks nothing.
//
// The lock file is opened for reading and writing, once: every lock is a
// region lock on that one handle. Locks must reach every host that uses
// the mail root: on storage whose locks stay on this host (a FUSE mount,
// NFS mounted with nolock or local_lock=all|posix, CIFS mounted with
// nobrl) the programs refuse to run, unless ZEB_LOCK_SCOPE=local says that
// only this host uses the mail root.
//
// Process-wide state, single-threaded. Nothing here throws, and a refusal
// to run is returned as the line that says why, for the program to
// report. The one exception: when the file system stops taking record
// locks after lan_init (a take or release gets kNoRecordLocks), no caller
// could go on, so the run ends at once through end_run(255), after one
// line on standard error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeb {

constexpr int kLockCount = 7;
constexpr int kDirectoryLock = 0;
constexpr int kIdLock = 1;

constexpr int kLockingNone = 0;    // every lock operation succeeds at once
constexpr int kLockingRegion = 7;  // DOS region locks on the lock file

// Detects the locking and opens the lock file: 1 on success, 0 when DOS is
// older than 3.0 or the lock file cannot be opened. A negative request
// takes the type of the network mode (region locking). All counts become
// 0. When DOS refuses the length-0 probe lock with error 1 (no sharing
// support) the file is closed again and the type is kLockingNone; any
// other answer keeps it open with kLockingRegion. program_exit releases
// the locks still held (lan_shutdown).
//
// kLanRefused when the locks cannot work here, with the line that says why
// in *refusal (when given): the file system takes no record locks at all,
// or the lock file exists but cannot be opened for writing while locking
// is on (in both cases it is closed again), or network_locks_refusal
// refuses the lock file's storage (it stays open, lan_shutdown closes it).
// The program reports it and ends with 255.
constexpr int kLanRefused = 2;
int lan_init(int requested_type, std::string* refusal = nullptr);

// Nothing when the region locks on the storage of the path (a file or
// folder under the mail root; for one that does not exist yet, its nearest
// existing folder) reach other hosts, when ZEB_LOCK_SCOPE is "local", or
// when there is no share support. Otherwise the line that says why the
// programs must not run here: the mount, why its locks stay on this host
// and the way out (ZEB_LOCK_SCOPE=local).
std::optional<std::string> network_locks_refusal(std::string_view path);

// Returns once this process holds the lock: 1. 0 for a lock number
// outside 0-6, when the lock file is no longer open (after lan_shutdown),
// or when the lock call fails otherwise than by another holder (after the
// line on standard error).
int lock_acquire(int lock);

// Lowers the count, unlocking the byte when it reaches 0; an unlock that
// another holder blocks is retried. 1, also for a lock that is not held
// (nothing changes); 0 for a lock number outside 0-6, or when the unlock
// fails otherwise (after the line on standard error; the count is 0 and
// the byte is freed when the lock file closes).
int lock_release(int lock);

// Unlocks once every lock whose count is above 0 (every lock with force),
// ignoring failures, and closes the lock file. The counts stay as they are;
// afterwards releases only lower them and takes fail.
void lan_shutdown(bool force);

// True when the locking type is not kLockingNone.
bool locking_enabled();

// The locking type (kLockingNone before lan_init).
int locking_type();

// How many times this process holds the lock; 0 for a number outside 0-6.
int lock_count(int lock);

// Names the hold of the lock that goes on now: the same number for as long
// as the lock stays taken without a break, another one after a release and
// a new take; 0 when the lock is not held or locks nothing (no locking).
uint64_t lock_hold_id(int lock);

// The directory lock held for a scope (counted: nested takers are fine).
class DirectoryLockHold {
 public:
  DirectoryLockHold();
  ~DirectoryLockHold();
  // False when the lock could not be taken (the lock file failed; a line
  // on standard error said why): the command fails.
  bool held() const { return held_; }
  DirectoryLockHold(const DirectoryLockHold&) = delete;
  DirectoryLockHold& operator=(const DirectoryLockHold&) = delete;

 private:
  bool held_;
};

}  // namespace zeb
