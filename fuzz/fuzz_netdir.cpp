// The routing directory's reader on arbitrary NETDIR.TAB bytes.
//
// One emulated machine serves the whole run: drive C holds the mail root.
// Each input becomes PUBLIC\NETDIR.TAB; the header is read, and the names
// layer searches and iterates it as the programs do. The oracle: no crash,
// no undefined behaviour, every record handed out has the type (and, for a
// search, the name) asked for, and an iteration ends within the records
// the file holds.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/console.h"
#include "fuzz_machine.h"
#include "common/dosfile.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "files/fileops.h"
#include "text/text.h"

namespace {

constexpr const char* kDirectory = "C:\\ZEB\\MAIL\\PUBLIC\\NETDIR.TAB";

void set_up() {
  setenv("MAILBOX", "C:\\QOR\\BOX", 1);
  fuzzmachine::make("fuzz-netdir", {"ZEB/MAIL/PUBLIC", "QOR/BOX"});
}

void check_found(const zeb::DirectoryRecord* r, uint8_t type, std::string_view name) {
  if (!r) return;
  if (r->type() != type) std::abort();
  // Names are significant in their first 9 characters, case ignored.
  if (zeb::compare_ignoring_case(r->key_name(), name, 9) != 0) std::abort();
}

// Every record of the types from low to high, once, in file order.
void iterate(zeb::NamesSession& names, uint8_t low, uint8_t high, int records) {
  int previous = 0, steps = 0;
  zeb::NamesScan scan(low, high);
  for (zeb::NamesResult r = names.next(&scan); r.found(); r = names.next(&scan)) {
    const int cursor = r.position;
    if (r.record.type() < low || r.record.type() > high) std::abort();
    if (cursor <= previous || cursor >= records || ++steps > records) std::abort();
    previous = cursor;
    if (r.record.type() == zeb::kTypeUser) {
      const zeb::UserRecord user(r.record);
      for (int slot = 0; slot < zeb::UserRecord::kApplicationSlots; ++slot) (void)user.application(slot);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  if (size > 128 * 512) return 0;
  if (!fuzzmachine::write_file(kDirectory, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();

  if (const std::optional<zeb::DirectoryHeader> h = zeb::read_directory_header(zeb::NamesAccess::kRead)) {
    (void)h->host();
    (void)h->site_code();
  }
  if (std::optional<zeb::NamesSession> names = zeb::NamesSession::open(zeb::NamesAccess::kRead)) {
    const int records = names->record_count(zeb::NamesFile::kMain);
    if (records < 0 || static_cast<size_t>(records) > size / zeb::kRecordSize + 1) std::abort();
    const std::pair<uint8_t, const char*> keys[] = {
        {zeb::kTypeUser, "JOHN"}, {zeb::kTypeUser, "admin"}, {zeb::kTypeApplication, "MAIL"},
        {zeb::kTypeOther3, "X"},  {zeb::kTypeOther5, ""},    {zeb::kTypeUser, "\xff\xff\xff\xff\xff\xff\xff\xff\xff"}};
    for (const auto& [type, name] : keys) {
      const zeb::NamesResult result = names->search(type, name);
      if (result.found()) check_found(&result.record, type, name);
      if (result.position < 0 || result.position > records) std::abort();
      const zeb::NamesResult either = names->search_either(type, name);
      if (either.found()) check_found(&either.record, either.record.type(), name);
    }
    iterate(*names, zeb::kTypeUser, zeb::kTypeUser, records);
    iterate(*names, zeb::kTypeApplication, zeb::kTypeApplication, records);
    iterate(*names, 1, 255, records);
    static_cast<void>(names->close());
  }
  if (zeb::names_open_sessions() != 0) std::abort();
  return 0;
}
