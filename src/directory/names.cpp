#include "directory/names.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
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

struct FileState {
  int handle = -1;
  int count = 0;
  int position = 0;  // the search position
};

struct ReadAhead {
  std::vector<uint8_t> data;
  int first = 0;
  int count = 0;  // 0: nothing held
};

// The whole main directory in memory, read through one open handle so that
// it is one version of the file, and kept across opens while the file's
// stamp shows it unchanged.
struct Image {
  dos::MemoryBlock bytes;
  dos::FileStamp stamp;
  bool kept = false;   // bytes hold the version of `stamp`
  uint64_t lock_hold = 0;  // the directory lock's hold during which they were read (0: none)
  bool ready = false;  // bytes serve the current open
  int searches = 0;    // searches of the current open read from the disk
  uint64_t version = 0;  // changes with every read of the bytes or write into them
};

uint64_t g_versions = 0;

struct NamesState {
  bool open = false;
  bool update = false;
  FileState files[2];
  int current_file = kMainDirectory;
  DirectoryRecord buffer;  // the shared record buffer
  std::optional<std::string> user;
  // The iteration of names_next.
  int scan_low = 0, scan_high = 0, scan_index = 0;
  ReadAhead ahead;
  Image image;
  NamesStats stats;
  bool failed = false;  // a seek, read or close failed since names_open
};
NamesState g;

bool valid_file(int file) { return file == kMainDirectory || file == kPersonalDirectory; }

void forget_read_ahead() { g.ahead.count = 0; }

// A search of the disk costs about log2(count) reads; from the second
// search of one open on, the whole table is read once instead.
constexpr int kSearchesBeforeLoading = 1;

// Reads the whole main directory through its open handle into memory.
bool load_image() {
  Image& im = g.image;
  const FileState& f = g.files[kMainDirectory];
  if (im.ready) return true;
  if (f.handle < 0) return false;
  const size_t size = static_cast<size_t>(f.count) * kRecordSize;
  if (!im.bytes.resize(size)) return false;
  if (file_seek(f.handle, 0, 0) < 0) {
    g.failed = true;
    return false;
  }
  int got = file_read(f.handle, im.bytes.data(), static_cast<unsigned>(size));
  g.stats.block_reads += static_cast<long>(size / 65535 + 1);
  if (got != static_cast<int>(size)) {
    im.kept = false;
    g.failed = true;
    return false;
  }
  im.ready = true;
  im.version = ++g_versions;
  im.lock_hold = lock_hold_id(kDirectoryLock);
  im.kept = dos::file_stamp(static_cast<dos::Handle>(f.handle), &im.stamp) == dos::kOk;
  return true;
}

// At an open: the kept image serves it when the file is the same version
// and its last change is settled (an equal stamp then proves it).
void take_kept_image(int handle) {
  Image& im = g.image;
  im.ready = false;
  im.searches = 0;
  if (!im.kept) return;
  dos::FileStamp now;
  // Every change of the table holds the directory lock: while this process
  // has held it without a break since the bytes were read, an equal stamp
  // proves them current even when the last change is not yet settled.
  const bool held_since = im.lock_hold != 0 && im.lock_hold == lock_hold_id(kDirectoryLock);
  if (dos::file_stamp(static_cast<dos::Handle>(handle), &now) != dos::kOk || !now.same_version(im.stamp) ||
      (!held_since && (!now.settled || !im.stamp.settled))) {
    im.kept = false;
    return;
  }
  im.ready = im.bytes.size() == static_cast<size_t>(g.files[kMainDirectory].count) * kRecordSize;
}

const uint8_t* image_record(int index) {
  return g.image.bytes.data() + static_cast<size_t>(index) * kRecordSize;
}

int record_count_of(int handle) {
  int32_t size = file_seek(handle, 0, 2);
  if (size < 0) g.failed = true;
  return size < 0 ? 0 : static_cast<int>(size / static_cast<int32_t>(kRecordSize));
}

int32_t offset_of(int index) { return static_cast<int32_t>(index) * static_cast<int32_t>(kRecordSize); }

bool held_elsewhere(uint16_t error) {
  return error == dos::kAccessDenied || error == dos::kSharingViolation || error == dos::kLockViolation;
}

// The main directory, retried while it is held elsewhere; -1 when it cannot
// be opened.
int open_main(int mode) {
  const std::string path = names_main_path();
  const int access = mode != 0 ? kOpenReadWrite : kOpenRead;
  for (int attempt = 1;; ++attempt) {
    int handle = locking_type() == kLockingNone ? Openfile(path, kOpenRaw + access) : open_shared(path, access);
    if (handle >= 0) return handle;
    // Only a file held by another station is waited for (access denied,
    // a sharing or lock conflict); a missing file or folder, or a failure
    // of the disk, ends the open at once.
    if (mode == 1 || !held_elsewhere(dos_error)) return -1;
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
  const bool written = file_write(created, empty.bytes, kRecordSize) == static_cast<int>(kRecordSize);
  if (!written) store_dos_error(dos::kDiskFull);  // a full disk is a short write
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

// The binary search over records 1 ... count-1 of the file.
const DirectoryRecord* search(int file, const uint8_t (&key)[kKeySize]) {
  g.current_file = file;
  FileState& f = g.files[file];
  if (f.handle < 0 || f.count == 0) {
    f.position = 0;
    return nullptr;
  }
  if (file == kMainDirectory && !g.image.ready && g.image.searches++ >= kSearchesBeforeLoading) load_image();
  int lo = 0, hi = f.count, mid = 0;
  while (lo <= hi) {
    mid = (lo + hi + 1) / 2;
    int order = 1;  // one past the last record counts as smaller than the key
    if (mid < f.count) {
      const DirectoryRecord* record = names_read(mid, file);
      if (!record) break;
      order = compare_ignoring_case(key_view(key), key_view(record->bytes), static_cast<int>(kKeySize));
    }
    if (order == 0) {
      f.position = mid;
      return &g.buffer;
    }
    if (order < 0) {
      if (mid == hi) break;
      hi = mid;
    } else {
      if (mid == lo) break;
      lo = mid;
    }
  }
  f.position = mid;
  return nullptr;
}

void make_key(int type, std::string_view name, uint8_t (&key)[kKeySize]) {
  std::memset(key, 0, sizeof key);
  key[0] = static_cast<uint8_t>(type);
  for (size_t i = 0; i < name.size() && i < kKeyNameSize && name[i] != '\0'; ++i)
    key[1 + i] = static_cast<uint8_t>(name[i]);
}

bool is_personal_type(int type) { return type == kTypePersonal3 || type == kTypePersonal5; }

// Notes a failed read for names_failed and the value forms; null.
std::nullptr_t read_failure() {
  g.failed = true;
  return nullptr;
}

NamesResult result_of(const DirectoryRecord* record) {
  NamesResult result;
  if (g.failed) {
    result.status = NamesResult::kUnreadable;
  } else if (record) {
    result.status = NamesResult::kFound;
    result.record = *record;
  }
  return result;
}

// Record `index` of the main directory through the read-ahead block (or
// the image).
const uint8_t* read_ahead(int index) {
  if (g.image.ready) return index >= 0 && index < g.files[kMainDirectory].count ? image_record(index) : nullptr;
  ReadAhead& a = g.ahead;
  if (a.count > 0 && index >= a.first && index < a.first + a.count)
    return &a.data[static_cast<size_t>(index - a.first) * kRecordSize];
  forget_read_ahead();
  const FileState& f = g.files[kMainDirectory];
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

}  // namespace

void names_set_current_user(std::optional<std::string> user) { g.user = std::move(user); }

const std::optional<std::string>& names_current_user() { return g.user; }

std::string names_main_path() { return mail_path("PUBLIC\\", kFileName); }

std::optional<std::string> names_personal_path() {
  if (!g.user) return std::nullopt;
  return mailbox_path(*g.user + "\\", kFileName);
}

int names_open(int mode) {
  if (g.open) {
    show_status("NAMES: already open");
    return 1;
  }
  g.update = false;
  g.failed = false;
  for (FileState& f : g.files) f = FileState{};
  forget_read_ahead();
  if (mode == 1 && !lock_acquire(kDirectoryLock)) return 0;
  if (mode == 1) drop_backup_twin(names_main_path());
  int handle = open_main(mode);
  if (handle < 0) {
    if (mode == 1) lock_release(kDirectoryLock);
    return 0;
  }
  g.files[kMainDirectory].handle = handle;
  g.files[kMainDirectory].count = record_count_of(handle);
  take_kept_image(handle);
  if (auto path = names_personal_path()) {
    int personal = open_personal(*path);
    if (personal >= 0) {
      g.files[kPersonalDirectory].handle = personal;
      g.files[kPersonalDirectory].count = record_count_of(personal);
    }
  }
  g.update = mode == 1;
  g.open = true;
  return 1;
}

void names_close_files() {
  for (FileState& f : g.files) {
    if (f.handle >= 0 && file_close(f.handle) == -1) g.failed = true;
    f.handle = -1;
  }
  forget_read_ahead();
  g.image.ready = false;
}

uint64_t names_image_version() { return g.open && g.image.ready ? g.image.version : 0; }

const uint8_t* names_main_image() {
  const Image& im = g.image;
  if (!g.open || !im.ready) return nullptr;
  if (im.bytes.size() != static_cast<size_t>(g.files[kMainDirectory].count) * kRecordSize) return nullptr;
  return im.bytes.data();
}

bool names_take_main_image(dos::MemoryBlock* into) {
  if (!names_main_image()) return false;
  *into = std::move(g.image.bytes);
  g.image.ready = false;
  g.image.kept = false;
  return true;
}

void names_close() {
  if (!g.open) {
    show_status("NAMES: already closed");
    return;
  }
  names_close_files();
  for (FileState& f : g.files) f.count = 0;
  g.open = false;
  if (g.update) lock_release(kDirectoryLock);
  g.update = false;
}

bool names_is_open() { return g.open; }

bool names_failed() { return g.failed; }

const DirectoryRecord* names_read(int index, int file) {
  if (!valid_file(file)) return nullptr;
  const FileState& f = g.files[file];
  if (f.handle < 0 || index < 0 || index >= f.count) return nullptr;
  if (file == kMainDirectory && g.image.ready) {
    std::memcpy(g.buffer.bytes, image_record(index), kRecordSize);
    return &g.buffer;
  }
  if (file_seek(f.handle, offset_of(index), 0) < 0) return read_failure();
  DirectoryRecord record;
  int got = file_read(f.handle, record.bytes, kRecordSize);
  ++g.stats.record_reads;
  if (got != static_cast<int>(kRecordSize)) return read_failure();
  g.buffer = record;
  return &g.buffer;
}

const DirectoryRecord* names_find(int type, std::string_view name) {
  uint8_t key[kKeySize];
  make_key(type, name, key);
  return search(is_personal_type(type) ? kPersonalDirectory : kMainDirectory, key);
}

const DirectoryRecord* names_find_either(int type, std::string_view name) {
  if (type == kTypeOther3 || type == kTypeOther5) {
    if (const DirectoryRecord* personal = names_find(type + kPersonalTypeOffset, name)) return personal;
  }
  return names_find(type, name);
}

NamesResult names_search(int type, std::string_view name) { return result_of(names_find(type, name)); }

NamesResult names_search_either(int type, std::string_view name) {
  return result_of(names_find_either(type, name));
}

NamesResult names_next_record(int* cursor, int low, int high) { return result_of(names_next(cursor, low, high)); }

const DirectoryRecord* names_lookup(int type, std::string_view name) {
  // A lookup inside an open of the caller must not close it.
  const bool was_open = g.open;
  if (!was_open && !names_open(0)) return nullptr;
  const DirectoryRecord* record = names_find(type, name);
  if (!was_open) names_close();
  return record;
}

int names_first_index(int type) {
  if ((type >= 1 && type <= 3) || is_personal_type(type)) return 1;
  // No stored name sorts below 01h.
  names_find(type, "\x01");
  return names_search_position();
}

const DirectoryRecord* names_next(int* cursor, int low, int high) {
  if (*cursor == 0) {
    g.scan_low = low;
    g.scan_high = high;
    g.scan_index = names_first_index(low);
    forget_read_ahead();
    load_image();  // an iteration reads the whole table anyway: once
  }
  for (; g.scan_index < g.files[kMainDirectory].count; ++g.scan_index) {
    const uint8_t* bytes = read_ahead(g.scan_index);
    if (!bytes) return nullptr;
    const int type = bytes[0];
    if (type > g.scan_high) return nullptr;
    if (type == g.scan_low || type == g.scan_high) {
      std::memcpy(g.buffer.bytes, bytes, kRecordSize);
      *cursor = g.scan_index++;
      return &g.buffer;
    }
  }
  return nullptr;
}

const DirectoryRecord* read_directory_header(int mode) {
  const bool was_open = g.open;
  if (!was_open && !names_open(mode)) return nullptr;
  const DirectoryRecord* record = names_read(0, kMainDirectory);
  const bool valid = record && DirectoryHeader(*record).valid();
  if (!valid && mode == 1) show_status("Corrupted file %s", {kFileName});
  if (!was_open) names_close();
  return valid ? record : nullptr;
}

int names_current_file() { return g.current_file; }

int names_search_position() { return g.files[g.current_file].position; }

int names_record_count(int file) { return valid_file(file) ? g.files[file].count : 0; }

int names_handle(int file) { return valid_file(file) ? g.files[file].handle : -1; }

int names_write(int index, int file, const DirectoryRecord& record) {
  if (!valid_file(file)) return 0;
  const FileState& f = g.files[file];
  if (f.handle < 0 || index < 0 || index >= f.count) return 0;
  forget_read_ahead();
  // The file changes: what this open reads stays right, and the next open
  // reads the table again.
  g.image.kept = false;
  if (file == kMainDirectory && g.image.ready) {
    std::memcpy(g.image.bytes.data() + static_cast<size_t>(index) * kRecordSize, record.bytes, kRecordSize);
    g.image.version = ++g_versions;
  }
  if (file_seek(f.handle, offset_of(index), 0) < 0) {
    g.image.ready = false;
    return 0;
  }
  bool ok = file_write(f.handle, record.bytes, kRecordSize) == static_cast<int>(kRecordSize);
  if (!ok) g.image.ready = false;
  return ok ? 1 : 0;
}

NamesStats names_stats() { return g.stats; }

}  // namespace zeb
