// At most one error report per message.
//
// A message whose output cannot be written stays in the mailbox, and every
// later run tries it again. The error report it asks for goes back to its
// sender once: when the report is written, a note is put beside the
// message, the message's name with the extension ".ERR" holding its
// identifier (16 hexadecimal digits), committed to stable storage like
// every file of the system. A run that finds the note (with that
// identifier) sends no report for the message again; the note goes when
// the message leaves the mailbox. Files with an extension are no messages
// to the other programs of the mail system, and UNSEAL's scan passes them
// over as it passes over ".BAD".
//
// What a crash costs: a run that dies between the report and its note
// sends the report a second time on the next run, never none.
#pragma once

#include <string>

#include "message/header.h"

namespace zeb {

// The notice step for a message whose output failed with the outcome
// (not 0): the error report through send_notice_or_note() unless the note
// says one went out already, then the note. The message's error_report
// becomes the outcome either way. Returns what send_notice_or_note()
// returns, or 0 when the report was left out.
[[nodiscard]] int send_error_report_once(McbRecord& message, int message_file, const std::string& path, int outcome);

// Removes the note of a message that left the mailbox (nothing when there
// is none; a message that asks for no error report has none).
void forget_error_report(const std::string& path, const McbRecord& message);

}  // namespace zeb
