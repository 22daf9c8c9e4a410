#include "dos/access.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <vector>

#include "dos/private/internal.h"
#include "text/boundary.h"

namespace dos {
using namespace detail;

namespace {

uint16_t refused(int err) {
  if (err == EACCES || err == EPERM || err == EROFS) return kAccessDenied;
  return error_from_errno(err);
}

// The existing entry of a DOS path on a drive: its folder, name and state.
uint16_t existing(std::string_view path, DosPath* p, Located* loc) {
  if (uint16_t e = parse_path(path, false, p)) return path_error(e);
  if (p->device != Device::None) return kAccessDenied;
  return locate(*p, loc);
}

// Whether a sticky folder keeps this user from deleting the entry.
bool sticky_refuses(const struct stat& folder, uid_t entry_owner) {
  if (!(folder.st_mode & S_ISVTX)) return false;
  uid_t me = geteuid();
  return me != 0 && me != folder.st_uid && me != entry_owner;
}

std::string absolute(const Drive& d, const std::string& rel) {
  if (rel.empty()) return d.host_root;
  return d.host_root == "/" ? "/" + rel : d.host_root + "/" + rel;
}

}  // namespace

std::string host_path(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  if (parse_path(path, false, &p) != kOk || p.device != Device::None) return {};
  const Drive& d = m.drives[p.drive];
  if (p.parts.empty()) return d.host_root;
  Located loc;
  if (locate(p, &loc) == kOk) return absolute(d, join(loc.folder->rel, loc.host_name));
  // The longest run of folders that exists, then the rest as made.
  size_t known = p.parts.size() - 1;
  uint16_t error = kOk;
  Folder* f = nullptr;
  while (known > 0 && !(f = resolve_folder(p, known, &error))) --known;
  std::string rel = f ? f->rel : std::string();
  for (size_t i = known; i < p.parts.size(); ++i) rel = join(rel, cp437_to_utf8(p.parts[i]));
  return absolute(d, rel);
}

uint16_t probe(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  if (parse_path(path, false, &p) != kOk) return fail(kFileNotFound);
  if (p.device != Device::None || p.parts.empty()) return kOk;
  Located loc;
  if (locate(p, &loc) == kOk) return kOk;
  // Whether a folder on the way denies the search: asked beneath the root.
  std::string rel;
  for (const std::string& part : p.parts) rel = join(rel, cp437_to_utf8(part));
  int fd = counted(H().open_beneath, m.drives[p.drive].root_fd, rel.c_str(), O_PATH | O_NOFOLLOW, 0);
  if (fd >= 0) {
    close_fd(fd);
    return kOk;
  }
  return fail(errno == EACCES ? kAccessDenied : kFileNotFound);
}

uint16_t check_removable(std::string_view path) {
  enter();
  DosPath p;
  Located loc;
  if (uint16_t e = existing(path, &p, &loc)) return fail(e);
  const Folder& f = *loc.folder;
  if (S_ISDIR(loc.st.st_mode) || (attributes_of(p.drive, f, loc.host_name, loc.st) & kAttrReadOnly))
    return fail(kAccessDenied);
  if (counted(H().faccessat, f.fd, ".", W_OK | X_OK, AT_EACCESS) != 0) return fail(refused(errno));
  struct stat parent;
  if (counted(H().fstat, f.fd, &parent) != 0) return fail(error_from_errno(errno, kPathNotFound));
  if (sticky_refuses(parent, loc.st.st_uid)) return fail(kAccessDenied);
  return kOk;
}

namespace {

// Whether the open file's state and its held folder let this process
// delete it; the folder's permission asked once per held folder.
uint16_t removable_in(Folder& f, const OpenFile::Opened& file) {
  if (S_ISDIR(file.mode) || (file.mode & 0222) == 0) return kAccessDenied;
  if (!f.change_checked) {
    f.change_error = counted(H().faccessat, f.fd, ".", W_OK | X_OK, AT_EACCESS) == 0 ? 0 : errno;
    if (f.change_error == 0 && counted(H().fstat, f.fd, &f.change_state) != 0)
      return error_from_errno(errno, kPathNotFound);
    f.change_checked = true;
  }
  if (f.change_error != 0) return refused(f.change_error);
  if (sticky_refuses(f.change_state, file.owner)) return kAccessDenied;
  return kOk;
}

// The state the open of the handle found, or null.
const OpenFile::Opened* opened_state(Handle open_file) {
  Machine& m = machine();
  if (open_file >= m.files.size() || !m.files[open_file].used || m.files[open_file].opened.mode == 0)
    return nullptr;
  return &m.files[open_file].opened;
}

}  // namespace

uint16_t check_removable(std::string_view path, Handle open_file) {
  enter();
  const OpenFile::Opened* st = opened_state(open_file);
  if (!st) return fail(kInvalidHandle);
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None || p.parts.empty()) return fail(kAccessDenied);
  uint16_t error = kOk;
  Folder* f = resolve_folder(p, p.parts.size() - 1, &error);
  if (!f) return fail(error);
  const uint16_t e = removable_in(*f, *st);
  return e ? fail(e) : kOk;
}

uint16_t check_removable(const HeldFolder& folder, Handle open_file) {
  enter();
  const OpenFile::Opened* st = opened_state(open_file);
  if (!st) return fail(kInvalidHandle);
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(folder, &error);
  if (!f) return fail(error);
  const uint16_t e = removable_in(*f, *st);
  return e ? fail(e) : kOk;
}

uint16_t check_writable(std::string_view path) {
  enter();
  DosPath p;
  Located loc;
  if (uint16_t e = existing(path, &p, &loc)) return fail(e);
  if (S_ISDIR(loc.st.st_mode)) return fail(kAccessDenied);
  if (counted(H().faccessat, loc.folder->fd, loc.host_name.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0)
    return fail(refused(errno));
  return kOk;
}

bool find_group(const std::string& name, unsigned* gid) {
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  *gid = found->gr_gid;
  return true;
}

uint16_t share_with_group(std::string_view path, unsigned gid) {
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) return fail(kAccessDenied);
  // The entry as one name of its held folder; a root as "." of itself.
  int dirfd = m.drives[p.drive].root_fd;
  std::string name = ".";
  struct stat st;
  if (p.parts.empty()) {
    if (counted(H().fstat, dirfd, &st) != 0) return fail(error_from_errno(errno, kPathNotFound));
  } else {
    Located loc;
    if (uint16_t e = locate(p, &loc)) return fail(e);
    dirfd = loc.folder->fd;
    name = loc.host_name;
    st = loc.st;
  }
  // The set-group-id bit goes after the change of group, which clears it.
  mode_t mode = S_ISDIR(st.st_mode) ? (S_ISGID | 0770) : 0660;
  if (!p.parts.empty() && S_ISREG(st.st_mode)) {
    // A file is changed through its descriptor, and only when it has no
    // other name (kept from an earlier run or prepared by someone else).
    Located loc;
    if (uint16_t e = locate(p, &loc)) return fail(e);
    if (change_entry(*loc.folder, loc.host_name, mode, static_cast<gid_t>(gid)) != 0)
      return fail(errno == EMLINK ? kAccessDenied : refused(errno));
    return kOk;
  }
  if (counted(H().fchownat, dirfd, name.c_str(), static_cast<uid_t>(-1), static_cast<gid_t>(gid), AT_SYMLINK_NOFOLLOW) != 0)
    return fail(refused(errno));
  int flags = name == "." ? 0 : AT_SYMLINK_NOFOLLOW;
  if (counted(H().fchmodat, dirfd, name.c_str(), mode, flags) != 0) return fail(refused(errno));
  return kOk;
}

namespace {

// The state of the entry a DOS path names (a drive's root included).
uint16_t state_of(std::string_view path, struct stat* st) {
  Machine& m = machine();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return path_error(e);
  if (p.device != Device::None) return kAccessDenied;
  if (p.parts.empty())
    return counted(H().fstat, m.drives[p.drive].root_fd, st) == 0 ? kOk : error_from_errno(errno, kPathNotFound);
  Located loc;
  if (uint16_t e = locate(p, &loc)) return e;
  *st = loc.st;
  return kOk;
}

}  // namespace

std::string sharing_group(std::string_view path) {
  enter();
  struct stat st;
  if (state_of(path, &st) != kOk) return {};
  if (!S_ISDIR(st.st_mode) || !(st.st_mode & S_ISGID)) return {};
  struct group entry;
  struct group* found = nullptr;
  std::vector<char> buffer(16384);
  if (getgrgid_r(st.st_gid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return utf8_to_cp437_lenient(found->gr_name);
}

uint16_t take_owner_and_mode(Handle file, Handle model, unsigned widest) {
  enter();
  const int fd = host_descriptor(file), from = host_descriptor(model);
  if (fd < 0 || from < 0) return fail(kInvalidHandle);
  struct stat st;
  if (counted(H().fstat, from, &st) != 0) return fail(error_from_errno(errno));
  // Owner and group together where that is allowed, else the group alone;
  // a refusal leaves them this user's, which is no wider.
  if (counted(H().fchownat, fd, "", st.st_uid, st.st_gid, AT_EMPTY_PATH) != 0)
    counted(H().fchownat, fd, "", static_cast<uid_t>(-1), st.st_gid, AT_EMPTY_PATH);
  if (counted(H().fchmod, fd, st.st_mode & widest & 0777) != 0) return fail(refused(errno));
  return kOk;
}

uint16_t set_mode(Handle file, unsigned mode) {
  enter();
  const int fd = host_descriptor(file);
  if (fd < 0) return fail(kInvalidHandle);
  if (counted(H().fchmod, fd, mode & 07777) != 0) return fail(refused(errno));
  return kOk;
}

namespace detail {

void keep_group_share(Folder& f, const std::string& host_name, int fd) {
  // The folder's mode as last seen during the run: a folder made shared
  // while a run writes into it is seen shared from its next check on.
  if (f.state.st_mode == 0 && counted(H().fstat, f.fd, &f.state) != 0) {
    f.state = {};
    return;
  }
  const struct stat& folder = f.state;
  if (!(folder.st_mode & S_ISGID)) return;
  struct stat st;
  int got = fd >= 0 ? counted(H().fstat, fd, &st) : counted(H().fstatat, f.fd, host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (got != 0 || !(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) return;
  const bool is_folder = S_ISDIR(st.st_mode);
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode | (is_folder ? (S_ISGID | 0770) : 0660);
  // Nobody but the owner and the group can reach the entry anyway; this
  // keeps a later change of the folder from showing it to everyone.
  if ((folder.st_mode & 07) == 0) wanted &= ~static_cast<mode_t>(07);
  if (wanted == mode) return;
  if (fd >= 0) counted(H().fchmod, fd, wanted);
  else counted(H().fchmodat, f.fd, host_name.c_str(), wanted, AT_SYMLINK_NOFOLLOW);
}

}  // namespace detail
}  // namespace dos
