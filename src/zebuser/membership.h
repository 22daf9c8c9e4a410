// Application membership: the application lists of user records, the user
// limits and user counts of registered applications, and the mailboxes
// that go with a list.
//
// A user record's application list has five 9-byte slots (slot 0 the
// default application); ZEBUSER always works on all five. The counts are
// taken from the directory as it is on disk; callers that change it hold
// the directory lock around the counts and the writes, so that no other
// station's change slips in between. Nothing here prints. Results are
// values: a look-up is found, absent or failed (NamesResult), a count is
// nothing when the directory could not be read to its end.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directory/lock.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "zebuser/rewrite.h"

namespace zeb {

constexpr int kListSlots = UserRecord::kApplicationSlots;

// The reads of the changing commands open the directory for update: they
// hold the directory lock anyway, and a directory that cannot be opened
// now could not be written either, so they fail at once instead of waiting
// for it.
//
// Looks the record up in a session of its own: kFound with a copy of the
// record, kAbsent, or kUnreadable when the directory could not be opened
// or read, or its files not closed (absence is then not sure).
[[nodiscard]] NamesResult find_record(int type, std::string_view name);

// The names in slots 0 ... n-1.
std::vector<std::string> application_list(const UserRecord& record, int n = kListSlots);

// Whether one of the names equals the application, ignoring case.
bool list_has(const std::vector<std::string>& list, std::string_view application);

// The number of user records whose slots 0 ... n-1 name the application
// (ignoring case); nothing when the directory cannot be opened or read to
// its end.
[[nodiscard]] std::optional<int> count_app_users(std::string_view application, int n = kListSlots);

// The counts of several applications from one pass over the user records,
// in the order asked (a name no slot can hold counts 0); nothing when n is
// outside 0 ... kListSlots or the directory cannot be opened or read to
// its end. The counts of a pass serve later asks while the directory's
// records stay the same version.
[[nodiscard]] std::optional<std::vector<int>> count_users_of(const std::vector<std::string>& applications,
                                                             int n = kListSlots);

// In place: empties repeated names, then moves names down into the empty
// slots 1 ... n-2 (slot 0 is never moved or filled).
void compact_app_list(UserRecord& record, int n = kListSlots);

// Whether a user's list keeps every application within its user limit.
enum class [[nodiscard]] LimitCheck {
  kWithin,      // every registered application of the list stays within its limit
  kOverLimit,   // one would pass its limit with this user counted
  kUnreadable,  // the directory could not be read: not known
};

// Compacts the list (compact_app_list), then checks it: kWithin when every
// registered application in it stays within its user limit with this user
// counted (a user that was already in the previous list is counted once).
// previous may be null: a new user.
[[nodiscard]] LimitCheck check_user_limits(UserRecord& record, const std::vector<std::string>* previous,
                                           int n = kListSlots);

// The application records, with their user counts as they will be once the
// user's list has changed from `previous` (null: the user is new) to the
// record's (null: the user is removed), for every registered application
// named in either list. For a rewrite that inserts or deletes the user
// record: the counts go into the same new copy. Appends them to *edits;
// false, and *edits left as it is, when the directory cannot be read.
[[nodiscard]] bool user_count_edits(const UserRecord* record, const std::vector<std::string>* previous,
                      std::vector<DirectoryEdit>* edits, int n = kListSlots);

// After the user record has been written in place: counts the users of
// every registered application named in the record's list or the previous
// one, and writes each count over the old one in place, one record at a
// time. A count left wrong by a failure or a crash between these writes is
// set right by the next count of that application. False when a count
// could not be made or written.
[[nodiscard]] bool refresh_user_counts(const UserRecord& record, const std::vector<std::string>& previous,
                         int n = kListSlots);

// Creates the mailbox of every application in the record's list and
// removes the one of every application of the previous list that is no
// longer in it. As every creation and removal of mailbox.h, each ignores
// its failure.
void sync_mailboxes(const UserRecord& record, const std::vector<std::string>& previous, int n = kListSlots);

// Removes the mailbox of every application in the record's list.
void remove_mailboxes(const UserRecord& record, int n = kListSlots);

}  // namespace zeb
