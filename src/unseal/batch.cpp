#include "unseal/batch.h"

#include "common/console.h"
#include "common/dosfile.h"
#include "dos/dos.h"
#include "files/fileops.h"
#include "message/envelope.h"
#include "program/startup.h"
#include "text/text.h"
#include "unseal/reported.h"
#include "unseal/undelivered.h"
#include "unseal/unseal.h"

namespace zeb {
namespace {

// Room kept for the descriptors of one more message (output, receipt,
// parcel, message file).
constexpr size_t kHeldReserve = 8;

// The message is out: it leaves the mailbox, and its parcel with it.
void remove_message(const PendingMessage& m) {
  if (file_delete(m.path) != 0) {
    report_error(kErrorUnnumbered, " Cannot remove %s ", {m.path});  // the next run repeats it
  } else {
    if (!m.attachment.copy.empty() || m.attachment.embedded) file_delete(m.attachment.parcel);
    forget_error_report(m.path, m.mcb);
  }
  ++run_state.messages_unsealed;
}

// A notice that was written but could not be committed: the message
// leaves all the same, as it does when its notice cannot be written.
void notice_lost(const PendingMessage& m, const std::string& folder) {
  std::string queue = mail_path("OUT\\", "");
  const bool local = folder != upper_string(queue);
  report_error(kErrorNoEnvelope, " Can't create ZEB transport envelope! ");
  // write_envelope's result for a local recipient whose mailbox refuses it.
  note_undelivered(m.mcb, 0, local ? kErrorNoApplication : kErrorNoEnvelope, dos::kWriteFault);
}

}  // namespace

void MessageBatch::begin_message() {
  if (open_->messages.empty()) open_->started = dos::timer_ticks();
  open_->files.begin_group();
}

void MessageBatch::add(PendingMessage message) {
  message.end = open_->files.size();
  open_->messages.push_back(std::move(message));
}

bool MessageBatch::due() const {
  if (open_->messages.empty()) return false;
  if (run_settings.single_file_mode || open_->messages.size() >= kBatchMessages) return true;
  if (dos::held_room() < kHeldReserve) return true;
  return dos::timer_ticks() - open_->started >= kBatchTicks;
}

void MessageBatch::failed(PendingMessage& m, bool output_failed) {
  report_error(kErrorUnnumbered, "Cant post to dir: %s", {m.destination});
  report_error(kErrorUnnumbered, "Could not seal: %s [%d]", {m.path, kFailed});
  if (output_failed) {
    // The message file was closed with its step; the error report may
    // carry its body (and the attachment copy) back.
    int handle = Openfile(m.path, kOpenRead | kOpenRaw);
    send_error_report_once(m.mcb, handle, m.path, kFailed);
    if (handle >= 0) file_close(handle);
  }
  if (!m.attachment.copy.empty()) file_delete(m.attachment.copy);
}

// The rest of an ended batch's commit, once its data commits are done.
void MessageBatch::complete(Batch& batch) {
  const bool durable = batch.files.finish();
  for (PendingMessage& m : batch.messages) {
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
