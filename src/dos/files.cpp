// DOS file services: handles, open and create, read and write, seek,
// delete and rename, attributes, file times, unique files and region locks.
#include <sys/file.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dos/access.h"
#include "dos/boundary.h"
#include "dos/internal.h"
#include "dos/mounts.h"
#include "dos/noreplace.h"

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

std::string absolute(int drive, const std::string& rel) {
  const std::string& root = machine().drives[drive].host_root;
  if (rel.empty()) return root;
  return root == "/" ? "/" + rel : root + "/" + rel;
}

bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

uint8_t xattr_bits(int drive, const std::string& rel) {
  char value[16] = {0};
  ssize_t n = counted(H().lgetxattr, absolute(drive, rel).c_str(), kAttrXattr, value, sizeof value - 1);
  if (n <= 0) return 0;
  unsigned bits = 0;
  if (std::sscanf(value, "0x%x", &bits) != 1) return 0;
  return static_cast<uint8_t>(bits) & kXattrBits;
}

// Stores hidden, system and archive; file systems without extended
// attributes keep nothing, and the bits read as 0 there.
void store_xattr_bits(int drive, const std::string& rel, uint8_t attributes) {
  uint8_t bits = attributes & kXattrBits;
  if (bits == 0 && xattr_bits(drive, rel) == 0) return;
  char value[8];
  std::snprintf(value, sizeof value, "0x%02x", bits);
  counted(H().lsetxattr, absolute(drive, rel).c_str(), kAttrXattr, value, std::strlen(value), 0);
}

// Sharing: a deny-all open conflicts with every other open of the file
// (flock is per open file description, so also within one process). Only
// where flock is this host's own lock: on NFS and CIFS it would become a
// whole-file byte-range lock that blocks lock 0 and writes.
uint16_t take_share(int fd, uint8_t mode) {
  if (!machine().share || !flock_is_local(fd)) return kOk;
  uint8_t sharing = mode & 0x70;
  bool exclusive = sharing == kShareDenyAll || sharing == kShareDenyWrite || sharing == kShareDenyRead;
  if (counted(H().flock, fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) == 0) return kOk;
  return errno == EWOULDBLOCK ? kSharingViolation : error_from_errno(errno);
}

Handle install(int slot, int fd, uint8_t access, Device device) {
  OpenFile f;
  f.used = true;
  f.fd = fd;
  f.access = access;
  f.device = device;
  f.console = device == Device::Con;
  machine().files[static_cast<size_t>(slot)] = std::move(f);
  return static_cast<Handle>(slot);
}

int host_flags(uint8_t access) {
  return access == kAccessRead ? O_RDONLY : access == kAccessWrite ? O_WRONLY : O_RDWR;
}

// Opens an existing host file for a DOS open: refuses folders, and writing
// to a read-only file even when the process runs as root.
uint16_t open_host(int root_fd, const std::string& rel, uint8_t access, int* out) {
  int fd = counted(H().open_beneath, root_fd, rel.c_str(), host_flags(access), 0);
  if (fd < 0) return error_from_errno(errno);
  struct stat st;
  if (counted(H().fstat, fd, &st) != 0) {
    uint16_t e = error_from_errno(errno);
    close_fd(fd);
    return e;
  }
  if (S_ISDIR(st.st_mode) || (access != kAccessRead && read_only(st))) {
    close_fd(fd);
    return kAccessDenied;
  }
  *out = fd;
  return kOk;
}

uint16_t open_device(Device device, uint8_t access, Handle* handle) {
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  *handle = install(slot, -1, access, device);
  return kOk;
}

// Gives a file just created (or emptied) its attributes and a handle.
uint16_t hand_out_new_file(int slot, int fd, int drive, const std::string& rel, uint8_t attributes,
                           Handle* handle) {
  if (uint16_t e = take_share(fd, kShareCompat)) {
    close_fd(fd);
    return fail(e);
  }
  if (attributes & kXattrBits) store_xattr_bits(drive, rel, attributes);
  keep_group_share(drive, rel, fd);
  // The creating handle may still write a file it makes read-only.
  if (attributes & kAttrReadOnly) counted(H().fchmod, fd, 0444);
  *handle = install(slot, fd, kAccessReadWrite, Device::None);
  return kOk;
}

// Creates or empties a file; with must_be_new an existing one is error 80.
uint16_t create_file(std::string_view path, uint8_t attributes, bool must_be_new, Handle* handle) {
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) return open_device(p.device, kAccessReadWrite, handle);
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  std::string folder, host_name;
  bool exists = false;
  if (uint16_t e = resolve_target(p, &folder, &host_name, &exists)) return fail(e);
  const Drive& d = m.drives[p.drive];
  std::string rel = join(folder, host_name);
  int fd = -1;
  for (int attempt = 0; attempt < 3 && fd < 0; ++attempt) {
    if (exists) {
      if (must_be_new) return fail(kFileExists);
      uint16_t e = open_host(d.root_fd, rel, kAccessReadWrite, &fd);
      if (e == kFileNotFound) {  // deleted meanwhile: create it
        exists = false;
        continue;
      }
      if (e) return fail(e);
      // A file that another holder denies us must not be emptied first.
      if (uint16_t s = take_share(fd, kShareCompat)) {
        close_fd(fd);
        return fail(s);
      }
      if (counted(H().ftruncate, fd, 0) != 0) {
        e = error_from_errno(errno);
        close_fd(fd);
        return fail(e);
      }
      break;
    }
    before_change(p.drive, folder);
    fd = counted(H().open_beneath, d.root_fd, rel.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) {  // created meanwhile by another process
      exists = true;
      continue;
    }
    if (fd < 0) return fail(error_from_errno(errno, kPathNotFound));
    after_change(p.drive, folder, host_name, true);
  }
  if (fd < 0) return fail(kAccessDenied);
  return hand_out_new_file(slot, fd, p.drive, rel, attributes, handle);
}

}  // namespace

namespace detail {

uint8_t attributes_of(int drive, const std::string& rel, const struct stat& st) {
  uint8_t a = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
  if (read_only(st)) a |= kAttrReadOnly;
  return static_cast<uint8_t>(a | xattr_bits(drive, rel));
}

}  // namespace detail

uint16_t create(std::string_view path, uint8_t attributes, Handle* handle) {
  return create_file(path, attributes, false, handle);
}

uint16_t create_new(std::string_view path, uint8_t attributes, Handle* handle) {
  return create_file(path, attributes, true, handle);
}

uint16_t open(std::string_view path, uint8_t mode, Handle* handle) {
  Machine& m = enter();
  uint8_t access = mode & 0x07;
  if (access > kAccessReadWrite) return fail(kInvalidAccess);
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) return open_device(p.device, access, handle);
  if (p.parts.empty()) return fail(kAccessDenied);
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  const Drive& d = m.drives[p.drive];
  int fd = -1;
  uint16_t e = open_host(d.root_fd, capital_path(p, p.parts.size()), access, &fd);
  if (e == kFileNotFound || e == kPathNotFound || e == kAccessDenied) {
    // Not there in capitals: look the name up without regard to case.
    std::string rel;
    uint16_t r = resolve_existing(p, &rel);
    if (r == kOk && e != kAccessDenied) e = open_host(d.root_fd, rel, access, &fd);
    else if (r != kOk) e = r;
  }
  if (e) return fail(e);
  if (uint16_t s = take_share(fd, mode)) {
    close_fd(fd);
    return fail(s);
  }
  *handle = install(slot, fd, access, Device::None);
  return kOk;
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
  bool lost = f->fd >= 0 && handle >= 3 && close_host(f->fd) != 0 && f->written;
  *f = OpenFile();
  return lost ? fail(kWriteFault) : kOk;
}

uint16_t read(Handle handle, void* buffer, uint16_t count, uint16_t* done) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  if (f->access == kAccessWrite) return fail(kAccessDenied);
  int fd = f->fd >= 0 ? f->fd : (f->device == Device::Con ? 0 : -1);
  if (fd < 0) {  // NUL and the devices without hardware
    *done = 0;
    return kOk;
  }
  size_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < count) {
    ssize_t n = counted(H().read, fd, out + total, count - total);
    if (n < 0) return fail(errno == EISDIR ? kAccessDenied : kReadFault);
    if (n == 0) break;
    total += static_cast<size_t>(n);
    if (f->device == Device::Con) break;  // a console read ends with its line
  }
  *done = static_cast<uint16_t>(total);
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

uint16_t write(Handle handle, const void* buffer, uint16_t count, uint16_t* done) {
  enter();
  OpenFile* f = file_of(handle);
  if (!f) return fail(kInvalidHandle);
  if (f->access == kAccessRead) return fail(kAccessDenied);
  const char* data = static_cast<const char*>(buffer);
  int fd = f->fd >= 0 ? f->fd : (f->device == Device::Con ? 1 : -1);
  if (fd < 0) {
    *done = count;
    return kOk;
  }
  if (f->console) {
    std::string text = cp437_to_utf8(std::string_view(data, count));
    size_t written = 0;
    if (uint16_t e = write_all(fd, text.data(), text.size(), &written)) return fail(e);
    *done = written == text.size() ? count : static_cast<uint16_t>(written < count ? written : count);
    return kOk;
  }
  f->written = true;
  if (count == 0) {  // DOS: a write of nothing cuts the file at the position
    off_t pos = counted(H().lseek, fd, 0, SEEK_CUR);
    if (pos < 0 || counted(H().ftruncate, fd, pos) != 0) return fail(error_from_errno(errno));
    *done = 0;
    return kOk;
  }
  size_t written = 0;
  if (uint16_t e = write_all(fd, data, count, &written)) return fail(e);
  *done = static_cast<uint16_t>(written);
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
  static const int kWhence[3] = {SEEK_SET, SEEK_CUR, SEEK_END};
  off_t pos = counted(H().lseek, f->fd, static_cast<off_t>(offset), kWhence[origin]);
  if (pos < 0) return fail(errno == EINVAL ? kSeekError : error_from_errno(errno));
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

// Parses a path that must name an existing entry (not a device, not a
// root) and gives its host path and state.
uint16_t existing_entry(std::string_view path, DosPath* p, std::string* rel, struct stat* st) {
  if (uint16_t e = parse_path(path, false, p)) return path_error(e);
  if (p->device != Device::None || p->parts.empty()) return kAccessDenied;
  return resolve_existing(*p, rel, st);
}

}  // namespace

uint16_t remove(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  std::string rel;
  struct stat st;
  if (uint16_t e = existing_entry(path, &p, &rel, &st)) return fail(e);
  const Drive& d = m.drives[p.drive];
  if (S_ISDIR(st.st_mode) || read_only(st)) return fail(kAccessDenied);
  std::string folder = folder_of(rel);
  before_change(p.drive, folder);
  if (counted(H().unlinkat, d.root_fd, rel.c_str(), 0) != 0) return fail(error_from_errno(errno));
  after_change(p.drive, folder, base_of(rel), false);
  return kOk;
}

uint16_t rename(std::string_view from, std::string_view to) {
  Machine& m = enter();
  DosPath a, b;
  if (uint16_t e = parse_path(from, false, &a)) return fail(path_error(e));
  if (uint16_t e = parse_path(to, false, &b)) return fail(path_error(e));
  if (a.drive != b.drive) return fail(kNotSameDevice);
  if (a.device != Device::None || b.device != Device::None || a.parts.empty() || b.parts.empty())
    return fail(kAccessDenied);
  std::string rel_from;
  if (uint16_t e = resolve_existing(a, &rel_from)) return fail(e);
  std::string folder_to, host_to;
  bool exists = false;
  if (uint16_t e = resolve_target(b, &folder_to, &host_to, &exists)) return fail(e);
  if (exists) return fail(kAccessDenied);  // never replaces, whatever the case
  const Drive& d = m.drives[a.drive];
  std::string rel_to = join(folder_to, host_to);
  if (rel_to == rel_from || rel_to.rfind(rel_from + "/", 0) == 0) return fail(kAccessDenied);
  std::string folder_from = folder_of(rel_from);
  before_change(a.drive, folder_from);
  before_change(a.drive, folder_to);
  bool fell_back = false;
  if (rename_no_replace(d.root_fd, rel_from, rel_to, &fell_back) != 0) {
    int err = errno;
    if (fell_back) drop_listings();  // a name may have come and gone
    return fail(error_from_errno(err, kPathNotFound));
  }
  after_change(a.drive, folder_from, base_of(rel_from), false);
  after_change(a.drive, folder_to, host_to, true);
  // Listings below a renamed folder are keyed by its old host path.
  for (auto it = m.listings.begin(); it != m.listings.end();) {
    const std::string& k = it->first.second;
    bool below = it->first.first == a.drive && (k == rel_from || k.rfind(rel_from + "/", 0) == 0);
    it = below ? m.listings.erase(it) : std::next(it);
  }
  return kOk;
}

uint16_t get_attributes(std::string_view path, uint8_t* attributes) {
  enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) {
    *attributes = 0;
    return kOk;
  }
  std::string rel;
  struct stat st;
  if (uint16_t e = resolve_existing(p, &rel, &st)) return fail(e);
  *attributes = attributes_of(p.drive, rel, st);
  return kOk;
}

uint16_t set_attributes(std::string_view path, uint8_t attributes) {
  Machine& m = enter();
  if (attributes & (kAttrDirectory | kAttrVolume)) return fail(kAccessDenied);
  DosPath p;
  std::string rel;
  struct stat st;
  if (uint16_t e = existing_entry(path, &p, &rel, &st)) return fail(e);
  const Drive& d = m.drives[p.drive];
  mode_t mode = st.st_mode & 07777;
  // Read-only is the absence of every write bit; clearing it gives the
  // owner the right to write again.
  mode_t wanted = (attributes & kAttrReadOnly) ? (mode & ~static_cast<mode_t>(0222))
                                               : (read_only(st) ? (mode | S_IWUSR) : mode);
  if (wanted != mode && counted(H().fchmodat, d.root_fd, rel.c_str(), wanted, 0) != 0)
    return fail(error_from_errno(errno));
  store_xattr_bits(p.drive, rel, attributes);
  return kOk;
}

// ------------------------------------------------------------ unique files

namespace {

uint32_t largest_hex_name(Listing& l) {
  if (!l.max_hex_known) {
    l.max_hex = 0;
    for (const auto& [key, e] : l.entries) {
      uint32_t v;
      if (hex_name(e.dos_name, &v) && v > l.max_hex) l.max_hex = v;
    }
    l.max_hex_known = true;
  }
  return l.max_hex;
}

uint32_t seconds_now() {
  struct timespec ts;
  H().clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint32_t>(ts.tv_sec);
}

}  // namespace

// The names are the seconds of the host clock in hexadecimal, or one more
// than the largest such name in the folder when that is later, so that the
// order of names is the order of creation. O_EXCL settles a race between
// two processes: the loser takes the next number.
uint16_t create_unique(std::string_view directory, uint8_t attributes, std::string* path, Handle* handle) {
  Machine& m = enter();
  if (directory.empty() || (directory.back() != '\\' && directory.back() != '/' && directory.back() != ':'))
    return fail(kPathNotFound);
  DosPath p;
  std::string folder_text = std::string(directory) + ".";
  if (uint16_t e = parse_path(folder_text, false, &p)) return fail(path_error(e));
  int slot = free_handle();
  if (slot < 0) return fail(kTooManyOpenFiles);
  // The check of the capital folder's listing also proves that it exists.
  std::string folder = capital_path(p, p.parts.size());
  Listing* l = listing(p.drive, folder);
  if (!l) {
    if (uint16_t e = resolve_folders(p, p.parts.size(), &folder)) return fail(e);
    l = listing(p.drive, folder);
  }
  if (!l) return fail(kPathNotFound);
  const Drive& d = m.drives[p.drive];
  uint32_t candidate = seconds_now();
  uint32_t largest = largest_hex_name(*l);
  if (largest >= candidate && largest < 0xFFFFFFFFu) candidate = largest + 1;
  for (int attempt = 0; attempt < 100000; ++attempt, ++candidate) {
    char name[9];
    std::snprintf(name, sizeof name, "%08X", candidate);
    if (find_entry(p.drive, folder, name)) continue;
    std::string rel = join(folder, name);
    int fd = counted(H().open_beneath, d.root_fd, rel.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail(error_from_errno(errno, kPathNotFound));
    after_change(p.drive, folder, name, true);
    *path = std::string(directory) + name;
    return hand_out_new_file(slot, fd, p.drive, rel, attributes, handle);
  }
  return fail(kCannotMake);
}

// ------------------------------------------------------------ region locks

namespace {

[[noreturn]] void no_locks_here(int err) {
  std::fprintf(stderr,
               "zeb: this file system refuses record locks (%s); the mail programs cannot keep their "
               "stations apart without them. Put the mail root on a local or lock-capable file system.\n",
               std::strerror(err));
  terminate(255);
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
  if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) no_locks_here(errno);
  return error_from_errno(errno);
}

}  // namespace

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
    if (counted(H().fcntl_lock, fd, F_OFD_GETLK, &fl) != 0 &&
        (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP))
      no_locks_here(errno);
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
