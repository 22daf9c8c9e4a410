// A Maildir on the host, reached by its host path.
//
// Everything else of this layer speaks DOS paths on the emulated drives.
// A Maildir is a Linux thing: it is named by a host path (taken as bytes,
// not translated), and files are delivered into it by the Maildir
// protocol:
//
//   create  a new file under tmp/ with a name no other process can take
//           ("<seconds>.<pid>_<counter>.<host>"), created exclusively;
//   write   its bytes;
//   finish  the file committed to stable storage, closed, and moved into
//           new/ under the same name without replacing anything;
//   sync    new/ committed to stable storage: the moved names are durable.
//
// commit() is finish() and sync() in one. A batch may finish several files
// and sync once: none of them is durable before that sync. finish() also
// comes in its steps (close_written, sync_file, move), so that a batch
// holds no descriptor for a file that waits for its commit.
//
// Every host call for files and folders goes through the layer's host
// table (counted, so that a fault plan reaches it); the clock, the process
// id and the host name are read directly, as they are not counted.
// Failures are DOS error codes, as everywhere in this layer: 3 (path not
// found) for a folder whose parent is missing, one that is not a folder,
// or a tmp/, new/ or cur/ that is a symbolic link or no folder; 5 (access
// denied) for one that cannot be written; 29 (write fault) for a
// failed write, commit or move; 39 (disk full) for a full disk. A file that
// fails anywhere before finish() succeeded is removed again; nothing is
// ever thrown.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dos {

// One file being delivered; owned by the caller, driven by HostMaildir.
struct MaildirFile {
  int fd = -1;        // open for writing while the file is in tmp/
  std::string name;   // its unique name, in tmp/ and then in new/
  bool failed = false;
  bool in_tmp = false;  // created and not yet moved into new/
  bool in_new = false;  // moved into new/
};

class HostMaildir {
 public:
  ~HostMaildir();
  HostMaildir(const HostMaildir&) = delete;
  HostMaildir& operator=(const HostMaildir&) = delete;

  // Opens the folder at the host path, which must be a folder this process
  // may write, and makes tmp/, new/ and cur/ in it when they are missing.
  // As mail delivery agents do, a missing folder is made (0700) when its
  // parent exists, and a symbolic link the path names is followed once,
  // here: the folder is held by its descriptor from then on. 0 and *out
  // set; otherwise the error code, and nothing in the folder was touched
  // (the subfolders are made only once the folder has passed its checks).
  static uint16_t open(std::string_view host_path, std::unique_ptr<HostMaildir>* out);

  // A new empty file under tmp/.
  uint16_t create(MaildirFile* file);

  // Appends the bytes; a failure marks the file failed.
  uint16_t write(MaildirFile& file, std::string_view bytes);

  // Commits the file, closes it and moves it into new/ without replacing
  // a file there (a name taken meanwhile gives way to a new one, kept in
  // file.name). On failure the file is removed from tmp/.
  uint16_t finish(MaildirFile& file);

  // Commits new/ to stable storage.
  uint16_t sync();

  // The steps of finish(). close_written ends the writing (the file stays
  // in tmp/); sync_file commits its data; move puts it into new/ as
  // finish() does. A failed step leaves the file where it is: remove() it.
  uint16_t close_written(MaildirFile& file);
  uint16_t sync_file(MaildirFile& file);
  uint16_t move(MaildirFile& file);

  // sync_file for many files at once: their commits side by side (one
  // flush of the disk's cache for all, where the kernel has io_uring).
  // results[i] is 0 or the error for files[i].
  void sync_files(const std::vector<MaildirFile*>& files, std::vector<uint16_t>* results);

  // Removes the file, from tmp/ or from new/.
  void remove(MaildirFile& file);

  // finish() and sync().
  uint16_t commit(MaildirFile& file);

  // Closes and removes an unfinished file (nothing for a finished one).
  void discard(MaildirFile& file);

  // The host path the folder was opened with.
  const std::string& path() const { return path_; }

 private:
  HostMaildir() = default;
  int dir_fd_ = -1, tmp_fd_ = -1, new_fd_ = -1;
  std::string path_;
};

// The offset from UTC, in seconds, of the host's time zone at the local
// time given as seconds since 1970 read as UTC fields (the DOS clock's
// form). Daylight saving follows the host's rules for that time.
long host_zone_offset(int64_t local_seconds);

// Reads a file of the host's own configuration (such as /etc/mime.types)
// by its host path, at most limit bytes of it: 0 and *text set, or the
// error code (2 for a file that is not there).
uint16_t read_host_file(std::string_view host_path, size_t limit, std::string* text);

// The host's name, for unique names and message identifiers: "/" and ":"
// replaced by "\057" and "\072" as Maildir readers expect.
std::string host_maildir_name();

}  // namespace dos
