// Whether a message can leave the mailbox, asked before anything is
// written for it.
//
// UNSEAL removes a message once its output is written. When it may read
// the message but not remove it (the message carries the DOS read-only
// attribute, or its folder does not let this user change it), writing the
// output anyway would write it again on every later run, with a receipt
// each time. So the message is looked at first: one that cannot be removed
// stays where it is, nothing is written and no notice is sent for it, and
// it counts as found but not written out.
#pragma once

#include <string>

#include "unseal/claim.h"

namespace zeb {

// True when the message file at path, of the mailbox, can be removed by
// this user. False otherwise: then the verbose transcript says so, the
// handle of the opened message is closed, and the caller leaves the
// message alone.
[[nodiscard]] bool message_removable(const Mailbox& mailbox, const std::string& path, int handle);

}  // namespace zeb
