// Second names, replacing renames and directory commits: what a safe swap
// of a shared file needs beyond DOS function 56h.
#include <fcntl.h>
#include <unistd.h>

#include "dos/internal.h"

namespace dos {
using namespace detail;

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
