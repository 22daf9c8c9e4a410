/*
 * Opens mailbox messages for unsealing and takes one only when the claim on it succeeds.
 * hold_mailbox tries to hold the folder, open_message opens a message in it and claims the handle,
 * and message_still_alone later asks whether that claim is intact. A refusal at any of these
 * message steps is reported through held_elsewhere.
 */
#include "unseal/claim.h"

#include <cstdlib>

#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "dos/sole.h"
#include "files/fileops.h"
#include "program/startup_notes.h"
#include "text/text.h"
#include "unseal/unseal.h"

namespace zeb {
namespace {

// The flag is set only once there is a reason to report, so an empty reason leaves the question
// open for the next message.
void note_blind_once(uint32_t settle) {
  if (run_state.blind_noted) return;
  const std::string reason = dos::blind_reason();
  if (reason.empty()) return;
  run_state.blind_noted = true;
  const std::string rule = settle == 0
                               ? std::string("ZEB_SETTLE_SECONDS=0 takes every message however recently it changed")
                               : format_text("a message changed within the last %d seconds is left for a later run "
                                             "(ZEB_SETTLE_SECONDS)",
                                             {static_cast<int>(settle)});
  note("cannot tell whether a station or another program has a message open (" + reason + "): " + rule +
       "; for the full protection give unseal the CAP_LEASE capability (setcap cap_lease+ep) or let the "
       "mailbox files belong to the user who runs unseal (Samba's force user)");
}

}  // namespace

void held_elsewhere(const std::string& path) {
  report_error(kErrorUnnumbered, " Can't find file to unseal: %s ", {path});
}

// An unset, empty, non-numeric or overlong value gives the default, while "0" is accepted as zero.
// Six digits at most keep atoi within range: 999999 is the largest result.
uint32_t settle_seconds() {
  std::optional<std::string> value = environment("ZEB_SETTLE_SECONDS");
  if (!value || value->empty() || value->size() > 6) return kSettleSeconds;
  for (char c : *value)
    if (c < '0' || c > '9') return kSettleSeconds;
  return static_cast<uint32_t>(std::atoi(value->c_str()));
}

// The "." is appended directly, so directory is expected to end in its separator. A null folder
// makes open_message use the full path.
Mailbox hold_mailbox(const std::string& directory) {
  Mailbox mailbox{directory, nullptr};
  auto folder = std::make_shared<dos::HeldFolder>();
  // A mailbox that cannot be held is read through its paths, which report why.
  if (dos::HeldFolder::open(directory + ".", folder.get()) == dos::kOk) mailbox.folder = std::move(folder);
  return mailbox;
}

// On success the caller owns the returned handle and *refused is untouched; on -1 nothing stays
// open and *refused holds the error. name and path must mean the same file, since either may be
// the one opened.
int open_message(const Mailbox& mailbox, const std::string& name, const std::string& path, uint16_t* refused) {
  int handle = mailbox.folder ? Dosopen_in(*mailbox.folder, name, dos::kAccessRead | dos::kShareDenyAll)
                              : Openfile(path, kOpenRead | kOpenRaw | kOpenExclusive);
  if (handle < 0) {
    *refused = dos_error;
    held_elsewhere(path);
    return -1;
  }
  const uint32_t settle = run_settings.settle_seconds;
  const uint16_t claimed = dos::claim_sole(static_cast<dos::Handle>(handle), settle);
  // Stands before the result is examined, so the note also appears when the claim is refused.
  note_blind_once(settle);
  if (claimed != dos::kOk) {
    *refused = claimed;
    (void)file_close(handle);  // only read from
    held_elsewhere(path);
    return -1;
  }
  return handle;
}

// The handle stays open on false too; closing it is left to the caller.
bool message_still_alone(int handle, const std::string& path) {
  if (dos::claim_intact(static_cast<dos::Handle>(handle)) == dos::kOk) return true;
  held_elsewhere(path);
  return false;
}

void note_opened_meanwhile(const std::string& path, bool removed) {
  if (removed)
    note(host_path_text(path) + ": opened by someone else while it was removed after unsealing: they have it too");
  else
    note(host_path_text(path) +
         ": opened by someone else while it was unsealed: left in the mailbox, its output stays (a later run "
         "unseals it again)");
}

}  // namespace zeb
