#include "unseal/batch.h"

#include "common/console.h"
#include "common/dosfile.h"
#include "dos/dos.h"
#include "dos/sole.h"
#include "files/fileops.h"
#include "message/envelope.h"
#include "program/startup.h"
#include "text/text.h"
#include "unseal/claim.h"
#include "unseal/reported.h"
#include "unseal/undelivered.h"
#include "unseal/unseal.h"

namespace zeb {
namespace {

// Room kept for the descriptors of one more message (output, receipt,
// parcel, message file).
constexpr size_t kHeldReserve = 8;

// The message's descriptor goes, and its claim with it.
void release_claim(PendingMessage& m) {
  if (m.claim == PendingMessage::kNoClaim) return;
  (void)dos::release_held(m.claim);  // only read from: nothing to lose at the close
  m.claim = PendingMessage::kNoClaim;
}

// With still_named a message that somebody removed meanwhile (a station's
// UNSEAL that read it before the claim) counts as taken by them.
bool still_alone(const PendingMessage& m, bool still_named = false) {
  return m.claim == PendingMessage::kNoClaim || dos::claim_intact_held(m.claim, still_named) == dos::kOk;
}

// The message is out: it leaves the mailbox, and its parcel with it. One
// that somebody opened since its claim stays, output and all: it is
// unsealed again by a later run rather than lost to the one who has it.
void remove_message(PendingMessage& m) {
  ++run_state.messages_unsealed;
  if (!still_alone(m)) {
    release_claim(m);
    report_error(kErrorUnnumbered, " Cannot remove %s ", {m.path});
    note_opened_meanwhile(m.path, false);
    return;
  }
  // The open and the removable check looked at the message: its removal
  // needs no look of its own.
  const bool removed = m.mailbox ? m.mailbox->remove_checked(m.name()) == dos::kOk : file_delete(m.path) == 0;
  // An open that came during the removal got the message as it was.
  if (removed && !still_alone(m)) note_opened_meanwhile(m.path, true);
  release_claim(m);
  if (!removed) {
    report_error(kErrorUnnumbered, " Cannot remove %s ", {m.path});  // the next run repeats it
  } else {
    // A parcel left behind only takes room: the message is out and gone.
    if (!m.attachment.copy.empty() || m.attachment.embedded) (void)file_delete(m.attachment.parcel);
    forget_error_report(m.path, *m.mcb);
  }
}

// A message opened by somebody before its output had its name: the
// output goes, the message stays for a later run and is not counted, as
// one held at its claim.
void withdrawn(PendingMessage& m) {
  release_claim(m);
  --run_state.messages_found;
  held_elsewhere(m.path);
  // Best effort: the copy is a plain file in the destination, written again
  // when a later run unseals the message.
  if (!m.attachment.copy.empty()) (void)file_delete(m.attachment.copy);
}

// A notice that was written but could not be committed: the message
// leaves all the same, as it does when its notice cannot be written.
void notice_lost(const PendingMessage& m, const std::string& folder) {
  std::string queue = mail_path("OUT\\", "");
  const bool local = folder != upper_string(queue);
  report_error(kErrorNoEnvelope, " Can't create ZEB transport envelope! ");
  // write_envelope's result for a local recipient whose mailbox refuses it.
  note_undelivered(*m.mcb, 0, local ? kErrorNoApplication : kErrorNoEnvelope, dos::kWriteFault);
}

}  // namespace

void MessageBatch::begin_message() {
  if (open_->messages.empty()) open_->started = dos::timer_ticks();
  open_->files.begin_group();
}

PendingMessage& MessageBatch::add() {
  std::vector<PendingMessage>& messages = open_->messages;
  if (messages.capacity() < kBatchMessages) messages.reserve(kBatchMessages);
  PendingMessage& m = messages.emplace_back();
  m.end = open_->files.size();
  return m;
}

bool MessageBatch::due() const {
  if (open_->messages.empty()) return false;
  if (run_settings.single_file_mode || open_->messages.size() >= kBatchMessages) return true;
  if (dos::held_room() < kHeldReserve) return true;
  return dos::timer_ticks() - open_->started >= kBatchTicks;
}

void MessageBatch::failed(PendingMessage& m, bool output_failed) {
  release_claim(m);
  report_error(kErrorUnnumbered, "Cant post to dir: %s", {run_settings.destination});
  report_error(kErrorUnnumbered, "Could not seal: %s [%d]", {m.path, kFailed});
  if (output_failed) {
    // The message file was closed with its step; the error report may
    // carry its body (and the attachment copy) back.
    int handle = Openfile(m.path, kOpenRead | kOpenRaw);
    // A report that cannot be sent is noted where it fails.
    (void)send_error_report_once(*m.mcb, handle, m.path, kFailed);
    if (handle >= 0) (void)file_close(handle);  // only read from
  }
  if (!m.attachment.copy.empty()) (void)file_delete(m.attachment.copy);  // best effort, as above
}

// The rest of an ended batch's commit, once its data commits are done.
void MessageBatch::complete(Batch& batch) {
  // The last look before the names: whoever opened a message meanwhile
  // gets it as it is, and its output never appears.
  batch.files.await_data();
  dos::answer_lease_breaks();
  for (const PendingMessage& m : batch.messages)
    if (!still_alone(m, true)) batch.files.withdraw(m.output);
  const bool durable = batch.files.finish();
  for (PendingMessage& m : batch.messages) {
    if (batch.files.withdrawn(m.output)) {
      withdrawn(m);
      continue;
    }
    if (!batch.files.named(m.output)) {
      failed(m, durable);
      continue;
    }
    for (size_t i = m.output + 1; i < m.end; ++i)
      if (!batch.files.named(i)) notice_lost(m, batch.files.folder(i));
    remove_message(m);
  }
  batch.files.clear();
  batch.messages.clear();
}

void MessageBatch::complete_ended() {
  if (!ended_) return;
  complete(*ended_);
  ended_ = nullptr;
}

void MessageBatch::commit() {
  if (run_settings.single_file_mode) {
    finish();
    return;
  }
  complete_ended();
  if (open_->empty()) return;
  open_->files.start();
  ended_ = open_;
  open_ = open_ == &batches_[0] ? &batches_[1] : &batches_[0];
}

void MessageBatch::finish() {
  complete_ended();
  if (open_->empty()) return;
  open_->files.start();
  complete(*open_);
}

MessageBatch& run_batch() {
  static MessageBatch batch;
  return batch;
}

}  // namespace zeb
