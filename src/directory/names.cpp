#include "directory/names.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "directory/lock.h"
#include "dos/dos.h"
#include "dos/memory.h"
#include "files/fileops.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr int kOpenAttempts = 20;
constexpr unsigned kBusyPause = 50;  // twentieths: 2.5 s
constexpr std::string_view kFileName = "NETDIR.TAB";

// One DOS read moves at most 65535 bytes: 511 records fit.
constexpr int kReadAheadRecords = 511;

// A search of the disk costs about log2(count) reads; from the second
// search of one session on, the whole table is read once instead.
constexpr int kSearchesBeforeLoading = 1;

// The whole main directory in memory, read through one open handle so that
// it is one version of the file.
struct Image {
  dos::MemoryBlock bytes;
  dos::FileStamp stamp;
  bool kept = false;       // bytes hold the version of `stamp`, unchanged since
  uint64_t lock_hold = 0;  // the directory lock's hold during which they were read (0: none)
  uint64_t version = 0;    // changes with every read of the bytes or write into them
};

// What outlives the sessions: the current user, the image of the last
// session (kept while its stamp shows the file unchanged; else only its
// memory, for the next read), the counts of reads.
struct Process {
  std::optional<std::string> user;
  Image image;
  uint64_t versions = 0;
  NamesStats stats;
  int sessions = 0;  // open now
};
Process g;

int index_of(NamesFile file) { return file == NamesFile::kMain ? 0 : 1; }

int32_t offset_of(int index) { return static_cast<int32_t>(index) * static_cast<int32_t>(kRecordSize); }

bool held_elsewhere(uint16_t error) {
  return error == dos::kAccessDenied || error == dos::kSharingViolation || error == dos::kLockViolation;
}

// The main directory, retried while it is held elsewhere; -1 when it cannot
// be opened.
int open_main(NamesAccess access) {
  const std::string path = names_main_path();
  const int mode = access == NamesAccess::kUpdate ? kOpenReadWrite : kOpenRead;
  for (int attempt = 1;; ++attempt) {
    int handle = locking_type() == kLockingNone ? Openfile(path, kOpenRaw + mode) : open_shared(path, mode);
    if (handle >= 0) return handle;
    // Only a file held by another station is waited for (access denied,
    // a sharing or lock conflict); a missing file or folder, or a failure
    // of the disk, ends the open at once.
    if (access == NamesAccess::kUpdate || !held_elsewhere(dos_error)) return -1;
    delay(kBusyPause);
    if (attempt == kOpenAttempts) return -1;
  }
}

// A rewrite killed between the backup's second name and the new file's
// rename leaves NETDIR.TAB and NETDIR.BAK one file of two names, which no
// update may open for writing: the backup's name goes again. Only with the
// directory lock held, so that no rewrite is in that step now.
void drop_backup_twin(const std::string& table) {
  const std::string backup = mail_path("PUBLIC\\", "NETDIR.BAK");
  dos::Handle a = 0, b = 0;
  if (dos::open(table, dos::kAccessRead | dos::kShareDenyNone, &a) != dos::kOk) return;
  dos::FileStamp sa, sb;
  bool twins = false;
  if (dos::open(backup, dos::kAccessRead | dos::kShareDenyNone, &b) == dos::kOk) {
    twins = dos::file_stamp(a, &sa) == dos::kOk && dos::file_stamp(b, &sb) == dos::kOk && sa.device == sb.device &&
            sa.inode == sb.inode;
    (void)dos::close(b);  // only read from
  }
  (void)dos::close(a);  // only read from
  if (twins) (void)dos::remove(backup);  // best effort: the next rewrite tries again
}

// The personal directory, created as one empty record when it does not
// exist; -1 when it cannot be had.
int open_personal(const std::string& path) {
  int handle = Openfile(path, kOpenRaw + kOpenReadWrite);
  // Only a missing file is made anew: one that exists but cannot be opened
  // just now must not be emptied.
  if (handle >= 0 || dos_error != dos::kFileNotFound) return handle;
  int created = Createfile(path);
  if (created < 0) return -1;
  // A file left without its record (a full disk, a lost write) is not the
  // directory that was meant: it goes again, and the next open makes it
  // anew; the run goes on without one, as when it cannot be created.
  DirectoryRecord empty;
  const bool written = file_write_all(created, empty.bytes, kRecordSize);
  const bool closed = file_close(created) == 0;
  if (!written || !closed) {
    const uint16_t error = dos_error;
    (void)file_delete(path);  // best effort: one that stays is read as holding no record
    store_dos_error(error);
    return -1;
  }
  return Openfile(path, kOpenRaw + kOpenReadWrite);
}

std::string_view key_view(const uint8_t* bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes), kKeySize);
}

void make_key(int type, std::string_view name, uint8_t (&key)[kKeySize]) {
  std::memset(key, 0, sizeof key);
  key[0] = static_cast<uint8_t>(type);
  for (size_t i = 0; i < name.size() && i < kKeyNameSize && name[i] != '\0'; ++i)
    key[1 + i] = static_cast<uint8_t>(name[i]);
}

bool is_personal_type(int type) { return type == kTypePersonal3 || type == kTypePersonal5; }

struct FileState {
  int handle = -1;
  int count = 0;
};

struct ReadAhead {
  std::vector<uint8_t> data;
  int first = 0;
  int count = 0;  // 0: nothing held
};

}  // namespace

struct NamesSession::State {
  bool open = true;     // till end()
  bool update = false;
  bool holds_lock = false;
  bool failed = false;  // a seek, read or close failed
  FileState files[2];
  ReadAhead ahead;
  Image image;          // the main directory in memory, when ready
  bool ready = false;   // image.bytes serve this session
  int searches = 0;     // searches of this session that read from the disk

  FileState& file(NamesFile f) { return files[index_of(f)]; }
  const FileState& file(NamesFile f) const { return files[index_of(f)]; }
  FileState& main() { return files[0]; }

  // Note a failed seek or read.
  bool read_failed() {
    failed = true;
    return false;
  }
  std::nullptr_t read_failure() {
    failed = true;
    return nullptr;
  }

  int record_count_of(int handle) {
    int32_t size = file_seek(handle, 0, 2);
    if (size < 0) failed = true;
    return size < 0 ? 0 : static_cast<int>(size / static_cast<int32_t>(kRecordSize));
  }

  const uint8_t* image_record(int index) const {
    return image.bytes.data() + static_cast<size_t>(index) * kRecordSize;
  }

  // At the open: the image of the last session serves this one when the
  // file is the same version and its last change is settled (an equal stamp
  // then proves it). Its memory comes along either way, for a read.
  void take_kept_image() {
    image = std::move(g.image);
    g.image = Image{};
    if (!image.kept) return;
    dos::FileStamp now;
    // Every change of the table holds the directory lock: while this process
    // has held it without a break since the bytes were read, an equal stamp
    // proves them current even when the last change is not yet settled.
    const bool held_since = image.lock_hold != 0 && image.lock_hold == lock_hold_id(kDirectoryLock);
    if (dos::file_stamp(static_cast<dos::Handle>(main().handle), &now) != dos::kOk ||
        !now.same_version(image.stamp) || (!held_since && (!now.settled || !image.stamp.settled))) {
      image.kept = false;
      return;
    }
    ready = image.bytes.size() == static_cast<size_t>(main().count) * kRecordSize;
  }

  // Reads the whole main directory through its open handle into memory.
  bool load_image() {
    const FileState& f = main();
    if (ready) return true;
    if (f.handle < 0) return false;
    const size_t size = static_cast<size_t>(f.count) * kRecordSize;
    image.kept = false;
    if (!image.bytes.resize(size)) return false;
    if (file_seek(f.handle, 0, 0) < 0) return read_failed();
    int got = file_read(f.handle, image.bytes.data(), static_cast<unsigned>(size));
    g.stats.block_reads += static_cast<long>(size / 65535 + 1);
    if (got != static_cast<int>(size)) return read_failed();
    ready = true;
    image.version = ++g.versions;
    image.lock_hold = lock_hold_id(kDirectoryLock);
    image.kept = dos::file_stamp(static_cast<dos::Handle>(f.handle), &image.stamp) == dos::kOk;
    return true;
  }

  // Record `index` of the file into *out; false when it is not there or
  // cannot be read whole (a failure then).
  bool read_record(NamesFile which, int index, DirectoryRecord* out) {
    const FileState& f = file(which);
    if (f.handle < 0 || index < 0 || index >= f.count) return false;
    if (which == NamesFile::kMain && ready) {
      std::memcpy(out->bytes, image_record(index), kRecordSize);
      return true;
    }
    if (file_seek(f.handle, offset_of(index), 0) < 0) return read_failed();
    DirectoryRecord record;
    int got = file_read(f.handle, record.bytes, kRecordSize);
    ++g.stats.record_reads;
    if (got != static_cast<int>(kRecordSize)) return read_failed();
    *out = record;
    return true;
  }

  // Record `index` of the main directory through the read-ahead block (or
  // the image).
  const uint8_t* read_ahead(int index) {
    const FileState& f = main();
    if (ready) return index >= 0 && index < f.count ? image_record(index) : nullptr;
    ReadAhead& a = ahead;
    if (a.count > 0 && index >= a.first && index < a.first + a.count)
      return &a.data[static_cast<size_t>(index - a.first) * kRecordSize];
    a.count = 0;
    int wanted = std::min(kReadAheadRecords, f.count - index);
    if (f.handle < 0 || index < 0 || wanted <= 0) return nullptr;
    a.data.resize(static_cast<size_t>(kReadAheadRecords) * kRecordSize);
    if (file_seek(f.handle, offset_of(index), 0) < 0) return read_failure();
    int got = file_read(f.handle, a.data.data(), static_cast<unsigned>(wanted) * kRecordSize);
    ++g.stats.block_reads;
    if (got < static_cast<int>(kRecordSize)) return read_failure();
    a.first = index;
    a.count = got / static_cast<int>(kRecordSize);
    return a.data.data();
  }

  // The binary search over records 1 ... count-1 of the file.
  NamesResult search(NamesFile which, const uint8_t (&key)[kKeySize]) {
    NamesResult result;
    result.file = which;
    const FileState& f = file(which);
    if (f.handle < 0 || f.count == 0) {
      settle(result);
      return result;
    }
    if (which == NamesFile::kMain && !ready && searches++ >= kSearchesBeforeLoading) load_image();
    int lo = 0, hi = f.count, mid = 0;
    while (lo <= hi) {
      mid = (lo + hi + 1) / 2;
      int order = 1;  // one past the last record counts as smaller than the key
      if (mid < f.count) {
        if (!read_record(which, mid, &result.record)) break;
        order = compare_ignoring_case(key_view(key), key_view(result.record.bytes), static_cast<int>(kKeySize));
      }
      if (order == 0) {
        result.status = NamesResult::kFound;
        break;
      }
      if (order < 0) {
        if (mid == hi) break;
        hi = mid;
      } else {
        if (mid == lo) break;
        lo = mid;
      }
    }
    result.position = mid;
    settle(result);
    return result;
  }

  // A result is kUnreadable once a read of the session has failed.
  void settle(NamesResult& result) const {
    if (failed) result.status = NamesResult::kUnreadable;
    if (!result.found()) result.record = DirectoryRecord();
  }

  // Closes both files; the lock stays as it is.
  void close_files() {
    for (FileState& f : files) {
      if (f.handle >= 0 && file_close(f.handle) == -1) failed = true;
      f = FileState{};
    }
    ahead.count = 0;
  }

  // The image goes back to the process for the next session: as the
  // version it holds while that can still be proved, else as memory.
  void give_back_image() {
    if (!ready) image.kept = false;
    ready = false;
    g.image = std::move(image);
    image = Image{};
  }

  void end() {
    if (!open) return;
    open = false;
    --g.sessions;
    close_files();
    give_back_image();
    if (holds_lock) lock_release(kDirectoryLock);
    holds_lock = false;
  }
};

void names_set_current_user(std::optional<std::string> user) { g.user = std::move(user); }

const std::optional<std::string>& names_current_user() { return g.user; }

std::string names_main_path() { return mail_path("PUBLIC\\", kFileName); }

std::optional<std::string> names_personal_path() {
  if (!g.user) return std::nullopt;
  return mailbox_path(*g.user + "\\", kFileName);
}

std::optional<NamesSession> NamesSession::open(NamesAccess access) {
  auto state = std::make_unique<State>();
  state->update = access == NamesAccess::kUpdate;
  if (state->update) {
    if (!lock_acquire(kDirectoryLock)) return std::nullopt;
    state->holds_lock = true;
    drop_backup_twin(names_main_path());
  }
  const int handle = open_main(access);
  if (handle < 0) {
    if (state->holds_lock) lock_release(kDirectoryLock);
    return std::nullopt;
  }
  state->main() = {handle, state->record_count_of(handle)};
  state->take_kept_image();
  if (auto path = names_personal_path()) {
    int personal = open_personal(*path);
    if (personal >= 0) state->file(NamesFile::kPersonal) = {personal, state->record_count_of(personal)};
  }
  ++g.sessions;
  return NamesSession(std::move(state));
}

NamesSession::NamesSession(std::unique_ptr<State> state) : state_(std::move(state)) {}
NamesSession::NamesSession(NamesSession&& other) noexcept = default;

NamesSession& NamesSession::operator=(NamesSession&& other) noexcept {
  if (this != &other) {
    if (state_) state_->end();
    state_ = std::move(other.state_);
  }
  return *this;
}

NamesSession::~NamesSession() {
  if (state_) state_->end();
}

bool NamesSession::close() {
  state_->end();
  return !state_->failed;
}

bool NamesSession::failed() const { return state_->failed; }

NamesResult NamesSession::search(int type, std::string_view name) {
  uint8_t key[kKeySize];
  make_key(type, name, key);
  return state_->search(is_personal_type(type) ? NamesFile::kPersonal : NamesFile::kMain, key);
}

NamesResult NamesSession::search_either(int type, std::string_view name) {
  if (type == kTypeOther3 || type == kTypeOther5) {
    NamesResult personal = search(type + kPersonalTypeOffset, name);
    if (personal.found()) return personal;
  }
  return search(type, name);
}

NamesResult NamesSession::read(NamesFile file, int index) {
  NamesResult result;
  result.file = file;
  result.position = index;
  if (state_->read_record(file, index, &result.record)) result.status = NamesResult::kFound;
  state_->settle(result);
  return result;
}

int NamesSession::first_index(int type) {
  if ((type >= 1 && type <= 3) || is_personal_type(type)) return 1;
  // No stored name sorts below 01h.
  return search(type, "\x01").position;
}

NamesResult NamesSession::next(NamesScan* scan) {
  State& s = *state_;
  if (scan->index < 0) {
    // An iteration reads the whole table anyway: once, and first. The
    // search for the first index then runs in the same bytes that the
    // iteration walks, without reads of its own (found on the disk
    // before the load, it could come from another version of the table
    // than the records after it, when no lock holds the table still).
    s.ahead.count = 0;
    s.load_image();
    scan->index = first_index(scan->low);
  }
  NamesResult result;
  for (; scan->index < s.main().count; ++scan->index) {
    const uint8_t* bytes = s.read_ahead(scan->index);
    if (!bytes) break;
    const int type = bytes[0];
    if (type > scan->high) break;
    if (type == scan->low || type == scan->high) {
      std::memcpy(result.record.bytes, bytes, kRecordSize);
      result.status = NamesResult::kFound;
      result.position = scan->index++;
      break;
    }
  }
  s.settle(result);
  return result;
}

int NamesSession::record_count(NamesFile file) const { return state_->file(file).count; }

bool NamesSession::has_file(NamesFile file) const { return state_->file(file).handle >= 0; }

bool NamesSession::write(NamesFile file, int index, const DirectoryRecord& record) {
  State& s = *state_;
  const FileState& f = s.file(file);
  if (f.handle < 0 || index < 0 || index >= f.count) return false;
  s.ahead.count = 0;
  // The file changes: what this session reads stays right, and the next
  // session reads the table again.
  s.image.kept = false;
  if (file == NamesFile::kMain && s.ready) {
    std::memcpy(s.image.bytes.data() + static_cast<size_t>(index) * kRecordSize, record.bytes, kRecordSize);
    s.image.version = ++g.versions;
  }
  if (file_seek(f.handle, offset_of(index), 0) < 0) {
    s.ready = false;
    return false;
  }
  const bool ok = file_write(f.handle, record.bytes, kRecordSize) == static_cast<int>(kRecordSize);
  if (!ok) s.ready = false;
  return ok;
}

bool NamesSession::commit() {
  const FileState& f = state_->main();
  return f.handle >= 0 && dos::commit(static_cast<dos::Handle>(f.handle)) == dos::kOk;
}

bool NamesSession::take_image(dos::MemoryBlock* into) {
  State& s = *state_;
  if (!s.ready || s.image.bytes.size() != static_cast<size_t>(s.main().count) * kRecordSize) return false;
  *into = std::move(s.image.bytes);
  s.image = Image{};
  s.ready = false;
  return true;
}

uint64_t NamesSession::image_version() const { return state_->ready ? state_->image.version : 0; }

NamesResult names_lookup(int type, std::string_view name) {
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kRead);
  NamesResult result;
  result.status = NamesResult::kUnreadable;
  if (!names) return result;
  result = names->search(type, name);
  static_cast<void>(names->close());
  return result;
}

std::optional<DirectoryHeader> read_directory_header(NamesAccess access) {
  std::optional<NamesSession> names = NamesSession::open(access);
  if (!names) return std::nullopt;
  const NamesResult record = names->read(NamesFile::kMain, 0);
  const bool valid = record.found() && DirectoryHeader(record.record).valid();
  if (!valid && access == NamesAccess::kUpdate) show_status("Corrupted file %s", {kFileName});
  static_cast<void>(names->close());  // the header was read whole or not at all
  if (!valid) return std::nullopt;
  return DirectoryHeader(record.record);
}

NamesStats names_stats() { return g.stats; }

int names_open_sessions() { return g.sessions; }

}  // namespace zeb
