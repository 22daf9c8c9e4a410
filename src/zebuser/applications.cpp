// Commands 10 and 11: register or modify an application, remove one.
#include <string>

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

// parse_admin_request lets up to 25 characters of -E through, so a description of full length
// loses its last one here.
constexpr size_t kDescriptionKept = 24;

// The record comes from the request alone, with a user count of 0 that fits only a new
// application; register_application puts in the real count before it updates an existing one. The
// narrowing casts lose nothing, since run_command has let through only a limit of 1 to 1024 and
// version 64.
ApplicationRecord new_application(const AdminRequest& r) {
  std::string description = r.description.substr(0, kDescriptionKept);
  // A switch value holds no blank, so an underscore stands for one: -EMail_room is stored as "Mail
  // room".
  for (char& c : description)
    if (c == '_') c = ' ';
  ApplicationRecord record;
  record.set_name(r.application);
  record.set_description(description);
  record.set_password(r.admin_password);
  record.set_user_count(0);
  record.set_user_limit(static_cast<uint16_t>(r.user_limit));
  record.set_compatibility_version(static_cast<uint8_t>(r.compatibility));
  record.set_modifiable(1);
  return record;
}

// The user count is left out because a freshly built record has 0 there. Texts compare without
// case, so a request that changes only the case of the description counts as no change and is not
// written.
bool same_settings(const ApplicationRecord& a, const ApplicationRecord& b) {
  return a.compatibility_version() == b.compatibility_version() && a.user_limit() == b.user_limit() &&
         equal_ignoring_case(a.description(), b.description()) && equal_ignoring_case(a.password(), b.password());
}

// A user record that has the application as the default one: kFound with
// the first such record, kAbsent when none has, kUnreadable when the
// directory cannot be opened or read to its end.
[[nodiscard]] NamesResult find_default_user(const std::string& application) {
  NamesResult next;
  next.status = NamesResult::kUnreadable;
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kUpdate);
  if (!names) return next;
  NamesScan scan(kTypeUser, kTypeUser);
  while ((next = names->next(&scan)).found())
    if (equal_ignoring_case(UserRecord(next.record).application(0), application)) break;
  // A failed close overrides even a match or a clean "absent", so the caller never acts on a
  // search that did not end well.
  if (!names->close()) next.status = NamesResult::kUnreadable;
  return next;
}

}  // namespace

int register_application(AdminRequest& request) {
  if (is_star_name(request.application)) return kStatusBadApplication;
  // The hold lives to the end of the function, so the lookup, the count of users and the write
  // belong to one locked step.
  DirectoryLockHold hold;
  if (!hold.held()) return kStatusFailed;
  NamesResult found = find_record(kTypeApplication, request.application);
  if (found.failed()) return kStatusFailed;
  if (found.found() && ApplicationRecord(found.record).modifiable() == 0) return kStatusNotModifiable;
  ApplicationRecord record = new_application(request);
  found = find_record(kTypeApplication, request.application);
  if (found.failed()) return kStatusFailed;
  if (found.absent()) {
    if (directory_rewrite(kRewriteInsert, record) != DirectoryChange::kMade) return kStatusFailed;
    // The application is registered; a tree that cannot be made is simply
    // missing, as every mailbox that cannot be made.
    (void)make_application_tree(record.name());
    return kStatusSucceeded;
  }
  // Nothing is written for equal settings, and the stored user count is not recounted either.
  if (same_settings(ApplicationRecord(found.record), record)) return kStatusSucceeded;
  // The users stay members: their count stays right.
  const std::optional<int> count = count_app_users(request.application);
  if (!count) return kStatusFailed;
  record.set_user_count(static_cast<uint16_t>(*count));
  return directory_update(record) == DirectoryChange::kMade ? kStatusSucceeded : kStatusFailed;
}

int remove_application(AdminRequest& request) {
  DirectoryLockHold hold;
  if (!hold.held()) return kStatusFailed;
  const std::string application = request.application;
  // Anything but "absent" stops the removal before a mailbox or record is touched: a user who has
  // the application as the default one, and equally a directory that could not be searched.
  if (!find_default_user(application).absent()) return kStatusFailed;
  int removed = 0;
  Scandir(mail_path("USERS\\", "*.*"), [&](const char* name, uint8_t attribute, uint32_t, const std::string&) {
    if (!name || name[0] == '.' || !(attribute & dos::kAttrDirectory) || (attribute & dos::kAttrVolume)) return 0;
    if (delete_user_of(name, application) == kStatusSucceeded) ++removed;
    return 1;
  });
  // The members go first and the application's record last, so a failure here leaves the
  // application registered.
  const NamesResult found = find_record(kTypeApplication, application);
  if (found.failed() || (found.found() && directory_rewrite(kRewriteDelete, found.record) != DirectoryChange::kMade))
    return kStatusFailed;
  // Status 4 also stands for an application without users: with no member removed it is returned
  // even when a record was found and deleted.
  return removed ? kStatusSucceeded : kStatusBadApplication;
}

}  // namespace zeb
