// Files of another Linux user that a hostile member of an installation
// tries to reach through names it prepares in the mail tree: a hard link
// under a name the programs use. The test makes the link as root, which
// may link any file whatever fs.protected_hardlinks says, standing in for
// a member on a system where it is 0.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "support/linux_users.h"

namespace zebtest {

// What must stay as it was: the bytes, the owner, the group, the mode and
// the DOS attributes kept in the extended attribute user.DOSATTRIB.
struct FileState {
  std::string bytes;
  unsigned uid = 0, gid = 0, mode = 0;
  std::string dos_attributes;
  bool operator==(const FileState& o) const {
    return bytes == o.bytes && uid == o.uid && gid == o.gid && mode == o.mode && dos_attributes == o.dos_attributes;
  }
};

inline std::ostream& operator<<(std::ostream& out, const FileState& s) {
  return out << "{" << s.bytes.size() << " bytes, uid " << s.uid << ", gid " << s.gid << ", mode 0" << std::oct
             << s.mode << std::dec << ", DOS attributes \"" << s.dos_attributes << "\"}";
}

inline FileState file_state(const std::string& path) {
  FileState s;
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return s;
  std::ifstream in(path, std::ios::binary);
  s.bytes.assign(std::istreambuf_iterator<char>(in), {});
  s.uid = st.st_uid;
  s.gid = st.st_gid;
  s.mode = st.st_mode & 07777;
  char value[32];
  const ssize_t n = lgetxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value);
  if (n > 0) s.dos_attributes.assign(value, static_cast<size_t>(n));
  return s;
}

// A file of `user` with the mode, at a host path outside every drive (on
// the machine's file system, so that it can be linked into the drives).
class VictimFile {
 public:
  VictimFile(const LinuxUsers& users, const std::string& user, std::string path, unsigned mode)
      : path_(std::move(path)) {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out << "the own file of " << user << ", not the mail programs'\n";
    }
    ok_ = chown(path_.c_str(), users.uid(user), users.gid(user)) == 0 && chmod(path_.c_str(), mode) == 0;
    before_ = file_state(path_);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  const FileState& before() const { return before_; }
  FileState now() const { return file_state(path_); }

  // Gives the file a second name (a hard link) at `name`.
  bool link_as(const std::string& name) const { return ::link(path_.c_str(), name.c_str()) == 0; }

 private:
  std::string path_;
  FileState before_;
  bool ok_ = false;
};

}  // namespace zebtest
