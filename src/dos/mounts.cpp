// What the file systems under the drives can do for locks: local flock for
// sharing modes, and whether region locks reach other hosts.
#include "dos/private/mounts.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <vector>

#include "dos/private/internal.h"
#include "text/boundary.h"

namespace dos {
using namespace detail;

namespace detail {
namespace {

// Magic numbers that linux/magic.h does not carry everywhere.
constexpr unsigned long kXfs = 0x58465342, kZfs = 0x2FC12FC1, kBcachefs = 0xCA451A4E, kJfs = 0x3153464A,
                        kExfat = 0x2011BAB0, kNtfs3 = 0x7366746E, kF2fs = 0xF2F52010, kHfsPlus = 0x482B,
                        kUdf = 0x15013346, kFuse = 0x65735546, kCifs = 0xFF534D42, kSmb2 = 0xFE534D42,
                        kSmb = 0x517B, kNfs = 0x6969;

// File systems of this host's own disks and memory: flock there is the
// kernel's, apart from every record lock.
constexpr unsigned long kLocal[] = {
    EXT4_SUPER_MAGIC, kXfs,           BTRFS_SUPER_MAGIC, TMPFS_MAGIC, RAMFS_MAGIC,     OVERLAYFS_SUPER_MAGIC,
    kF2fs,            kZfs,           kBcachefs,         kJfs,        REISERFS_SUPER_MAGIC, NILFS_SUPER_MAGIC,
    MSDOS_SUPER_MAGIC, kExfat,        kNtfs3,            kHfsPlus,    SQUASHFS_MAGIC,  ISOFS_SUPER_MAGIC,
    kUdf,
};

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != at) continue;
    parts.push_back(text.substr(start, i - start));
    start = i + 1;
  }
  return parts;
}

// mountinfo writes blanks, tabs, newlines and backslashes as \ooo.
std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      std::string_view octal = field.substr(i + 1, 3);
      if (octal.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>(std::strtol(std::string(octal).c_str(), nullptr, 8));
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

// "id parent major:minor root mount-point options [optional...] - type source super-options"
std::optional<MountLine> parse_line(std::string_view line) {
  std::vector<std::string_view> f = split(line, ' ');
  size_t dash = 6;
  while (dash < f.size() && f[dash] != "-") ++dash;
  if (f.size() < 9 || dash + 2 >= f.size()) return std::nullopt;
  MountLine m;
  m.device = std::string(f[2]);
  m.mount_point = unescape(f[4]);
  m.fs_type = std::string(f[dash + 1]);
  m.source = unescape(f[dash + 2]);
  m.options = std::string(f[5]);
  if (dash + 3 < f.size()) m.options += "," + std::string(f[dash + 3]);
  return m;
}

bool is_prefix_path(std::string_view mount_point, std::string_view path) {
  if (mount_point == "/") return true;
  if (path.compare(0, mount_point.size(), mount_point) != 0) return false;
  return path.size() == mount_point.size() || path[mount_point.size()] == '/';
}

bool has_option(std::string_view options, std::string_view wanted) {
  for (std::string_view o : split(options, ','))
    if (o == wanted) return true;
  return false;
}

}  // namespace

FsFamily fs_family(long f_type) {
  unsigned long t = static_cast<unsigned long>(f_type) & 0xFFFFFFFFul;
  for (unsigned long local : kLocal)
    if (t == local) return FsFamily::Local;
  if (t == kNfs) return FsFamily::Nfs;
  if (t == kCifs || t == kSmb2 || t == kSmb) return FsFamily::Cifs;
  if (t == kFuse) return FsFamily::Fuse;
  return FsFamily::Other;
}

bool fs_copies_files(long f_type) {
  static constexpr unsigned long kCopying[] = {BTRFS_SUPER_MAGIC, kXfs, kBcachefs, kZfs, kNfs, kCifs, kSmb2};
  unsigned long t = static_cast<unsigned long>(f_type) & 0xFFFFFFFFul;
  for (unsigned long copying : kCopying)
    if (t == copying) return true;
  return false;
}

// The host is asked directly, outside the fault plan (not through
// counted()): the answer changes nothing on disk, each question has its
// cautious answer when the host cannot tell, and only the first question
// about a device makes the call. Counted, where the plan's calls fall
// would hang on which question happened to reach a device first (an open,
// a create, a commit, the lock check).
// A process meets a device or two: a scan of them costs less than a map,
// and the family is worked out once with the type.
FsKind fs_kind_of(int fd, dev_t device) {
  std::vector<std::pair<dev_t, FsKind>>& known = machine().fs_kinds;
  if (device != 0)
    for (const auto& [d, kind] : known)
      if (d == device) return kind;
  struct statfs fs;
  if (H().fstatfs(fd, &fs) != 0) return FsKind{};
  const long type = static_cast<long>(fs.f_type);
  const FsKind kind{type, fs_family(type)};
  if (device != 0 && type != 0) known.emplace_back(device, kind);
  return kind;
}

long fs_type_of(int fd, dev_t device) { return fs_kind_of(fd, device).type; }

bool fs_in_memory(long f_type) {
  unsigned long t = static_cast<unsigned long>(f_type) & 0xFFFFFFFFul;
  return t == TMPFS_MAGIC || t == RAMFS_MAGIC;
}

bool flock_is_local(int fd, dev_t device) { return fs_kind_of(fd, device).family == FsFamily::Local; }

std::optional<MountLine> mount_of(std::string_view mountinfo, dev_t device, std::string_view host_path) {
  const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
  std::optional<MountLine> best;
  for (std::string_view line : split(mountinfo, '\n')) {
    std::optional<MountLine> m = parse_line(line);
    if (!m || m->device != wanted || !is_prefix_path(m->mount_point, host_path)) continue;
    if (!best || m->mount_point.size() >= best->mount_point.size()) best = std::move(m);
  }
  return best;
}

std::string local_only_reason(FsFamily family, const MountLine& mount) {
  const std::string& o = mount.options;
  switch (family) {
    case FsFamily::Fuse:
      return "it is a FUSE mount, whose locks stay inside this one mount and reach neither other hosts nor "
             "programs using the folder behind it";
    case FsFamily::Nfs:
      if (has_option(o, "nolock")) return "it is NFS mounted with nolock, so its locks stay on this host";
      if (has_option(o, "local_lock=all") || has_option(o, "local_lock=posix"))
        return "it is NFS mounted with " + std::string(has_option(o, "local_lock=all") ? "local_lock=all" : "local_lock=posix") +
               ", so its record locks stay on this host";
      return {};
    case FsFamily::Cifs:
      if (has_option(o, "nobrl")) return "it is CIFS mounted with nobrl, so its byte-range locks never reach the server";
      return {};
    default: return {};
  }
}

}  // namespace detail

namespace {

// The host path below the drive root of the deepest existing entry on the
// way to the path ("" for the root).
std::string deepest_existing(const DosPath& p) {
  for (size_t n = p.parts.size(); n > 0; --n) {
    DosPath prefix = p;
    prefix.parts.resize(n);
    Located loc;
    if (locate(prefix, &loc) == kOk) return join(loc.folder->rel, loc.host_name);
  }
  return {};
}

}  // namespace

uint16_t lock_reach(std::string_view path, LockReach* reach) {
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  const std::string rel = deepest_existing(p);
  const Drive& d = m.drives[p.drive];
  int fd = H().open_beneath(d.root_fd, rel.empty() ? "." : rel.c_str(), O_PATH, 0);
  if (fd < 0) return fail(error_from_errno(errno, kPathNotFound));
  struct stat st;
  long type = 0;
  bool asked = H().fstat(fd, &st) == 0 && (type = fs_type_of(fd, st.st_dev)) != 0;
  int err = errno;
  H().close(fd);
  if (!asked) return fail(error_from_errno(err));
  LockReach answer;
  const FsFamily family = fs_family(type);
  if (family == FsFamily::Local || family == FsFamily::Other) {
    *reach = answer;
    return kOk;
  }
  std::string host = d.host_root == "/" ? "/" + rel : (rel.empty() ? d.host_root : d.host_root + "/" + rel);
  char resolved[PATH_MAX];
  if (H().realpath(host.c_str(), resolved)) host = resolved;
  std::string table;
  MountLine mount;
  mount.mount_point = host;
  mount.fs_type = family == FsFamily::Fuse ? "fuse" : family == FsFamily::Nfs ? "nfs" : "cifs";
  if (H().mountinfo(&table))
    if (std::optional<MountLine> found = mount_of(table, st.st_dev, host)) mount = *found;
  answer.reason = local_only_reason(family, mount);
  answer.other_hosts = answer.reason.empty();
  answer.mount = utf8_to_cp437_lenient(mount.mount_point);
  answer.fs_type = mount.fs_type;
  *reach = answer;
  return kOk;
}

}  // namespace dos
