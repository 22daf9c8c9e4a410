// Atomic files: a file that readers see complete under its name or not at
// all, alone or committed with many others at once.
//
// An AtomicFile is written under a temporary name, its final name with the
// extension ".$$$" (which no scan for messages or outputs selects), and
// takes its final name only once its data is on stable storage. Its
// commit is, in this order: the data (a commit of the file), the name (a
// rename), the folder (a commit of the folder's entries, so that the name
// survives a power failure on file systems that do not order metadata).
//
// Names: kNoReplace never replaces a file (DOS rename); kReplace replaces
// an older file of the name in one step, so that the name always leads to
// the old or the new file. A unique file gets eight hexadecimal digits and
// no extension, after the largest name of that form (or its temporary) in
// the folder and the clock's seconds when the run first writes there,
// whichever is later, and never wraps: a folder full of names of the
// current second still takes the next file at once. A name taken by another process meanwhile gives way to the next.
// Where the file system makes unnamed files (dos::HeldFolder::
// create_unnamed), a unique file has no temporary name: it is written
// without any name, which no one else can open, and its commit links it
// to its final name instead of renaming it. A file dropped or a run killed
// before that leaves nothing behind. Since no one sees such a file's name
// before it is linked, a run makes unnamed files only while it is the one
// writer of unique names that marks the folder (dos::HeldFolder::
// join_writers), with names that it reserved there; a writer that comes
// later starts after them, and every writer that is not alone writes under
// temporaries, which claim their names when they are made. Either way the
// name a file is given when it is made holds, unless a writer that does
// not mark the folder takes it meanwhile.
//
// Leftovers: while it is written, and until it has its name, a temporary
// file carries its writer's lock (dos::claim_temporary). The first time a
// run creates a file in a folder it removes the temporaries there that no
// running program holds: the leftovers of killed runs.
//
// A CommitBatch commits many prepared files together (a group commit):
// every file's data first, then every name in the order the files were
// added, then each folder that received a name once. The files added
// within one group form a chain: each takes its name only when the one
// before it did.
//
// Failures are values: a file that cannot be committed is deleted (unless
// the disk refuses that too) and reports false, with dos_error saying why
// where the step's own call failed (create, commit, rename); nothing here
// prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zeb {

enum class NameMode { kNoReplace, kReplace };

// What a run knows of a folder that it writes into (atomic.cpp).
struct AtomicFolder;

// A file written completely that waits for its name: what a CommitBatch
// commits. Other writers (a host folder rather than a DOS one) can join a
// batch through it.
class PreparedFile {
 public:
  virtual ~PreparedFile() = default;
  [[nodiscard]] virtual bool sync() = 0;                       // the data on stable storage
  [[nodiscard]] virtual bool take_name() = 0;                  // the final name; false: not named
  virtual std::string folder_key() const = 0;    // the folder that receives the name
  [[nodiscard]] virtual bool sync_folder() = 0;                // commits that folder's entries
  virtual void discard() = 0;                    // deletes the file (named or not)
  // A file held by the DOS layer (dos::hold) gives its ticket, so that the
  // batch commits it together with the others; synced() then tells it
  // the outcome in place of sync().
  [[nodiscard]] virtual bool ticket(uint32_t*) const { return false; }
  [[nodiscard]] virtual bool synced(bool ok) { return ok; }
};

class AtomicFile final : public PreparedFile {
 public:
  // A file that takes the path when committed. nullptr when DOS refuses
  // (dos_error set), also when a temporary of that name is still being
  // written by another process.
  [[nodiscard]] static std::unique_ptr<AtomicFile> create(std::string_view path, NameMode mode);

  // A file with a new unique name in the directory (a full directory text
  // ending with a backslash). nullptr when none can be created there.
  [[nodiscard]] static std::unique_ptr<AtomicFile> create_unique(std::string_view directory);

  // A file dropped before it has its name is deleted.
  ~AtomicFile() override {
    if (state_ != State::kNamed) discard();
  }
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // The DOS handle to write through until seal(); -1 afterwards.
  int handle() const { return handle_; }
  // The full path the file has once committed (a unique name may still
  // move on when another process takes it first).
  const std::string& path() const { return path_; }

  // Ends the writing: the DOS handle is given up and the file is held open
  // with its writer's lock until it is named. False when that fails (the
  // file is deleted).
  [[nodiscard]] bool seal();

  // Data, name and folder, now. True when the file is complete under its
  // name; otherwise it is deleted and the result is false.
  [[nodiscard]] bool commit();

  [[nodiscard]] bool sync() override;
  [[nodiscard]] bool ticket(uint32_t* ticket) const override;
  [[nodiscard]] bool synced(bool ok) override;
  [[nodiscard]] bool take_name() override;
  std::string folder_key() const override;
  [[nodiscard]] bool sync_folder() override;
  void discard() override;

 private:
  AtomicFile(int handle, std::shared_ptr<AtomicFolder> folder, std::string temporary, std::string path,
             NameMode mode, bool unique);
  void release();
  [[nodiscard]] bool rename_unique(const std::string& name);
  [[nodiscard]] bool take_unique_name();
  [[nodiscard]] bool become_temporary(std::string* name);

  enum class State { kWriting, kHeld, kNamed, kGone };
  int handle_;
  uint32_t ticket_ = 0;
  std::shared_ptr<AtomicFolder> folder_;
  std::string temporary_;
  std::string path_;
  NameMode mode_;
  bool unique_;
  bool unnamed_ = false;  // made without a name (no temporary_)
  State state_ = State::kWriting;
};

class CommitBatch {
 public:
  CommitBatch() = default;
  ~CommitBatch() { clear(); }
  CommitBatch(const CommitBatch&) = delete;
  CommitBatch& operator=(const CommitBatch&) = delete;

  // Starts a new group: the files added from now on form one chain.
  void begin_group() { chain_ = false; }

  // Adds a prepared file to the current group; its index.
  size_t add(std::unique_ptr<PreparedFile> file);

  // Commits every file as described above. A file whose data or name
  // fails is deleted, and so is every later file of its group. True when
  // every folder that received a name was committed; when one was not,
  // the names stay but none counts as durable (named() is false for all).
  [[nodiscard]] bool commit();

  // commit() in two steps: start() seals the files and starts their data
  // commits (dos::start_commit_held_all), finish() waits for them and does
  // the rest, with commit()'s result. The caller may write other files in
  // between, but starts no other batch.
  void start();
  [[nodiscard]] bool finish();

  // Between start() and finish(): await_data() waits for the data commits
  // (finish() does it too), and withdraw() takes a file out before the
  // names are given: it is deleted at finish(), and so is every later file
  // of its group.
  void await_data();
  void withdraw(size_t index);

  // After commit(): whether the file is complete and durable under its
  // name.
  [[nodiscard]] bool named(size_t index) const { return index < entries_.size() && entries_[index].named; }
  // Whether the file was withdrawn (withdraw()), until clear().
  [[nodiscard]] bool withdrawn(size_t index) const { return index < entries_.size() && entries_[index].withdrawn; }
  // The folder (its key, in capitals) that was to receive the file's name.
  const std::string& folder(size_t index) const { return entries_.at(index).folder; }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

  // Deletes the files of a batch that was not committed, and forgets all.
  void clear();

  // Deletes the files added from the index on (not yet committed), and
  // forgets them: a group whose message could not be handed over.
  void discard_from(size_t index);

 private:
  struct Entry {
    std::unique_ptr<PreparedFile> file;
    bool follows = false;  // depends on the entry before it
    bool named = false;
    std::string folder;
    bool withdrawn = false;
  };
  std::vector<size_t> held_;  // between start() and finish(): the entries whose data commits run
  std::vector<Entry> entries_;
  bool chain_ = false;
  bool awaiting_ = false;  // started, its data commits not yet awaited
};

// The copy for a sink that works on the bytes: hands the source file's
// bytes from the position (or from where it stands, with -1) to its end to
// the sink in blocks. The sink must not copy a file itself (the block is
// the layer's one).
// True at the end of the file; false when a seek or read fails (never
// taken for the end) or the sink returns false.
[[nodiscard]] bool copy_file_data(int source, int32_t position, const std::function<bool(std::string_view)>& sink);

// The same copy straight into the target handle, at its position: the
// kernel copies the bytes where the file systems can. True when every byte
// reached the target; false when a seek, read or write fails (dos_error
// holds why) or the disk fills up.
[[nodiscard]] bool copy_file_to(int source, int32_t position, int target);

// Forgets which folders were swept and where their unique names stand;
// for tests that start a new "run" in one process.
void reset_atomic_files();

}  // namespace zeb
