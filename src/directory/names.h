// The names layer: all reading of the routing directory goes through here.
//
// Two files of the same format (netdir.h) are searched: the main directory
// "PUBLIC\NETDIR.TAB" under the mail root, and the personal directory
// "<user>\NETDIR.TAB" under the mailbox root, present only while a current
// user is set. Records of types 23 and 25 live in the personal directory,
// all others in the main one.
//
// The calling sequence:
//
//   - NamesSession::open(NamesAccess::kRead or kUpdate) opens the two files
//     for one operation (a lookup, a listing, one rewrite); kUpdate takes
//     the directory lock (lock.h) first and holds it for the session. A
//     session that cannot be had is nothing (std::nullopt).
//   - search, search_either, read and next then read records; write
//     changes one in place (kUpdate).
//   - close() ends the session and says whether every read of it and the
//     closing of its files went right; a session destroyed without close()
//     is closed all the same, and whatever went wrong is not told.
//
// A session is move-only and owns its files, its hold of the lock and the
// main directory's records in memory; nothing else in the process changes
// them. Results are values: a search or read gives NamesResult::kFound with
// a copy of the record, kAbsent, or kUnreadable when a read of the session
// failed (then absence is not sure), and tells where it searched.
//
// A search is a binary search. The first search of a session reads single
// 128-byte records from the disk (about log2(count) of them); from the
// second search of a session on, and for an iteration, the main directory
// is read into memory once, through the open handle (so it is one version
// of the file), and searched there. That copy is kept for later sessions
// of the run as long as the file's stamp (device, inode, size, time of
// change) shows it unchanged and its last change lies over two seconds back
// (or the directory lock has been held without a break since it was read);
// a write through a session updates the session's copy and makes the next
// session read the file again. take_image moves the copy out of the session
// for a rewrite, which goes on with it after the session ends.
//
// The only output is the verbose-mode note "Corrupted file NETDIR.TAB" of
// an update-mode header read. Single-threaded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "directory/netdir.h"
#include "dos/memory.h"

namespace zeb {

enum class NamesAccess {
  kRead,    // reading only
  kUpdate,  // the directory lock held, the main directory open for writing
};

enum class NamesFile { kMain, kPersonal };

// The user whose personal directory a session opens too (nothing: the main
// directory alone). Takes effect at the next open.
void names_set_current_user(std::optional<std::string> user);
const std::optional<std::string>& names_current_user();

// A look-up, a read or a step of an iteration as a value. kUnreadable once
// a seek or read of the session has failed (a search that stops at a failed
// read, a record cut short, an open whose record count could not be
// taken), never kAbsent: only a search that read its way to the key's
// place says that the record is absent.
struct NamesResult {
  enum Status { kFound, kAbsent, kUnreadable };
  Status status = kAbsent;
  DirectoryRecord record;  // a copy, with kFound
  // The file searched or read, and the place in it: the index of the
  // record, or where the key would have to be inserted to keep the order
  // (at least 1; the record count when the key sorts after every record; 0
  // for an empty file or one that is not open). Not to be trusted after
  // kUnreadable.
  NamesFile file = NamesFile::kMain;
  int position = 0;

  bool found() const { return status == kFound; }
  bool absent() const { return status == kAbsent; }
  bool failed() const { return status == kUnreadable; }
};

// An iteration over the main directory's records of two types (see
// NamesSession::next); a fresh one starts at the beginning.
struct NamesScan {
  NamesScan(int low_type, int high_type) : low(low_type), high(high_type) {}
  int low, high;
  int index = -1;  // the next record to look at; -1: not started
};

class NamesSession {
 public:
  // Opens the directory. kUpdate takes the directory lock first (waiting as
  // long as it is busy) and opens the main directory for writing. Nothing
  // at once when the main directory or its folder is missing (DOS error 2
  // or 3) or a kUpdate open fails (the lock is released again); nothing
  // after 20 failed attempts, 2.5 seconds apart, on a file held elsewhere.
  // The personal directory is created as one record of 128 zero bytes when
  // it does not exist; when it cannot be opened it counts as empty.
  [[nodiscard]] static std::optional<NamesSession> open(NamesAccess access);

  NamesSession(NamesSession&& other) noexcept;
  NamesSession& operator=(NamesSession&& other) noexcept;
  NamesSession(const NamesSession&) = delete;
  NamesSession& operator=(const NamesSession&) = delete;
  ~NamesSession();

  // Closes both files and gives back the directory lock of a kUpdate
  // session. False when a seek, read or close of the session failed (a
  // read that got fewer bytes than a record counts as failed). Afterwards
  // the session has no files (a read gives kAbsent, a write fails) and
  // close() again gives the same answer.
  [[nodiscard]] bool close();

  // The record with this type and name (significant in its first 9
  // characters, case ignored), with the file searched and the position.
  [[nodiscard]] NamesResult search(int type, std::string_view name);

  // For types 3 and 5 the personal record (type + 20) when there is one,
  // else the record of the type itself; search for every other type.
  [[nodiscard]] NamesResult search_either(int type, std::string_view name);

  // Record `index` of the file: kAbsent when the file is not open or the
  // index is outside 0 ... count-1, kUnreadable when it cannot be read
  // completely.
  [[nodiscard]] NamesResult read(NamesFile file, int index);

  // The next record of the main directory whose type is the scan's low or
  // high type, with its index as the position: kAbsent at the end (the
  // first record of a type above the high one ends it too), kUnreadable
  // when a read failed on the way. Any number of scans may run at once.
  [[nodiscard]] NamesResult next(NamesScan* scan);

  // The index at which records of the type begin in their file (1 for
  // types 1-3, 23 and 25, without a search; for other types from a search).
  int first_index(int type);

  // The record count of the file (0 when it is not open) and whether it is.
  int record_count(NamesFile file) const;
  bool has_file(NamesFile file) const;

  // True when a seek, read or close of the session has failed.
  bool failed() const;

  // Writes the record over record `index` of the file: false when the file
  // is not open, the index is outside 0 ... count-1 or the write is short.
  [[nodiscard]] bool write(NamesFile file, int index, const DirectoryRecord& record);

  // Commits the main directory to stable storage: false when that fails.
  [[nodiscard]] bool commit();

  // Moves the main directory's records as this session reads them from
  // memory (the whole file, one version of it, record_count(kMain) records)
  // out of the session into `into`, for a caller that goes on with them
  // after the session (the rewrite). The session reads the file from then
  // on, and no later session gets them. False, and `into` left as it is,
  // when they are not in memory.
  [[nodiscard]] bool take_image(dos::MemoryBlock* into);

  // Which version of the main directory's records this session reads from
  // memory: two sessions with the same nonzero value read the same records
  // (no read of the file and no write through the layer came between). 0
  // when the records are not in memory.
  uint64_t image_version() const;

  // A session moved from holds nothing: it may only be destroyed or
  // assigned to.
 private:
  struct State;
  explicit NamesSession(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

// A search in its own kRead session: kUnreadable also when the directory
// cannot be opened. (The closing of its files is not looked at: the record
// had been read whole.)
[[nodiscard]] NamesResult names_lookup(int type, std::string_view name);

// Record 0 of the main directory, from its own session opened with the
// access given, when bytes 0-1 are 00h 1Ah; else nothing (kUpdate then
// writes "Corrupted file NETDIR.TAB" in verbose mode).
[[nodiscard]] std::optional<DirectoryHeader> read_directory_header(NamesAccess access);

// The paths of the two files.
std::string names_main_path();
std::optional<std::string> names_personal_path();

// Record reads from disk since the process started: single records and
// read-ahead blocks (a whole-table read counts its 64 KiB blocks). For
// tests and benchmarks.
struct NamesStats {
  long record_reads = 0;
  long block_reads = 0;
};
NamesStats names_stats();

// How many sessions are open now. For tests.
int names_open_sessions();

}  // namespace zeb
