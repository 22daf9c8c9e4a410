#include "zebuser/membership.h"

#include <array>
#include <cstring>
#include <map>

#include "common/dosfile.h"
#include "directory/lock.h"
#include "directory/names.h"
#include "text/text.h"
#include "zebuser/mailbox.h"

namespace zeb {

NamesResult find_record(int type, std::string_view name) {
  NamesResult result;
  result.status = NamesResult::kUnreadable;
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kUpdate);
  if (!names) return result;
  result = names->search(type, name);
  if (!names->close()) result.status = NamesResult::kUnreadable;
  return result;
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

// An application's name as the slots hold it: capitals, NUL-padded.
using SlotKey = std::array<uint8_t, UserRecord::kApplicationSize>;

bool key_of(std::string_view application, SlotKey* key) {
  if (application.empty() || application.size() > key->size()) return false;
  key->fill(0);
  for (size_t i = 0; i < application.size(); ++i) (*key)[i] = to_upper(static_cast<uint8_t>(application[i]));
  return true;
}

// Whether the slot (NUL-padded) names the application, ignoring case.
bool slot_names(const uint8_t* slot, const SlotKey& key) {
  for (size_t i = 0; i < key.size(); ++i) {
    // The key is in capitals: an equal byte needs no folding, and the end
    // of the slot (NUL, which folds to itself) none either.
    const uint8_t c = slot[i];
    if (c != key[i] && (c == 0 || to_upper(c) != key[i])) return false;
    if (key[i] == 0) return true;
  }
  return true;
}

// The counts of the last pass, good while the directory's records in
// memory are the same version: a command asks for the same counts twice
// (its limits, then the new counts) under one hold of the directory lock.
struct CountPass {
  uint64_t version = 0;
  int slots = 0;
  std::map<SlotKey, int> counts;
};

CountPass& last_pass() {
  static CountPass pass;
  return pass;
}

bool counted_before(const std::vector<SlotKey>& keys, int n, uint64_t version) {
  const CountPass& pass = last_pass();
  if (pass.version == 0 || pass.version != version || pass.slots != n) return false;
  for (const SlotKey& key : keys)
    if (!pass.counts.count(key)) return false;
  return true;
}

// One pass over the user records counts every key; false when a read
// failed on the way.
[[nodiscard]] bool count_pass(NamesSession& names, const std::vector<SlotKey>& keys, int n,
                              std::vector<int>* counts) {
  counts->assign(keys.size(), 0);
  NamesScan scan(kTypeUser, kTypeUser);
  for (;;) {
    const NamesResult r = names.next(&scan);
    // An iteration that stops at a failed read must not pass for the end.
    if (!r.found()) return !r.failed();
    const uint8_t* slots = r.record.bytes + UserRecord::kApplicationsOffset;
    for (size_t k = 0; k < keys.size(); ++k)
      for (int i = 0; i < n; ++i)
        if (slot_names(slots + static_cast<size_t>(i) * UserRecord::kApplicationSize, keys[k])) {
          ++(*counts)[k];
          break;
        }
  }
}

void keep_pass(const std::vector<SlotKey>& keys, int n, const std::vector<int>& counts, uint64_t version) {
  CountPass& pass = last_pass();
  if (version == 0) return;
  if (pass.version != version || pass.slots != n) pass = CountPass{version, n, {}};
  for (size_t k = 0; k < keys.size(); ++k) pass.counts[keys[k]] = counts[k];
}

}  // namespace

std::optional<std::vector<int>> count_users_of(const std::vector<std::string>& applications, int n) {
  std::vector<SlotKey> keys(applications.size());
  std::vector<int> counts(applications.size(), 0);
  if (n < 0 || n > kListSlots) return std::nullopt;
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kUpdate);
  if (!names) return std::nullopt;
  std::vector<size_t> where;  // the applications a slot can hold
  std::vector<SlotKey> asked;
  for (size_t i = 0; i < applications.size(); ++i)
    if (key_of(applications[i], &keys[i])) {
      where.push_back(i);
      asked.push_back(keys[i]);
    }
  std::vector<int> found;
  bool ok = true;
  if (counted_before(asked, n, names->image_version())) {
    for (const SlotKey& key : asked) found.push_back(last_pass().counts.at(key));
  } else {
    ok = count_pass(*names, asked, n, &found);
    if (ok) keep_pass(asked, n, found, names->image_version());
  }
  names.reset();  // closed: a failed close does not undo counts read whole
  if (!ok) return std::nullopt;
  for (size_t j = 0; j < where.size(); ++j) counts[where[j]] = found[j];
  return counts;
}

std::optional<int> count_app_users(std::string_view application, int n) {
  const std::optional<std::vector<int>> counts = count_users_of({std::string(application)}, n);
  if (!counts) return std::nullopt;
  return (*counts)[0];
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

namespace {

// The registered applications among the names, with their records; false
// when a look-up failed.
[[nodiscard]] bool registered_of(const std::vector<std::string>& names, std::vector<std::string>* registered,
                                 std::vector<ApplicationRecord>* records) {
  for (const std::string& name : names) {
    if (name.empty()) continue;
    const NamesResult found = find_record(kTypeApplication, name);
    if (found.failed()) return false;
    if (found.absent()) continue;
    registered->push_back(name);
    records->push_back(ApplicationRecord(found.record));
  }
  return true;
}

}  // namespace

LimitCheck check_user_limits(UserRecord& record, const std::vector<std::string>* previous, int n) {
  compact_app_list(record, n);
  std::vector<std::string> names;
  std::vector<ApplicationRecord> applications;
  if (!registered_of(application_list(record, n), &names, &applications)) return LimitCheck::kUnreadable;
  if (names.empty()) return LimitCheck::kWithin;
  const std::optional<std::vector<int>> counts = count_users_of(names, n);
  if (!counts) return LimitCheck::kUnreadable;
  for (size_t i = 0; i < names.size(); ++i) {
    int count = (*counts)[i];
    if (!previous || !list_has(*previous, names[i])) ++count;
    if (count > applications[i].user_limit()) return LimitCheck::kOverLimit;
  }
  return LimitCheck::kWithin;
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
  std::vector<std::string> names;
  std::vector<ApplicationRecord> applications;
  if (!registered_of(names_of_both(now, before), &names, &applications)) return false;
  if (names.empty()) return true;
  const std::optional<std::vector<int>> counts = count_users_of(names, n);
  if (!counts) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    // The directory still holds the old list: count it out, the new one in.
    int count = (*counts)[i] + (list_has(now, names[i]) ? 1 : 0) - (list_has(before, names[i]) ? 1 : 0);
    applications[i].set_user_count(static_cast<uint16_t>(count < 0 ? 0 : count));
    edits->push_back({DirectoryEdit::kReplace, applications[i]});
  }
  return true;
}

bool refresh_user_counts(const UserRecord& record, const std::vector<std::string>& previous, int n) {
  bool ok = true;
  std::vector<std::string> names;
  std::vector<ApplicationRecord> applications;
  for (const std::string& name : names_of_both(application_list(record, n), previous)) {
    const NamesResult found = find_record(kTypeApplication, name);
    if (found.absent()) continue;
    if (found.failed()) {
      ok = false;
      continue;
    }
    names.push_back(name);
    applications.push_back(ApplicationRecord(found.record));
  }
  if (names.empty()) return ok;
  // The user record on disk is the new one already: plain counts, all
  // taken before the first of them is written.
  const std::optional<std::vector<int>> counts = count_users_of(names, n);
  if (!counts) return false;
  for (size_t i = 0; i < names.size(); ++i) {
    applications[i].set_user_count(static_cast<uint16_t>((*counts)[i]));
    if (directory_update(applications[i]) != DirectoryChange::kMade) ok = false;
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
