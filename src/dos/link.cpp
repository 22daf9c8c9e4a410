// Second names, replacing renames and directory commits: what a safe swap
// of a shared file needs beyond DOS function 56h.
#include <fcntl.h>
#include <unistd.h>

#include "dos/folder.h"
#include "dos/private/internal.h"
#include "dos/private/noreplace.h"

namespace dos {
using namespace detail;

// ------------------------------------------------------ no-replace rename

namespace detail {
namespace {

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A second name, then the old one goes: one of them always exists.
int rename_by_link(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (counted(H().linkat, from_dir, from.c_str(), to_dir, to.c_str(), 0) != 0) return -1;
  if (counted(H().unlinkat, from_dir, from.c_str(), 0) == 0) return 0;
  int err = errno;
  counted(H().unlinkat, to_dir, to.c_str(), 0);
  errno = err;
  return -1;
}

// The new name reserved by an exclusive create; the rename then replaces
// only that reservation, after making sure it is still the one made here.
int rename_over_reservation(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  int fd = counted(H().open_beneath, to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  struct stat reserved, now;
  bool known = counted(H().fstat, fd, &reserved) == 0;
  int err = errno;
  close_fd(fd);
  if (known && counted(H().fstatat, to_dir, to.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (known && !same_file(reserved, now)) {
    errno = EEXIST;  // another process took the name meanwhile: not ours to replace
    return -1;
  }
  if (known && counted(H().renameat2, from_dir, from.c_str(), to_dir, to.c_str(), 0u) == 0) return 0;
  if (known) err = errno;
  counted(H().unlinkat, to_dir, to.c_str(), 0);
  errno = err;
  return -1;
}

}  // namespace

int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to, bool* fell_back) {
  *fell_back = false;
  if (counted(H().renameat2, from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!unsupported(errno)) return -1;
  struct stat st;
  if (counted(H().fstatat, from_dir, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    errno = EACCES;
    return -1;
  }
  *fell_back = true;
  if (rename_by_link(from_dir, from, to_dir, to) == 0) return 0;
  if (!no_second_names(errno)) return -1;
  return rename_over_reservation(from_dir, from, to_dir, to);
}

}  // namespace detail

namespace {

// Both paths parsed, on one drive, naming files rather than devices or
// roots; the source found as an existing file.
uint16_t two_files(std::string_view from, std::string_view to, DosPath* a, DosPath* b, Located* source) {
  if (uint16_t e = parse_path(from, false, a)) return path_error(e);
  if (uint16_t e = parse_path(to, false, b)) return path_error(e);
  if (a->drive != b->drive) return kNotSameDevice;
  if (a->device != Device::None || b->device != Device::None || a->parts.empty() || b->parts.empty())
    return kAccessDenied;
  if (uint16_t e = locate(*a, source)) return e;
  return S_ISDIR(source->st.st_mode) ? kAccessDenied : kOk;
}

}  // namespace

uint16_t link(std::string_view existing, std::string_view new_name) {
  enter();
  DosPath a, b;
  Located source;
  if (uint16_t e = two_files(existing, new_name, &a, &b, &source)) return fail(e);
  Folder* target = nullptr;
  std::string host_to;
  bool exists = false;
  if (uint16_t e = locate_target(b, &target, &host_to, &exists)) return fail(e);
  if (exists) return fail(kAccessDenied);  // never replaces, whatever the case
  before_change(*target);
  if (counted(H().linkat, source.folder->fd, source.host_name.c_str(), target->fd, host_to.c_str(), 0) != 0)
    return fail(error_from_errno(errno, kPathNotFound));
  after_change(*target, host_to, true);
  return kOk;
}

namespace {

// Renames the file found over the name of the target folder in one step.
uint16_t rename_over(const Located& source, Folder& target, const std::string& host_to, bool exists) {
  if (&target == source.folder && host_to == source.host_name) return kOk;
  if (exists) {
    struct stat st;
    if (stat_entry(target, host_to, &st) != 0) return error_from_errno(errno);
    if (S_ISDIR(st.st_mode)) return kAccessDenied;
  }
  before_change(*source.folder);
  before_change(target);
  if (counted(H().renameat2, source.folder->fd, source.host_name.c_str(), target.fd, host_to.c_str(), 0u) != 0)
    return error_from_errno(errno, kPathNotFound);
  after_change(*source.folder, source.host_name, false, DT_REG, source.folder != &target);
  after_change(target, host_to, true);
  return kOk;
}

}  // namespace

uint16_t rename_replacing(std::string_view from, std::string_view to) {
  enter();
  DosPath a, b;
  Located source;
  if (uint16_t e = two_files(from, to, &a, &b, &source)) return fail(e);
  Folder* target = nullptr;
  std::string host_to;
  bool exists = false;
  if (uint16_t e = locate_target(b, &target, &host_to, &exists)) return fail(e);
  const uint16_t e = rename_over(source, *target, host_to, exists);
  return e ? fail(e) : kOk;
}

uint16_t HeldFolder::rename_replacing(std::string_view from, const HeldFolder& target, std::string_view to) const {
  enter();
  Folder *source_folder = nullptr, *into = nullptr;
  std::string a, b;
  if (uint16_t e = HeldFolderAccess::entries(*this, from, target, to, &source_folder, &a, &into, &b)) return fail(e);
  Located source;
  bool gone = false;
  if (uint16_t e = locate_in(*source_folder, a, &source, false, &gone)) return fail(gone ? kPathNotFound : e);
  if (S_ISDIR(source.st.st_mode)) return fail(kAccessDenied);
  std::string host_to;
  bool exists = false;
  if (uint16_t e = locate_target_in(*into, b, &host_to, &exists, &gone)) return fail(gone ? kPathNotFound : e);
  const uint16_t e = rename_over(source, *into, host_to, exists);
  return e ? fail(e) : kOk;
}

namespace detail {

// A held folder that may be listed is committed through its own
// descriptor; an O_PATH one (and a root) needs a readable one.
uint16_t commit_folder(Folder& f) {
  int fd = f.readable ? f.fd : counted(H().open_beneath, f.fd, ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return error_from_errno(errno, kPathNotFound);
  int r = counted(H().fsync, fd);
  int err = errno;
  if (fd != f.fd) close_fd(fd);
  // A file system that cannot commit a directory (EINVAL) commits its
  // entries by itself.
  if (r != 0 && err != EINVAL) return kWriteFault;
  return kOk;
}

}  // namespace detail

// Holds the folder for the one commit.
uint16_t commit_directory(std::string_view path) {
  HeldFolder folder;
  if (uint16_t e = HeldFolder::open(path, &folder)) return e;
  return folder.commit();
}

}  // namespace dos
