// The names layer: all reading of the routing directory goes through here.
//
// Two files of the same format (netdir.h) are searched: file 0, the main
// directory "PUBLIC\NETDIR.TAB" under the mail root, and file 1, the
// personal directory "<user>\NETDIR.TAB" under the mailbox root, present
// only while a current user is set. Records of types 23 and 25 live in the
// personal directory, all others in the main one.
//
// A search is a binary search. The first search of an open reads single
// 128-byte records from the disk (about log2(count) of them); from the
// second search of an open on, and for an iteration, the main directory is
// read into memory once, through the open handle (so it is one version of
// the file), and searched there. That copy is kept for later opens of the
// run as long as the file's stamp (device, inode, size, time of change)
// shows it unchanged and its last change lies over two seconds back; a
// write through names_write updates it and makes the next open read the
// file again. Every record handed out lies in one shared record buffer that
// the next read overwrites: callers copy what they keep.
//
// Opening and closing brackets each operation (a lookup, a listing, one
// rewrite); an update-mode open holds the directory lock (lock.h) until
// names_close. Failures come back as 0 or a null record; the only output
// is the verbose-mode notes "NAMES: already open", "NAMES: already closed"
// and, for an update-mode header read, "Corrupted file NETDIR.TAB".
// Process-wide state, single-threaded.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "directory/netdir.h"
#include "dos/memory.h"

namespace zeb {

constexpr int kMainDirectory = 0;
constexpr int kPersonalDirectory = 1;

// The user whose personal directory names_open opens too (nothing: the
// main directory alone). Takes effect at the next names_open.
void names_set_current_user(std::optional<std::string> user);
const std::optional<std::string>& names_current_user();

// Opens the directory: mode 0 for reading, mode 1 for update (takes the
// directory lock first, waiting as long as it is busy). 1 on success, and
// also when the layer is already open (then nothing changes). 0 at once
// when the main directory or its folder is missing (DOS error 2 or 3) or
// an update-mode open fails (the lock is released again); 0 after 20
// failed attempts, 2.5 seconds apart, on a file held elsewhere. The
// personal directory is created as one record of 128 zero bytes when it
// does not exist; when it cannot be opened it counts as empty.
int names_open(int mode);

// Closes both files and releases the directory lock taken by the open.
void names_close();

// True between names_open and names_close.
bool names_is_open();

// Record `index` of file 0 or 1 in the record buffer, or null when the file
// is not open, the index is outside 0 ... count-1 or the record cannot be
// read completely (the buffer then keeps its previous content).
const DirectoryRecord* names_read(int index, int file);

// The record with this type and name (significant in its first 9
// characters, case ignored), or null. Either way it sets the current file
// and that file's search position: the index of the record, or where the
// key would have to be inserted to keep the order (at least 1; the record
// count when the key sorts after every record; 0 for an empty or closed
// file).
const DirectoryRecord* names_find(int type, std::string_view name);

// For types 3 and 5 the personal record (type + 20) when there is one, else
// the record of the type itself; names_find for every other type.
const DirectoryRecord* names_find_either(int type, std::string_view name);

// True when a seek, read or close of the directory files failed since the
// last names_open (also after names_close, until the next open). A read
// that gets fewer bytes than a record counts as failed.
bool names_failed();

// A look-up as a value: the record found, or why there is none. kUnreadable
// when names_failed() (a search that stops at a failed read, or an open
// whose record count could not be taken), never kAbsent: only a search
// that read its way to the key's place says that the record is absent. The
// pointer forms above give null for both; callers that must tell them
// apart use these, and names_failed() after names_close for the close.
struct NamesResult {
  enum Status { kFound, kAbsent, kUnreadable };
  Status status = kAbsent;
  DirectoryRecord record;  // a copy, with kFound

  bool found() const { return status == kFound; }
  bool absent() const { return status == kAbsent; }
  bool failed() const { return status == kUnreadable; }
};

// names_find and names_find_either as values (they set the current file
// and the search position in the same way; after kUnreadable the position is
// not to be trusted).
NamesResult names_search(int type, std::string_view name);
NamesResult names_search_either(int type, std::string_view name);

// One step of names_next as a value: kFound with the next record, kAbsent
// at the end of the iteration, kUnreadable when a read failed on the way.
NamesResult names_next_record(int* cursor, int low, int high);

// names_find inside its own read-mode open (the layer is left open when it
// was open already). Null when the directory cannot be opened or holds no
// such record.
const DirectoryRecord* names_lookup(int type, std::string_view name);

// The index at which records of the type begin in their file (1 for types
// 1-3, 23 and 25, without a search). For other types it searches and sets
// the search position as names_find does.
int names_first_index(int type);

// The next record of the main directory whose type is `low` or `high`, or
// null at the end (the first record of a type above `high` ends it too).
// *cursor 0 starts a new iteration; after each call it holds the index of
// the record returned. One iteration at a time per process.
const DirectoryRecord* names_next(int* cursor, int low, int high);

// Record 0 of the main directory when bytes 0-1 are 00h 1Ah, else null
// (mode 1 then writes "Corrupted file NETDIR.TAB" in verbose mode). Opens
// and closes the layer (leaving it open when it was open already); mode as
// for names_open.
const DirectoryRecord* read_directory_header(int mode);

// ---- for the rewrite of the directory, which works at the search position

// The file chosen by the last search and its search position.
int names_current_file();
int names_search_position();

// The record count and DOS handle (-1 when not open) of file 0 or 1.
int names_record_count(int file);
int names_handle(int file);

// Writes the record over record `index` of file 0 or 1 (in the open
// files): 1, or 0 when the file is not open, the index is outside
// 0 ... count-1 or the write is short.
int names_write(int index, int file, const DirectoryRecord& record);

// Closes the two files but leaves the layer open (and the directory lock
// held) for names_close.
void names_close_files();

// The main directory's records as this open reads them from memory (the
// whole file, one version of it, names_record_count() records), or null
// when they are not in memory. Good until the layer is used again or
// closed.
const uint8_t* names_main_image();

// Moves the main directory's records as this open reads them from memory
// (as names_main_image) out of the layer, into `into`: for a caller that
// goes on with them after names_close_files() (the rewrite). The layer no
// longer has them: its next open reads the file. False, and `into` left
// as it is, when they are not in memory.
bool names_take_main_image(dos::MemoryBlock* into);

// Which version of the main directory's records this open reads from
// memory: two opens with the same nonzero value read the same records (no
// read of the file and no write through the layer came between). 0 when
// the records are not in memory.
uint64_t names_image_version();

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

}  // namespace zeb
