// Second names, replacing renames and directory commits: what a safe swap
// of a shared file needs beyond DOS function 56h.
#include <fcntl.h>
#include <unistd.h>

#include "dos/internal.h"
#include "dos/noreplace.h"

namespace dos {
using namespace detail;

// ------------------------------------------------------ no-replace rename

namespace detail {
namespace {

// A file system that does not know the operation (rather than one that
// refuses it for this file): smbnetfs, for one, answers EINVAL to
// RENAME_NOREPLACE and EPERM to a second name.
bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }
bool no_second_names(int err) { return unsupported(err) || err == EPERM || err == EMLINK; }

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A second name, then the old one goes: one of them always exists.
int rename_by_link(int root, const std::string& from, const std::string& to) {
  if (counted(H().linkat, root, from.c_str(), root, to.c_str(), 0) != 0) return -1;
  if (counted(H().unlinkat, root, from.c_str(), 0) == 0) return 0;
  int err = errno;
  counted(H().unlinkat, root, to.c_str(), 0);
  errno = err;
  return -1;
}

// The new name reserved by an exclusive create; the rename then replaces
// only that reservation, after making sure it is still the one made here.
int rename_over_reservation(int root, const std::string& from, const std::string& to) {
  int fd = counted(H().open_beneath, root, to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd < 0) return -1;
  struct stat reserved, now;
  bool known = counted(H().fstat, fd, &reserved) == 0;
  int err = errno;
  close_fd(fd);
  if (known && counted(H().fstatat, root, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (known && !same_file(reserved, now)) {
    errno = EEXIST;  // another process took the name meanwhile: not ours to replace
    return -1;
  }
  if (known && counted(H().renameat2, root, from.c_str(), root, to.c_str(), 0u) == 0) return 0;
  if (known) err = errno;
  counted(H().unlinkat, root, to.c_str(), 0);
  errno = err;
  return -1;
}

}  // namespace

int rename_no_replace(int root, const std::string& from, const std::string& to, bool* fell_back) {
  *fell_back = false;
  if (counted(H().renameat2, root, from.c_str(), root, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!unsupported(errno)) return -1;
  struct stat st;
  if (counted(H().fstatat, root, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  *fell_back = true;
  if (rename_by_link(root, from, to) == 0) return 0;
  if (!no_second_names(errno)) return -1;
  return rename_over_reservation(root, from, to);
}

}  // namespace detail

namespace {

// Both paths parsed, on one drive, naming files rather than devices or
// roots; the source resolved to its existing host path.
uint16_t two_files(std::string_view from, std::string_view to, DosPath* a, DosPath* b, std::string* rel_from) {
  if (uint16_t e = parse_path(from, false, a)) return path_error(e);
  if (uint16_t e = parse_path(to, false, b)) return path_error(e);
  if (a->drive != b->drive) return kNotSameDevice;
  if (a->device != Device::None || b->device != Device::None || a->parts.empty() || b->parts.empty())
    return kAccessDenied;
  struct stat st;
  if (uint16_t e = resolve_existing(*a, rel_from, &st)) return e;
  return S_ISDIR(st.st_mode) ? kAccessDenied : kOk;
}

}  // namespace

uint16_t link(std::string_view existing, std::string_view new_name) {
  Machine& m = enter();
  DosPath a, b;
  std::string rel_from;
  if (uint16_t e = two_files(existing, new_name, &a, &b, &rel_from)) return fail(e);
  std::string folder_to, host_to;
  bool exists = false;
  if (uint16_t e = resolve_target(b, &folder_to, &host_to, &exists)) return fail(e);
  if (exists) return fail(kAccessDenied);  // never replaces, whatever the case
  const Drive& d = m.drives[a.drive];
  before_change(a.drive, folder_to);
  std::string rel_to = join(folder_to, host_to);
  if (counted(H().linkat, d.root_fd, rel_from.c_str(), d.root_fd, rel_to.c_str(), 0) != 0)
    return fail(error_from_errno(errno, kPathNotFound));
  after_change(a.drive, folder_to, host_to, true);
  return kOk;
}

uint16_t rename_replacing(std::string_view from, std::string_view to) {
  Machine& m = enter();
  DosPath a, b;
  std::string rel_from;
  if (uint16_t e = two_files(from, to, &a, &b, &rel_from)) return fail(e);
  std::string folder_to, host_to;
  bool exists = false;
  if (uint16_t e = resolve_target(b, &folder_to, &host_to, &exists)) return fail(e);
  const Drive& d = m.drives[a.drive];
  std::string rel_to = join(folder_to, host_to);
  if (rel_to == rel_from) return kOk;
  if (exists) {
    struct stat st;
    if (counted(H().fstatat, d.root_fd, rel_to.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return fail(error_from_errno(errno));
    if (S_ISDIR(st.st_mode)) return fail(kAccessDenied);
  }
  std::string folder_from = folder_of(rel_from);
  before_change(a.drive, folder_from);
  before_change(a.drive, folder_to);
  if (counted(H().renameat2, d.root_fd, rel_from.c_str(), d.root_fd, rel_to.c_str(), 0u) != 0)
    return fail(error_from_errno(errno, kPathNotFound));
  after_change(a.drive, folder_from, base_of(rel_from), false);
  after_change(a.drive, folder_to, host_to, true);
  return kOk;
}

uint16_t commit_directory(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) return fail(kAccessDenied);
  std::string rel;
  if (!p.parts.empty()) {
    if (uint16_t e = resolve_existing(p, &rel)) return fail(e == kFileNotFound ? kPathNotFound : e);
  }
  int fd = counted(H().open_beneath, m.drives[p.drive].root_fd, rel.empty() ? "." : rel.c_str(),
                   O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return fail(error_from_errno(errno, kPathNotFound));
  int r = counted(H().fsync, fd);
  int err = errno;
  close_fd(fd);
  // A file system that cannot commit a directory (EINVAL) commits its
  // entries by itself.
  if (r != 0 && err != EINVAL) return fail(kWriteFault);
  return kOk;
}

}  // namespace dos
