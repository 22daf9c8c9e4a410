// A temporary emulated machine for the benchmarks: drive C is a fresh
// folder, removed again at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "directory/netdir.h"

namespace zebbench {

class Machine {
 public:
  Machine();
  ~Machine();
  // The host path of a DOS-relative path below drive C ("OUT/X").
  std::string host(const std::string& relative) const { return root_ + "/C/" + relative; }
  // Fills a folder of drive C with count empty files named F0000001 ...
  void fill(const std::string& folder, int count) const;

 private:
  std::string root_;
};

// Writes a host file, created or emptied; a failed write is reported on
// standard error.
void put(const std::string& path, const std::string& bytes);

// The 128 bytes of a directory record.
std::string record_bytes(const zeb::DirectoryRecord& r);

// The files of a mail root below the host folder of a drive: the users
// JOHN and MARY (the application MAIL), the folders OUT and QOR\BOX.
void write_installation(const std::string& drive);

// A mail root on drive C of the machine (as write_installation), and MV,
// MAIL and MAILBOX set.
void make_installation(const Machine& m);

// The header lines of a message from mary to john up to its Date line (the
// blank line that ends the header not yet written).
std::string message_header(const std::string& options, const std::string& subject);

// The names in a host folder, sorted; the regular files in one; whether a
// host path is on a tmpfs.
std::vector<std::string> sorted_names(const std::string& folder);
size_t count_files(const std::string& folder);
bool is_tmpfs(const std::string& path);

// UNSEAL of john's MAIL with the destination switch ("-DC:\OUT",
// "--maildir=..."), the real program's code in a child process; returns
// when it has ended.
void run_unseal_child(const std::string& destination);

}  // namespace zebbench
