/*
 * Sends the notice of a message and, when that fails, says on standard error which notice was
 * lost, for whom and why. The sending step brackets send_notice with a DOS error mark, so that the
 * line can give the cause beside the result; the caller gets the result unchanged.
 */
#include "unseal/undelivered.h"

#include "address/address.h"
#include "common/console.h"
#include "common/dosfile.h"
#include "dos/dos.h"
#include "message/envelope.h"
#include "message/msgid.h"
#include "program/startup_notes.h"

namespace zeb {
namespace {

// write_envelope's results as UNSEAL's error hook turns them.

const char* dos_error_text(uint16_t error) {
  switch (error) {
    case dos::kFileNotFound: return "file not found";
    case dos::kPathNotFound: return "folder not found";
    case dos::kTooManyOpenFiles: return "too many open files";
    case dos::kAccessDenied: return "access denied";
    case dos::kWriteFault: return "write fault";
    case dos::kReadFault: return "read fault";
    case dos::kSharingViolation: return "sharing violation";
    case dos::kDiskFull: return "disk full";
    case dos::kFileExists: return "file exists";
    // The number still tells such a code apart, as reason prints both.
    default: return "error";
  }
}

std::string reason(int result, uint16_t error) {
  std::string why;
  // Every result but the two named here reads as an attachment failure, so a new result code needs
  // its own branch.
  if (result == kErrorNoApplication) why = "the sender's mailbox for the application is missing or cannot be written";
  else if (result == kErrorNoEnvelope) why = "no envelope can be made in the outgoing queue OUT\\";
  else why = "its attachment cannot be stored";
  // Error 32, for example, adds " (DOS error 32, sharing violation)"; 0 adds nothing.
  if (error != 0) why += format_text(" (DOS error %d, %s)", {static_cast<int>(error), dos_error_text(error)});
  return why;
}

}  // namespace

void note_undelivered(const McbRecord& m, int outcome, int result, uint16_t error) {
  std::string sender;
  Fmtaddress(sender, m.sender, kAddrWhole);
  // The sender's text is the sender's: no control character of it reaches
  // the terminal.
  for (char& c : sender)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) c = '?';
  const std::string id = message_id_is_none(m.message_id) ? std::string("without identifier")
                                                          : message_id_text(m.message_id);
  // Outcome 0 means the message was unsealed, so the notice is a receipt; any other outcome makes
  // it an error report.
  note(format_text("the %s for message %s to its sender %s was not delivered: %s",
                   {outcome == 0 ? "receipt" : "error report", id, sender, reason(result, error)}));
}

// With a batch, a result of 0 is not yet a committed notice: a commit that fails later is told
// through note_undelivered by the group commit.
int send_notice_or_note(McbRecord& m, int message_file, int outcome, CommitBatch* batch) {
  // The notice's own path is not known here: the DOS error of its last
  // failed step says why.
  const DosErrorMark mark = dos_error_mark();
  // The mark must be taken before this call, or an older error could be given as the reason.
  const int result = send_notice(m, message_file, outcome, batch);
  if (result != 0) note_undelivered(m, outcome, result, dos_error_since(mark));
  return result;
}

}  // namespace zeb
