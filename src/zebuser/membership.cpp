#include "zebuser/membership.h"

#include <cstring>

#include "common/dosfile.h"
#include "directory/lock.h"
#include "directory/names.h"
#include "text/text.h"
#include "zebuser/mailbox.h"

namespace zeb {

DirectoryLockHold::DirectoryLockHold() { lock_acquire(kDirectoryLock); }
DirectoryLockHold::~DirectoryLockHold() { lock_release(kDirectoryLock); }

int find_record(int type, std::string_view name, DirectoryRecord* out) {
  if (!names_open(1)) return -1;
  const NamesResult result = names_search(type, name);
  names_close();
  if (result.failed() || names_failed()) return -1;
  if (result.found()) *out = result.record;
  return result.found() ? 1 : 0;
}

std::vector<std::string> application_list(const UserRecord& record, int n) {
  std::vector<std::string> list;
  for (int i = 0; i < n; ++i) list.push_back(record.application(i));
  return list;
}

bool list_has(const std::vector<std::string>& list, std::string_view application) {
  if (application.empty()) return false;
  for (const std::string& name : list)
    if (equal_ignoring_case(name, application)) return true;
  return false;
}

namespace {

// The application in a slot of a user record, read where it lies: a count
// looks at every slot of every user.
std::string_view application_in_place(const DirectoryRecord& r, int slot) {
  if (slot < 0 || slot >= UserRecord::kApplicationSlots) return {};
  const char* begin = reinterpret_cast<const char*>(r.bytes) + UserRecord::kApplicationsOffset +
                      static_cast<size_t>(slot) * UserRecord::kApplicationSize;
  return std::string_view(begin, strnlen(begin, UserRecord::kApplicationSize));
}

}  // namespace

int count_app_users(std::string_view application, int n) {
  if (!names_open(1)) return -1;
  int count = 0, cursor = 0;
  while (const DirectoryRecord* r = names_next(&cursor, kTypeUser, kTypeUser)) {
    for (int i = 0; i < n; ++i) {
      if (equal_ignoring_case(application_in_place(*r, i), application)) {
        ++count;
        break;
      }
    }
  }
  names_close();
  // An iteration that stops at a failed read must not pass for the end.
  return names_failed() ? -1 : count;
}

void compact_app_list(UserRecord& record, int n) {
  for (int i = 0; i + 1 < n; ++i) {
    const std::string name = record.application(i);
    if (name.empty()) continue;
    for (int j = i + 1; j < n; ++j)
      if (equal_ignoring_case(record.application(j), name)) record.set_application(j, "");
  }
  for (int i = 1; i + 1 < n; ++i) {
    if (!record.application(i).empty()) continue;
    for (int j = i + 1; j < n; ++j) {
      std::string later = record.application(j);
      if (later.empty()) continue;
      record.set_application(i, later.substr(0, 8));
      record.set_application(j, "");
      break;
    }
  }
}

int check_user_limits(UserRecord& record, const std::vector<std::string>* previous, int n) {
  compact_app_list(record, n);
  for (int i = 0; i < n; ++i) {
    const std::string name = record.application(i);
    if (name.empty()) continue;
    DirectoryRecord found;
    int known = find_record(kTypeApplication, name, &found);
    if (known < 0) return -1;
    if (known == 0) continue;
    const int limit = ApplicationRecord(found).user_limit();
    int count = count_app_users(name, n);
    if (count < 0) return -1;
    if (!previous || !list_has(*previous, name)) ++count;
    if (count > limit) return 0;
  }
  return 1;
}

namespace {

// The names of both lists, each once, in the order they come.
std::vector<std::string> names_of_both(const std::vector<std::string>& now, const std::vector<std::string>& before) {
  std::vector<std::string> names;
  for (const std::vector<std::string>* list : {&now, &before})
    for (const std::string& name : *list)
      if (!name.empty() && !list_has(names, name)) names.push_back(name);
  return names;
}

}  // namespace

bool user_count_edits(const UserRecord* record, const std::vector<std::string>* previous,
                      std::vector<DirectoryEdit>* edits, int n) {
  const std::vector<std::string> now = record ? application_list(*record, n) : std::vector<std::string>();
  const std::vector<std::string> before = previous ? *previous : std::vector<std::string>();
  for (const std::string& name : names_of_both(now, before)) {
    DirectoryRecord found;
    int known = find_record(kTypeApplication, name, &found);
    if (known < 0) return false;
    if (known == 0) continue;
    int count = count_app_users(name, n);
    if (count < 0) return false;
    // The directory still holds the old list: count it out, the new one in.
    count += (list_has(now, name) ? 1 : 0) - (list_has(before, name) ? 1 : 0);
    ApplicationRecord application(found);
    application.set_user_count(static_cast<uint16_t>(count < 0 ? 0 : count));
    edits->push_back({DirectoryEdit::kReplace, application});
  }
  return true;
}

bool refresh_user_counts(const UserRecord& record, const std::vector<std::string>& previous, int n) {
  bool ok = true;
  for (const std::string& name : names_of_both(application_list(record, n), previous)) {
    DirectoryRecord found;
    int known = find_record(kTypeApplication, name, &found);
    if (known == 0) continue;
    // The user record on disk is the new one already: a plain count.
    int count = known > 0 ? count_app_users(name, n) : -1;
    if (count < 0) {
      ok = false;
      continue;
    }
    ApplicationRecord application(found);
    application.set_user_count(static_cast<uint16_t>(count));
    if (directory_update(application) != 1) ok = false;
  }
  return ok;
}

void sync_mailboxes(const UserRecord& record, const std::vector<std::string>& previous, int n) {
  const std::string user = record.name();
  const std::vector<std::string> now = application_list(record, n);
  for (const std::string& name : now)
    if (!name.empty()) create_app_mailbox(user, record.password(), name);
  for (const std::string& name : previous)
    if (!name.empty() && !list_has(now, name)) remove_app_mailbox(user, "", name);
}

void remove_mailboxes(const UserRecord& record, int n) {
  const std::string user = record.name();
  for (const std::string& name : application_list(record, n))
    if (!name.empty()) remove_app_mailbox(user, "", name);
}

}  // namespace zeb
