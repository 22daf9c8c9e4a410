// What the file systems under the drives can do for locks and names; part
// of the DOS services layer, not for use above it.
//
// DOS sharing modes are emulated with flock(2), which is right only where
// flock is a lock of this host's kernel that no record lock sees: the NFS
// and CIFS clients turn it into a byte-range lock over the whole file
// (which then blocks the region locks of lock 0 and, on CIFS, every write
// through another handle), and a FUSE file system may do as it likes. So
// sharing modes are kept only on the local file systems named below.
//
// Region locks must reach every host that uses the mail root. FUSE mounts
// keep them inside the one mount, NFS mounted with nolock or
// local_lock=all|posix keeps them on the client, and CIFS mounted with
// nobrl never sends them to the server: lock_reach() tells those apart from
// storage whose locks work.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace dos::detail {

enum class FsFamily { Local, Nfs, Cifs, Fuse, Other };

// The family of a statfs(2) f_type.
FsFamily fs_family(long f_type);

// A file system's type (statfs(2) f_type) and its family.
struct FsKind {
  long type = 0;
  FsFamily family = FsFamily::Other;
};

// The kind of the file system the descriptor lies on, asked of the host
// once per device and kept in the machine (reset() forgets it); device 0
// stands for one not known, asked every time. Type 0 when the host cannot
// tell (errno says why): that is not kept, and the question takes its
// cautious answer for this once. Every question about a file system
// (below, and the layer's own: O_NONBLOCK, leases, fsync) is answered from
// here; fs_type_of is its type alone.
FsKind fs_kind_of(int fd, dev_t device);
long fs_type_of(int fd, dev_t device);

// Whether a file system of that f_type copies files by itself, without
// the bytes passing through this host's memory or with no bytes moved at
// all: a server-side copy on NFS and SMB, shared extents on btrfs, XFS,
// bcachefs and ZFS. Elsewhere copy_file_range() only moves the bytes
// through a pipe in the kernel, which is no faster than large blocks.
bool fs_copies_files(long f_type);

// Whether a file system of that f_type keeps its files in memory (tmpfs,
// ramfs), where an fsync has nothing to write.
bool fs_in_memory(long f_type);

// Whether flock on the descriptor's file system (of the device, 0 if not
// known) is a lock of this host only (a local file system). A file system
// that cannot be asked counts as not local.
bool flock_is_local(int fd, dev_t device);

// One line of /proc/self/mountinfo.
struct MountLine {
  std::string device;       // "major:minor"
  std::string mount_point;  // host path, escapes undone
  std::string fs_type;      // "nfs4", "cifs", "fuse.sshfs" ...
  std::string source;
  std::string options;      // the mount's and the super block's, joined by ","
};

// The line of the mount that holds host_path on the device (the longest
// mount point that is a prefix of the path), if any.
std::optional<MountLine> mount_of(std::string_view mountinfo, dev_t device, std::string_view host_path);

// Why locks on that mount do not reach other hosts, or "" when they do.
std::string local_only_reason(FsFamily family, const MountLine& mount);

}  // namespace dos::detail
