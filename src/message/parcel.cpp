#include "message/parcel.h"

#include "common/console.h"
#include "common/dosfile.h"
#include "common/startup.h"
#include "common/text.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "datetime/calendar.h"
#include "files/fileops.h"
#include "files/paths.h"

namespace zeb {
namespace {

constexpr size_t kStreamBuffer = 16384;
constexpr unsigned kCopyBlock = 16384;
constexpr unsigned kParcelBlock = 1024;
constexpr size_t kMaxApplication = 8;

bool commit(int handle) { return dos::commit(static_cast<dos::Handle>(handle)) == dos::kOk; }

// The local Host and Workgroup names, without regard to case.
bool is_host(std::string_view name) { return equal_ignoring_case(name, settings.host); }
bool is_workgroup(std::string_view name) { return equal_ignoring_case(name, settings.workgroup); }

// Copies the open source into the new parcel: 0, 51 or 52 (reported).
int copy_parcel(int in, OutputFile& out, std::string_view source) {
  char block[kParcelBlock];
  for (;;) {
    int n = file_read(in, block, sizeof block);
    if (n < 0) return report_error(1, " Message file \"%s\" does not exist. ", {source});
    if (n == 0) break;
    out.write(std::string_view(block, static_cast<size_t>(n)));
  }
  if (!out.finish()) return report_error(2, " No disk space left to store message. ");
  return 0;
}

}  // namespace

// ------------------------------------------------------------ OutputFile

namespace {

constexpr const char* kPending = ".$$$";
constexpr int kNameAttempts = 64;

// Candidates for unique names: the seconds of the clock in eight
// hexadecimal digits, one more for each further file in the same second,
// so that within a run names of later files sort after those of earlier
// ones (until the year 2106). The rename that never replaces settles a
// name taken by another process.
std::string next_candidate() {
  static uint32_t last = 0;
  uint32_t now = static_cast<uint32_t>(Clocktime());
  last = now > last ? now : last + 1;
  return format_text("%08lx", {static_cast<unsigned long>(last)});
}

bool is_full_directory(std::string_view directory) { return directory.size() >= 2 && directory[1] == ':'; }

}  // namespace

std::unique_ptr<OutputFile> OutputFile::create(std::string_view path) {
  std::string temporary = replace_extension(path, kPending);
  int handle = Createfile(temporary);
  if (handle < 0) return nullptr;
  return std::make_unique<OutputFile>(handle, temporary, std::string(path), false);
}

std::unique_ptr<OutputFile> OutputFile::create_unique(std::string_view directory) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string path = std::string(directory) + next_candidate();
    std::string temporary = path + kPending;
    int handle = Openfile(temporary, kOpenWrite | kOpenCreate | kOpenExclusive | kOpenRaw);
    if (handle >= 0) return std::make_unique<OutputFile>(handle, temporary, path, true);
    if (dos_error != dos::kFileExists && dos_error != dos::kAccessDenied) return nullptr;
  }
  return nullptr;
}

// The rename never replaces a file: for a unique name it is what makes the
// name exclusive, and a name taken meanwhile gives way to a later one.
bool OutputFile::take_name() {
  // A named output (single-file mode) replaces an older file of its name
  // in one step, so that there is never a moment without either.
  if (!unique_) return dos::rename_replacing(temporary_, path_) == dos::kOk;
  const size_t cut = path_.rfind('\\') + 1;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (Rename(temporary_, path_) == 1) return true;
    if (dos_error != dos::kAccessDenied && dos_error != dos::kFileExists) return false;
    path_ = path_.substr(0, cut) + next_candidate();
  }
  return false;
}

void OutputFile::flush() {
  if (buffer_.empty() || handle_ < 0) return;
  if (!failed_ && file_write(handle_, buffer_.data(), static_cast<unsigned>(buffer_.size())) !=
                      static_cast<int>(buffer_.size()))
    failed_ = true;
  buffer_.clear();
}

void OutputFile::write(std::string_view bytes) {
  if (failed_ || handle_ < 0) return;
  if (buffer_.size() + bytes.size() > kStreamBuffer) flush();
  if (bytes.size() >= kStreamBuffer) {
    if (!failed_ && file_write(handle_, bytes.data(), static_cast<unsigned>(bytes.size())) !=
                        static_cast<int>(bytes.size()))
      failed_ = true;
    return;
  }
  buffer_.append(bytes);
}

void OutputFile::copy_from(int source, int32_t position) {
  if (failed_ || handle_ < 0) return;
  if (file_seek(source, position, 0) < 0) {
    failed_ = true;
    return;
  }
  char block[kCopyBlock];
  for (;;) {
    int n = file_read(source, block, sizeof block);
    if (n < 0) failed_ = true;
    if (n <= 0 || failed_) return;
    write(std::string_view(block, static_cast<size_t>(n)));
  }
}

bool OutputFile::finish() {
  if (handle_ < 0) return false;
  flush();
  if (!failed_ && !commit(handle_)) failed_ = true;
  if (file_close(handle_) < 0) failed_ = true;
  handle_ = -1;
  if (!failed_ && take_name()) return true;
  failed_ = true;
  file_delete(temporary_);
  return false;
}

void OutputFile::discard() {
  if (handle_ < 0) return;
  file_close(handle_);
  handle_ = -1;
  buffer_.clear();
  failed_ = true;
  file_delete(temporary_);
}

// ----------------------------------------------------------- unique files

int create_unique_file(std::string& path, std::string_view directory, std::string* name,
                       std::string* directory_part) {
  path = is_full_directory(directory) ? std::string(directory) : mail_path(directory, "");
  int handle = Tempfile(path, 0);
  if (handle < 0) return -1;
  size_t cut = path.rfind('\\');
  size_t start = cut == std::string::npos ? 0 : cut + 1;
  if (name) *name = path.substr(start);
  if (directory_part) *directory_part = path.substr(0, start);
  return handle;
}

std::unique_ptr<OutputFile> create_unique_stream(std::string& path, std::string_view directory,
                                                 std::string* name, std::string* directory_part) {
  std::string folder = is_full_directory(directory) ? std::string(directory) : mail_path(directory, "");
  std::unique_ptr<OutputFile> out = OutputFile::create_unique(folder);
  if (!out) return nullptr;
  path = out->path();
  size_t start = path.rfind('\\') + 1;
  if (name) *name = path.substr(start);
  if (directory_part) *directory_part = path.substr(0, start);
  return out;
}

// ------------------------------------------------------------ recipients

bool is_local_recipient(std::string& application, bool& choose, std::string_view user,
                        std::string_view workgroup) {
  if (!is_host(workgroup) && !is_workgroup(workgroup)) return false;
  if (equal_ignoring_case(user, "Admin") && is_workgroup(workgroup) && !is_host(workgroup)) return false;
  const DirectoryRecord* found = names_lookup(kTypeUser, user);
  if (!found) return false;
  const UserRecord record(*found);
  if (application.size() > kMaxApplication) application.resize(kMaxApplication);
  if (equal_ignoring_case(application, "EMAIL")) application.clear();
  if (application.empty()) choose = true;
  if (!application.empty() && choose) {
    std::string mailbox = mail_path(format_text("USERS\\%s\\", {user}), application);
    if (is_directory(mailbox) != 1) application.clear();
  }
  if (choose && application.empty()) application = record.application(0).substr(0, kMaxApplication);
  return true;
}

// --------------------------------------------------------------- parcels

int store_parcel(std::string_view source, std::string_view user, std::string& name, std::string& path,
                 bool local) {
  int in = Openfile(source, kOpenRead | kOpenRaw);
  if (in < 0) return report_error(1, " Message file \"%s\" does not exist. ", {source});
  const std::string directory = local ? format_text("USERS\\%s\\IPARCEL\\", {user}) : std::string("PARCEL\\");
  std::unique_ptr<OutputFile> out = create_unique_stream(path, directory, &name);
  if (!out) {
    file_close(in);
    return report_error(2, " Can't create ZEB storage file for message ");
  }
  int result = copy_parcel(in, *out, source);
  file_close(in);
  path = out->path();
  name = path.substr(path.rfind('\\') + 1);
  return result;
}

}  // namespace zeb
