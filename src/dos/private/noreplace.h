// A rename that never replaces, on every file system that can rename;
// part of the DOS services layer, not for use above it.
#pragma once

#include <cerrno>
#include <string>

namespace dos::detail {

// A file system that does not know the operation (rather than one that
// refuses it for this file): smbnetfs, for one, answers EINVAL to
// RENAME_NOREPLACE and EPERM to a second name.
inline bool unsupported(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }
inline bool no_second_names(int err) { return unsupported(err) || err == EPERM || err == EMLINK; }

// Renames the host entry `from` of the folder from_dir to `to` of the
// folder to_dir (each one name of a held folder descriptor) unless `to`
// exists: 0, or -1 with errno (EEXIST when it does).
// In order of preference: renameat2 with RENAME_NOREPLACE; where the file
// system refuses that flag, a second name (linkat) and then the old one
// removed; where it refuses second names too, `to` is reserved by creating
// it with O_CREAT | O_EXCL and the file is renamed over that reservation,
// which is this process's own. Folders take only the first way. A partial
// file never stands under `to`: it holds either nothing, the empty
// reservation for a moment, or the whole file. *fell_back tells whether
// one of the fallbacks ran (and the folders may have changed on failure).
int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to, bool* fell_back);

}  // namespace dos::detail
