// Output files: a buffered output stream over an atomic file
// (files/atomic.h), so that nothing incomplete ever carries the name of a
// message or an output.
//
// The calling sequence:
//
//   - create() or create_unique() makes the file under its temporary name
//     (the final name with ".$$$", which no scan for messages or outputs
//     selects); nullptr when DOS refuses (dos_error set).
//   - write() and copy_from() as often as needed. Writes are collected and
//     checked: a short write (a full disk) or a failed one marks the
//     stream failed, and every later write does nothing.
//   - Then exactly one of:
//       commit()       writes out the buffer and commits the file now:
//                      data, name, folder;
//       finish_into()  writes out the buffer and hands the complete file
//                      to a CommitBatch, which names it at its commit;
//       finish()       either of the two: into the batch when one is
//                      given, at once without;
//       discard()      deletes the unfinished file.
//     A stream dropped without one of them deletes its file as well.
//
// The error contract: every call that can fail says so in its result and
// leaves no file behind when it does (the file is deleted, unless the disk
// refuses that too); after a failure the stream only answers path() and
// failed(). Nothing here prints.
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
  explicit OutputFile(std::unique_ptr<AtomicFile> file) : file_(std::move(file)) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // A stream whose file takes the path when it is committed, replacing a
  // file of that name. nullptr when DOS refuses.
  [[nodiscard]] static std::unique_ptr<OutputFile> create(std::string_view path);

  // A stream whose file gets a new unique name (eight hexadecimal digits,
  // no extension, after the largest such name in the directory) in the
  // directory (a full directory text ending with a backslash). nullptr
  // when no file can be created there.
  [[nodiscard]] static std::unique_ptr<OutputFile> create_unique(std::string_view directory);

  // The full path the file has once committed (a unique name may still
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
  [[nodiscard]] bool commit();

  // Writes out what is buffered and hands the complete file to the batch;
  // its index there, or nothing when it could not be written (deleted).
  [[nodiscard]] std::optional<size_t> finish_into(CommitBatch& batch);

  // commit() without a batch; with one, finish_into() the batch, true when
  // the complete file joined it. False (and the file deleted) when it
  // could not be written completely.
  [[nodiscard]] bool finish(CommitBatch* batch);

  // Closes and deletes the unfinished file (nothing when finished).
  void discard();

 private:
  bool complete();
  void put(std::string_view bytes);
  void flush();

  std::unique_ptr<AtomicFile> file_;
  std::string path_;  // the file's path once the stream no longer holds it
  std::string buffer_;
  bool failed_ = false;
};

}  // namespace zeb
