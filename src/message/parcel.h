// The parcel store: files that the system places in the mail root.
//
// Mailboxes, parcel directories and the outgoing queue take no locks:
// every file created there gets a name that is unique in its directory
// (eight hexadecimal digits from the clock, no extension), so that programs
// on several stations can create files side by side. An attachment does not
// travel inside its message: it is a parcel file of its own, in the
// recipient's in-parcel directory "USERS\<user>\IPARCEL\" for a local
// recipient and in "PARCEL\" for the transport.
//
// Such a file is written through an OutputFile (files/output.h), which
// gives it its real name only once it is complete on stable storage.
//
// Failures are values; the only messages go through report_error.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "files/output.h"

namespace zeb {

// A stream over a new file that gets a unique name in the directory when
// it is finished: a full directory text ("C:\IN\", second character a
// colon) is taken as it is, any other is a directory part under the mail
// root ("OUT\"). path receives the full path it will have, name (when
// given) the name alone and directory_part (when given) the path up to its
// last backslash. nullptr when no file can be created there (a shortage
// of DOS file handles ends the run).
[[nodiscard]] std::unique_ptr<OutputFile> create_unique_stream(std::string& path, std::string_view directory,
                                                 std::string* name = nullptr,
                                                 std::string* directory_part = nullptr);

// Whether an envelope for the user at the workgroup is delivered into a
// local mailbox: the workgroup is the local Host or Workgroup name, the
// user is in the routing directory, and "Admin" of the local workgroup is
// not (unless the host and workgroup names are the same). It may change
// the application (at most 8 characters are kept): EMAIL becomes empty,
// and when the application is chosen at delivery (choose, which an empty
// application sets) an application without a mailbox directory gives way
// to the user's default application. Nothing is reported; a routing
// directory that cannot be read counts as a missing user.
[[nodiscard]] bool is_local_recipient(std::string& application, bool& choose, std::string_view user,
                        std::string_view workgroup);

// Copies the attachment file into a new parcel: in the user's in-parcel
// directory when local is set, else in the parcel directory. name and
// path receive the parcel's name and full path. The parcel is committed to
// stable storage before success is reported; the attachment is left in
// place. 0; or the number of the error it reported: 51 " Message file "%s" does not
// exist. " when the attachment cannot be opened or read (also when it has more
// than one name: a second name may lead to a file of another user), 52 " Can't create
// ZEB storage file for message " or " No disk space left to store message. "
// when the parcel cannot be created or written, and then no parcel is left.
[[nodiscard]] int store_parcel(std::string_view source, std::string_view user, std::string& name, std::string& path,
                 bool local);

}  // namespace zeb
