// DOS file services: handles, open and create, read and write, seek,
// delete and rename, attributes, file times, unique files and region locks.
//
// Every entry is reached through the held descriptor of its folder and its
// one name there (resolve.cpp); opens never follow a link and never block:
// a FIFO, a socket or a device where a file is named is no file for DOS.
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>

#include "dos/access.h"
#include "dos/private/internal.h"
#include "dos/private/mounts.h"
#include "dos/private/noreplace.h"
#include "text/boundary.h"
#include "text/text.h"

namespace dos {
using namespace detail;

namespace {

constexpr const char* kAttrXattr = "user.DOSATTRIB";
constexpr uint8_t kXattrBits = kAttrHidden | kAttrSystem | kAttrArchive;

OpenFile* file_of(Handle h) {
  Machine& m = machine();
  if (h >= m.files.size() || !m.files[h].used) return nullptr;
  return &m.files[h];
}

// A free handle number, or -1 when the process holds ZEB_DOS_FILES.
int free_handle() {
  Machine& m = machine();
  for (size_t h = 5; h < m.max_files; ++h) {
    if (h >= m.files.size()) m.files.resize(h + 1);
    if (!m.files[h].used) return static_cast<int>(h);
  }
  return -1;
}

bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

uint8_t parse_bits(const char* value, ssize_t n) {
  if (n <= 0) return 0;
  unsigned bits = 0;
  if (std::sscanf(value, "0x%x", &bits) != 1) return 0;
  return static_cast<uint8_t>(bits) & kXattrBits;
}

// The bits kept in the entry's extended attribute, read through the held
// folder; a file system without extended attributes is asked only once.
uint8_t xattr_bits(int drive, const Folder& f, const std::string& host_name) {
  Drive& d = machine().drives[drive];
  if (d.no_xattrs) return 0;
  char value[16] = {0};
  ssize_t n = counted(H().getxattr_at, f.fd, host_name.c_str(), kAttrXattr, value, sizeof value - 1);
  if (n < 0 && errno == ENOTSUP) d.no_xattrs = true;
  return parse_bits(value, n);
}

std::string xattr_text(uint8_t attributes) {
  char value[8];
  std::snprintf(value, sizeof value, "0x%02x", attributes & kXattrBits);
  return value;
}

// Stores hidden, system and archive; file systems without extended
// attributes keep nothing, and the bits read as 0 there.
void store_xattr_bits(int drive, const Folder& f, const std::string& host_name, uint8_t attributes) {
  uint8_t bits = attributes & kXattrBits;
  if (bits == 0 && xattr_bits(drive, f, host_name) == 0) return;
  if (machine().drives[drive].no_xattrs) return;
  std::string value = xattr_text(bits);
  counted(H().setxattr_at, f.fd, host_name.c_str(), kAttrXattr, value.data(), value.size());
}

// Sharing: a deny-all open conflicts with every other open of the file
// (flock is per open file description, so also within one process). Only
// where flock is this host's own lock: on NFS and CIFS it would become a
// whole-file byte-range lock that blocks lock 0 and writes. The file
// system is asked once per held folder, not at every open.
uint16_t take_share(int fd, uint8_t mode, Folder* folder, dev_t device = 0) {
  if (!machine().share) return kOk;
  if (!folder) {
    if (!flock_is_local(fd, device)) return kOk;
  } else {
    if (folder->flock_local < 0) {
      const FsKind kind = fs_kind_of(fd, device);
      if (kind.type == 0) return kOk;  // not told: no lock this once
      folder->flock_local = kind.family == FsFamily::Local ? 1 : 0;
    }
    if (!folder->flock_local) return kOk;
  }
  uint8_t sharing = mode & 0x70;
  bool exclusive = sharing == kShareDenyAll || sharing == kShareDenyWrite || sharing == kShareDenyRead;
  if (counted(H().flock, fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return kOk;
  return errno == EWOULDBLOCK ? kSharingViolation : error_from_errno(errno);
}

Handle install(int slot, int fd, uint8_t access, Device device) {
  OpenFile f;
  f.used = true;
  f.fd = fd;
  f.position = fd >= 0 && device == Device::None ? 0 : -1;  // a file opened now is at its start
  f.access = access;
  f.device = device;
  f.console = device == Device::Con;
  machine().files[static_cast<size_t>(slot)] = std::move(f);
  return static_cast<Handle>(slot);
}

int host_flags(uint8_t access) {
  return access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
}

// Closes the descriptor and passes the code on.
uint16_t refuse(int fd, uint16_t code) {
  close_fd(fd);
  return code;
}

// Whether O_NONBLOCK leaves reads and writes of regular files alone on the
// file system of st: so it is on the local ones, and the flag need not be
// cleared there. Others (network and FUSE file systems) get it cleared.
bool nonblock_is_harmless(int fd, const struct stat& st) {
  return fs_kind_of(fd, st.st_dev).family == FsFamily::Local;
}

// Opens one existing entry of a held folder for a DOS open. O_NONBLOCK
// keeps a FIFO from waiting for its other end; what is opened must then be
// a regular file (2 otherwise, 5 for a folder), and writing to a read-only
// file is refused even when the process runs as root. So is writing to a
// file of more than one name, and, with one_name, reading one (5). A
// lease that another holder has on the file makes the open wait for its
// break, except for an open that wants the file alone: another holder is
// then its sharing violation (32), and the holder's lease stands.
uint16_t open_in(const Folder& f, const std::string& host_name, uint8_t access, int* out,
                 struct stat* state = nullptr, bool one_name = false, bool alone = false) {
  const int flags = host_flags(access) | O_NOFOLLOW | O_NOCTTY;
  int fd = counted(H().open_beneath, f.fd, host_name.c_str(), flags | O_NONBLOCK, 0);
  if (fd < 0 && errno == EWOULDBLOCK && alone) return kSharingViolation;
  if (fd < 0 && errno == EWOULDBLOCK) {
    // A file server's lease: only a regular file has one, and for that
    // one the open may wait.
    struct stat st;
    if (stat_entry(f, host_name, &st) != 0 || !S_ISREG(st.st_mode)) return kFileNotFound;
    fd = counted(H().open_beneath, f.fd, host_name.c_str(), flags, 0);
  }
  if (fd < 0) {
    // A link (ELOOP), a FIFO without a reader or a device without its
    // hardware (ENXIO) is no file.
    if (errno == ELOOP || errno == ENXIO) return kFileNotFound;
    return error_from_errno(errno);
  }
  struct stat st;
  if (counted(H().fstat, fd, &st) != 0) return refuse(fd, error_from_errno(errno));
  if (S_ISDIR(st.st_mode)) return refuse(fd, kAccessDenied);
  if (!S_ISREG(st.st_mode)) return refuse(fd, kFileNotFound);
  if ((access != kAccessRead || one_name) && many_names(f, host_name, st)) return refuse(fd, kAccessDenied);
  if (access != kAccessRead && read_only(st)) return refuse(fd, kAccessDenied);
  if (!nonblock_is_harmless(fd, st) && counted(H().set_status_flags, fd, 0) != 0)
    return refuse(fd, error_from_errno(errno));
  *out = fd;
  if (state) *state = st;
  return kOk;
}

// Where a file was opened or made: its held folder and its host name.
struct Place {
  Folder* folder = nullptr;
  std::string host_name;
};

// Opens the existing file dos_name of the held folder, without regard to
// case: the capital name first, the listing only when that misses. *gone
// as for locate_in.
uint16_t open_named(Folder& f, const std::string& dos_name, uint8_t access, int* out, Place* where,
                    struct stat* state, bool one_name, bool alone, bool* gone) {
  std::string capital = dos_name;
  spell_for_host(&capital);
  uint16_t e = open_in(f, capital, access, out, state, one_name, alone);
  if (e != kFileNotFound && e != kPathNotFound) {
    if (e == kOk && where) *where = Place{&f, capital};
    return e;
  }
  Located loc;
  if (uint16_t r = locate_in(f, dos_name, &loc, true, gone)) return r;
  e = open_in(f, loc.host_name, access, out, state, one_name, alone);
  if (e == kOk && where) *where = Place{&f, loc.host_name};
  return e;
}

// The same for a path: its folder resolved again when it was removed
// meanwhile.
uint16_t open_existing(const DosPath& p, uint8_t access, int* out, Place* where = nullptr,
                       struct stat* state = nullptr, bool one_name = false, bool alone = false) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint16_t error = kOk;
    Folder* f = resolve_folder(p, p.parts.size() - 1, &error);
    if (!f) return error;
    bool gone = false;
    const uint16_t e = open_named(*f, p.parts.back(), access, out, where, state, one_name, alone, &gone);
    if (!gone) return e;
  }
  return kPathNotFound;
}

uint16_t open_device(Device device, uint8_t access, Handle* handle) {
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  *handle = install(slot, -1, access, device);
  return kOk;
}

// A new file's attributes and group sharing, and its DOS handle.
uint16_t hand_out_made(int slot, int fd, const Place& made, uint8_t attributes, Handle* handle) {
  if (attributes & kXattrBits) {
    std::string value = xattr_text(attributes);
    counted(H().fsetxattr, fd, kAttrXattr, value.data(), value.size(), 0);
  }
  keep_group_share(*made.folder, made.host_name, fd);
  // The creating handle may still write a file it makes read-only.
  if (attributes & kAttrReadOnly) counted(H().fchmod, fd, 0444);
  *handle = install(slot, fd, kAccessReadWrite, Device::None);
  return kOk;
}

// Gives a file just created (or emptied) its sharing lock, its attributes
// and a handle.
uint16_t hand_out_new_file(int slot, int fd, const Place& made, uint8_t attributes, Handle* handle) {
  if (uint16_t e = take_share(fd, kShareCompat, made.folder)) {
    close_fd(fd);
    return fail(e);
  }
  return hand_out_made(slot, fd, made, attributes, handle);
}

// Makes the entry as a new file in the held folder: 0 with the descriptor,
// or -1 with errno (EEXIST when the name is taken).
int make_file(Folder& f, const std::string& host_name) {
  before_change(f);
  int fd = counted(H().open_beneath, f.fd, host_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                   machine().creation_mode);
  if (fd >= 0) after_change(f, host_name, true);
  return fd;
}

// A new file in place of an existing one of the folder: made under a name
// DOS cannot see (it begins with a period), exclusively, then renamed over
// the old name, so that nothing is ever written through that name. The
// old file stays as it was for whoever holds it or another name of it.
int replace_file(Folder& f, const std::string& host_name) {
  static unsigned serial = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string fresh = ".zeb-new-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    int fd = counted(H().open_beneath, f.fd, fresh.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    before_change(f);
    if (counted(H().renameat2, f.fd, fresh.c_str(), f.fd, host_name.c_str(), 0u) == 0) {
      after_change(f, host_name, true);
      return fd;
    }
    const int err = errno;
    counted(H().unlinkat, f.fd, fresh.c_str(), 0);
    close_fd(fd);
    errno = err;
    return -1;
  }
  errno = EEXIST;
  return -1;
}

// 3Ch: an existing file (in any case) is replaced by a new one, else a new
// one made. The existing one is opened first: a read-only file, a folder,
// a file of more names or one that another holder denies us stays.
uint16_t create_or_empty(const DosPath& p, int* out, Place* made) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    int fd = -1;
    uint16_t e = open_existing(p, kAccessReadWrite, &fd, made);
    if (e == kOk) {
      uint16_t s = take_share(fd, kShareCompat, made->folder);
      close_fd(fd);
      if (s) return s;
      int fresh = replace_file(*made->folder, made->host_name);
      if (fresh < 0) return error_from_errno(errno, kPathNotFound);
      *out = fresh;
      return kOk;
    }
    if (e != kFileNotFound) return e;
    Folder* f = nullptr;
    std::string host_name;
    bool exists = false;
    if (uint16_t r = locate_target(p, &f, &host_name, &exists)) return r;
    fd = make_file(*f, host_name);
    if (fd >= 0) {
      *out = fd;
      *made = Place{f, host_name};
      return kOk;
    }
    if (errno != EEXIST) return error_from_errno(errno, kPathNotFound);
    // Made meanwhile by another process (or an entry DOS cannot see).
  }
  return kAccessDenied;
}

// 5Bh in a held folder: made without a probe of the name; the checked
// listing of the folder tells whether a twin in another case holds the DOS
// name already. *gone as for locate_in.
uint16_t create_fresh_in(Folder& f, const std::string& dos_name, int* out, Place* made, bool* gone) {
  std::string host_name;
  bool exists = false;
  if (uint16_t e = locate_target_in(f, dos_name, &host_name, &exists, gone)) return e;
  if (exists) return kFileExists;
  int fd = make_file(f, host_name);
  if (fd < 0) return errno == EEXIST ? kFileExists : error_from_errno(errno, kPathNotFound);
  *out = fd;
  *made = Place{&f, host_name};
  return kOk;
}

// The same for a path.
uint16_t create_fresh(const DosPath& p, int* out, Place* made) {
  if (p.parts.empty()) return kAccessDenied;  // the root itself
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint16_t error = kOk;
    Folder* f = resolve_folder(p, p.parts.size() - 1, &error);
    if (!f) return error;
    bool gone = false;
    const uint16_t e = create_fresh_in(*f, p.parts.back(), out, made, &gone);
    if (!gone) return e;
  }
  return kPathNotFound;
}

// Creates or empties a file; with must_be_new an existing one is error 80.
uint16_t create_file(std::string_view path, uint8_t attributes, bool must_be_new, Handle* handle) {
  enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) return open_device(p.device, kAccessReadWrite, handle);
  if (p.parts.empty()) return fail(kAccessDenied);
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  int fd = -1;
  Place made;
  if (uint16_t e = must_be_new ? create_fresh(p, &fd, &made) : create_or_empty(p, &fd, &made)) return fail(e);
  return hand_out_new_file(slot, fd, made, attributes, handle);
}

}  // namespace

namespace detail {

std::string host_entry_path(const Folder& f, const std::string& host_name) {
  char resolved[PATH_MAX];
  const std::string link = "/proc/self/fd/" + std::to_string(f.fd);
  if (H().realpath(link.c_str(), resolved)) return join(resolved, host_name);
  return join(f.rel, host_name);
}

bool many_names(const Folder& f, const std::string& host_name, const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return false;
  warn(host_entry_path(f, host_name) + ": refused: the file has " + std::to_string(st.st_nlink) +
       " names (hard links), and one made by another user would lead to a file of someone else");
  return true;
}

int change_entry(const Folder& f, const std::string& host_name, mode_t mode, gid_t group) {
  int fd = counted(H().open_beneath, f.fd, host_name.c_str(), O_PATH | O_NOFOLLOW, 0);
  if (fd < 0) return -1;
  struct stat st;
  int result = counted(H().fstat, fd, &st);
  if (result == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    errno = ENOENT;  // a link, a FIFO or a device: no entry of DOS
    result = -1;
  }
  if (result == 0 && many_names(f, host_name, st)) {
    errno = EMLINK;
    result = -1;
  }
  if (result == 0 && group != static_cast<gid_t>(-1))
    result = counted(H().fchownat, fd, "", static_cast<uid_t>(-1), group, AT_EMPTY_PATH);
  // An O_PATH descriptor takes no fchmod; its /proc name leads to the
  // very file it holds, whatever has become of the name meanwhile.
  const std::string held = "/proc/self/fd/" + std::to_string(fd);
  if (result == 0 && (st.st_mode & 07777) != mode) result = counted(H().fchmodat, AT_FDCWD, held.c_str(), mode, 0);
  const int err = errno;
  close_fd(fd);
  errno = err;
  return result;
}

uint8_t attributes_of(int drive, const Folder& f, const std::string& host_name, const struct stat& st) {
  uint8_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
  if (read_only(st)) a |= kAttrReadOnly;
  return static_cast<uint8_t>(a | xattr_bits(drive, f, host_name));
}

}  // namespace detail

uint16_t create(std::string_view path, uint8_t attributes, Handle* handle) {
  return create_file(path, attributes, false, handle);
}

uint16_t create_new(std::string_view path, uint8_t attributes, Handle* handle) {
  return create_file(path, attributes, true, handle);
}

namespace {

// The handle of a file just opened, once its sharing mode is granted.
uint16_t hand_out_opened(int slot, int fd, uint8_t mode, const Place& where, const struct stat& st,
                         Handle* handle) {
  if (uint16_t s = take_share(fd, mode, where.folder, st.st_dev)) {
    close_fd(fd);
    return fail(s);
  }
  *handle = install(slot, fd, mode & 0x07, Device::None);
  machine().files[*handle].opened = OpenFile::Opened{st.st_mode, st.st_uid, st.st_dev};
  return kOk;
}

uint16_t open_file(std::string_view path, uint8_t mode, bool one_name, Handle* handle) {
  enter();
  uint8_t access = mode & 0x07;
  if (access > kAccessReadWrite) return fail(kInvalidAccess);
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) return open_device(p.device, access, handle);
  if (p.parts.empty()) return fail(kAccessDenied);
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  int fd = -1;
  struct stat st = {};
  Place where;
  const bool alone = (mode & 0x70) == kShareDenyAll;
  if (uint16_t e = open_existing(p, access, &fd, &where, &st, one_name, alone)) return fail(e);
  return hand_out_opened(slot, fd, mode, where, st, handle);
}

}  // namespace

uint16_t open(std::string_view path, uint8_t mode, Handle* handle) { return open_file(path, mode, false, handle); }

uint16_t open_one_name(std::string_view path, uint8_t mode, Handle* handle) {
  return open_file(path, mode, true, handle);
}

uint16_t close(Handle handle) {
  Machine& m = enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  // DOS stamps a written file with its clock; only a moved clock needs it.
  if (f->fd >= 0 && f->written && m.clock_set && handle >= 5) {
    struct timespec times[2] = {{0, UTIME_OMIT}, {host_time_of_dos_now(), 0}};
    counted(H().futimens, f->fd, times);
  }
  // Some file systems (NFS) report a failed write-back only when the file
  // is closed: a written file whose close fails is a write fault.
  if (f->fd >= 0) forget_claim(f->fd);
  bool lost = f->fd >= 0 && handle >= 3 && close_host(f->fd) != 0 && f->written;
  *f = OpenFile();
  return lost ? fail(kWriteFault) : kOk;
}

namespace {

// Moves the host descriptor to the position a put-off seek left it behind:
// false when that fails (the position is then unknown).
bool catch_up(OpenFile& f) {
  if (!f.offset_behind) return true;
  f.offset_behind = false;
  if (counted(H().lseek, f.fd, static_cast<off_t>(f.position), SEEK_SET) >= 0) return true;
  f.position = -1;
  return false;
}

}  // namespace

namespace {

// A read of any count (a DOS read asks for at most 65535 bytes).
uint16_t read_at_most(OpenFile& f, char* out, size_t count, size_t* done) {
  if (f.access == kAccessWrite) return kAccessDenied;
  int fd = f.fd >= 0 ? f.fd : (f.device == Device::Con ? 0 : -1);
  if (fd < 0) {  // NUL and the devices without hardware
    *done = 0;
    return kOk;
  }
  size_t total = 0;
  while (total < count) {
    ssize_t n = f.offset_behind
                    ? counted(H().pread, fd, out + total, count - total, static_cast<off_t>(f.position + total))
                    : counted(H().read, fd, out + total, count - total);
    if (n < 0) {
      const int err = errno;
      catch_up(f);
      f.position = -1;
      return err == EISDIR ? kAccessDenied : kReadFault;
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (f.device == Device::Con) break;  // a console read ends with its line
    // A short read of a regular file is its end: no second call to hear it.
    if (f.device == Device::None && f.position >= 0) break;
  }
  if (f.position >= 0) f.position += static_cast<int64_t>(total);
  *done = total;
  return kOk;
}

}  // namespace

uint16_t read(Handle handle, void* buffer, uint16_t count, uint16_t* done) {
  uint32_t got = 0;
  uint16_t e = read_block(handle, buffer, count, &got);
  if (e == kOk) *done = static_cast<uint16_t>(got);
  return e;
}

uint16_t read_block(Handle handle, void* buffer, uint32_t count, uint32_t* done) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  size_t got = 0;
  if (uint16_t e = read_at_most(*f, static_cast<char*>(buffer), count, &got)) return fail(e);
  *done = static_cast<uint32_t>(got);
  return kOk;
}

namespace {

uint16_t write_all(int fd, const char* data, size_t size, size_t* written) {
  size_t total = 0;
  while (total < size) {
    ssize_t n = counted(H().write, fd, data + total, size - total);
    if (n < 0) {
      *written = total;
      // A full disk is a short count, as DOS reports it, not an error.
      if (errno == ENOSPC || errno == EDQUOT) return kOk;
      return errno == EBADF ? kInvalidHandle : kWriteFault;
    }
    total += static_cast<size_t>(n);
  }
  *written = total;
  return kOk;
}

}  // namespace

namespace {

// A write of any count (a DOS write gives at most 65535 bytes); a count of
// 0 cuts the file at the position.
uint16_t write_at_most(OpenFile& f, const char* data, size_t count, size_t* done) {
  if (f.access == kAccessRead) return kAccessDenied;
  int fd = f.fd >= 0 ? f.fd : (f.device == Device::Con ? 1 : -1);
  if (fd < 0) {
    *done = count;
    return kOk;
  }
  if (f.console) {
    std::string text = cp437_to_utf8(std::string_view(data, count));
    size_t written = 0;
    if (uint16_t e = write_all(fd, text.data(), text.size(), &written)) return e;
    *done = written == text.size() ? count : std::min(written, count);
    return kOk;
  }
  if (!catch_up(f)) return kSeekError;
  f.written = true;
  if (count == 0) {  // DOS: a write of nothing cuts the file at the position
    off_t pos = f.position >= 0 ? static_cast<off_t>(f.position) : counted(H().lseek, fd, 0, SEEK_CUR);
    if (pos < 0 || counted(H().ftruncate, fd, pos) != 0) return error_from_errno(errno);
    *done = 0;
    return kOk;
  }
  size_t written = 0;
  uint16_t e = write_all(fd, data, count, &written);
  if (f.position >= 0) f.position = e ? -1 : f.position + static_cast<int64_t>(written);
  if (e) return e;
  *done = written;
  return kOk;
}

}  // namespace

uint16_t write(Handle handle, const void* buffer, uint16_t count, uint16_t* done) {
  uint32_t put = 0;
  uint16_t e = write_block(handle, buffer, count, &put);
  if (e == kOk) *done = static_cast<uint16_t>(put);
  return e;
}

uint16_t write_block(Handle handle, const void* buffer, uint32_t count, uint32_t* done) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  size_t put = 0;
  if (uint16_t e = write_at_most(*f, static_cast<const char*>(buffer), count, &put)) return fail(e);
  *done = static_cast<uint32_t>(put);
  return kOk;
}

namespace {

// Large blocks: each costs a read and a write. Measured on ext4 with 5 MiB
// files, 256 KiB blocks copy as fast as a plain 64 KiB loop and faster
// than the kernel's copy there; 16 KiB blocks took half as long again.
constexpr size_t kCopyBlock = 256 * 1024;

// Whether the kernel copy between the two files is worth its calls: on
// one device whose file system copies files by itself (asked once a
// device). Elsewhere the question costs no host call.
bool kernel_copy_pays(const OpenFile& in, const OpenFile& out) {
  if (in.opened.mode == 0 || !fs_copies_files(fs_type_of(in.fd, in.opened.device))) return false;
  if (out.opened.mode != 0) return out.opened.device == in.opened.device;
  struct stat st;  // a file this process created has none kept
  if (counted(H().fstat, out.fd, &st) != 0) return false;
  return st.st_dev == in.opened.device;
}

// Errors of copy_file_range() that say only that the kernel cannot copy
// between these two files (another file system, one without the call, an
// old kernel): the bytes then go through this process.
bool kernel_cannot_copy(int err) {
  return err == ENOSYS || err == EXDEV || err == EINVAL || err == EOPNOTSUPP || err == ETXTBSY;
}

// The kernel copies the rest of a regular file to the other one (where that
// pays), as far as
// the end the file has now, at the positions this layer keeps (the
// descriptors' own offsets stay where they are, and lag behind from then
// on). A file system may copy fewer bytes a call than asked: the copy goes
// on until the end. *finished is false when the kernel cannot copy these
// files: the caller copies the rest itself, from the positions as they now
// stand. A full disk finishes the copy short, without an error.
uint16_t copy_in_kernel(OpenFile& in, OpenFile& out, uint64_t* total, bool* finished, bool* full) {
  *finished = false;
  if (in.device != Device::None || out.device != Device::None || in.fd < 0 || out.fd < 0 || out.console ||
      in.position < 0 || out.position < 0 || !kernel_copy_pays(in, out))
    return kOk;
  struct stat st;
  if (counted(H().fstat, in.fd, &st) != 0) return kReadFault;
  if (!S_ISREG(st.st_mode)) return kOk;
  out.written = true;
  while (in.position < st.st_size) {
    off_t from = static_cast<off_t>(in.position), to = static_cast<off_t>(out.position);
    ssize_t n = counted(H().copy_file_range, in.fd, &from, out.fd, &to, static_cast<size_t>(st.st_size - from), 0u);
    if (n < 0 && kernel_cannot_copy(errno)) return kOk;
    if (n < 0 && (errno == ENOSPC || errno == EDQUOT)) {
      *full = true;  // a short count, as a write has it
      break;
    }
    if (n < 0) return errno == EBADF ? kInvalidHandle : kWriteFault;
    if (n == 0) break;  // the file became shorter meanwhile
    in.position += n;
    out.position += n;
    in.offset_behind = out.offset_behind = true;
    *total += static_cast<uint64_t>(n);
  }
  *finished = true;
  return kOk;
}

// The rest of the source through this process, in large blocks.
uint16_t copy_in_blocks(OpenFile& in, OpenFile& out, uint64_t* total, bool* full) {
  static const std::unique_ptr<char[]> block(new char[kCopyBlock]);
  for (;;) {
    size_t got = 0, put = 0;
    if (uint16_t e = read_at_most(in, block.get(), kCopyBlock, &got)) return e;
    if (got == 0) return kOk;
    if (uint16_t e = write_at_most(out, block.get(), got, &put)) return e;
    *total += put;
    if (put < got) {
      *full = true;
      return kOk;
    }
    // A short read of a regular file is its end: no read to hear it.
    if (got < kCopyBlock && in.device == Device::None && in.position >= 0) return kOk;
  }
}

}  // namespace

uint16_t copy_rest(Handle from, Handle to, uint32_t* done, bool* disk_full) {
  enter();
  OpenFile* in = file_of(from);
  OpenFile* out = file_of(to);
  if (!in || !out) return fail(kInvalidHandle);
  if (in->access == kAccessWrite || out->access == kAccessRead) return fail(kAccessDenied);
  uint64_t total = 0;
  bool finished = false, full = false;
  uint16_t e = copy_in_kernel(*in, *out, &total, &finished, &full);
  if (e == kOk && !finished) e = copy_in_blocks(*in, *out, &total, &full);
  if (e) return fail(e);
  *done = static_cast<uint32_t>(total);
  *disk_full = full;
  return kOk;
}

uint16_t seek(Handle handle, int32_t offset, uint8_t origin, uint32_t* position) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  if (origin > 2) return fail(kInvalidFunction);
  if (f->fd < 0 || f->device != Device::None) {
    *position = 0;
    return kOk;
  }
  // Where the position is known, a seek to where it is needs no host call,
  // and a seek to another known place in a file opened for reading is put
  // off until a write or a seek from the end needs the host's offset.
  if (f->position >= 0 && ((origin == 0 && offset == f->position) || (origin == 1 && offset == 0))) {
    *position = static_cast<uint32_t>(f->position);
    return kOk;
  }
  if (f->position >= 0 && f->access == kAccessRead && origin != 2) {
    const int64_t target = origin == 0 ? offset : f->position + offset;
    if (target >= 0) {
      f->position = target;
      f->offset_behind = true;
      *position = static_cast<uint32_t>(target);
      return kOk;
    }
  }
  if (!catch_up(*f)) return fail(kSeekError);
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t pos = counted(H().lseek, f->fd, static_cast<off_t>(offset), kWhence[origin]);
  if (pos < 0) {
    f->position = -1;
    return fail(errno == EINVAL ? kSeekError : error_from_errno(errno));
  }
  f->position = pos;
  *position = static_cast<uint32_t>(pos);
  return kOk;
}

uint16_t commit(Handle handle) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  if (f->fd < 0 || handle < 3) return kOk;
  if (counted(H().fsync, f->fd) != 0) return fail(errno == EBADF ? kInvalidHandle : kWriteFault);
  return kOk;
}

uint16_t device_info(Handle handle, uint16_t* info) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  switch (f->device) {
    case Device::Con:
      if (handle < 3 && !H().isatty(f->fd)) {
        *info = 0x0002;  // redirected to a file (or pipe): drive C, a file
        return kOk;
      }
      *info = kDevIsDevice | kDevConsoleIn | kDevConsoleOut;
      return kOk;
    case Device::Nul: *info = kDevIsDevice | kDevNul; return kOk;
    case Device::None: *info = 0x0002; return kOk;
    default: *info = kDevIsDevice; return kOk;
  }
}

uint16_t file_stamp(Handle handle, FileStamp* stamp) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f || f->fd < 0 || f->device != Device::None) return fail(kInvalidHandle);
  struct stat st;
  if (counted(H().fstat, f->fd, &st) != 0) return fail(error_from_errno(errno));
  const int64_t now = realtime_ns();
  stamp->device = st.st_dev;
  stamp->inode = st.st_ino;
  stamp->size = static_cast<uint64_t>(st.st_size);
  stamp->changed_ns = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
  // Strictly more than two seconds: a change within a stamp's two-second
  // step could hide behind an equal stamp. (The claims' settle time in
  // sole.cpp is another rule: a writer's quiet time, reached at its end.)
  stamp->settled = now - stamp->changed_ns > 2 * kNsPerSecond;
  return kOk;
}

uint16_t get_file_time(Handle handle, uint16_t* time, uint16_t* date) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  if (f->fd < 0) return fail(kInvalidHandle);
  struct stat st;
  if (counted(H().fstat, f->fd, &st) != 0) return fail(error_from_errno(errno));
  host_to_dos_time(st.st_mtime, time, date);
  return kOk;
}

uint16_t set_file_time(Handle handle, uint16_t time, uint16_t date) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  if (f->fd < 0) return fail(kInvalidHandle);
  struct timespec times[2] = {{0, UTIME_OMIT}, {dos_to_host_time(time, date), 0}};
  if (counted(H().futimens, f->fd, times) != 0) return fail(error_from_errno(errno));
  f->written = false;  // the time set now is the one the file keeps
  return kOk;
}

namespace {

// Both paths parsed, on one drive, naming entries rather than devices or
// roots.
uint16_t two_paths(std::string_view from, std::string_view to, DosPath* a, DosPath* b) {
  if (uint16_t e = parse_path(from, false, a)) return path_error(e);
  if (uint16_t e = parse_path(to, false, b)) return path_error(e);
  if (a->drive != b->drive) return kNotSameDevice;
  if (a->device != Device::None || b->device != Device::None || a->parts.empty() || b->parts.empty())
    return kAccessDenied;
  return kOk;
}

}  // namespace

namespace {

// 41h on the entry that the lookup found.
uint16_t remove_located(const Located& loc) {
  if (S_ISDIR(loc.st.st_mode) || read_only(loc.st)) return kAccessDenied;
  Folder& f = *loc.folder;
  before_change(f);
  if (counted(H().unlinkat, f.fd, loc.host_name.c_str(), 0) != 0) return error_from_errno(errno);
  after_change(f, loc.host_name, false);
  return kOk;
}

}  // namespace

uint16_t remove(std::string_view path) {
  enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  Located loc;
  if (uint16_t e = locate(p, &loc)) return fail(e);
  const uint16_t e = remove_located(loc);
  return e ? fail(e) : kOk;
}

uint16_t rename(std::string_view from, std::string_view to) {
  enter();
  DosPath a, b;
  if (uint16_t e = two_paths(from, to, &a, &b)) return fail(e);
  // The target's folder first: its checked listing often knows the source
  // too. A missing source is reported before a missing target folder.
  Folder* target = nullptr;
  std::string host_to;
  bool exists = false;
  uint16_t target_error = locate_target(b, &target, &host_to, &exists);
  Located loc;
  if (uint16_t e = target_error == kOk ? locate_kind(a, &loc) : locate(a, &loc)) return fail(e);
  if (target_error) return fail(target_error);
  if (exists) return fail(kAccessDenied);  // never replaces, whatever the case
  const std::string key_from = dos_key(a, a.parts.size());
  if (below(dos_key(b, b.parts.size()), key_from)) return fail(kAccessDenied);
  Folder& source = *loc.folder;
  before_change(source);
  before_change(*target);
  bool fell_back = false;
  if (rename_no_replace(source.fd, loc.host_name, target->fd, host_to, &fell_back) != 0) {
    int err = errno;
    if (fell_back) drop_listings();  // a name may have come and gone
    return fail(error_from_errno(err, kPathNotFound));
  }
  bool folder = S_ISDIR(loc.st.st_mode);
  after_change(source, loc.host_name, false, DT_REG, &source != target);
  after_change(*target, host_to, true, folder ? DT_DIR : DT_REG);
  // Folders held below a renamed folder are known by its old name.
  if (folder) drop_folders(a.drive, key_from);
  return kOk;
}

uint16_t get_attributes(std::string_view path, uint8_t* attributes) {
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) {
    *attributes = 0;
    return kOk;
  }
  if (p.parts.empty()) {  // a root
    struct stat st;
    if (counted(H().fstat, m.drives[p.drive].root_fd, &st) != 0) return fail(error_from_errno(errno, kPathNotFound));
    *attributes = static_cast<uint8_t>(kAttrDirectory | (read_only(st) ? kAttrReadOnly : 0));
    return kOk;
  }
  Located loc;
  if (uint16_t e = locate(p, &loc)) return fail(e);
  *attributes = attributes_of(p.drive, *loc.folder, loc.host_name, loc.st);
  return kOk;
}

uint16_t set_attributes(std::string_view path, uint8_t attributes) {
  enter();
  if (attributes & (kAttrDirectory | kAttrVolume)) return fail(kAccessDenied);
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  Located loc;
  if (uint16_t e = locate(p, &loc)) return fail(e);
  const Folder& f = *loc.folder;
  // Neither the permission bits nor the extended attribute of a file that
  // other names lead to (checked again through the descriptor below).
  if (many_names(f, loc.host_name, loc.st)) return fail(kAccessDenied);
  mode_t mode = loc.st.st_mode & 07777;
  // Read-only is the absence of every write bit; clearing it gives the
  // owner the right to write again.
  mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222))
                                               : (read_only(loc.st) ? (mode | S_IWUSR) : mode);
  // Through a descriptor of the entry: an entry swapped for a link
  // meanwhile is refused, never its target changed.
  if (wanted != mode && change_entry(f, loc.host_name, wanted) != 0)
    return fail(errno == EMLINK ? kAccessDenied : error_from_errno(errno));
  store_xattr_bits(p.drive, f, loc.host_name, attributes);
  return kOk;
}

// ------------------------------------------------------------ names made up

namespace {

// A change the folder's listing did not see: the next look lists it again.
void changed_unlisted(Folder& f) { f.listed = false; }

// A made-up name made new in the held folder. *gone when the folder was
// found removed meanwhile.
uint16_t create_made_up_in(Folder& f, const std::string& host_name, uint8_t attributes, int slot,
                           Handle* handle, bool* gone) {
  int fd = counted(H().open_beneath, f.fd, host_name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW,
                   machine().creation_mode);
  if (fd >= 0) {
    changed_unlisted(f);
    return hand_out_new_file(slot, fd, Place{&f, host_name}, attributes, handle);
  }
  const int err = errno;
  if (err == ENOENT && folder_gone(f)) *gone = true;
  return err == EEXIST ? kFileExists : error_from_errno(err, kPathNotFound);
}

// A made-up name renamed without replacing, from one held folder into
// another (or the same). *gone as above, for either folder.
uint16_t rename_made_up_in(Folder& source, const std::string& host_from, Folder& target,
                           const std::string& host_to, bool* gone) {
  bool fell_back = false;
  if (rename_no_replace(source.fd, host_from, target.fd, host_to, &fell_back) == 0) {
    changed_unlisted(source);
    changed_unlisted(target);
    return kOk;
  }
  const int err = errno;
  if (fell_back) drop_listings();  // a name may have come and gone
  if (err == ENOENT && (folder_gone(source) || folder_gone(target))) *gone = true;
  return err == EEXIST ? kAccessDenied : error_from_errno(err, kFileNotFound);
}

// Whether an error of O_TMPFILE says that the file system (or the kernel)
// makes no unnamed files, rather than that this one could not be made.
bool makes_no_unnamed(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

// An unnamed file made in the held folder; error 1 where the file system
// makes none. *gone as above.
uint16_t create_unnamed_in(Folder& f, uint8_t attributes, int slot, Handle* handle, bool* gone) {
  int fd = counted(H().open_beneath, f.fd, ".", O_RDWR | O_TMPFILE, machine().creation_mode);
  if (fd >= 0) return hand_out_made(slot, fd, Place{&f, std::string()}, attributes, handle);
  const int err = errno;
  if (makes_no_unnamed(err)) return kInvalidFunction;
  if (err == ENOENT && folder_gone(f)) *gone = true;
  return error_from_errno(err, kPathNotFound);
}

// Whether linkat() must go by the descriptor's /proc name: a kernel that
// lets only a privileged process link a descriptor itself says so once.
bool& link_by_proc() {
  static bool by_proc = false;
  return by_proc;
}

// The unnamed file of the descriptor linked to the name in the folder,
// never replacing: 0, or -1 with errno.
int link_unnamed(int fd, int dirfd, const char* name) {
  if (!link_by_proc()) {
    if (counted(H().linkat, fd, "", dirfd, name, AT_EMPTY_PATH) == 0) return 0;
    // An unprivileged AT_EMPTY_PATH: ENOENT on older kernels.
    if (errno != ENOENT && errno != EPERM) return -1;
  }
  char path[40];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  if (counted(H().linkat, AT_FDCWD, path, dirfd, name, AT_SYMLINK_FOLLOW) != 0) return -1;
  link_by_proc() = true;
  return 0;
}

// A held unnamed file given a made-up name in the folder. *gone as above.
uint16_t link_unnamed_in(Folder& f, int fd, const std::string& host_name, bool* gone) {
  if (link_unnamed(fd, f.fd, host_name.c_str()) == 0) {
    changed_unlisted(f);
    return kOk;
  }
  const int err = errno;
  if (err == ENOENT && folder_gone(f)) {
    *gone = true;
    return kPathNotFound;
  }
  if (err == EEXIST) return kAccessDenied;
  // No second names here, or no way to link a descriptor (no /proc).
  if (no_second_names(err) || err == EXDEV || err == ENOENT) return kInvalidFunction;
  return error_from_errno(err, kFileNotFound);
}

}  // namespace

// ------------------------------------------------------------ unique files

namespace {

uint32_t largest_hex_name(Folder& f) {
  if (!f.max_hex_known) {
    f.max_hex = 0;
    for (const auto& entry : f.entries) {
      uint32_t v;
      if (hex_name_of(entry.first, &v) && v > f.max_hex) f.max_hex = v;
    }
    f.max_hex_known = true;
  }
  return f.max_hex;
}

uint32_t seconds_now() {
  struct timespec ts;
  H().clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

// The held and listed folder of the parts, resolved again when it was
// removed meanwhile.
Folder* listed_folder(const DosPath& p, uint16_t* error) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    Folder* f = resolve_folder(p, p.parts.size(), error);
    if (!f) return nullptr;
    bool gone = false;
    if (list_folder(*f, &gone)) return f;
    if (!gone) break;
  }
  *error = kPathNotFound;
  return nullptr;
}

}  // namespace

// The names are the seconds of the host clock in hexadecimal, or one more
// than the largest such name in the folder when that is later, so that the
// order of names is the order of creation. O_EXCL settles a race between
// two processes: the loser takes the next number.
uint16_t create_unique(std::string_view directory, uint8_t attributes, std::string* path, Handle* handle) {
  enter();
  if (directory.empty() || (directory.back() != '\\' && directory.back() != '/' && directory.back() != ':'))
    return fail(kPathNotFound);
  DosPath p;
  std::string folder_text = std::string(directory) + ".";
  if (uint16_t e = parse_path(folder_text, false, &p)) return fail(path_error(e));
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  uint16_t error = kOk;
  Folder* f = listed_folder(p, &error);
  if (!f) return fail(error);
  uint32_t candidate = seconds_now();
  uint32_t largest = largest_hex_name(*f);
  if (largest >= candidate && largest < 0xFFFFFFFFu) candidate = largest + 1;
  for (int attempt = 0; attempt < 100000; ++attempt, ++candidate) {
    char name[9];
    std::snprintf(name, sizeof name, "%08X", candidate);
    if (find_entry(*f, name)) continue;
    int fd = make_file(*f, name);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail(error_from_errno(errno, kPathNotFound));
    *path = std::string(directory) + name;
    return hand_out_new_file(slot, fd, Place{f, name}, attributes, handle);
  }
  return fail(kCannotMake);
}

// ------------------------------------------------------------ region locks

namespace {

std::string g_lock_refusal;  // the host's reason of the last kNoRecordLocks

uint16_t no_locks_here(int err) {
  g_lock_refusal = std::strerror(err);
  return kNoRecordLocks;
}

bool overlaps(const std::pair<uint32_t, uint32_t>& held, uint32_t offset, uint32_t length) {
  uint64_t a0 = held.first, a1 = a0 + held.second, b0 = offset, b1 = b0 + length;
  return a0 < b1 && b0 < a1;
}

uint16_t set_lock(int fd, short type, uint32_t offset, uint32_t length) {
  struct flock fl;
  std::memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = static_cast<off_t>(length);
  if (counted(H().fcntl_lock, fd, F_OFD_SETLK, &fl) == 0) return kOk;
  if (errno == EAGAIN || errno == EACCES) return kLockViolation;
  if (takes_no_locks(errno)) return no_locks_here(errno);
  g_lock_refusal = std::strerror(errno);
  return error_from_errno(errno);
}

}  // namespace

std::string record_lock_refusal() { return g_lock_refusal; }

uint16_t lock_region(Handle handle, uint32_t offset, uint32_t length) {
  Machine& m = enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  if (!m.share) return fail(kInvalidFunction);
  if (f->fd < 0) return fail(kInvalidHandle);
  const int fd = f->fd;
  if (length == 0) {
    // The probe of locking support: no lock is taken (to POSIX a length of
    // 0 would mean the whole file), but the file system is asked whether
    // it takes locks at all.
    struct flock fl;
    std::memset(&fl, 0, sizeof fl);
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_len = 1;
    if (counted(H().fcntl_lock, fd, F_OFD_GETLK, &fl) != 0 && takes_no_locks(errno))
      return fail(no_locks_here(errno));
    return kOk;
  }
  // POSIX grants write locks only through a descriptor open for writing;
  // the one descriptor of the handle is the only one the locks live on.
  if (f->access == kAccessRead) return fail(kAccessDenied);
  for (auto& held : f->locks)
    if (overlaps(held, offset, length)) return fail(kLockViolation);
  if (uint16_t e = set_lock(fd, F_WRLCK, offset, length)) return fail(e);
  f->locks.emplace_back(offset, length);
  return kOk;
}

uint16_t unlock_region(Handle handle, uint32_t offset, uint32_t length) {
  Machine& m = enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  if (!m.share) return fail(kInvalidFunction);
  if (length == 0) return kOk;
  for (size_t i = 0; i < f->locks.size(); ++i) {
    if (f->locks[i] != std::make_pair(offset, length)) continue;
    if (uint16_t e = set_lock(f->fd, F_UNLCK, offset, length)) return fail(e);
    f->locks.erase(f->locks.begin() + static_cast<long>(i));
    return kOk;
  }
  return fail(kLockViolation);
}

}  // namespace dos

// ------------------------------------------------------------ held folders

namespace dos {
using namespace detail;

uint16_t HeldFolder::open_file(std::string_view name, uint8_t mode, Handle* handle) const {
  enter();
  const uint8_t access = mode & 0x07;
  if (access > kAccessReadWrite) return fail(kInvalidAccess);
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(*this, &error);
  if (!f) return fail(error);
  if (Device device = device_of(name); device != Device::None) return open_device(device, access, handle);
  std::string dos_name;
  if (uint16_t e = entry_name(name, &dos_name)) return fail(e);
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  int fd = -1;
  struct stat st = {};
  Place where;
  bool gone = false;
  const bool alone = (mode & 0x70) == kShareDenyAll;
  if (uint16_t e = open_named(*f, dos_name, access, &fd, &where, &st, false, alone, &gone))
    return fail(gone ? kPathNotFound : e);
  return hand_out_opened(slot, fd, mode, where, st, handle);
}

uint16_t HeldFolder::create_new(std::string_view name, uint8_t attributes, Handle* handle) const {
  enter();
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(*this, &error);
  if (!f) return fail(error);
  if (Device device = device_of(name); device != Device::None) return open_device(device, kAccessReadWrite, handle);
  std::string dos_name;
  if (uint16_t e = entry_name(name, &dos_name)) return fail(e);
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  int fd = -1;
  Place made;
  bool gone = false;
  if (uint16_t e = create_fresh_in(*f, dos_name, &fd, &made, &gone)) return fail(gone ? kPathNotFound : e);
  return hand_out_new_file(slot, fd, made, attributes, handle);
}

uint16_t HeldFolder::create_new_made_up(std::string_view name, uint8_t attributes, Handle* handle) const {
  enter();
  Folder* f = nullptr;
  std::string host_name;
  if (uint16_t e = HeldFolderAccess::host_entry(*this, name, &f, &host_name)) return fail(e);
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  bool gone = false;
  const uint16_t e = create_made_up_in(*f, host_name, attributes, slot, handle, &gone);
  return e ? fail(gone ? kPathNotFound : e) : kOk;
}

uint16_t unhold(uint32_t ticket, Handle* handle) {
  enter();
  if (held_descriptor(ticket) < 0) return fail(kInvalidHandle);
  const int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  const int fd = take_held(ticket);
  if (counted(H().lseek, fd, 0, SEEK_SET) != 0) {
    const int err = errno;
    close_fd(fd);
    return fail(error_from_errno(err));
  }
  *handle = install(slot, fd, kAccessReadWrite, Device::None);
  return kOk;
}

uint16_t HeldFolder::create_unnamed(uint8_t attributes, Handle* handle) const {
  enter();
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(*this, &error);
  if (!f) return fail(error);
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  bool gone = false;
  const uint16_t e = create_unnamed_in(*f, attributes, slot, handle, &gone);
  return e ? fail(gone ? kPathNotFound : e) : kOk;
}

uint16_t HeldFolder::link_held(uint32_t ticket, std::string_view name) const {
  enter();
  Folder* f = nullptr;
  std::string host_name;
  if (uint16_t e = HeldFolderAccess::host_entry(*this, name, &f, &host_name)) return fail(e);
  const int fd = held_descriptor(ticket);
  if (fd < 0) return fail(kInvalidHandle);
  bool gone = false;
  const uint16_t e = link_unnamed_in(*f, fd, host_name, &gone);
  return e ? fail(gone ? kPathNotFound : e) : kOk;
}

uint16_t HeldFolder::rename_made_up(std::string_view from, const HeldFolder& target, std::string_view to) const {
  enter();
  Folder *source = nullptr, *into = nullptr;
  std::string a, b;
  if (uint16_t e = HeldFolderAccess::entries(*this, from, target, to, &source, &a, &into, &b)) return fail(e);
  spell_for_host(&a);
  spell_for_host(&b);
  bool gone = false;
  const uint16_t e = rename_made_up_in(*source, a, *into, b, &gone);
  return e ? fail(gone ? kPathNotFound : e) : kOk;
}

uint16_t HeldFolder::remove(std::string_view name) const {
  enter();
  Folder* f = nullptr;
  std::string dos_name;
  if (uint16_t e = HeldFolderAccess::entry(*this, name, &f, &dos_name)) return fail(e);
  Located loc;
  bool gone = false;
  if (uint16_t e = locate_in(*f, dos_name, &loc, false, &gone)) return fail(gone ? kPathNotFound : e);
  const uint16_t e = remove_located(loc);
  return e ? fail(e) : kOk;
}

// The one host call of a removal whose lookup the open and the removable
// check already made; a name the host spells otherwise than in capitals
// (the unlink finds no such entry) goes the long way.
uint16_t HeldFolder::remove_checked(std::string_view name) const {
  enter();
  Folder* f = nullptr;
  std::string capital;
  if (uint16_t e = HeldFolderAccess::host_entry(*this, name, &f, &capital)) return fail(e);
  before_change(*f);
  if (counted(H().unlinkat, f->fd, capital.c_str(), 0) == 0) {
    after_change(*f, capital, false);
    return kOk;
  }
  // A folder, or a sticky folder that keeps the file for its owner.
  if (errno == EISDIR || errno == EPERM) return fail(kAccessDenied);
  if (errno != ENOENT) return fail(error_from_errno(errno));
  return remove(name);
}

}  // namespace dos
