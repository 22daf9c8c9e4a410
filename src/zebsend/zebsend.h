// ZEBSEND: Internet mail into the ZEB network, as a mail transport's
// delivery program.
//
//   zebsend [-f SENDER] [-t] [--gateway=USER[.APPLICATION]] [--] RECIPIENT...
//
// reads one RFC 5322 message (with MIME) from standard input and writes it
// as the system's own message file: for a recipient of this installation
// (user.application@workgroup, the workgroup being the local Host or
// Workgroup name and a node, if any, the address host name) straight into
// the mailbox USERS\<user>\<application>\, for any other ZEB address into
// the outgoing queue OUT\ behind its 128-byte transport record. The
// attachment becomes a parcel beside it (the recipient's in-parcel folder,
// or PARCEL\). Every file is written under a temporary name, committed,
// named and its folder committed before the next step, and the exit code
// is 0 only once every recipient's message is durable: a transport that
// retries after a crash gets at most a duplicate, never half a message.
//
// Exit codes are those of sysexits.h, each failure with one line on
// standard error: EX_USAGE a bad command line, EX_NOUSER an unknown local
// user or application (or no ZEB address), EX_DATAERR a message that the
// format cannot carry (more than one attachment), EX_TEMPFAIL a file that
// could not be written (full disk, a lock, an I/O error), EX_CONFIG a
// broken installation or no gateway user, EX_IOERR standard input
// unreadable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "address/address.h"
#include "mime/mime.h"

namespace zeb {

// The ZEB address of an Internet address, when it has the form
// user[.application]@workgroup[.node[.further...]] with names of name
// characters (user, application, workgroup and node at most 8).
[[nodiscard]] std::optional<AddressRecord> zeb_address(const MailAddress& address);

// Whether a ZEB address belongs to this installation: its workgroup is the
// local Host or Workgroup name, and its node, when it has one, the address
// host name.
bool is_installation_address(const AddressRecord& address);

// The comment that carries an Internet sender through the gateway user:
// "Name <local@domain>" or "local@domain", with what a ZEB comment cannot
// hold (unbalanced parentheses, control characters) replaced.
std::string sender_comment(const MailAddress& address);

// The In-Reply-To value's identifier when it has the form
// <16 hexadecimal digits@host> that unseal --maildir writes.
std::optional<std::string> reply_identifier(std::string_view in_reply_to);

[[nodiscard]] int zebsend_main(int argc, char** argv);

}  // namespace zeb
