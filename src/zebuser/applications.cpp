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

constexpr size_t kDescriptionKept = 24;

ApplicationRecord new_application(const AdminRequest& r) {
  std::string description = r.description.substr(0, kDescriptionKept);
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

bool same_settings(const ApplicationRecord& a, const ApplicationRecord& b) {
  return a.compatibility_version() == b.compatibility_version() && a.user_limit() == b.user_limit() &&
         equal_ignoring_case(a.description(), b.description()) && equal_ignoring_case(a.password(), b.password());
}

// 1 when some user has the application as the default one, -1 when the
// directory cannot be read.
int is_some_default(const std::string& application) {
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kUpdate);
  if (!names) return -1;
  NamesScan scan(kTypeUser, kTypeUser);
  NamesResult next;
  while ((next = names->next(&scan)).found())
    if (equal_ignoring_case(UserRecord(next.record).application(0), application)) break;
  if (!names->close() || next.failed()) return -1;
  return next.found() ? 1 : 0;
}

}  // namespace

int register_application(AdminRequest& request) {
  if (is_star_name(request.application)) return kStatusBadApplication;
  DirectoryLockHold hold;
  if (!hold.held()) return kStatusFailed;
  DirectoryRecord found;
  int known = find_record(kTypeApplication, request.application, &found);
  if (known < 0) return kStatusFailed;
  if (known && ApplicationRecord(found).modifiable() == 0) return kStatusNotModifiable;
  ApplicationRecord record = new_application(request);
  known = find_record(kTypeApplication, request.application, &found);
  if (known < 0) return kStatusFailed;
  if (!known) {
    if (directory_rewrite(kRewriteInsert, record) != 1) return kStatusFailed;
    make_application_tree(record.name());
    return kStatusSucceeded;
  }
  if (same_settings(ApplicationRecord(found), record)) return kStatusSucceeded;
  // The users stay members: their count stays right.
  int count = count_app_users(request.application);
  if (count < 0) return kStatusFailed;
  record.set_user_count(static_cast<uint16_t>(count));
  return directory_update(record) == 1 ? kStatusSucceeded : kStatusFailed;
}

int remove_application(AdminRequest& request) {
  DirectoryLockHold hold;
  if (!hold.held()) return kStatusFailed;
  const std::string application = request.application;
  if (is_some_default(application) != 0) return kStatusFailed;
  int removed = 0;
  Scandir(mail_path("USERS\\", "*.*"), [&](const char* name, uint8_t attribute, uint32_t, const std::string&) {
    if (!name || name[0] == '.' || !(attribute & dos::kAttrDirectory) || (attribute & dos::kAttrVolume)) return 0;
    if (delete_user_of(name, application) == kStatusSucceeded) ++removed;
    return 1;
  });
  DirectoryRecord found;
  int known = find_record(kTypeApplication, application, &found);
  if (known < 0 || (known && directory_rewrite(kRewriteDelete, found) != 1)) return kStatusFailed;
  return removed ? kStatusSucceeded : kStatusBadApplication;
}

}  // namespace zeb
