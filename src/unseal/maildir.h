// UNSEAL into a Maildir: every message becomes one RFC 5322 message that
// any Linux mail client or IMAP server reads, as mime/writer.h makes it
// from the message, its header fields and its attachment (the parcel,
// which travels inside the message).
//
// The header is written as it is made, in large writes: its memory does
// not grow with its fields (only the fields themselves are held, by the
// header reader), and the body and the attachment are streamed.
//
// The writer drives a dos::HostMaildir: create and write the file, then the
// run's group commit takes it (the data of every file of the batch, the
// moves into new/, one commit of new/), and only then do the messages
// leave the mailbox.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "message/header.h"

namespace zeb {

// Opens the run's Maildir at the host path (the text as the command line
// gave it, not translated), making tmp/, new/ and cur/ when missing: 0, or
// the DOS error code, and then nothing in the folder was touched.
[[nodiscard]] uint16_t open_run_maildir(std::string_view host_path);

// Writes the message completely under tmp/ of the run's Maildir and hands
// it to the run's batch (unseal/batch.h) as the first file of the
// message's group: 0, and *output is its index there. The batch commits
// it, moves it into new/ without replacing anything and commits new/
// before the message leaves the mailbox. Otherwise kFailed (50), after an
// unnumbered report of "Cant post to dir: %s", and nothing of it is left.
// parcel is the attachment's path under the mail root, empty without one.
[[nodiscard]] int unseal_into_maildir(const McbRecord& mcb, int message_file, const HeaderFields& fields,
                        const std::string& parcel, size_t* output);

}  // namespace zeb
