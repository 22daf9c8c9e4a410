// The parcel store: files that the system places in the mail root.
//
// Mailboxes, parcel directories and the outgoing queue take no locks:
// every file created there gets a name that is unique in its directory
// (eight hexadecimal digits from the clock, no extension), so that programs
// on several stations can create files side by side. An attachment does not
// travel inside its message: it is a parcel file of its own, in the
// recipient's in-parcel directory "USERS\<user>\IPARCEL\" for a local
// recipient and in "PARCEL\" for the transport.
//
// OutputFile is the buffered output stream over such a file, an atomic
// file (files/atomic.h): written under the name with the extension ".$$$",
// which no scan for messages or output selects, and given its real name
// only once complete on stable storage, so that nothing incomplete ever
// carries a message or output name. Writes are collected and checked: a
// short write (a full disk) or a failed one marks the stream failed, and
// an unfinished or failed stream deletes its file.
//
// Failures are values; the only messages go through report_error.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/atomic.h"

namespace zeb {

class OutputFile {
 public:
  explicit OutputFile(std::unique_ptr<AtomicFile> file) : file_(std::move(file)), path_(file_->path()) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A stream whose file takes the path when it is finished, replacing a
  // file of that name. nullptr when DOS refuses.
  static std::unique_ptr<OutputFile> create(std::string_view path);

  // A stream whose file gets a new unique name (eight hexadecimal digits,
  // no extension, after the largest such name in the directory) in the
  // directory (a full directory text ending with a backslash). nullptr
  // when no file can be created there.
  static std::unique_ptr<OutputFile> create_unique(std::string_view directory);

  // The full path the file has once finished (a unique name may still
  // change when another process takes it first).
  const std::string& path() const;
  bool failed() const { return failed_; }

  void write(std::string_view bytes);

  // Copies the source file from the position to its end. A failed seek or
  // read marks the stream failed; it is not taken for the end of the file.
  void copy_from(int source, int32_t position);

  // Writes out what is buffered and commits the file: data, name, folder.
  // True when the file is complete and durable under its name; otherwise
  // it is deleted and the result is false.
  bool commit();

  // As commit(), unless a CommitBatch is current (files/atomic.h): then
  // the complete file joins that batch, which names it at its commit, and
  // the result is true. False (and the file deleted) when it could not be
  // written completely.
  bool finish();

  // Writes out what is buffered and hands the complete file to the batch;
  // its index there, or nothing when it could not be written (deleted).
  std::optional<size_t> finish_into(CommitBatch& batch);

  // Closes and deletes the unfinished file (nothing when finished).
  void discard();

 private:
  bool complete();

  std::unique_ptr<AtomicFile> file_;
  std::string path_;
  std::string buffer_;
  bool failed_ = false;
};

// A stream over a new file that gets a unique name in the directory when
// it is finished: a full directory text ("C:\IN\", second character a
// colon) is taken as it is, any other is a directory part under the mail
// root ("OUT\"). path receives the full path it will have, name (when
// given) the name alone and directory_part (when given) the path up to its
// last backslash. nullptr when no file can be created there (a shortage
// of DOS file handles ends the run).
std::unique_ptr<OutputFile> create_unique_stream(std::string& path, std::string_view directory,
                                                 std::string* name = nullptr,
                                                 std::string* directory_part = nullptr);

// Whether an envelope for the user at the workgroup is delivered into a
// local mailbox: the workgroup is the local Host or Workgroup name, the
// user is in the routing directory, and "Admin" of the local workgroup is
// not (unless the host and workgroup names are the same). It may change
// the application (at most 8 characters are kept): EMAIL becomes empty,
// and when the application is chosen at delivery (choose, which an empty
// application sets) an application without a mailbox directory gives way
// to the user's default application. Nothing is reported; a routing
// directory that cannot be read counts as a missing user.
bool is_local_recipient(std::string& application, bool& choose, std::string_view user,
                        std::string_view workgroup);

// Copies the attachment file into a new parcel: in the user's in-parcel
// directory when local is set, else in the parcel directory. name and
// path receive the parcel's name and full path. The parcel is committed to
// stable storage before success is reported; the attachment is left in
// place. 0; or the number of the error it reported: 51 " Message file "%s" does not
// exist. " when the attachment cannot be opened or read (also when it has more
// than one name: a second name may lead to a file of another user), 52 " Can't create
// ZEB storage file for message " or " No disk space left to store message. "
// when the parcel cannot be created or written, and then no parcel is left.
int store_parcel(std::string_view source, std::string_view user, std::string& name, std::string& path,
                 bool local);

}  // namespace zeb
