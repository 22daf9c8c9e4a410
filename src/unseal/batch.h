// The group commit of UNSEAL.
//
// Unsealing a message writes its output (and its receipt) completely under
// temporary names; the message then waits in the run's MessageBatch. At
// the batch's commit every waiting file is committed to stable storage,
// named (never replacing), each folder that received a name is committed
// once (the destination, the mailboxes and OUT\ that received notices),
// and only then do the messages leave the mailbox. A batch ends after
// kBatchMessages messages, once it is kBatchTicks timer ticks old, and
// before the process runs short of descriptors; the data commits of its
// files then start, and the rest of its commit (the names, the folders,
// the deletions) is done when the next batch ends, so that the disk works
// while the next messages are unsealed. In single-file mode every message
// is committed at once, and at the end of the run every batch is.
//
// What a crash costs: nothing is lost; at most the messages of one batch
// are unsealed a second time by the next run (their outputs and receipts
// may already be there): those of the batch that ended last have no output
// under a final name yet.
//
// The seam for writers of unsealed files: a writer (the destination folder
// of DOS here; a host Maildir could be another) calls begin_message(),
// adds the message's complete output to files() as the first file of the
// group (any PreparedFile), lets its notices join the same group (it
// passes files() to send_notice_or_note()), and hands the message
// over with add(). The batch does the rest: commits, deletions, counts and
// the reports of failures that only the commit finds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/folder.h"
#include "files/atomic.h"
#include "message/header.h"

namespace zeb {

constexpr size_t kBatchMessages = 256;
constexpr uint32_t kBatchTicks = 5;  // about a quarter of a second

// The attachment copy of single-file mode: the parcel is copied beside the
// output under the extension ".001", and leaves the in-parcel directory
// only with the message itself.
struct AttachmentCopy {
  std::string parcel;  // the parcel file, deleted once the message is out
  std::string copy;    // the ".001" file, deleted again when the output fails
  bool embedded = false;  // Maildir mode: the parcel travels inside the message
};

// A message whose output is written and waits for the commit.
struct PendingMessage {
  std::string path;         // the message file in the mailbox
  std::unique_ptr<McbRecord> mcb;  // for an error report when the commit fails
  AttachmentCopy attachment;
  size_t output = 0;        // its output's index in files()
  size_t end = 0;           // one past its group's last file
  // The held descriptor of the message with its claim (unseal/claim.h),
  // kept until the message leaves the mailbox; kNoClaim when none.
  uint32_t claim = kNoClaim;
  static constexpr uint32_t kNoClaim = 0xFFFFFFFFu;
  // The mailbox's held folder, in which the message is the last part of
  // its path (no folder: the path serves).
  std::shared_ptr<const dos::HeldFolder> mailbox;

  // The message's name in the mailbox.
  std::string_view name() const { return std::string_view(path).substr(path.rfind('\\') + 1); }
};

class MessageBatch {
 public:
  CommitBatch& files() { return open_->files; }
  // The messages handed over to the open batch.
  size_t messages() const { return open_->messages.size(); }

  // Starts the group of the next message's files.
  void begin_message();

  // Hands over a message: the new record, in the open batch, for the
  // caller to fill in (its output's index among them); its group ends with
  // the files added so far.
  PendingMessage& add();

  // Whether the open batch should end now.
  bool due() const;

  // Ends the open batch while the run goes on: the data commits of its
  // files start, and the batch that ended before it (whose commits have
  // had this one's time to run) is finished. In single-file mode: finish().
  void commit();

  // Finishes every batch, the open one too (the end of the run). For each
  // message: one whose output is durable leaves the mailbox (and counts as
  // unsealed); for the others "Cant post to dir" and "Could not seal" are
  // reported, the message stays, and an error report goes back when the
  // output itself failed and the message asks for one. A folder that
  // cannot be committed keeps every message of its batch.
  void finish();

 private:
  struct Batch {
    CommitBatch files;
    std::vector<PendingMessage> messages;
    uint32_t started = 0;  // timer ticks at its first message
    bool empty() const { return messages.empty() && files.empty(); }
  };

  void complete(Batch& batch);
  void complete_ended();  // the ended batch, when there is one
  void failed(PendingMessage& m, bool output_failed);

  Batch batches_[2];
  Batch* open_ = &batches_[0];
  Batch* ended_ = nullptr;  // ended, its data commits running
};

// The batch of the run.
MessageBatch& run_batch();

}  // namespace zeb
