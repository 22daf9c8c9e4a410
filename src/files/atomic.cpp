#include "files/atomic.h"

#include <map>
#include <memory>
#include <optional>
#include <set>

#include "common/console.h"
#include "common/dosfile.h"
#include "datetime/calendar.h"
#include "dos/dos.h"
#include "dos/folder.h"
#include "files/fileops.h"
#include "files/paths.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr const char* kPending = ".$$$";
constexpr int kNameAttempts = 64;
constexpr unsigned kCopyBlock = 64 * 1024;
// A writer of unnamed files reserves its names this many at a time, and
// looks for other writers each time. A writer that joins later starts
// after those reservations, as far as they reach within kLookAhead of its
// own next name: a writer's unnamed files wait for their names for at
// most two batches of 256 (one committed, one written), so its
// reservation ends at most 512 + kReservedNames past that name.
constexpr uint64_t kReservedNames = 256;
constexpr uint64_t kLookAhead = 1024;

// ------------------------------------------------------------ folders

std::string folder_of(std::string_view path) {
  size_t cut = path.rfind('\\');
  return cut == std::string_view::npos ? std::string() : std::string(path.substr(0, cut + 1));
}

std::string key_of(std::string_view folder) {
  std::string key(folder);
  return upper_string(key);
}

}  // namespace

// What a run knows of a folder it writes into: the next unique name to try
// (past 0xFFFFFFFF with none left), its key for the batch, and the folder
// itself, held for the run (its leftovers are gone once it is there).
// Without a held folder (none could be opened) the files go by their paths.
struct AtomicFolder {
  uint64_t next = 0;
  std::string text;  // the folder as the run names it, ending in a backslash
  std::string key;   // the text in capitals
  dos::HeldFolder held;
  // Unnamed files: none once the file system makes none or another writer
  // of unique names is seen; otherwise only with names the run reserved.
  bool no_unnamed = false;
  bool joined = false;  // the run marked the folder as its writer
  uint64_t first_reserved = 0;
  uint64_t reserved_end = 0;
};
using SharedFolder = std::shared_ptr<AtomicFolder>;

namespace {

std::map<std::string, SharedFolder>& folders() {
  static std::map<std::string, SharedFolder> states;
  return states;
}

// The folder text of the last lookup and its state: a run writes its
// outputs into one folder, and the text need not be keyed for each.
struct LastFolder {
  std::string text;
  SharedFolder state;
};

LastFolder& last_folder() {
  static LastFolder last;
  return last;
}

// Opens the folder of a text that ends in a backslash or a colon, or is
// empty for the current folder.
uint16_t open_held(const std::string& text, dos::HeldFolder* out) { return dos::HeldFolder::open(text + ".", out); }

// Opens the folder again from its text: false when it cannot be.
bool reopen(AtomicFolder& folder) {
  dos::HeldFolder again;
  if (open_held(folder.text, &again) != dos::kOk) return false;
  folder.held = std::move(again);
  return true;
}

// Runs the operation on the held folder; a folder removed meanwhile (and
// perhaps made again) is opened again from its text once.
template <class Op>
uint16_t in_folder(AtomicFolder& folder, Op op) {
  uint16_t e = folder.held.held() ? op(folder.held) : dos::kPathNotFound;
  if (e != dos::kPathNotFound || !reopen(folder)) return e;
  return op(folder.held);
}

// The first name after the largest unique name in the folder (or the
// temporary of one), 0 for none; with remove_stale the temporaries that no
// running program writes go.
uint64_t after_largest_name(AtomicFolder& state, bool remove_stale) {
  uint32_t largest = 0;
  bool any = false;
  std::vector<std::string> names;
  // What it read before a failure still counts.
  (void)in_folder(state, [&names](const dos::HeldFolder& f) { return f.made_up_names(&names); });
  for (const std::string& name : names) {
    std::string_view n(name);
    const bool pending = n.size() > 4 && n.substr(n.size() - 4) == kPending;
    // A writer's lock (or a failed removal) leaves it: a later sweep tries again.
    if (pending && remove_stale)
      (void)in_folder(state, [&name](const dos::HeldFolder& f) { return f.remove_stale(name); });
    uint32_t v;
    if (hex_name_value(pending ? n.substr(0, n.size() - 4) : n, &v) && (!any || v > largest)) {
      largest = v;
      any = true;
    }
  }
  return any ? uint64_t{largest} + 1 : 0;
}

// The first time the run writes into the folder: one look at its entries
// finds the largest unique name (or temporary of one) and removes the
// temporaries that no running program writes. The look reads the names
// alone, without the folder's listing: a program that writes one file and
// ends (zebsend) would otherwise list the whole mailbox for it. A look
// that fails leaves the clock to choose (a name taken meanwhile gives way
// to the next).
void sweep(AtomicFolder& state) {
  const uint64_t after_largest = after_largest_name(state, true);
  // The clock is read once, here: from then on the run's names follow one
  // another, and they run ahead of the clock anyway (a name a second).
  const uint64_t now = static_cast<uint32_t>(Clocktime());
  state.next = after_largest > now ? after_largest : now;
}

// A writer that does not mark the folder (another program, a station)
// takes names of it while the run's unnamed files wait for theirs: the
// run's next names go past every name there, and its later files take
// their names when they are made, under temporaries, so that the names
// they are shown under hold.
void meet_other_writer(AtomicFolder& state) {
  state.no_unnamed = true;
  const uint64_t after_largest = after_largest_name(state, false);
  if (after_largest > state.next) state.next = after_largest;
}

const SharedFolder& folder_state(std::string_view folder) {
  LastFolder& last = last_folder();
  if (last.state && last.text == folder) return last.state;
  auto [it, fresh] = folders().try_emplace(key_of(folder));
  last.text = folder;
  last.state = it->second;
  if (!fresh) return it->second;
  it->second = std::make_shared<AtomicFolder>();
  AtomicFolder& state = *it->second;
  state.text = folder;
  state.key = it->first;
  (void)open_held(state.text, &state.held);  // none: the operations say why
  sweep(state);
  last.state = it->second;
  return it->second;
}

// The next unique name of the folder: after the largest there and after
// the clock's seconds when the run first wrote there; nothing once the
// names of eight digits are used up.
std::optional<std::string> next_unique_name(AtomicFolder& state) {
  const uint64_t candidate = state.next;
  if (candidate > 0xFFFFFFFFull) return std::nullopt;
  state.next = candidate + 1;
  std::string name(8, '0');
  auto v = static_cast<uint32_t>(candidate);
  for (size_t i = 8; i-- > 0; v >>= 4) name[i] = kHexDigits[v & 0xF];
  return name;
}

// Puts the writer's lock on a temporary file just created: the handle, or
// -1 (dos_error set). A cleaner that removed the fresh file before the
// lock counts as a name already taken (error 80). remove deletes the
// temporary.
template <class Remove>
int claimed(int handle, Remove remove) {
  if (handle < 0) return -1;
  uint16_t claimed = dos::claim_temporary(static_cast<dos::Handle>(handle));
  if (claimed == dos::kOk) return handle;
  // Cleanup of a file nothing was written to; the claim's error is the one
  // the caller learns. A temporary left behind is swept as stale later.
  (void)file_close(handle);
  if (claimed != dos::kFileNotFound) remove();
  store_dos_error(claimed == dos::kFileNotFound ? dos::kFileExists : claimed);
  return -1;
}

// Creates the temporary file of a path new, with the writer's lock.
int create_claimed(const std::string& temporary) {
  return claimed(Createnew(temporary), [&temporary] { (void)file_delete(temporary); });
}

// The same for a made-up name of the folder, opened again once as above.
int create_claimed_in(AtomicFolder& folder, const std::string& name) {
  int handle = -1;
  const uint16_t e = in_folder(folder, [&](const dos::HeldFolder& f) {
    handle = Createnew_made_up_in(f, name);
    return handle >= 0 ? dos::kOk : dos_error;
  });
  if (e != dos::kOk) store_dos_error(e);  // the create's error, or 3 when no folder could be held
  return claimed(handle, [&] { (void)in_folder(folder, [&](const dos::HeldFolder& f) { return f.remove(name); }); });
}

// The run's first unique file in the folder marks it as the run's, and
// reserves names for unnamed files when no other writer is there. With
// others the run's names start after their reservations, and it writes
// under temporaries, as they may. False: no unnamed files here.
bool join_folder_writers(AtomicFolder& state) {
  state.joined = true;
  dos::HeldFolder::WriterStanding standing;
  const uint64_t first = state.next;
  const uint64_t end = first + kReservedNames;
  const uint16_t e = in_folder(
      state, [&](const dos::HeldFolder& f) { return f.join_writers(first, end, first + kLookAhead, &standing); });
  if (e != dos::kOk) return false;  // no marks here: temporaries, which need none
  if (!standing.alone) {
    if (standing.after_reserved > state.next) state.next = standing.after_reserved;
    return false;
  }
  state.first_reserved = first;
  state.reserved_end = end;
  return true;
}

// Whether the folder's next unique file may be unnamed: while the run is
// the folder's only writer, within its reservation, which grows as the
// names are used while the run stays alone.
bool may_make_unnamed(AtomicFolder& state) {
  if (!state.joined) return join_folder_writers(state);
  if (state.next < state.reserved_end) return true;
  bool alone = false;
  const uint64_t end = state.next + kReservedNames;
  const uint16_t e = in_folder(
      state, [&](const dos::HeldFolder& f) { return f.extend_unnamed(state.first_reserved, end, &alone); });
  if (e != dos::kOk || !alone) return false;
  state.reserved_end = end;
  return true;
}

// An unnamed file in the folder: the handle, or -1 (dos_error set; 1 when
// the file system makes none).
int create_unnamed_in(AtomicFolder& folder) {
  dos::Handle handle = 0;
  const uint16_t e = in_folder(folder, [&handle](const dos::HeldFolder& f) { return f.create_unnamed(0, &handle); });
  if (e == dos::kOk) return handle;
  store_dos_error(e);
  return -1;
}

bool name_taken(uint16_t error) { return error == dos::kFileExists || error == dos::kAccessDenied; }

// The claimed temporary of a unique name, *name first and then the
// folder's next names while the ones tried are taken: the handle, with
// *name the name it is for; -1 (dos_error set) when none can be made.
int claim_unique_temporary(AtomicFolder& folder, std::string* name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    if (attempt > 0) {
      std::optional<std::string> next = next_unique_name(folder);
      if (!next) {
        store_dos_error(dos::kCannotMake);
        return -1;
      }
      *name = std::move(*next);
    }
    const int handle = create_claimed_in(folder, *name + kPending);
    if (handle >= 0 || !name_taken(dos_error)) return handle;
  }
  return -1;
}

}  // namespace

// ------------------------------------------------------------ AtomicFile

AtomicFile::AtomicFile(int handle, std::shared_ptr<AtomicFolder> folder, std::string temporary, std::string path,
                       NameMode mode, bool unique)
    : handle_(handle),
      folder_(std::move(folder)),
      temporary_(std::move(temporary)),
      path_(std::move(path)),
      mode_(mode),
      unique_(unique) {}

std::unique_ptr<AtomicFile> AtomicFile::create(std::string_view path, NameMode mode) {
  const std::string temporary = replace_extension(path, kPending);
  SharedFolder folder = folder_state(folder_of(path));
  int handle = create_claimed(temporary);
  // A temporary of this name from a killed run that arrived after the
  // folder was swept.
  if (handle < 0 && dos_error == dos::kFileExists && dos::remove_stale(temporary) == dos::kOk)
    handle = create_claimed(temporary);
  if (handle < 0) return nullptr;
  return std::unique_ptr<AtomicFile>(new AtomicFile(handle, std::move(folder), temporary, std::string(path), mode, false));
}

// Both names of a unique file are this program's own, in capitals: they
// are made in the held folder without a listing. Where the file system
// can, the file has no name at all until it is linked to its final one:
// no temporary name, so no writer's lock and no rename.
std::unique_ptr<AtomicFile> AtomicFile::create_unique(std::string_view directory) {
  SharedFolder folder = folder_state(directory);
  // Whether this one may be unnamed is asked first: the answer may move
  // the folder's next name on.
  if (!folder->no_unnamed && !may_make_unnamed(*folder)) folder->no_unnamed = true;
  std::optional<std::string> name = next_unique_name(*folder);
  if (!name) {
    store_dos_error(dos::kCannotMake);
    return nullptr;
  }
  if (!folder->no_unnamed) {
    int handle = create_unnamed_in(*folder);
    if (handle >= 0) {
      std::string path = folder->text + *name;
      std::unique_ptr<AtomicFile> file(
          new AtomicFile(handle, std::move(folder), std::string(), std::move(path), NameMode::kNoReplace, true));
      file->unnamed_ = true;
      return file;
    }
    if (dos_error != dos::kInvalidFunction) return nullptr;
    folder->no_unnamed = true;
  }
  int handle = claim_unique_temporary(*folder, &*name);
  if (handle < 0) return nullptr;
  std::string path = folder->text + *name;
  std::string temporary = path + kPending;
  return std::unique_ptr<AtomicFile>(
      new AtomicFile(handle, std::move(folder), std::move(temporary), std::move(path), NameMode::kNoReplace, true));
}

bool AtomicFile::seal() {
  if (state_ == State::kHeld) return true;
  if (state_ != State::kWriting) return false;
  if (dos::hold(static_cast<dos::Handle>(handle_), &ticket_) != dos::kOk) {
    discard();
    return false;
  }
  handle_ = -1;
  state_ = State::kHeld;
  return true;
}

bool AtomicFile::sync() {
  if (!seal()) return false;
  const uint16_t e = dos::commit_held(ticket_);
  if (e == dos::kOk) return true;
  discard();
  store_dos_error(e);  // why, for the caller's report
  return false;
}

bool AtomicFile::ticket(uint32_t* ticket) const {
  if (state_ != State::kHeld) return false;
  *ticket = ticket_;
  return true;
}

bool AtomicFile::synced(bool ok) {
  if (!ok) discard();
  return ok;
}

// The unique file's rename to the name, in the held folder.
bool AtomicFile::rename_unique(const std::string& name) {
  const uint16_t e = in_folder(*folder_, [&](const dos::HeldFolder& f) {
    if (unnamed_) return f.link_held(ticket_, name);
    return f.rename_made_up(std::string_view(temporary_).substr(folder_->text.size()), f, name);
  });
  if (e == dos::kOk) return true;
  store_dos_error(e);
  return false;
}

// A name taken meanwhile gives way to a later one (the temporary keeps the
// name it was written under). An unnamed file that the folder cannot link
// goes on as a temporary.
bool AtomicFile::take_unique_name() {
  std::string name = path_.substr(folder_->text.size());
  const std::string planned = name;
  bool named = false;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    named = rename_unique(name);
    if (named) break;
    if (unnamed_ && dos_error == dos::kInvalidFunction) {
      if (!become_temporary(&name)) return false;
      continue;
    }
    if (!name_taken(dos_error)) break;
    if (unnamed_ && !folder_->no_unnamed) meet_other_writer(*folder_);
    std::optional<std::string> next = next_unique_name(*folder_);
    if (!next) break;
    name = std::move(*next);
  }
  if (named && name != planned) path_ = folder_->text + name;
  return named;
}

// The held unnamed file's bytes copied to a new temporary of the name (or
// of a later one when that is taken), whose data is then committed; the
// unnamed file goes. False when that fails: the caller discards the file.
bool AtomicFile::become_temporary(std::string* name) {
  folder_->no_unnamed = true;
  dos::Handle source = 0;
  if (uint16_t e = dos::unhold(ticket_, &source)) {
    store_dos_error(e);
    return false;
  }
  // From here on a discard closes whichever file handle_ holds.
  state_ = State::kWriting;
  handle_ = source;
  const int target = claim_unique_temporary(*folder_, name);
  if (target < 0) return false;
  const bool copied = copy_file_to(source, 0, target);
  (void)file_close(source);  // only read from; the unnamed file goes with it
  handle_ = target;
  unnamed_ = false;
  temporary_ = folder_->text + *name + kPending;
  return copied && sync();
}

// The rename never replaces a file in kNoReplace mode: for a unique name
// it is what makes the name exclusive, and a name taken meanwhile gives
// way to a later one (the temporary keeps the name it was written under).
bool AtomicFile::take_name() {
  if (state_ == State::kNamed) return true;
  if (!seal()) return false;
  bool named = false;
  if (mode_ == NameMode::kReplace) {
    const uint16_t e = dos::rename_replacing(temporary_, path_);
    if (e != dos::kOk) store_dos_error(e);
    named = e == dos::kOk;
  } else if (!unique_) {
    named = Rename(temporary_, path_) == 1;
  } else {
    named = take_unique_name();
  }
  if (!named) {
    discard();
    return false;
  }
  // The data was committed before the name; the writer's lock goes only
  // now, and a close that fails after that loses nothing.
  release();
  state_ = State::kNamed;
  return true;
}

std::string AtomicFile::folder_key() const { return folder_->key; }

bool AtomicFile::sync_folder() {
  return in_folder(*folder_, [](const dos::HeldFolder& f) { return f.commit(); }) == dos::kOk;
}

bool AtomicFile::commit() {
  if (!sync() || !take_name()) return false;
  if (sync_folder()) return true;
  discard();
  return false;
}

// Closes the file without asking the close: either the file is discarded
// next, or it is named, and its data was committed before the name.
void AtomicFile::release() {
  if (state_ == State::kWriting && handle_ >= 0) (void)file_close(handle_);
  if (state_ == State::kHeld) (void)dos::release_held(ticket_);
  handle_ = -1;
}

void AtomicFile::discard() {
  if (state_ == State::kGone) return;
  const bool named = state_ == State::kNamed;
  release();
  state_ = State::kGone;
  // A temporary that stays is swept as stale by a later run; a named file
  // that stays is a complete one. An unnamed file went with its close.
  if (named || !unnamed_) (void)file_delete(named ? path_ : temporary_);
}

// ----------------------------------------------------------- CommitBatch

size_t CommitBatch::add(std::unique_ptr<PreparedFile> file) {
  std::string folder = file->folder_key();
  entries_.push_back(Entry{std::move(file), chain_, false, std::move(folder)});
  chain_ = true;
  return entries_.size() - 1;
}

bool CommitBatch::commit() {
  start();
  return finish();
}

void CommitBatch::start() {
  // The data of every file: those the DOS layer holds all at once.
  std::vector<uint32_t> tickets;
  tickets.reserve(entries_.size());
  held_.clear();
  held_.reserve(entries_.size());
  for (size_t i = 0; i < entries_.size(); ++i) {
    uint32_t t;
    if (entries_[i].file->ticket(&t)) {
      tickets.push_back(t);
      held_.push_back(i);
    } else {
      entries_[i].named = entries_[i].file->sync();
    }
  }
  dos::start_commit_held_all(tickets);
  awaiting_ = true;
}

void CommitBatch::await_data() {
  if (!awaiting_) return;
  awaiting_ = false;
  std::vector<uint16_t> results;
  dos::finish_commit_held_all(&results);
  // Results that are not there (a commit started by someone else ended
  // this one) count as failed.
  for (size_t k = 0; k < held_.size(); ++k)
    entries_[held_[k]].named = entries_[held_[k]].file->synced(k < results.size() && results[k] == dos::kOk);
  held_.clear();
}

void CommitBatch::withdraw(size_t index) {
  if (index < entries_.size()) entries_[index].withdrawn = true;
}

bool CommitBatch::finish() {
  await_data();
  bool before = true;
  for (Entry& e : entries_) {
    if ((e.follows && !before) || e.withdrawn) e.named = false;
    if (e.named) e.named = e.file->take_name();
    else e.file->discard();
    before = e.named;
  }
  std::set<std::string> committed;
  bool all = true;
  for (Entry& e : entries_) {
    if (!e.named || !committed.insert(e.folder).second) continue;
    if (!e.file->sync_folder()) all = false;
  }
  if (!all)
    for (Entry& e : entries_) e.named = false;
  // Named files stay whatever happens: they are complete, only perhaps not
  // yet durable, and the caller keeps their sources.
  for (Entry& e : entries_) e.file.reset();
  return all;
}

void CommitBatch::clear() {
  for (Entry& e : entries_)
    if (e.file) e.file->discard();
  entries_.clear();
  chain_ = false;
}

void CommitBatch::discard_from(size_t index) {
  for (size_t i = index; i < entries_.size(); ++i)
    if (entries_[i].file) entries_[i].file->discard();
  if (index < entries_.size()) entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(index), entries_.end());
}

// ------------------------------------------------------------ copying

bool copy_file_data(int source, int32_t position, const std::function<bool(std::string_view)>& sink) {
  if (position >= 0 && file_seek(source, position, 0) < 0) return false;
  static char block[kCopyBlock];  // one for the process: no allocation per message
  for (;;) {
    int n = file_read(source, block, kCopyBlock);
    if (n < 0) return false;
    if (n == 0) return true;
    if (!sink(std::string_view(block, static_cast<size_t>(n)))) return false;
    // The layer reads a file short only at its end: no read to hear it.
    if (n < static_cast<int>(kCopyBlock)) return true;
  }
}

bool copy_file_to(int source, int32_t position, int target) {
  if (position >= 0 && file_seek(source, position, 0) < 0) return false;
  const auto from = static_cast<dos::Handle>(source), to = static_cast<dos::Handle>(target);
  uint32_t done = 0;
  bool full = false;
  if (uint16_t e = dos::copy_rest(from, to, &done, &full)) {
    store_dos_error(e);
    return false;
  }
  return !full;  // a full disk is a short write, as file_write has it
}

void reset_atomic_files() {
  last_folder() = LastFolder();
  folders().clear();
}

}  // namespace zeb
