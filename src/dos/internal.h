// Shared state and helpers of the DOS services layer; not for use above it.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/host.h"

namespace dos::detail {

// ------------------------------------------------------------ host calls

// Calls a host function through the table, unless an armed fault makes it
// fail first. Every counted call of the layer goes through here.
template <class R, class... P, class... A>
R counted(R (*fn)(P...), A&&... args) {
  if (fault::due()) return static_cast<R>(-1);
  R r{};
  do {
    r = fn(std::forward<A>(args)...);
  } while (r == static_cast<R>(-1) && errno == EINTR);
  return r;
}

inline HostCalls& H() { return host_calls(); }

// The DOS error code for a host errno.
uint16_t error_from_errno(int err, uint16_t not_found = kFileNotFound);

// File operations report a drive that does not exist as a path not found.
inline uint16_t path_error(uint16_t e) { return e == kInvalidDrive ? kPathNotFound : e; }

// Records a failure for extended_error() and returns its code.
uint16_t fail(uint16_t code);

// Closes a host descriptor: 0, or -1 with errno. close_fd ignores the
// result.
int close_host(int fd);
void close_fd(int fd);

// ------------------------------------------------------------- the machine

struct Drive {
  bool exists = false;
  bool network = false;
  std::string host_root;  // the host folder of the drive's root
  std::string remote;     // "\\SERVER\SHARE" of a network drive
  uint16_t user_value = 0;
  int root_fd = -1;       // O_PATH descriptor of the root folder
  std::vector<std::string> cwd;  // current directory, DOS components
};

enum class Device : uint8_t { None, Con, Nul, Aux, Prn };

struct OpenFile {
  bool used = false;
  int fd = -1;        // host descriptor; -1 for a device without one
  Device device = Device::None;
  bool console = false;  // output is translated to UTF-8
  uint8_t access = 0;    // 0 read, 1 write, 2 both
  bool written = false;
  std::vector<std::pair<uint32_t, uint32_t>> locks;  // held regions
};

struct Search {
  bool used = false;
  uint8_t drive = 0;
  std::string rel;             // host folder below the drive root
  std::string pattern;         // 11 bytes, padded 8+3 with "?" for wildcards
  uint8_t attributes = 0;
  int phase = 0;               // 0 ".", 1 "..", 2 the entries
  bool root = false;
  std::string last_key;        // padded name last returned
  uint64_t stamp = 0;          // identifies the search in its transfer area
  uint64_t last_used = 0;      // the slot used longest ago is reused first
};

// One folder's entries as DOS sees them, sorted by their padded names.
struct Entry {
  std::string key;        // 11 bytes, padded 8+3, capitals
  std::string dos_name;   // "NAME.EXT", capitals, code page 437
  std::string host_name;  // UTF-8
};
struct Listing {
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {0, 0};
  // Keyed by the padded name. A map, not a sorted vector: a mailbox loses
  // a message at its front for every message unsealed.
  std::map<std::string, Entry> entries;
  bool twins = false;          // some host names are hidden behind a twin
  uint64_t validated_seq = 0;  // the operation during which it was last checked
  bool max_hex_known = false;  // the largest 8-hex-digit name, for unique names
  uint32_t max_hex = 0;
};

struct Machine {
  bool initialized = false;
  Drive drives[26];
  uint8_t current_drive = 2;
  uint8_t version_major = 5, version_minor = 0;
  bool share = true;
  unsigned max_files = 20;
  std::string netroot;
  // The DOS clock: host local time, or ZEB_CLOCK running on from the start.
  bool clock_set = false;
  int64_t clock_base = 0;         // local seconds (as if UTC) at the start
  struct timespec clock_mono = {0, 0};
  uint16_t last_error = 0;
  std::vector<OpenFile> files;    // indexed by DOS handle
  std::vector<Search> searches;
  uint64_t search_stamp = 0;
  Dta default_dta = {};
  Dta* dta = nullptr;
  std::map<std::pair<int, std::string>, std::unique_ptr<Listing>> listings;
  uint64_t seq = 0;               // counts the layer's operations
  std::string command_tail;
  std::string program_name;
  std::map<std::string, std::string, std::less<>> environment;  // translated
};

Machine& machine();

// Every entry point calls this first: initialises on first use and counts
// the operation.
Machine& enter();

// ------------------------------------------------------------------ names

// Whether a code page 437 byte may stand in a DOS file name.
bool valid_name_char(uint8_t c);

// Splits and checks one DOS name component: base of 1-8 and extension of
// 0-3 valid characters (longer parts are cut, as DOS does). With wildcards
// allowed "*" and "?" count as valid. Returns the canonical form in
// capitals ("NAME.EXT") or nothing.
std::optional<std::string> canonical_name(std::string_view component, bool wildcards);

// The canonical form of a host name, which must be a DOS name exactly
// (nothing is cut), or nothing: then the entry is invisible to DOS.
std::optional<std::string> canonical_host_name(std::string_view component);

// The padded 11-byte form of a canonical name; "*" fills its field with "?".
std::string padded(std::string_view name);

// DOS wildcard match of a padded name against a padded pattern.
bool matches(std::string_view key, std::string_view pattern);

// The device a final path component names, if any (CON, NUL.TXT, LPT1: ...).
Device device_of(std::string_view component);

// A parsed DOS path: drive and canonical components from the root.
struct DosPath {
  uint8_t drive = 0;
  std::vector<std::string> parts;
  Device device = Device::None;
};

// Parses a DOS path against the drive's current directory. "." and ".."
// never climb above the root. Wildcards are allowed in the last component
// only when asked. Errors: 15 for a drive that does not exist (reported as
// 3 by the file operations), 3 for a malformed path.
uint16_t parse_path(std::string_view path, bool wildcards, DosPath* out);

// ---------------------------------------------------------- host resolution

// The host path below the drive root of the first n parts, all in capitals
// (the fast path) — "" for the root.
std::string capital_path(const DosPath& p, size_t n);

// Resolves the first n parts to existing host folders, without regard to
// case: *rel receives the host path below the root. 3 when one is missing
// or not a folder.
uint16_t resolve_folders(const DosPath& p, size_t n, std::string* rel);

// Finds the host entry for a DOS name in a host folder (a cached listing,
// checked against the folder's inode and modification time).
const Entry* find_entry(int drive, const std::string& rel, std::string_view dos_name);

// The validated listing of a host folder, or nullptr when it cannot be read.
Listing* listing(int drive, const std::string& rel);

// Keeping listings right across the layer's own changes: before_change
// drops a listing that is out of date; after_change applies the change and
// records the folder's new time.
void before_change(int drive, const std::string& rel);
void after_change(int drive, const std::string& rel, const std::string& host_name, bool added);

// Whether a DOS name is 8 hexadecimal digits (capitals), and its value.
bool hex_name(std::string_view dos_name, uint32_t* value);

// Forgets every cached listing.
void drop_listings();

// Joins a host folder below the root and a name, and takes them apart.
std::string join(const std::string& rel, const std::string& name);
std::string folder_of(const std::string& rel);
std::string base_of(const std::string& rel);

// Resolves a whole path to an existing entry: *rel is its host path below
// the root. 2 when the last part is missing, 3 when a folder on the way is.
// With state, the entry's state is handed back too (checked, like the
// whole path, without following a symbolic link).
uint16_t resolve_existing(const DosPath& p, std::string* rel, struct stat* state = nullptr);

// Like resolve_existing for the folder, and gives the host name the last
// part has (an existing entry's, else the capital form) and whether it
// exists.
uint16_t resolve_target(const DosPath& p, std::string* folder_rel, std::string* host_name,
                        bool* exists);

// The host folder of share "\\SERVER\SHARE" below ZEB_NETROOT, if any.
std::optional<std::string> share_folder(std::string_view remote);

// Makes drive `index` (0 = A) a drive whose root is the host folder, or
// takes a drive away again.
bool mount_drive(int index, const std::string& folder);
void unmount_drive(int index);

// The DOS attributes of a host entry: directory, read-only (no write bit)
// and the hidden, system and archive bits of its user.DOSATTRIB.
uint8_t attributes_of(int drive, const std::string& rel, const struct stat& st);

// ------------------------------------------------------------------ clock

// Seconds since 1970 on the DOS clock, taken as UTC fields, and the
// hundredths of the current second.
int64_t local_now(int* hundredths);

// Host time <-> DOS date and time words on the host's local clock.
void host_to_dos_time(time_t t, uint16_t* time_word, uint16_t* date_word);
time_t dos_to_host_time(uint16_t time_word, uint16_t date_word);

// The host time that stands for the DOS clock's now (for stamping files
// when ZEB_CLOCK moved the clock).
time_t host_time_of_dos_now();

// ------------------------------------------------------------ commits

// Submits the fsyncs of the host descriptors side by side (io_uring) and
// collects their results (0 or -errno); false when the kernel cannot take
// them that way. The caller counts the calls for the fault plan.
bool fsync_all(const std::vector<int>& fds, std::vector<int>* results);

}  // namespace dos::detail
