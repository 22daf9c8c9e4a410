// The DOS services layer.
//
// The mail programs were written against the MS-DOS function interrupt
// (INT 21h). This layer stands in for it on Linux: every operation below is
// named after the DOS service it replaces, takes DOS paths (code page 437
// bytes, drive letter optional, backslash or slash as separator, 8.3 names,
// no regard to case) and DOS handles, and reports failure by a DOS error
// code. Nothing above this layer calls the host system for files,
// directories, time or locks.
//
// Calling convention: an operation returns 0 on success or the DOS error
// code (the value DOS leaves in AX with the carry flag set) on failure, and
// hands its results back through pointer arguments, which are left alone on
// failure. Those results are [[nodiscard]]: a caller that may ignore one
// casts it to void and says why. The code of the last failure is also kept
// for extended_error(). Nothing here throws.
//
// The emulated machine is configured from the environment when the layer
// starts (init(), run by every entry point on first use):
//
//   ZEB_DRIVE_<L>    a host directory that is the root of local drive L; or
//                    \\SERVER\SHARE, making L a network drive already
//                    redirected to that share. With no ZEB_DRIVE_ variable
//                    at all, drive C is the host's "/" and no other drive
//                    exists.
//   ZEB_NETROOT      a host directory holding the network: share
//                    \\SERVER\SHARE is the folder SERVER/SHARE below it
//                    (names matched without regard to case). A share with a
//                    password has a file SHARE.password beside its folder
//                    holding one crypt(3) hash (as made by `mkpasswd` or
//                    `openssl passwd -6`); a share without one accepts any
//                    password, one whose file cannot be read accepts none.
//   ZEB_CLOCK        "YYYY-MM-DD HH:MM:SS": the DOS clock starts there and
//                    runs on in real time. Default: the host's local time.
//   ZEB_DOS_VERSION  "M.m", default 5.0.
//   ZEB_DOS_SHARE    "0": the file-sharing support is not loaded: region
//                    locks answer error 1 and sharing modes are ignored.
//   ZEB_DOS_FILES    handles a process may hold, the five standard ones
//                    included; default 20.
//
// A path may also begin with a network name, \\SERVER\SHARE\..., which
// stands for the drive connected to that share.
//
// Text crossing the boundary between the DOS world and Linux is translated
// in this layer only (see boundary.h): host file names are UTF-8 and DOS
// names code page 437; the command line and the environment values arrive
// in UTF-8 and are handed up in code page 437; bytes written to standard
// output and standard error (handles 1 and 2, wherever they lead) and to
// the CON device go out as UTF-8. File contents are never translated.
//
// Devices: CON is standard input and output; NUL, and PRN, AUX, COM1-COM4
// and LPT1-LPT3 (which have no hardware behind them here), take every
// write and read as empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

using Handle = uint16_t;

// DOS error codes, as DOS numbers them.
constexpr uint16_t kOk = 0;
constexpr uint16_t kInvalidFunction = 1;
constexpr uint16_t kFileNotFound = 2;
constexpr uint16_t kPathNotFound = 3;
constexpr uint16_t kTooManyOpenFiles = 4;
constexpr uint16_t kAccessDenied = 5;
constexpr uint16_t kInvalidHandle = 6;
constexpr uint16_t kInsufficientMemory = 8;
constexpr uint16_t kInvalidAccess = 12;
constexpr uint16_t kInvalidData = 13;
constexpr uint16_t kInvalidDrive = 15;
constexpr uint16_t kCurrentDirectory = 16;  // attempt to remove the current directory
constexpr uint16_t kNotSameDevice = 17;
constexpr uint16_t kNoMoreFiles = 18;
constexpr uint16_t kWriteFault = 29;
constexpr uint16_t kReadFault = 30;
constexpr uint16_t kSeekError = 25;
constexpr uint16_t kGeneralFailure = 31;
constexpr uint16_t kSharingViolation = 32;
constexpr uint16_t kLockViolation = 33;
constexpr uint16_t kDiskFull = 39;
constexpr uint16_t kNetworkPathNotFound = 53;
constexpr uint16_t kNetworkAccessDenied = 65;
constexpr uint16_t kNetworkNameNotFound = 67;
constexpr uint16_t kFileExists = 80;
constexpr uint16_t kCannotMake = 82;
constexpr uint16_t kDuplicateRedirection = 85;
constexpr uint16_t kInvalidPassword = 86;
// Not a DOS code (DOS never met such a file system): the file system takes
// no record locks at all. record_lock_refusal() tells the host's reason.
constexpr uint16_t kNoRecordLocks = 0x100;

// File attributes.
constexpr uint8_t kAttrReadOnly = 0x01;
constexpr uint8_t kAttrHidden = 0x02;
constexpr uint8_t kAttrSystem = 0x04;
constexpr uint8_t kAttrVolume = 0x08;
constexpr uint8_t kAttrDirectory = 0x10;
constexpr uint8_t kAttrArchive = 0x20;

// Open modes (3Dh): access in the low bits, sharing mode in bits 4-6.
constexpr uint8_t kAccessRead = 0;
constexpr uint8_t kAccessWrite = 1;
constexpr uint8_t kAccessReadWrite = 2;
constexpr uint8_t kShareCompat = 0x00;
constexpr uint8_t kShareDenyAll = 0x10;
constexpr uint8_t kShareDenyWrite = 0x20;
constexpr uint8_t kShareDenyRead = 0x30;
constexpr uint8_t kShareDenyNone = 0x40;

// Device information bits (4400h).
constexpr uint16_t kDevIsDevice = 0x80;   // a character device rather than a file
constexpr uint16_t kDevConsoleIn = 0x01;  // standard input device (CON)
constexpr uint16_t kDevConsoleOut = 0x02; // standard output device (CON)
constexpr uint16_t kDevNul = 0x04;

// ---------------------------------------------------------------- machine

// Reads the configuration from the environment. Called on first use of any
// operation; calling it again has no effect unless reset() ran in between.
// Problems with the configuration (a ZEB_DRIVE_ value naming no directory,
// a malformed ZEB_CLOCK) are kept for the program (configuration_notes())
// and leave the drive out or the setting at its default.
void init();

// Forgets the configuration, the drives, the current directories, the
// directory caches and every open handle above the standard ones, so that
// the next operation reads the environment again. For tests.
void reset();

// 30h: the DOS version from ZEB_DOS_VERSION.
void get_version(uint8_t* major, uint8_t* minor);

// True unless ZEB_DOS_SHARE=0.
bool share_loaded();

// ------------------------------------------------------------------ clock

struct Date {
  uint16_t year;    // 1980 on
  uint8_t month;    // 1-12
  uint8_t day;      // 1-31
  uint8_t weekday;  // 0 = Sunday
};
struct Time {
  uint8_t hour, minute, second, hundredths;
};

// 2Ah and 2Ch: the DOS clock (local time, or ZEB_CLOCK running on).
void get_date(Date* date);
void get_time(Time* time);

// The BIOS timer: ticks of 1/18.2 s (1193182/65536 Hz) on a monotonic
// clock. wait_ticks() returns after that many tick boundaries have passed,
// as a routine counting down in the timer interrupt would; 0 returns at once.
uint32_t timer_ticks();
void wait_ticks(uint32_t ticks);

// ------------------------------------------------------------------ files

// 3Ch: creates the file, or replaces an existing one by a new empty file
// (error 5 when it is read-only, a directory or a file of more than one
// name), with the given attributes; the handle is open for reading and
// writing. The existing file is never emptied: the new one is made under a
// name DOS does not see and renamed over the old name, so that a name
// prepared as a hard link to another file leaves that file as it was.
[[nodiscard]] uint16_t create(std::string_view path, uint8_t attributes, Handle* handle);

// 3Dh: opens an existing file (or a device) with access and sharing mode.
// A read-only file cannot be opened for writing (error 5), even by root.
// Sharing (when the share support is loaded): a deny-all open conflicts
// with every other open of the file by any process, error 32. Sharing
// modes are kept only on local file systems (ext4, xfs, btrfs, tmpfs and
// the like): on NFS, CIFS and FUSE the flock they rest on would be a
// whole-file lock that blocks region locks and writes, so opens there
// share everything. A file that another holder keeps under a lease (a
// file server's, or another program's claim of sole.h) is waited for
// until the lease is broken, except by a deny-all open: error 32 then.
// A regular file of more than one name (a hard link) is not opened for
// writing (error 5, and a note names it, see take_notes()): its other name
// may be one that another user made to lead this program to a file of
// someone else.
[[nodiscard]] uint16_t open(std::string_view path, uint8_t mode, Handle* handle);

// 3Dh for a file whose contents are handed on to someone else (an
// attachment sent back in an error report): as open, but a file of more
// than one name is refused for reading too.
[[nodiscard]] uint16_t open_one_name(std::string_view path, uint8_t mode, Handle* handle);

// 3Eh. Releases the region locks held through the handle.
[[nodiscard]] uint16_t close(Handle handle);

// 3Fh: reads up to count bytes; *done is 0 at the end of the file.
[[nodiscard]] uint16_t read(Handle handle, void* buffer, uint16_t count, uint16_t* done);

// 40h: writes count bytes; a full disk gives a short *done without an
// error, as DOS does. A count of 0 truncates the file at the position.
[[nodiscard]] uint16_t write(Handle handle, const void* buffer, uint16_t count, uint16_t* done);

// This layer's own: read and write as 3Fh and 40h, without DOS's limit of
// 65535 bytes a call, for copies in large blocks.
[[nodiscard]] uint16_t read_block(Handle handle, void* buffer, uint32_t count, uint32_t* done);
[[nodiscard]] uint16_t write_block(Handle handle, const void* buffer, uint32_t count, uint32_t* done);

// This layer's own: copies the rest of the source, from its position to
// the end it has when the copy starts, to the target at its position, and
// moves both positions past the bytes copied. Between two regular files
// of one file system that copies files by itself (NFS, SMB, btrfs, XFS,
// bcachefs, ZFS) the kernel copies them (copy_file_range), else they go
// through the process in blocks of 256 KiB; either way a copy that moves
// fewer bytes than asked goes on until the end. *done is
// the count that reached the target; a full disk ends the copy short
// without an error, as it does a write, and sets *disk_full. Error 5 when
// the source is not open for reading or the target not for writing, 30
// when the source cannot be read, 29 when the target cannot be written
// (or the kernel's copy fails).
[[nodiscard]] uint16_t copy_rest(Handle from, Handle to, uint32_t* done, bool* disk_full);

// 42h: origin 0 start, 1 current, 2 end. The position may not go below 0.
[[nodiscard]] uint16_t seek(Handle handle, int32_t offset, uint8_t origin, uint32_t* position);

// 41h. Error 5 for a read-only file or a directory.
[[nodiscard]] uint16_t remove(std::string_view path);

// 56h: renames or moves a file or directory within one drive. Never
// replaces an existing name (error 5) and there is never a moment when
// neither name exists. Error 17 across drives. Where the file system has
// no no-replace rename, a file gets its new name as a second name (and
// loses the old); where it has no second names either, the new name is
// first reserved by creating it exclusively (an empty file for a moment)
// and the file is then renamed over that reservation, so that still
// nothing of another owner is replaced and no partial file appears under
// the new name. A folder on such a file system cannot be renamed (5).
[[nodiscard]] uint16_t rename(std::string_view from, std::string_view to);

// Gives an existing file a second name on the same drive (a hard link):
// both names then lead to the same file. Never replaces an existing name
// (error 5); error 5 also for a directory, a device, or a file system that
// refuses second names; 17 across drives.
[[nodiscard]] uint16_t link(std::string_view existing, std::string_view new_name);

// Renames a file over another file of the same drive in one step: at every
// moment `to` names either the old or the new file, and readers holding the
// old one open keep reading it. A missing `to` is simply created. Error 5
// when either is a directory or a device, 17 across drives.
[[nodiscard]] uint16_t rename_replacing(std::string_view from, std::string_view to);

// Commits the directory's entries (names made, renamed or removed in it) to
// stable storage; the text names the directory itself.
[[nodiscard]] uint16_t commit_directory(std::string_view path);

// Files held for a group commit (no DOS service; held.cpp). hold() gives up
// the DOS handle of a file open for writing, so that it no longer counts
// against ZEB_DOS_FILES, and keeps the host file open under a ticket, with
// every lock of its descriptor, until release_held(). commit_held() commits
// it to stable storage (error 29 when the disk refuses); release_held()
// closes it (29 when the close reports a lost write). held_room() is how
// many more files the process can hold beside its DOS handles.
[[nodiscard]] uint16_t hold(Handle handle, uint32_t* ticket);
[[nodiscard]] uint16_t commit_held(uint32_t ticket);
[[nodiscard]] uint16_t release_held(uint32_t ticket);
size_t held_room();
// The held file back under a DOS handle, open for reading and writing at
// its start (for a copy of it); the ticket is then free. 6 for a ticket
// not held, 4 when no handle is free (the file stays held); when the seek
// to the start fails the file is closed, and its error given.
[[nodiscard]] uint16_t unhold(uint32_t ticket, Handle* handle);

// Commits many held files at once (io_uring where the kernel has it, one
// after the other where not): results[i] is 0 or 29 for tickets[i].
void commit_held_all(const std::vector<uint32_t>& tickets, std::vector<uint16_t>* results);

// The same in two steps, so that the caller can go on while the disk
// works: start_commit_held_all() starts the commits (where there is no
// io_uring they are done before it returns) and finish_commit_held_all()
// waits for them and gives their results as above (empty when none were
// started). One start at a time: a second start finishes the first one
// (its results are lost). The tickets must stay held until the finish.
void start_commit_held_all(const std::vector<uint32_t>& tickets);
void finish_commit_held_all(std::vector<uint16_t>* results);

// The writer's lock on a temporary file just created: an open-file lock
// over the whole file, held as long as the handle (or its held file) is
// open, so that remove_stale() of another process leaves the file alone.
// 0 also where the file system takes no such locks; error 2 when a cleaner
// removed the file between its creation and the lock (create it anew).
[[nodiscard]] uint16_t claim_temporary(Handle handle);

// Removes a temporary file that no running program writes: 0 when removed;
// error 5 when a writer's lock is on it (or the name changed meanwhile),
// and on a file system without open-file locks, where no one can tell;
// otherwise the error of the lookup or the removal.
[[nodiscard]] uint16_t remove_stale(std::string_view path);

// 4300h and 4301h. Read-only is the host file having no write permission
// bits; hidden, system and archive are kept in the extended attribute
// user.DOSATTRIB ("0xNN") where the file system has one, else read as 0.
// The directory bit cannot be set or cleared. The permission bits are
// changed through a descriptor of the entry, and not at all for a file of
// more than one name (error 5, with a note, see take_notes()).
[[nodiscard]] uint16_t get_attributes(std::string_view path, uint8_t* attributes);
[[nodiscard]] uint16_t set_attributes(std::string_view path, uint8_t attributes);

// 4400h.
[[nodiscard]] uint16_t device_info(Handle handle, uint16_t* info);

// 5700h and 5701h: the DOS time and date words of the file's modification
// time on the local clock, in two-second steps.
[[nodiscard]] uint16_t get_file_time(Handle handle, uint16_t* time, uint16_t* date);
[[nodiscard]] uint16_t set_file_time(Handle handle, uint16_t time, uint16_t date);

// 5Ah: creates a new file with a unique 8-hex-digit name and no extension
// in the directory `directory` (which ends in a backslash) and writes the
// full path, directory text as given plus the name, to *path. The name is
// never one that exists (compared without regard to case); names grow with
// time so that their order is the order of creation, also among processes
// creating in the same directory at once.
[[nodiscard]] uint16_t create_unique(std::string_view directory, uint8_t attributes, std::string* path,
                       Handle* handle);

// 5Bh: creates a file that must not exist yet (error 80).
[[nodiscard]] uint16_t create_new(std::string_view path, uint8_t attributes, Handle* handle);

// The version of an open file: its device, inode, size and time of last
// change. Equal stamps of two opens name the same file unchanged in between,
// unless it was changed twice within one tick of the file system's clock;
// `settled` says that its last change lies more than two seconds back, so
// that no such change can hide behind an equal stamp.
struct FileStamp {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t changed_ns = 0;  // the later of modification and status change
  bool settled = false;
  bool same_version(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && changed_ns == o.changed_ns;
  }
};
[[nodiscard]] uint16_t file_stamp(Handle handle, FileStamp* stamp);

// 68h: commits the file to stable storage (fsync).
[[nodiscard]] uint16_t commit(Handle handle);

// 5C00h and 5C01h: exclusive region locks, held per handle, taken without
// waiting (error 33 when another holder has a byte of the region), gone
// when the handle closes or the process ends. They are open-file-
// description locks of the handle's one host descriptor, so they also
// conflict with the POSIX record locks of other programs (lockf, Samba's
// mapping of a DOS station's locks) in both directions. As with POSIX
// record locks, taking one needs a handle open for writing: error 5
// through a read-only handle. When the file system takes no record locks
// at all both give kNoRecordLocks; the program decides what follows (the
// mail programs refuse to run without them). A length of 0 takes no lock: it only
// answers whether locking is available (any handle). Without the share
// support both give error 1. Unlocking a region that this handle does not
// hold gives 33.
[[nodiscard]] uint16_t lock_region(Handle handle, uint32_t offset, uint32_t length);
[[nodiscard]] uint16_t unlock_region(Handle handle, uint32_t offset, uint32_t length);

// The host's reason ("Invalid argument") of the last kNoRecordLocks, or of
// the last lock or unlock that failed otherwise than by another holder.
std::string record_lock_refusal();

// Whether the region locks on the file system that holds the path (or, for
// a path that does not exist yet, its nearest existing folder) reach every
// host that can reach the files. They do not on a FUSE mount (sshfs,
// bindfs, smbnetfs: the locks stay inside the one mount), on NFS mounted
// with nolock or local_lock=all|posix, and on CIFS mounted with nobrl;
// then *reach says which mount (host path in code page 437, and its type)
// and why. Every other file system counts as reaching. Prints nothing;
// error 3 for a drive that does not exist.
struct LockReach {
  bool other_hosts = true;
  std::string mount;
  std::string fs_type;
  std::string reason;
};
[[nodiscard]] uint16_t lock_reach(std::string_view path, LockReach* reach);

// ------------------------------------------------------------ directories

[[nodiscard]] uint16_t mkdir(std::string_view path);  // 39h; error 5 when it exists
[[nodiscard]] uint16_t rmdir(std::string_view path);  // 3Ah; error 5 when not empty or a root,
                                                      // 16 for a current directory
[[nodiscard]] uint16_t chdir(std::string_view path);  // 3Bh; changes only this process's notion

// 47h: drive 0 = current, 1 = A. The directory without drive and leading
// backslash ("" at the root, "ZEB\MAIL" below it). Error 15 for no drive.
[[nodiscard]] uint16_t get_current_dir(uint8_t drive, std::string* directory);

// 19h: 0 = A.
uint8_t get_current_drive();
// 0Eh: selects drive (0 = A) when it exists; returns the LASTDRIVE count.
uint8_t set_current_drive(uint8_t drive);

// 29h with the parse control used for a drive check: 0xFF when the text
// begins with a drive letter and colon naming no drive, else 0 (1 when the
// name holds wildcards).
[[nodiscard]] uint8_t parse_filename(std::string_view text);

// True when the drive (0 = A) exists.
bool drive_exists(uint8_t drive);

// ------------------------------------------------------------------ find

// The disk transfer area of a search, 43 bytes, filled as DOS fills it:
//   0  21  reserved for the search (this layer keeps its search state here)
//  21   1  attribute byte
//  22   2  time word
//  24   2  date word
//  26   4  size, least significant byte first
//  30  13  name, a period before the extension, NUL-terminated
struct Dta {
  uint8_t bytes[43];
};
static_assert(sizeof(Dta) == 43, "the DOS transfer area is 43 bytes");

// 1Ah and 2Fh.
void set_dta(Dta* dta);
Dta* get_dta();

// 4Eh and 4Fh. Matching is DOS wildcard matching on the padded 8+3 form;
// normal, read-only and archive files always match, hidden, system and
// directory entries only when their bits are in `attributes`. Every
// directory but a root has "." and ".." first. Entries come in order of
// their names. A search continues after the name it returned last, so it
// sees entries created later only when they sort after that name; entries
// deleted meanwhile are skipped. Error 2 or 18 when nothing (more) matches,
// 3 for a missing directory.
[[nodiscard]] uint16_t find_first(std::string_view pattern, uint8_t attributes);
[[nodiscard]] uint16_t find_next();

// This layer's own: a search for names and kinds only, for callers that
// look at nothing else. Every file matches and folders do when
// kAttrDirectory is in `attributes`, as though hidden and system were
// asked for; the attribute byte holds only the directory bit, and time,
// date and size are 0. Entries come from the folder's checked listing
// without a host call each, so an entry deleted after the listing was
// checked can still be returned. find_next() continues it.
[[nodiscard]] uint16_t find_first_names(std::string_view pattern, uint8_t attributes);

// ---------------------------------------------------------------- network

// 5F02h: entry `index` of the redirection list: local name ("G:"), remote
// name ("\\SERVER\SHARE"), device type (4 for a drive) and user value.
// Error 18 past the end.
[[nodiscard]] uint16_t get_redirection(uint16_t index, std::string* local, std::string* remote,
                                       uint8_t* device_type, uint16_t* user_value);

// 5F03h: connects drive `local` ("G:") to share `remote` with the password.
// Error 67 when ZEB_NETROOT has no such share, 86 for a wrong password, 85
// when the drive letter is in use, 1 for a device type other than 4.
[[nodiscard]] uint16_t redirect(uint8_t device_type, std::string_view local, std::string_view remote,
                                std::string_view password, uint16_t user_value);

// 5F04h: disconnects a network drive. Error 15 when it is none.
[[nodiscard]] uint16_t cancel_redirection(std::string_view local);

// 59h: the code of the last failed operation.
uint16_t extended_error();

// ---------------------------------------------------------------- process

// The DOS command tail rebuilt from the host arguments (argv[1] on), each
// translated from UTF-8 to code page 437 and joined with single blanks.
void set_arguments(int argc, char** argv);
const std::string& command_tail();
const std::string& program_name();

// The permission bits that files this process creates get from then on,
// before the umask and the group-share rule of a set-group-id folder
// (which adds the group's read and write bits): 0666 unless set, 0600
// for files that hold mail, which are then nobody else's from the moment
// they exist. Returns the previous bits.
unsigned set_creation_mode(unsigned mode);

// What the configuration from the environment could not take, one text
// per variable in the form "<VARIABLE>=<value>: <why>; <what to do>", code
// page 437: a drive whose folder or share is missing, a clock, version,
// handle count or network root that is no valid value (the machine goes on
// without it). The layer prints nothing; the program says them.
const std::vector<std::string>& configuration_notes();

// What the layer refused since the last call and why, oldest first, in
// code page 437 (a file of several names that a write or a change of
// attributes would reach through another user's name, a share's password
// file that cannot be read): the DOS error the caller got says only that
// it was refused. Taking them clears them; the program says them.
std::vector<std::string> take_notes();

// The first line of a host file (a path as Linux spells it, in code page
// 437 as the command line hands it up), without its line end, translated
// to code page 437: for a password kept out of the command line. Error 2
// or 3 when it is missing, 5 when it cannot be opened, 30 when it cannot be
// read, 2 for anything but a regular file.
[[nodiscard]] uint16_t read_first_line(std::string_view host_path, std::string* line);

// An environment value, translated from UTF-8 to code page 437; false when
// the variable is not set.
[[nodiscard]] bool get_environment(std::string_view name, std::string* value);

// 4Ch: closes every handle (flushing nothing: buffering lives above this
// layer), and ends the process with the low 8 bits of the code.
[[noreturn]] void terminate(int code);

}  // namespace dos
