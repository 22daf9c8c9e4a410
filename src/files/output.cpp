#include "files/output.h"

#include "common/dosfile.h"

namespace zeb {
namespace {

constexpr size_t kStreamBuffer = 16384;

// The buffer of the last stream that finished, kept for the next one: a
// run that writes thousands of files gets its memory once.
std::string& spare_buffer() {
  static std::string spare;
  return spare;
}

// An empty buffer with room for kStreamBuffer bytes, the spare one when
// it is there. Throws std::bad_alloc.
void take_buffer(std::string& buffer) {
  std::string& spare = spare_buffer();
  if (spare.capacity() >= kStreamBuffer) {
    buffer.swap(spare);
    buffer.clear();
    return;
  }
  buffer.reserve(kStreamBuffer);
}

// Empties the buffer; its memory becomes the spare when there is none.
void give_back_buffer(std::string& buffer) {
  buffer.clear();
  std::string& spare = spare_buffer();
  if (buffer.capacity() >= kStreamBuffer && spare.capacity() < kStreamBuffer) buffer.swap(spare);
}

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(std::string_view path) {
  std::unique_ptr<AtomicFile> file = AtomicFile::create(path, NameMode::kReplace);
  return file ? std::make_unique<OutputFile>(std::move(file)) : nullptr;
}

std::unique_ptr<OutputFile> OutputFile::create_unique(std::string_view directory) {
  std::unique_ptr<AtomicFile> file = AtomicFile::create_unique(directory);
  return file ? std::make_unique<OutputFile>(std::move(file)) : nullptr;
}

const std::string& OutputFile::path() const { return file_ ? file_->path() : path_; }

// Small writes are collected up to the buffer's size; one at least that
// large goes to the file at once, after what was collected before it.
void OutputFile::write(std::string_view bytes) {
  if (failed_ || !file_ || file_->handle() < 0) return;
  // Room for a whole buffer at once: the header and the body's first block
  // are collected without growing it step by step.
  if (buffer_.capacity() < kStreamBuffer) take_buffer(buffer_);
  if (buffer_.size() + bytes.size() > kStreamBuffer) flush();
  if (bytes.size() >= kStreamBuffer) {
    put(bytes);
    return;
  }
  buffer_.append(bytes);
}

// Bytes to the file, unless the stream failed already; a short write fails it.
void OutputFile::put(std::string_view bytes) {
  if (failed_) return;
  if (file_write(file_->handle(), bytes.data(), static_cast<unsigned>(bytes.size())) != static_cast<int>(bytes.size()))
    failed_ = true;
}

// What was collected goes to the file (or, once failed, nowhere).
void OutputFile::flush() {
  if (!buffer_.empty()) put(buffer_);
  buffer_.clear();
}

// The copy stops at the first failed write: the rest could not be kept.
void OutputFile::copy_from(int source, int32_t position) {
  if (failed_ || !file_ || file_->handle() < 0) return;
  flush();  // what is collected goes first: the copy writes at the file's position
  if (!failed_ && !copy_file_to(source, position, file_->handle())) failed_ = true;
}

// Writes out the buffer; true when every byte reached the file. A stream
// that failed is deleted here, before it could be named.
bool OutputFile::complete() {
  if (!file_) return false;
  if (file_->handle() >= 0) flush();
  give_back_buffer(buffer_);
  if (failed_) discard();
  return !failed_;
}

// The path is kept: a unique name may have moved on while it was taken.
bool OutputFile::commit() {
  if (!complete()) return false;
  std::unique_ptr<AtomicFile> file = std::move(file_);
  bool done = file->commit();
  path_ = file->path();
  failed_ = !done;
  return done;
}

// The file is sealed before the batch gets it: the batch commits held
// files side by side.
std::optional<size_t> OutputFile::finish_into(CommitBatch& batch) {
  if (!complete() || !file_->seal()) {
    failed_ = true;
    if (file_) path_ = file_->path();
    file_.reset();
    return std::nullopt;
  }
  path_ = file_->path();
  return batch.add(std::move(file_));
}

bool OutputFile::finish(CommitBatch* batch) {
  if (!batch) return commit();
  return finish_into(*batch).has_value();
}

// Once finished the stream holds no file: nothing is left to delete.
void OutputFile::discard() {
  give_back_buffer(buffer_);
  failed_ = true;
  if (file_) {
    path_ = file_->path();
    file_->discard();
  }
  file_.reset();
}

}  // namespace zeb
