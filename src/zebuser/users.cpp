// Commands 01 to 05: define, delete, list, verify users and change their
// passwords.
#include "common/console.h"
#include "common/dosfile.h"
#include "directory/names.h"
#include "dos/dos.h"
#include "files/scandir.h"
#include "program/startup.h"
#include "text/text.h"
#include "zebuser/mailbox.h"
#include "zebuser/membership.h"
#include "zebuser/rewrite.h"
#include "zebuser/users.h"
#include "zebuser/zebuser.h"

namespace zeb {
namespace {

// Null names, dot entries and volume labels are refused here, so the scans below can hand over
// each entry as it comes. An entry with both the directory and the volume bit set counts as a
// label, not as a directory.
bool is_subdirectory(const char* name, uint8_t attribute) {
  return name && !is_dot_name(name) && (attribute & dos::kAttrDirectory) && !(attribute & dos::kAttrVolume);
}

// Only the result 1 counts as present; every other value of is_directory reads as "no such
// directory".
bool directory_exists(std::string path) { return is_directory(path) == 1; }

// Whether the user directory still holds a mailbox of some application.
bool has_app_directory(std::string_view user) {
  // The parcel directory does not count as a mailbox. A user left with nothing else therefore has
  // none, and delete_unregistered goes on to remove the whole user.
  return Scandir(user_directory(user) + "\\*.*",
                 [](const char* name, uint8_t attribute, uint32_t, const std::string&) {
                   return is_subdirectory(name, attribute) && !equal_ignoring_case(name, kParcelDirectory) ? 1 : 0;
                 }) > 0;
}

// The user's record goes, with the user counts of its applications, then
// the mailboxes and the user directory. True when the directory was
// changed.
[[nodiscard]] bool remove_whole_user(const UserRecord& user) {
  // The deletion and the count changes go into one set, so directory_apply makes all of them or
  // none. Mailboxes are touched only after that succeeded: a failed change of the directory leaves
  // the user's files alone.
  const std::vector<std::string> list = application_list(user);
  std::vector<DirectoryEdit> edits = {{DirectoryEdit::kDelete, user}};
  if (!user_count_edits(nullptr, &list, &edits) || directory_apply(edits) != DirectoryChange::kMade) return false;
  remove_mailboxes(user);
  empty_user_directory(user.name());
  return true;
}

// The user's record with a changed list, written in place, then the
// mailboxes and the user counts to match, each count in place too. True
// when the user record was written: the membership has changed then, and a
// count that could not follow is set right by the application's next count.
[[nodiscard]] bool change_list(const UserRecord& user, const std::vector<std::string>& previous) {
  // The record decides: if it cannot be written, neither mailboxes nor counts are changed. The
  // list from before the change has to be passed in, because the record already carries the new
  // one.
  if (directory_update(user) != DirectoryChange::kMade) return false;
  sync_mailboxes(user, previous);
  (void)refresh_user_counts(user, previous);  // a count left wrong is set right by the next one
  return true;
}

// Slot 0 holds the default application and is only compared; a new name goes into the first empty
// slot from 1 on. With slots 1 and 2 taken and 3 empty, slot becomes 3. A new user's first
// application thus lands in slot 1 and the default stays empty.
[[nodiscard]] int define_registered(UserRecord& user, bool exists, std::string_view application) {
  const std::vector<std::string> previous = application_list(user);
  if (equal_ignoring_case(user.application(0), application)) return kStatusExists;
  int slot = 0;
  for (int i = 1; i < kListSlots && slot == 0; ++i) {
    if (equal_ignoring_case(user.application(i), application)) return kStatusExists;
    if (user.application(i).empty()) slot = i;
  }
  if (slot == 0) return kStatusApplicationLimit;
  user.set_application(slot, application);
  // The limits are checked on the changed record before anything is created or written, so each
  // refusal up to here leaves the disk as it was. For a new user there is no earlier list, hence
  // the null pointer.
  const LimitCheck within = check_user_limits(user, exists ? &previous : nullptr);
  if (within == LimitCheck::kUnreadable) return kStatusFailed;
  if (within == LimitCheck::kOverLimit) return kStatusUserLimit;
  create_user_mailboxes(user.name(), user.password(), application_list(user));
  if (exists) return change_list(user, previous) ? kStatusSucceeded : kStatusFailed;
  // A new user's record and the raised counts are one set of edits, so no user appears without its
  // counts. An existing user took the other path, where each record is written in place.
  std::vector<DirectoryEdit> edits = {{DirectoryEdit::kInsert, user}};
  if (!user_count_edits(&user, nullptr, &edits)) return kStatusFailed;
  return directory_apply(edits) == DirectoryChange::kMade ? kStatusSucceeded : kStatusFailed;
}

// The name is put into slot 0 of a copied list, just to have its mailbox created along with the
// others. The record itself never receives it, so for an existing user there is nothing to write
// to the directory.
[[nodiscard]] int define_unregistered(UserRecord& user, bool exists, std::string_view application) {
  if (exists && directory_exists(app_mailbox_directory(user.name(), application))) return kStatusExists;
  std::vector<std::string> list = application_list(user);
  list[0] = std::string(application);
  create_user_mailboxes(user.name(), user.password(), list);
  // Membership of an unregistered application is its mailbox alone.
  if (exists) return kStatusSucceeded;
  return directory_rewrite(kRewriteInsert, user) == DirectoryChange::kMade ? kStatusSucceeded : kStatusFailed;
}

// The default application in slot 0 cannot be removed this way. From slot 1 on, each match is
// blanked and the gap closed: A, B, C without B becomes A, C. The list is saved first, both to
// detect that nothing changed and to let change_list find what was dropped.
[[nodiscard]] int delete_registered(UserRecord& user, std::string_view application) {
  if (equal_ignoring_case(user.application(0), application)) return kStatusFailed;
  const std::vector<std::string> previous = application_list(user);
  for (int i = 1; i < kListSlots; ++i)
    if (equal_ignoring_case(user.application(i), application)) user.set_application(i, "");
  (void)check_user_limits(user, &previous);  // for its compaction: fewer names pass no limit
  // A user who did not belong to the application keeps the record as it
  // is: there is nothing to write.
  if (application_list(user) == previous) return kStatusSucceeded;
  return change_list(user, previous) ? kStatusSucceeded : kStatusFailed;
}

// Membership is judged by the mailbox directory, since the record does not list the application.
// When the removed mailbox was the last one, the user goes too: a user whose sole mailbox is CHAT
// disappears with CHAT.
[[nodiscard]] int delete_unregistered(const UserRecord& user, std::string_view application) {
  const std::string name = user.name();
  if (!directory_exists(app_mailbox_directory(name, application))) return kStatusBadApplication;
  remove_app_mailbox(name, "", application);
  if (has_app_directory(name)) return kStatusSucceeded;
  return remove_whole_user(user) ? kStatusSucceeded : kStatusFailed;
}

// The result may point into keep, so the caller must leave that string alive and unchanged while
// using it.
const char* default_application_of(const UserRecord& user, std::string& keep) {
  keep = user.application(0);
  return keep.empty() ? "NULL" : keep.c_str();
}

// One user's line of the listing without -A; false when it prints nothing.
bool print_user_line(const UserRecord& user, const std::string& directory_name) {
  std::string keep;
  const std::string default_application = default_application_of(user, keep);
  const std::string name = user.name();
  // The default application is printed once, right after the name, wherever the scan meets it.
  // With default MAIL and directories CHAT, MAIL, NOTE, the first entry prints the name, MAIL and
  // CHAT, the second nothing, the third NOTE.
  bool first = true;
  Scandir(user_directory(directory_name) + "\\*.*",
          [&](const char* entry, uint8_t attribute, uint32_t, const std::string&) {
            if (!is_subdirectory(entry, attribute) || equal_ignoring_case(entry, kParcelDirectory)) return 0;
            const bool is_default = equal_ignoring_case(entry, default_application);
            if (first) {
              console_write(is_default ? format_text("\r\n%s       \t%s\t", {name, default_application})
                                       : format_text("\r\n%s       \t%s\t%s\t", {name, default_application, entry}));
            } else if (!is_default) {
              console_write(format_text("%s\t", {entry}));
            }
            first = false;
            return 1;
          });
  return !first;
}

// Calls back with the user record of every user directory, as DOS lists
// them, that passes the filter; the directory is open throughout.
template <class Visit>
void for_each_user_directory(NamesSession& names, const std::string& filter, Visit visit) {
  // An empty filter lets every directory pass. Directories without a user record are skipped, and
  // so are those whose search fails.
  Scandir(mail_path("USERS\\", "*.*"), [&](const char* name, uint8_t attribute, uint32_t, const std::string&) {
    if (!is_subdirectory(name, attribute)) return 0;
    if (!filter.empty() && !equal_ignoring_case(name, filter)) return 0;
    const NamesResult found = names.search(kTypeUser, name);
    if (!found.found()) return 0;
    UserRecord user(found.record);
    visit(user, std::string(name));
    return 1;
  });
}

}  // namespace

// A failed search is kept apart from an absent record, so an unreadable directory is not reported
// as a wrong user name.
int delete_user_of(std::string user_name, std::string_view application) {
  const NamesResult found = find_record(kTypeUser, user_name);
  if (found.failed()) return kStatusFailed;
  if (found.absent()) return kStatusBadUser;
  UserRecord user(found.record);
  if (application == "*") {
    if (equal_ignoring_case(user.name(), settings.admin)) return kStatusFailed;
    return remove_whole_user(user) ? kStatusSucceeded : kStatusFailed;
  }
  const NamesResult app = find_record(kTypeApplication, application);
  if (app.failed()) return kStatusFailed;
  // Whether the application has a record of its own decides where membership is kept: in the
  // user's list, or in the mailbox alone.
  return app.found() ? delete_registered(user, application) : delete_unregistered(user, application);
}

int define_user(AdminRequest& request) {
  if (is_star_name(request.application)) return kStatusBadApplication;
  // The lock is taken before the two searches and kept until the function returns, so what they
  // find still holds when the record is written.
  DirectoryLockHold hold;
  if (!hold.held()) return kStatusFailed;
  upper_string(request.user);
  const NamesResult registered = find_record(kTypeApplication, request.application);
  const NamesResult known = find_record(kTypeUser, request.user);
  // Without this test a failed search would pass for an absent record, and an existing user would
  // be treated as new.
  if (registered.failed() || known.failed()) return kStatusFailed;
  const bool exists = known.found();
  UserRecord user = exists ? UserRecord(known.record) : UserRecord();
  if (!exists) user.set_name(request.user);
  return registered.found() ? define_registered(user, exists, request.application)
                            : define_unregistered(user, exists, request.application);
}

int delete_user(AdminRequest& request) {
  DirectoryLockHold hold;
  if (!hold.held()) return kStatusFailed;
  return delete_user_of(request.user, request.application);
}

int list_users(AdminRequest& request) {
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kRead);
  if (!names) return kStatusBadUser;
  if (!request.user.empty() && !names->search(kTypeUser, request.user).found()) return kStatusBadUser;
  int printed = 0;
  if (!request.application.empty()) {
    for_each_user_directory(*names, request.user, [&](const UserRecord&, const std::string& name) {
      uint8_t attributes = 0;
      // With an application given, a user is listed when the mailbox exists as a directory; the
      // record's list is not consulted.
      if (dos::get_attributes(app_mailbox_directory(name, request.application), &attributes) != dos::kOk ||
          !(attributes & dos::kAttrDirectory))
        return;
      console_write(format_text("%s\r\n", {name}));
      ++printed;
    });
    names.reset();
    return printed ? kStatusSucceeded : kStatusBadApplication;
  }
  for_each_user_directory(*names, request.user, [&](const UserRecord& user, const std::string& name) {
    if (print_user_line(user, name)) ++printed;
  });
  // Each user line begins with a line break and ends with a tab, so the last one still has to be
  // closed.
  console_write("\r\n");
  names.reset();
  return printed ? kStatusSucceeded : kStatusBadUser;
}

int verify_user(AdminRequest& request) {
  const NamesResult found = names_lookup(kTypeUser, request.user);
  if (!found.found()) return kStatusBadUser;
  const UserRecord user(found.record);
  // A password given as empty is compared too, and then matches only an empty stored one. With
  // neither the flag nor a text, the comparison is skipped.
  if ((request.new_password_given || !request.new_password.empty()) &&
      !equal_ignoring_case(user.password(), request.new_password))
    return kStatusBadPassword;
  if (request.application.empty()) return kStatusSucceeded;
  return directory_exists(app_mailbox_directory(request.user, request.application)) ? kStatusSucceeded
                                                                                    : kStatusBadApplication;
}

int change_password(AdminRequest& request) {
  DirectoryLockHold hold;
  if (!hold.held()) return kStatusFailed;
  NamesResult found = find_record(kTypeUser, request.user);
  if (!found.found()) return found.failed() ? kStatusNoSearch : kStatusBadUser;
  // A wrong old password is not yet a refusal: the administrative password can stand in for it.
  // That check returns only when it is satisfied and otherwise ends the program, so reaching the
  // next line means permission.
  if (!equal_ignoring_case(UserRecord(found.record).password(), request.old_password))
    check_admin_password(request.admin_password);
  found = find_record(kTypeUser, request.user);
  if (!found.found()) return found.failed() ? kStatusNoSearch : kStatusBadUser;
  UserRecord user(found.record);
  // Only the first 8 characters are stored: "abcdefghij" becomes "abcdefgh".
  user.set_password(request.new_password.substr(0, 8));
  return directory_update(user) == DirectoryChange::kMade ? kStatusSucceeded : kStatusNoSearch;
}

}  // namespace zeb
