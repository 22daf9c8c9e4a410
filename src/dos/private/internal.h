// Shared state and helpers of the DOS services layer; not for use above it.
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "dos/private/host.h"
#include "dos/private/mounts.h"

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

// Keeps TEXT (UTF-8, as host paths and the host's reasons are) for the
// program to say (dos::take_notes()): for what the layer refuses where the
// DOS error alone would leave the user guessing. The layer prints nothing.
void warn(const std::string& text);

// The errors of a lock call on a file system that takes no open-file
// locks at all (record locks and whole-file locks alike), as against a
// lock held by another (EAGAIN, EACCES) or a real failure.
inline bool takes_no_locks(int err) { return err == EINVAL || err == ENOLCK || err == EOPNOTSUPP || err == ENOSYS; }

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
  bool no_xattrs = false; // the file system keeps no extended attributes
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
  // The file position as this layer moved it (-1: not known), so that a
  // seek that does not move it costs no host call.
  int64_t position = -1;
  // A seek to a known place is put off: the host descriptor's own offset
  // then lags behind `position`, reads go to the position (pread) and the
  // next write or seek from the end moves the descriptor first.
  bool offset_behind = false;
  // What the open found through the descriptor (mode 0: nothing), so that
  // questions about the open file cost no host call. Only the fields those
  // questions read: a handle is cleared at every close, and a whole stat
  // would make that the dearest part of it.
  struct Opened {
    mode_t mode = 0;
    uid_t owner = 0;
    dev_t device = 0;
  } opened = {};
};

struct Folder;

// The padded 11-byte form of a DOS name ("NAME    EXT"), the key of a
// listing. Keys compare as their bytes do (unsigned), in two words and
// without a call, and cost an entry no text of their own.
struct NameKey {
  char bytes[11] = {};  // all 0 (before every name) until set

  std::string_view text() const { return std::string_view(bytes, sizeof bytes); }
  // The first eight bytes and the last three, in big-endian order.
  uint64_t head() const {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = v << 8 | static_cast<uint8_t>(bytes[i]);
    return v;
  }
  uint32_t tail() const {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[8])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(bytes[9])) << 8 | static_cast<uint8_t>(bytes[10]);
  }
  friend bool operator<(const NameKey& a, const NameKey& b) {
    const uint64_t x = a.head(), y = b.head();
    return x != y ? x < y : a.tail() < b.tail();
  }
  friend bool operator==(const NameKey& a, const NameKey& b) { return a.text() == b.text(); }
  friend bool operator!=(const NameKey& a, const NameKey& b) { return !(a == b); }
};

// A padded pattern as words: the bytes a name must have where the
// pattern has no "?" ("?" matches any byte, the padding blank included, so
// that it also matches "nothing" at the end of a base or an extension).
// A match then costs two compares, not a walk through eleven bytes.
struct PatternMask {
  uint64_t head_bytes = 0, head_care = 0;
  uint32_t tail_bytes = 0, tail_care = 0;
};
PatternMask pattern_mask(std::string_view padded_pattern);

// DOS wildcard match of a key against a pattern.
inline bool matches(const NameKey& key, const PatternMask& p) {
  uint64_t head = 0;
  uint32_t tail = 0;
  std::memcpy(&head, key.bytes, 8);
  std::memcpy(&tail, key.bytes + 8, 3);
  return ((head ^ p.head_bytes) & p.head_care) == 0 && ((tail ^ p.tail_bytes) & p.tail_care) == 0;
}

// One folder entry as DOS sees it; its DOS name is its key (name_of()).
struct Entry {
  std::string host_name;  // UTF-8
  uint8_t type = 0;       // DT_REG, DT_DIR (DT_UNKNOWN only before a check)
};

using Listing = std::map<NameKey, Entry>;

struct Search {
  bool used = false;
  std::shared_ptr<Folder> held;     // a search in a dos::HeldFolder: this folder
  uint8_t drive = 0;
  std::vector<std::string> folder;  // the DOS parts of the searched folder
  PatternMask mask;            // the padded pattern, "?" for wildcards, to match keys against
  uint8_t attributes = 0;
  bool names_only = false;     // find_first_names: no look at an entry's state
  int phase = 0;               // 0 ".", 1 "..", 2 the entries
  bool root = false;
  NameKey last_key;            // the name last returned (all 0: none yet)
  // The place after it in the listing, good while the listing's version
  // is still `version` (0: none).
  Listing::const_iterator next;
  uint64_t version = 0;
  uint64_t stamp = 0;          // identifies the search in its transfer area
  uint64_t last_used = 0;      // the slot used longest ago is reused first
  uint64_t checked_seq = 0;    // the operation of this search that last checked its listing
  struct timespec checked_at = {0, 0};  // and when (monotonic clock)
};

// A held host folder: a descriptor opened beneath the drive's root, so that
// whatever is renamed or swapped on the way to it afterwards, every act on
// an entry of it (an *at call on one name) stays in this folder. Its DOS
// listing, sorted by the padded names, is read when a case-blind lookup, a
// search or a unique name needs it and checked through the descriptor
// (fstat) before each use.
struct Folder {
  Folder() = default;
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // The last owner closes the descriptor: the machine's table, or a
  // dos::HeldFolder that still holds a folder the table let go.
  ~Folder() {
    if (owned && fd >= 0) close_fd(fd);
    if (mark_fd >= 0) close_fd(mark_fd);
  }
  int fd = -1;            // O_RDONLY | O_DIRECTORY, or O_PATH when unreadable
  bool owned = true;      // false for a drive's root (the drive holds that one)
  bool detached = false;  // its drive went (or the machine was reset): nothing acts on it
  bool readable = false;  // fd can be listed and committed directly
  bool at_start = false;  // fd is readable and nothing has read it yet
  std::string key;        // the DOS path below the root ("ZEB\MAIL"), "" for the root
  std::string rel;        // the host path below the root, for messages only
  uint64_t used_seq = 0;  // the operation that used it last
  // The listing, when listed.
  bool listed = false;
  dev_t dev = 0;
  ino_t ino = 0;
  struct timespec mtime = {0, 0};
  // Keyed by the padded name. A map, not a sorted vector: a mailbox loses
  // a message at its front for every message unsealed. Only read_listing
  // and after_change change it, and each change gives it a new version.
  Listing entries;
  // A number no other listing of the process has had: a search that keeps
  // its place in the listing goes on from there while it stays the same.
  uint64_t version = 0;
  bool twins = false;          // some host names are hidden behind a twin
  bool lower = false;          // some host name is not its DOS name in capitals
  uint64_t validated_seq = 0;  // the operation during which it was last checked
  // Whether the listing was used since the layer's last change of the
  // folder: one that nobody reads between two changes (a mailbox emptied
  // message by message) is let go instead of being kept right with two
  // checks of the folder per change, and read again only when needed.
  bool consulted = false;
  struct stat state = {};      // the folder's own state at that check
  // Whether flock on the folder's file system is this host's own lock:
  // asked once per held folder (-1: not yet), not at every open.
  int8_t flock_local = -1;
  bool max_hex_known = false;  // the largest 8-hex-digit name, for unique names
  uint32_t max_hex = 0;
  // Whether this user may change the folder's entries, asked once for the
  // held folder (0 yes, else the errno), with the folder's state then.
  bool change_checked = false;
  int change_error = 0;
  struct stat change_state = {};
  // A readable descriptor of its own that carries this process's marks as
  // a writer of unique names here (HeldFolder::join_writers), -1 for none.
  int mark_fd = -1;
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
  // Held folders by drive and DOS path. A folder that a dos::HeldFolder
  // also holds is never evicted, and lives on when it is dropped.
  std::map<std::pair<int, std::string>, std::shared_ptr<Folder>> folders;
  std::vector<std::shared_ptr<Folder>> retired;  // dropped, let go at the next operation
  uint64_t seq = 0;               // counts the layer's operations
  std::vector<std::pair<dev_t, FsKind>> fs_kinds;  // the file system of each device asked (fs_kind_of)
  std::string command_tail;
  std::string program_name;
  std::map<std::string, std::string, std::less<>> environment;  // translated
  std::vector<std::string> configuration_notes;  // see dos::configuration_notes()
  mode_t creation_mode = 0666;                    // see dos::set_creation_mode()
};

Machine& machine();

// Every entry point calls this first: initialises on first use and counts
// the operation.
Machine& enter();

// The open file of a DOS handle that names a host file through a
// descriptor (not a device, not one of the five standard handles), or null.
inline OpenFile* host_file(Handle handle) {
  Machine& m = machine();
  if (handle < 5 || handle >= m.files.size()) return nullptr;
  OpenFile& f = m.files[handle];
  return f.used && f.fd >= 0 && f.device == Device::None ? &f : nullptr;
}

// Its host descriptor, or -1.
inline int host_descriptor(Handle handle) {
  const OpenFile* f = host_file(handle);
  return f ? f->fd : -1;
}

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

// The key of a canonical name without wildcards, and the name of a key.
NameKey name_key(std::string_view name);
std::string name_of(const NameKey& key);
// The name of a key into out (at least 12 bytes): its length.
size_t name_into(const NameKey& key, char* out);

// Whether the text is a canonical name already: a base of 1-8 and an
// optional extension of 1-3 capitals, digits or marks, as this layer and
// DOS programs make names. The second form gives its key too.
bool already_canonical(std::string_view s);
bool already_canonical_key(std::string_view s, NameKey* key);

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
//
// Every operation reaches a host entry in two steps: the folder, held as a
// descriptor (resolve_folder), and then the entry's one name in it with an
// *at call that never follows a symbolic link. Only regular files and
// folders exist for DOS: links, FIFOs, sockets and devices are invisible.

// Joins a host folder below the root and a name.
std::string join(const std::string& rel, const std::string& name);

// Turns a canonical DOS name into its host spelling in capitals (UTF-8),
// in place: an ASCII name, as nearly every one is, stays as it is.
void spell_for_host(std::string* name);

// The DOS path of the first n parts ("ZEB\MAIL"), the key of held folders.
std::string dos_key(const DosPath& p, size_t n);

// The held folder of the first n parts, found without regard to case: the
// capital path is opened in one step beneath the nearest held folder
// (RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS), and only when that misses is it
// walked one component at a time through the listings. Null with *error 3
// when a part is missing or no folder. A held folder is trusted until an
// act in it fails or its listing is checked: a folder removed meanwhile is
// then dropped and resolved again.
Folder* resolve_folder(const DosPath& p, size_t n, uint16_t* error);

// The checked listing of the folder: false when it cannot be read. A folder
// found removed is dropped; then *gone is set (when given) and the caller
// resolves it again.
bool list_folder(Folder& f, bool* gone = nullptr);

// Whether the key is a name of eight hexadecimal digits (the names of
// dos::create_unique), and its value.
bool hex_name_of(const NameKey& key, uint32_t* value);

// The entry for a DOS name in the folder's checked listing, or null.
const Entry* find_entry(Folder& f, std::string_view dos_name);

// Whether the held folder was removed meanwhile (its descriptor names a
// folder without links); then it and the folders below are dropped.
bool folder_gone(Folder& f);

// Keeping listings right across the layer's own changes: before_change
// drops a listing that is out of date; after_change applies the change and
// records the folder's new time.
void before_change(Folder& f);
// With restamp false the caller changes the folder once more in this
// operation and restamps then.
void after_change(Folder& f, const std::string& host_name, bool added, uint8_t type = DT_REG,
                  bool restamp = true);

// Closes the folders dropped during the last operation.
void release_retired();

// Forgets the held folders: those at and below a DOS path of a drive, all
// of a drive, or every one.
void drop_folders(int drive, const std::string& key);

// Whether the folder key is `top` itself or lies beneath it (every key lies
// beneath the empty key of a drive's root).
bool below(const std::string& key, const std::string& top);

// The host's monotonic clock, in nanoseconds.
int64_t monotonic_ns();
void drop_drive_folders(int drive);
void drop_listings();

// Whether the state is that of a regular file with more than one name (a
// hard link). Such a file is not changed in place, given to a group or
// read to be handed on: any user who may write the folder can give a file
// of someone else a second name there, and the program would then act on
// that other file. True after a note naming the entry (dos::take_notes()).
bool many_names(const Folder& f, const std::string& host_name, const struct stat& st);

// For the layer's create and mkdir: an entry just made in the held folder
// (fd its open descriptor, or -1 for a folder) in a set-group-id folder
// gets the group's read and write bits (and search for a folder) whatever
// the umask, and loses the bits of others when its folder denies them
// everything. Anywhere else nothing changes. The folder's mode is the one
// last seen during the run (read once if never). Failures are ignored: the
// entry exists either way.
void keep_group_share(Folder& folder, const std::string& host_name, int fd);


// Gives an entry of the held folder the permission bits (and the group,
// unless it is -1) through a descriptor of it, never by its name again: a
// regular file of one name or a folder. 0, or -1 with errno (EMLINK for a
// file of more names, after the line of many_names; ENOENT for a link or
// any other kind of entry).
int change_entry(const Folder& f, const std::string& host_name, mode_t mode, gid_t group = static_cast<gid_t>(-1));

// The host path of an entry of a held folder, for messages.
std::string host_entry_path(const Folder& f, const std::string& host_name);

// An existing entry: its folder, host name and state (only a regular file
// or a folder).
struct Located {
  Folder* folder = nullptr;
  std::string host_name;
  struct stat st;
};

// Finds the last part of the path, without regard to case. 2 when it is
// missing (or no regular file or folder), 3 when a folder on the way is;
// 5 for a root or a device. capital_missed: the caller has just found no
// entry under the capital name, only the listing is asked.
uint16_t locate(const DosPath& p, Located* out, bool capital_missed = false);

// The same for the entry dos_name (canonical) of a held folder. *gone
// (when given) is set when the folder was found removed: the error is then
// 2, and a caller that has a path resolves it again.
uint16_t locate_in(Folder& f, const std::string& dos_name, Located* out, bool capital_missed = false,
                   bool* gone = nullptr);

// Like locate, for a caller that needs only the kind of the entry (file or
// folder): a listing of its folder checked during this operation answers
// without a host call; out->st then holds only the type bits.
uint16_t locate_kind(const DosPath& p, Located* out);

// For a name to be made or replaced: the folder of the last part, the host
// name it has (an existing entry's, else the capital form) and whether it
// exists. 5 for a root.
uint16_t locate_target(const DosPath& p, Folder** folder, std::string* host_name, bool* exists);
// The same for the name dos_name (canonical) of a held folder; *gone as for
// locate_in.
uint16_t locate_target_in(Folder& f, const std::string& dos_name, std::string* host_name, bool* exists,
                          bool* gone = nullptr);

// Whether the folder's listing is not at hand and would be large; then a
// name to be made in it is checked with find_twin instead of a listing.
bool large_unlisted(Folder& f);

// Whether an entry of the folder is the DOS name (in any case): its host
// name, else the capital form. The capital spelling is tried first, then
// the others; a name with more letters or other characters is looked for
// in the folder's entries without keeping them.
bool find_twin(const Folder& f, const std::string& dos_name, std::string* host_name, bool* exists);

// The state of one entry of a folder, not following a link: 0, or -1 with
// errno (ENOENT for an entry that is no regular file or folder).
int stat_entry(const Folder& f, const std::string& host_name, struct stat* st);

// dos::HeldFolder::made_up_names, dos::commit_directory and
// dos::remove_stale on a held folder and one name of it (canonical); the
// error, not yet recorded.
uint16_t made_up_names_in(Folder& f, std::vector<std::string>* names);
uint16_t commit_folder(Folder& f);
uint16_t remove_stale_in(Folder& f, const std::string& dos_name);

// The host folder of share "\\SERVER\SHARE" below ZEB_NETROOT, if any.
std::optional<std::string> share_folder(std::string_view remote);

// Makes drive `index` (0 = A) a drive whose root is the host folder, or
// takes a drive away again.
bool mount_drive(int index, const std::string& folder);
void unmount_drive(int index);

// The DOS attributes of a host entry: directory, read-only (no write bit)
// and the hidden, system and archive bits of its user.DOSATTRIB.
uint8_t attributes_of(int drive, const Folder& f, const std::string& host_name, const struct stat& st);

// ------------------------------------------------------------------ clock

constexpr int64_t kNsPerSecond = 1000000000;

// A host time in nanoseconds.
inline int64_t ns_of(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * kNsPerSecond + t.tv_nsec; }

// The host's real-time clock, on which file times are kept, in
// nanoseconds.
int64_t realtime_ns();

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

// Commits the host descriptors to stable storage, side by side through
// io_uring where the kernel takes it and the file system needs it, one
// after the other otherwise (and always through a test's own fsync in the
// host table): results[i] is 0 or -errno. The caller counts the calls for
// the fault plan.
void fsync_all(const std::vector<int>& fds, std::vector<int>* results);

// ------------------------------------------------------------ claims

// The host descriptor a held file's ticket keeps, or -1.
int held_descriptor(uint32_t ticket);
// The descriptor of a held file, no longer held (the caller owns it); -1
// for a ticket not held.
int take_held(uint32_t ticket);

// A descriptor about to be closed takes its claim (sole.h) with it;
// reset() forgets them all.
void forget_claim(int fd);
void forget_claims();

// The canonical form of the one 8.3 name that an operation of a held
// folder takes: error 3 for a name with a separator, a drive, a wildcard,
// "." or "..", or none that DOS takes.
uint16_t entry_name(std::string_view name, std::string* canonical);

}  // namespace dos::detail

namespace dos {

class HeldFolder;

// What the layer's operations of a held folder reach inside it.
struct HeldFolderAccess {
  // The folder held, counted as used: null with *error 6 when there is
  // none, 3 when its drive went (or the machine was reset).
  static detail::Folder* folder(const HeldFolder& held, uint16_t* error);
  static void hold(HeldFolder* held, std::shared_ptr<detail::Folder> folder, uint8_t drive);
  static std::shared_ptr<detail::Folder> shared(const HeldFolder& held);
  // The folder and the canonical name of the entry that an operation on
  // names of files acts on: 6 or 3 as above, 3 for no DOS name, 5 for a
  // device.
  static uint16_t entry(const HeldFolder& held, std::string_view name, detail::Folder** folder,
                        std::string* dos_name);
  // The same with the name as the host spells it in capitals (UTF-8), for
  // the operations that act on that spelling alone.
  static uint16_t host_entry(const HeldFolder& held, std::string_view name, detail::Folder** folder,
                             std::string* host_name);
  // The same for a rename from one held folder into another: 17 across
  // drives.
  static uint16_t entries(const HeldFolder& from_folder, std::string_view from, const HeldFolder& to_folder,
                          std::string_view to, detail::Folder** source, std::string* a, detail::Folder** target,
                          std::string* b);
};

}  // namespace dos
