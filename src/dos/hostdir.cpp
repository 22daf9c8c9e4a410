#include "dos/hostdir.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "dos/private/internal.h"

namespace dos {
using namespace detail;

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
constexpr mode_t kFolderMode = 0700;  // as Maildir readers make them
constexpr mode_t kFileMode = 0600;    // mail is private to its owner
constexpr int kNameAttempts = 64;
constexpr const char* kSubfolders[] = {"tmp", "new", "cur"};

// Opening a missing folder or a symbolic link says "path not found"; the
// layer's error table would call the link an access problem.
uint16_t folder_error(int err) {
  if (err == ELOOP || err == ENOTDIR || err == ENOENT) return kPathNotFound;
  return error_from_errno(err, kPathNotFound);
}

uint16_t writable(int fd) {
  if (counted(::faccessat, fd, ".", W_OK | X_OK, AT_EACCESS) == 0) return kOk;
  return errno == ENOENT ? kPathNotFound : kAccessDenied;
}

// The subfolder when it exists (-1 when it does not); an entry of that
// name that is no writable folder is an error.
uint16_t existing_subfolder(int dir_fd, const char* name, int* fd) {
  *fd = counted(H().openat, dir_fd, name, kFolderFlags, 0);
  if (*fd < 0) return errno == ENOENT ? kOk : folder_error(errno);
  if (uint16_t e = writable(*fd)) {
    close_fd(*fd);
    *fd = -1;
    return e;
  }
  return kOk;
}

uint16_t make_subfolder(int dir_fd, const char* name, int* fd) {
  // Another process may make it at the same moment.
  if (counted(H().mkdirat, dir_fd, name, kFolderMode) != 0 && errno != EEXIST) return error_from_errno(errno);
  *fd = counted(H().openat, dir_fd, name, kFolderFlags, 0);
  return *fd < 0 ? folder_error(errno) : kOk;
}

// "<seconds>.<pid>_<counter>.<host>": the counter makes the names of one
// process unique, the process id and the host those of several.
std::string unique_name() {
  static unsigned counter = 0;
  static const std::string host = host_maildir_name();
  static const int pid = static_cast<int>(::getpid());
  char head[64];
  std::snprintf(head, sizeof head, "%lld.%d_%u.", static_cast<long long>(std::time(nullptr)),
                pid, ++counter);
  return head + host;
}

// Moves tmp/<from> to new/<to> without replacing anything: EEXIST when
// the name is taken. Where the file system has no exclusive rename, a
// second name and then the removal of the first; a first name that cannot
// be removed leaves a complete copy in tmp/, which Maildir readers clean.
int move_exclusive(int tmp_fd, const std::string& from, int new_fd, const std::string& to) {
  if (counted(H().renameat2, tmp_fd, from.c_str(), new_fd, to.c_str(), unsigned{RENAME_NOREPLACE}) == 0) return 0;
  if (errno != EINVAL) return -1;
  if (counted(H().linkat, tmp_fd, from.c_str(), new_fd, to.c_str(), 0) != 0) return -1;
  counted(H().unlinkat, tmp_fd, from.c_str(), 0);
  return 0;
}

// The folder the user named, as a mail delivery agent takes it: a
// symbolic link there is followed, once, here (from then on the folder is
// held by its descriptor and tmp/, new/ and cur/ must be real folders in
// it); a folder that is missing is made, 0700, when its parent exists.
// The descriptor, or -1 with errno set.
int open_given_folder(const std::string& path) {
  int fd = counted(H().openat, AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd >= 0 || errno != ENOENT) return fd;
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t slash = trimmed.find_last_of('/');
  const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return -1;
  int parent_fd = counted(H().openat, AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (parent_fd < 0) return -1;
  // Another delivery may make it at the same moment.
  if (counted(H().mkdirat, parent_fd, name.c_str(), kFolderMode) != 0 && errno != EEXIST) {
    const int err = errno;
    close_fd(parent_fd);
    errno = err;
    return -1;
  }
  fd = counted(H().openat, parent_fd, name.c_str(), kFolderFlags, 0);
  const int err = errno;
  close_fd(parent_fd);
  errno = err;
  return fd;
}

}  // namespace

HostMaildir::~HostMaildir() {
  for (int fd : {dir_fd_, tmp_fd_, new_fd_}) close_fd(fd);
}

uint16_t HostMaildir::open(std::string_view host_path, std::unique_ptr<HostMaildir>* out) {
  enter();
  std::string path(host_path);
  if (path.empty() || path.find('\0') != std::string::npos) return fail(kPathNotFound);
  std::unique_ptr<HostMaildir> m(new HostMaildir());
  m->path_ = path;
  m->dir_fd_ = open_given_folder(path);
  if (m->dir_fd_ < 0) return fail(folder_error(errno));
  if (uint16_t e = writable(m->dir_fd_)) return fail(e);
  // Every check first, so that a folder that fails one is left as it was.
  int fds[3];
  for (int i = 0; i < 3; ++i) {
    if (uint16_t e = existing_subfolder(m->dir_fd_, kSubfolders[i], &fds[i])) {
      for (int k = 0; k < i; ++k) close_fd(fds[k]);
      return fail(e);
    }
  }
  uint16_t error = kOk;
  for (int i = 0; i < 3; ++i)
    if (fds[i] < 0 && !error) error = make_subfolder(m->dir_fd_, kSubfolders[i], &fds[i]);
  m->tmp_fd_ = fds[0];
  m->new_fd_ = fds[1];
  close_fd(fds[2]);  // cur/ only has to be there, for the readers
  if (error) return fail(error);
  *out = std::move(m);
  return kOk;
}

uint16_t HostMaildir::create(MaildirFile* file) {
  enter();
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = unique_name();
    int fd = counted(H().openat, tmp_fd_, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kFileMode);
    if (fd >= 0) {
      *file = MaildirFile{fd, name, false, true};
      return kOk;
    }
    if (errno != EEXIST) return fail(error_from_errno(errno, kPathNotFound));
  }
  return fail(kCannotMake);
}

uint16_t HostMaildir::write(MaildirFile& file, std::string_view bytes) {
  enter();
  if (file.failed || file.fd < 0) return fail(kWriteFault);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = counted(H().write, file.fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      file.failed = true;
      return fail(n < 0 && (errno == ENOSPC || errno == EDQUOT) ? kDiskFull : kWriteFault);
    }
    done += static_cast<size_t>(n);
  }
  return kOk;
}

uint16_t HostMaildir::finish(MaildirFile& file) {
  enter();
  if (file.fd < 0) return fail(kInvalidHandle);
  bool ok = !file.failed && counted(H().fsync, file.fd) == 0;
  ok = close_host(file.fd) == 0 && ok;
  file.fd = -1;
  if (!ok || move(file) != kOk) {
    discard(file);
    return fail(kWriteFault);
  }
  return kOk;
}

uint16_t HostMaildir::close_written(MaildirFile& file) {
  enter();
  if (file.fd < 0) return fail(kInvalidHandle);
  bool ok = close_host(file.fd) == 0 && !file.failed;
  file.fd = -1;
  file.failed = !ok;
  return ok ? kOk : fail(kWriteFault);
}

uint16_t HostMaildir::sync_file(MaildirFile& file) {
  std::vector<uint16_t> results;
  sync_files({&file}, &results);
  return results[0] ? fail(results[0]) : kOk;
}

// The files are opened again by their names: fsync commits the data
// written through any descriptor of a file. Each commit counts as one host
// call of the fault plan.
void HostMaildir::sync_files(const std::vector<MaildirFile*>& files, std::vector<uint16_t>* results) {
  enter();
  results->assign(files.size(), kWriteFault);
  std::vector<int> fds;
  std::vector<size_t> where;
  for (size_t i = 0; i < files.size(); ++i) {
    const MaildirFile& f = *files[i];
    if (!f.in_tmp || f.failed) continue;
    int fd = counted(H().openat, tmp_fd_, f.name.c_str(), O_RDONLY | O_NOFOLLOW, 0);
    if (fd < 0) continue;
    if (fault::due()) {
      close_fd(fd);
      continue;
    }
    fds.push_back(fd);
    where.push_back(i);
  }
  std::vector<int> res;
  fsync_all(fds, &res);
  for (size_t k = 0; k < fds.size(); ++k) {
    const bool ok = close_host(fds[k]) == 0 && res[k] == 0;
    (*results)[where[k]] = ok ? kOk : fail(kWriteFault);
  }
}

uint16_t HostMaildir::move(MaildirFile& file) {
  enter();
  if (!file.in_tmp || file.failed) return fail(kWriteFault);
  std::string target = file.name;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (move_exclusive(tmp_fd_, file.name, new_fd_, target) == 0) {
      file.name = target;
      file.in_tmp = false;
      file.in_new = true;
      return kOk;
    }
    if (errno != EEXIST) break;
    target = unique_name();
  }
  return fail(kWriteFault);
}

void HostMaildir::remove(MaildirFile& file) {
  if (file.in_new) {
    counted(H().unlinkat, new_fd_, file.name.c_str(), 0);
    file.in_new = false;
  }
  discard(file);
}

uint16_t HostMaildir::sync() {
  enter();
  // A file system that cannot commit a folder (EINVAL) commits its
  // entries by itself.
  if (counted(H().fsync, new_fd_) != 0 && errno != EINVAL) return fail(kWriteFault);
  return kOk;
}

uint16_t HostMaildir::commit(MaildirFile& file) {
  if (uint16_t e = finish(file)) return e;
  return sync();
}

void HostMaildir::discard(MaildirFile& file) {
  if (file.fd >= 0) close_fd(file.fd);
  file.fd = -1;
  if (!file.in_tmp) return;
  counted(H().unlinkat, tmp_fd_, file.name.c_str(), 0);
  file.in_tmp = false;
}

uint16_t read_host_file(std::string_view host_path, size_t limit, std::string* text) {
  text->clear();
  const std::string path(host_path);
  const int fd = counted(H().openat, AT_FDCWD, path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (fd < 0) return error_from_errno(errno, kFileNotFound);
  char block[16384];
  uint16_t result = kOk;
  while (text->size() < limit) {
    const ssize_t n = counted(H().read, fd, block, sizeof block);
    if (n < 0) {
      result = error_from_errno(errno, kReadFault);
      break;
    }
    if (n == 0) break;
    text->append(block, std::min(static_cast<size_t>(n), limit - text->size()));
  }
  counted(H().close, fd);
  return result;
}

long host_zone_offset(int64_t local_seconds) {
  time_t t = static_cast<time_t>(local_seconds);
  struct tm fields;
  gmtime_r(&t, &fields);
  fields.tm_isdst = -1;
  time_t utc = mktime(&fields);
  if (utc == static_cast<time_t>(-1)) return 0;
  return static_cast<long>(local_seconds - static_cast<int64_t>(utc));
}

std::string host_maildir_name() {
  char buffer[256] = "";
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') return "localhost";
  std::string out;
  for (const char* p = buffer; *p; ++p) {
    if (*p == '/') out += "\\057";
    else if (*p == ':') out += "\\072";
    else out += *p;
  }
  return out;
}

}  // namespace dos
