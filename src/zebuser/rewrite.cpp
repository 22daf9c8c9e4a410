#include "zebuser/rewrite.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "common/console.h"
#include "common/dosfile.h"
#include "directory/lock.h"
#include "directory/names.h"
#include "dos/access.h"
#include "dos/dos.h"
#include "dos/memory.h"
#include "files/atomic.h"
#include "files/fileops.h"
#include "files/paths.h"
#include "program/startup.h"
#include "program/startup_notes.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr const char* kErrorCreating = " Error creating %s ";
// One DOS transfer moves at most 65535 bytes: 511 records.
constexpr int kBlockRecords = 511;

std::string public_path(std::string_view file) { return mail_path("PUBLIC\\", file); }

int key_order(const DirectoryRecord& a, const DirectoryRecord& b) {
  auto view = [](const DirectoryRecord& r) {
    return std::string_view(reinterpret_cast<const char*>(r.bytes), kKeySize);
  };
  return compare_ignoring_case(view(a), view(b), static_cast<int>(kKeySize));
}

// An edit with the place it applies to: the index of the record it
// replaces or deletes, or before which it inserts.
struct Placed {
  int position;
  const DirectoryEdit* edit;
};

bool placed_before(const Placed& a, const Placed& b) {
  if (a.position != b.position) return a.position < b.position;
  bool a_insert = a.edit->kind == DirectoryEdit::kInsert, b_insert = b.edit->kind == DirectoryEdit::kInsert;
  if (a_insert != b_insert) return a_insert;  // new records go before the record at their place
  return key_order(a.edit->record, b.edit->record) < 0;
}

// Searches every edit's key in the open directory and puts the edits in
// the order of their places: kMade when every edit has its place (nothing
// is written yet), kDoesNotFit when an edit does not fit the directory or
// two edits share a key, kFailure when a search could not read its way.
DirectoryChange place_edits(NamesSession& names, const std::vector<DirectoryEdit>& edits,
                            std::vector<Placed>* placed) {
  for (const DirectoryEdit& e : edits) {
    // After a failed read the search position may be wrong.
    const NamesResult found = names.search_either(e.record.type(), e.record.key_name());
    if (found.failed()) return DirectoryChange::kFailure;
    if (found.file != NamesFile::kMain) return DirectoryChange::kDoesNotFit;
    if (found.found() != (e.kind != DirectoryEdit::kInsert)) return DirectoryChange::kDoesNotFit;
    placed->push_back({found.position, &e});
  }
  std::sort(placed->begin(), placed->end(), placed_before);
  for (size_t i = 1; i < placed->size(); ++i)
    if (key_order((*placed)[i - 1].edit->record, (*placed)[i].edit->record) == 0)
      return DirectoryChange::kDoesNotFit;
  return DirectoryChange::kMade;
}

// Collects records and writes them out in blocks. A call is false when a
// write it makes fails or falls short.
class BlockWriter {
 public:
  explicit BlockWriter(int handle) : handle_(handle) {}
  [[nodiscard]] bool put(const uint8_t* record) {
    buffer_.insert(buffer_.end(), record, record + kRecordSize);
    return buffer_.size() < kBlockRecords * kRecordSize || flush();
  }
  // Consecutive records: straight from where they lie, in whole blocks,
  // once the records collected before them are out.
  [[nodiscard]] bool put_run(const uint8_t* records, int n) {
    while (n > 0) {
      if (!buffer_.empty() || n < kBlockRecords) {
        const int take = std::min(n, kBlockRecords - static_cast<int>(buffer_.size() / kRecordSize));
        buffer_.insert(buffer_.end(), records, records + static_cast<size_t>(take) * kRecordSize);
        records += static_cast<size_t>(take) * kRecordSize;
        n -= take;
        if (buffer_.size() == kBlockRecords * kRecordSize && !flush()) return false;
        continue;
      }
      if (!write(records, kBlockRecords)) return false;
      records += static_cast<size_t>(kBlockRecords) * kRecordSize;
      n -= kBlockRecords;
    }
    return true;
  }
  [[nodiscard]] bool flush() {
    if (buffer_.empty()) return true;
    bool ok = write(buffer_.data(), static_cast<int>(buffer_.size() / kRecordSize));
    buffer_.clear();
    return ok;
  }

 private:
  [[nodiscard]] bool write(const uint8_t* records, int n) {
    return file_write_all(handle_, records, static_cast<unsigned>(n) * kRecordSize);
  }

  int handle_;
  std::vector<uint8_t> buffer_;
};

// The header as the new copy has it: the rewrite word cleared.
void clear_rewrite_word(uint8_t* header) {
  header[DirectoryHeader::kRewriteWordOffset] = header[DirectoryHeader::kRewriteWordOffset + 1] = 0;
}

// Puts the edits placed at `position` (from placed[*next] on); true in
// *dropped when the old record there goes. False when a write fell short.
[[nodiscard]] bool put_edits_at(BlockWriter& out, int position, const std::vector<Placed>& placed, size_t* next,
                                bool* dropped) {
  *dropped = false;
  for (; *next < placed.size() && placed[*next].position == position; ++*next) {
    const DirectoryEdit& e = *placed[*next].edit;
    if (e.kind == DirectoryEdit::kDelete) *dropped = true;
    else if (!out.put(e.record.bytes)) return false;
    if (e.kind != DirectoryEdit::kInsert) *dropped = true;
  }
  return true;
}

// write_new_copy from the records in memory: the header first, then the
// runs of old records between the edits' places as they lie. Every place
// in a directory that has records is at least 1 (record 0 is the header),
// so no edit goes before the header.
[[nodiscard]] bool write_from_image(BlockWriter& out, int count, const std::vector<Placed>& placed,
                                    const uint8_t* image) {
  int from = 0;  // the first old record not written yet
  if (count > 0) {
    uint8_t header[kRecordSize];
    std::memcpy(header, image, kRecordSize);
    clear_rewrite_word(header);
    if (!out.put(header)) return false;
    from = 1;
  }
  auto old_records = [&](int end) {
    const bool ok = end <= from || out.put_run(image + static_cast<size_t>(from) * kRecordSize, end - from);
    from = std::max(from, end);
    return ok;
  };
  for (size_t next = 0; next < placed.size();) {
    const int position = placed[next].position;
    bool dropped = false;
    if (!old_records(std::min(position, count)) || !put_edits_at(out, position, placed, &next, &dropped))
      return false;
    if (dropped && position < count) from = position + 1;
  }
  return old_records(count) && out.flush();
}

// Writes the new directory: the old records 0 ... count-1 with the edits
// applied and the header's rewrite word cleared. The old records come from
// the names layer's image of the session when it has one (the same
// version: the directory lock has been held since), else from the old
// file. False when a seek, read or write fails or falls short.
[[nodiscard]] bool write_new_copy(int old_file, int new_file, int count, const std::vector<Placed>& placed,
                                  const uint8_t* image) {
  BlockWriter out(new_file);
  if (image) return write_from_image(out, count, placed, image);
  std::vector<uint8_t> block(static_cast<size_t>(kBlockRecords) * kRecordSize);
  size_t next = 0;
  if (file_seek(old_file, 0, 0) < 0) return false;
  for (int first = 0; first < count; first += kBlockRecords) {
    int wanted = std::min(kBlockRecords, count - first);
    int bytes = wanted * static_cast<int>(kRecordSize);
    if (file_read(old_file, block.data(), static_cast<unsigned>(bytes)) != bytes) return false;
    if (first == 0) clear_rewrite_word(block.data());
    for (int i = 0; i < wanted; ++i) {
      bool dropped = false;
      if (!put_edits_at(out, first + i, placed, &next, &dropped)) return false;
      if (!dropped && !out.put(block.data() + static_cast<size_t>(i) * kRecordSize)) return false;
    }
  }
  for (; next < placed.size(); ++next)
    if (!out.put(placed[next].edit->record.bytes)) return false;
  return out.flush();
}

// Closes a handle when it is open; false when the close fails.
[[nodiscard]] bool close_handle(int& handle) {
  if (handle < 0) return true;
  bool ok = file_close(handle) == 0;
  handle = -1;
  return ok;
}

// The routing directory holds every password: a file that takes its
// place keeps its owner, group and mode, and is never readable by others.
constexpr unsigned kWidestMode = 0660;

// Makes "NETDIR.BAK" a copy of the old directory, byte for byte. The
// create makes a new file that replaces whatever the name leads to by
// then, never one written through it (and no atomic file: its temporary
// name would be the new directory's).
[[nodiscard]] bool copy_backup(const std::string& from, const std::string& to) {
  int in = Openfile(from, kOpenRaw + kOpenRead);
  if (in < 0) return false;
  int out = Createfile(to);
  bool ok = out >= 0 && dos::take_owner_and_mode(static_cast<dos::Handle>(out), static_cast<dos::Handle>(in),
                                                 kWidestMode) == dos::kOk;
  ok = ok && copy_file_data(in, -1, [out](std::string_view block) {
         return file_write_all(out, block.data(), static_cast<unsigned>(block.size()));
       });
  ok = ok && dos::commit(static_cast<dos::Handle>(out)) == dos::kOk;
  ok = close_handle(out) && ok;
  (void)close_handle(in);  // only read from: the copy is whole or already failed
  if (!ok) (void)file_delete(to);  // a partial backup left is replaced by the next rewrite
  return ok;
}

// The old directory under the backup name: a second name of the same file,
// or a copy where the file system refuses second names.
[[nodiscard]] bool keep_backup(const std::string& table, const std::string& backup) {
  if (dos::link(table, backup) == dos::kOk) return true;
  return copy_backup(table, backup);
}

// What keeps the file of the rewrite from being made or changed, for the
// line on standard error: a folder or read-only file of its name, or the
// DOS error of the step that failed (read right after it).
std::string why_not(const std::string& path, uint16_t error) {
  uint8_t attributes = 0;
  if (dos::get_attributes(path, &attributes) == dos::kOk) {
    if (attributes & dos::kAttrDirectory) return "a folder of that name is in the way; remove or rename it";
    if (attributes & dos::kAttrReadOnly) return "a read-only file of that name is in the way; remove it";
  }
  if (error == dos::kAccessDenied) return "this user may not change PUBLIC\\; " + group_remedy();
  if (error == dos::kDiskFull) return "the disk is full";
  return format_text("DOS error %d", {static_cast<int>(error)});
}

void note_rewrite_failure(const std::string& step, const std::string& path, uint16_t error) {
  note("cannot rewrite the routing directory: " + step + " " + dos_and_host(path) + " failed: " + why_not(path, error));
}

// Deletes the unnamed copy while the directory lock is still held (its
// temporary name is the one every rewrite uses; the caller gives it back
// afterwards). The step that failed is said on standard error first.
// Always kFailure.
DirectoryChange fail_rewrite(int& old_file, std::unique_ptr<AtomicFile>& copy, const std::string& step,
                             const std::string& path) {
  note_rewrite_failure(step, path, dos_error);
  copy.reset();
  (void)close_handle(old_file);  // only read from, and the rewrite has failed already
  show_status(kErrorCreating, {"NETDIR.TAB"});
  return DirectoryChange::kFailure;
}

// Writes the edited copy as an atomic file that replaces the directory;
// the directory lock is held, and no file of the names layer is open.
// kMade or kFailure (the directory as it was).
DirectoryChange replace_directory(int count, const std::vector<Placed>& placed, const uint8_t* image) {
  const std::string table = names_main_path(), backup = public_path("NETDIR.BAK");
  const std::string temporary = replace_extension(table, ".$$$");
  // A backup that cannot go makes keeping the new one fail below, which is
  // reported.
  (void)file_delete(backup);
  int old_file = -1;
  std::unique_ptr<AtomicFile> copy = AtomicFile::create(table, NameMode::kReplace);
  if (!copy) return fail_rewrite(old_file, copy, "making the new copy", temporary);
  old_file = Openfile(table, kOpenRaw + kOpenRead);
  if (old_file < 0) return fail_rewrite(old_file, copy, "reading", table);
  if (dos::take_owner_and_mode(static_cast<dos::Handle>(copy->handle()), static_cast<dos::Handle>(old_file),
                               kWidestMode) != dos::kOk)
    return fail_rewrite(old_file, copy, "giving the new copy the old one's owner and mode", temporary);
  // The old file becomes the backup: no wider either, where this user may
  // change it (its owner or root; for anyone else it stays as it is).
  (void)dos::take_owner_and_mode(static_cast<dos::Handle>(old_file), static_cast<dos::Handle>(old_file), kWidestMode);
  // The file must still be the one the edits were placed in.
  int32_t size = file_seek(old_file, 0, 2);
  if (size < 0 || size / static_cast<int32_t>(kRecordSize) != count)
    return fail_rewrite(old_file, copy, "reading", table);
  if (!write_new_copy(old_file, copy->handle(), count, placed, image) || !copy->sync())
    return fail_rewrite(old_file, copy, "writing the new copy", temporary);
  if (!close_handle(old_file)) return fail_rewrite(old_file, copy, "reading", table);
  if (!keep_backup(table, backup)) return fail_rewrite(old_file, copy, "keeping the old directory as", backup);
  if (!copy->take_name()) return fail_rewrite(old_file, copy, "naming the new copy", table);
  // The new directory is in place and visible; committing the folder
  // makes it survive a power failure, and a failure there changes nothing
  // seen (so it is not the commit() that would delete the named file).
  (void)copy->sync_folder();
  return DirectoryChange::kMade;
}

// kMade, or kFailure when the write or the commit fails.
DirectoryChange update_in_place(NamesSession& names, const Placed& edit) {
  const bool ok = names.write(NamesFile::kMain, edit.position, edit.edit->record) && names.commit();
  (void)names.close();  // the record is written and committed, or not
  return ok ? DirectoryChange::kMade : DirectoryChange::kFailure;
}

}  // namespace

DirectoryChange directory_apply(const std::vector<DirectoryEdit>& edits) {
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kUpdate);
  if (!names) return DirectoryChange::kFailure;
  if (edits.empty()) return DirectoryChange::kDoesNotFit;
  std::vector<Placed> placed;
  const DirectoryChange fits = place_edits(*names, edits, &placed);
  if (fits != DirectoryChange::kMade) return fits;
  if (placed.size() == 1 && placed[0].edit->kind == DirectoryEdit::kReplace) return update_in_place(*names, placed[0]);
  // The rewrite holds the directory lock past the session, whose files
  // close now: the records in memory are the rewrite's from here, and the
  // copy is written from them.
  DirectoryLockHold hold;
  if (!hold.held()) return DirectoryChange::kFailure;
  const int count = names->record_count(NamesFile::kMain);
  dos::MemoryBlock image;
  const bool in_memory = names->take_image(&image);
  names.reset();
  return replace_directory(count, placed, in_memory ? image.data() : nullptr);
}

DirectoryChange directory_update(const DirectoryRecord& record) {
  return directory_apply({{DirectoryEdit::kReplace, record}});
}

DirectoryChange directory_rewrite(int operation, const DirectoryRecord& record) {
  return directory_apply(
      {{operation == kRewriteInsert ? DirectoryEdit::kInsert : DirectoryEdit::kDelete, record}});
}

}  // namespace zeb
