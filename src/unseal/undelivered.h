// The notice of an unsealed message, and a word on standard error when it
// cannot be delivered.
//
// A receipt or an error report that cannot be written changes nothing of
// UNSEAL's exit code, and its verbose transcript mentions it only with -V;
// a Linux user running without -V would never learn that the sender waits
// in vain. So every notice that is due but not delivered is named in one
// line on standard error, with the reason.
#pragma once

#include <cstdint>

#include "files/atomic.h"
#include "message/header.h"

namespace zeb {

// send_notice() for the message (into the batch when one is given), and the
// note when it fails; returns what send_notice() returns.
[[nodiscard]] int send_notice_or_note(McbRecord& message, int message_file, int outcome, CommitBatch* batch);

// The note alone, for a notice that failed with the result of
// write_envelope and the DOS error (0: none known); the group commit uses
// it for a notice whose commit fails.
void note_undelivered(const McbRecord& message, int outcome, int result, uint16_t error);

}  // namespace zeb
