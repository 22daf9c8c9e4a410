#include "dos/access.h"

#include <fcntl.h>
#include <grp.h>
#include <unistd.h>

#include <vector>

#include "dos/boundary.h"
#include "dos/internal.h"

namespace dos {
using namespace detail;

namespace {

const char* at_folder(const std::string& rel) { return rel.empty() ? "." : rel.c_str(); }

uint16_t refused(int err) {
  if (err == EACCES || err == EPERM || err == EROFS) return kAccessDenied;
  return error_from_errno(err);
}

// The existing entry of a DOS path on a drive: its host path below the
// root and its state.
uint16_t existing(std::string_view path, DosPath* p, std::string* rel, struct stat* st) {
  if (uint16_t e = parse_path(path, false, p)) return path_error(e);
  if (p->device != Device::None) return kAccessDenied;
  return resolve_existing(*p, rel, st);
}

// Whether a sticky folder keeps this user from deleting the entry.
bool sticky_refuses(const struct stat& folder, const struct stat& entry) {
  if (!(folder.st_mode & S_ISVTX)) return false;
  uid_t me = geteuid();
  return me != 0 && me != folder.st_uid && me != entry.st_uid;
}

}  // namespace

std::string host_path(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  if (parse_path(path, false, &p) != kOk || p.device != Device::None) return {};
  const Drive& d = m.drives[p.drive];
  std::string rel;
  size_t known = p.parts.size();
  if (resolve_existing(p, &rel) != kOk) {
    // The longest run of folders that exists, then the rest as made.
    do {
      --known;
    } while (known > 0 && resolve_folders(p, known, &rel) != kOk);
    if (known == 0) rel.clear();
    for (size_t i = known; i < p.parts.size(); ++i) rel = join(rel, cp437_to_utf8(p.parts[i]));
  }
  if (rel.empty()) return d.host_root;
  return d.host_root == "/" ? "/" + rel : d.host_root + "/" + rel;
}

uint16_t probe(std::string_view path) {
  const std::string host = host_path(path);
  if (host.empty()) return fail(kFileNotFound);
  struct stat st;
  if (counted(H().fstatat, AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return kOk;
  return fail(errno == EACCES ? kAccessDenied : kFileNotFound);
}

uint16_t check_removable(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  std::string rel;
  struct stat st;
  if (uint16_t e = existing(path, &p, &rel, &st)) return fail(e);
  if (S_ISDIR(st.st_mode) || (attributes_of(p.drive, rel, st) & kAttrReadOnly)) return fail(kAccessDenied);
  const int root = m.drives[p.drive].root_fd;
  const std::string folder = folder_of(rel);
  if (counted(H().faccessat, root, at_folder(folder), W_OK | X_OK, AT_EACCESS) != 0) return fail(refused(errno));
  struct stat parent;
  if (counted(H().fstatat, root, at_folder(folder), &parent, 0) != 0) return fail(error_from_errno(errno, kPathNotFound));
  if (sticky_refuses(parent, st)) return fail(kAccessDenied);
  return kOk;
}

uint16_t check_writable(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  std::string rel;
  struct stat st;
  if (uint16_t e = existing(path, &p, &rel, &st)) return fail(e);
  if (S_ISDIR(st.st_mode)) return fail(kAccessDenied);
  if (counted(H().faccessat, m.drives[p.drive].root_fd, rel.c_str(), W_OK, AT_EACCESS) != 0)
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
  std::string rel;
  struct stat st;
  if (uint16_t e = existing(path, &p, &rel, &st)) return fail(e);
  const int root = m.drives[p.drive].root_fd;
  const char* at = at_folder(rel);
  if (counted(H().fchownat, root, at, static_cast<uid_t>(-1), static_cast<gid_t>(gid), AT_SYMLINK_NOFOLLOW) != 0)
    return fail(refused(errno));
  // The set-group-id bit goes after the change of group, which clears it.
  mode_t mode = S_ISDIR(st.st_mode) ? (S_ISGID | 0770) : 0660;
  if (counted(H().fchmodat, root, at, mode, 0) != 0) return fail(refused(errno));
  return kOk;
}

namespace detail {

void keep_group_share(int drive, const std::string& rel, int fd) {
  const int root = machine().drives[drive].root_fd;
  struct stat folder;
  if (counted(H().fstatat, root, at_folder(folder_of(rel)), &folder, 0) != 0) return;
  if (!(folder.st_mode & S_ISGID)) return;
  struct stat st;
  int got = fd >= 0 ? counted(H().fstat, fd, &st) : counted(H().fstatat, root, rel.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (got != 0) return;
  const bool is_folder = S_ISDIR(st.st_mode);
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode | (is_folder ? (S_ISGID | 0770) : 0660);
  // Nobody but the owner and the group can reach the entry anyway; this
  // keeps a later change of the folder from showing it to everyone.
  if ((folder.st_mode & 07) == 0) wanted &= ~static_cast<mode_t>(07);
  if (wanted == mode) return;
  if (fd >= 0) counted(H().fchmod, fd, wanted);
  else counted(H().fchmodat, root, rel.c_str(), wanted, 0);
}

}  // namespace detail
}  // namespace dos
