// read_header_fields (with and without a kept buffer) and load_mcb on
// arbitrary message files.
//
// One emulated machine serves the whole run: drive C is a temporary folder
// holding the mail root, a parcel in the user's in-parcel directory and a
// file outside it that no attachment name may reach. Each input is written
// as the message file, read, and loaded as UNSEAL does.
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
#include "dos/dos.h"
#include "files/fileops.h"
#include "message/header.h"
#include "text/text.h"

namespace {

constexpr const char* kMessage = "C:\\ZEB\\MAIL\\USERS\\JOHN\\MAIL\\MSG1";
constexpr const char* kParcelDir = "C:\\ZEB\\MAIL\\USERS\\JOHN\\IPARCEL\\";
constexpr const char* kParcel = "C:\\ZEB\\MAIL\\USERS\\JOHN\\IPARCEL\\P1";
constexpr const char* kGuarded = "C:\\ZEB\\MAIL\\PUBLIC\\NETDIR.TAB";

bool exists(const char* name) { return zeb::Accessfile(name, 0) != -1; }

void set_up() {
  fuzzmachine::make("fuzz-header", {"ZEB/MAIL/USERS/JOHN/MAIL", "ZEB/MAIL/USERS/JOHN/IPARCEL", "ZEB/MAIL/PUBLIC"});
  if (!fuzzmachine::write_file(kGuarded, "directory")) std::abort();
}

void check_loaded(const zeb::McbRecord& mcb, int handle) {
  if (!zeb::equal_ignoring_case(mcb.version, "ZEB-1") || mcb.size != 18) std::abort();
  if (mcb.body_position != zeb::file_seek(handle, 0, 1)) std::abort();
  if (mcb.error_report != 0 && mcb.type != 1) std::abort();
  if (mcb.attachment.empty()) return;
  if (mcb.attachment.compare(0, std::string_view(kParcelDir).size(), kParcelDir) != 0) std::abort();
}

// A read through a kept buffer gives the same fields and the same body
// position as a read of its own. The buffer is the run's, as in UNSEAL.
void check_buffered(const std::optional<zeb::HeaderFields>& fields, int32_t position, int handle) {
  static zeb::HeaderBuffer buffer;
  if (zeb::file_seek(handle, 0, 0) != 0) std::abort();
  const zeb::HeaderRead read = zeb::read_header(handle, buffer);
  if ((read.status == zeb::HeaderRead::kFields) != fields.has_value()) std::abort();
  if (!fields) return;
  if (read.fields.size() != fields->size() || zeb::file_seek(handle, 0, 1) != position) std::abort();
  for (size_t i = 0; i < fields->size(); ++i) {
    const zeb::HeaderField& a = read.fields[i];
    const zeb::HeaderField& b = (*fields)[i];
    if (a.name != b.name || a.value != b.value || a.code() != b.code()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  if (size > 0xFFFF) return 0;
  if (!fuzzmachine::write_file(kMessage, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  if (!exists(kParcel) && !fuzzmachine::write_file(kParcel, "parcel")) std::abort();

  int handle = zeb::Openfile(kMessage, zeb::kOpenRead | zeb::kOpenRaw);
  if (handle < 0) std::abort();
  std::optional<zeb::HeaderFields> fields = zeb::read_header_fields(handle);
  check_buffered(fields, zeb::file_seek(handle, 0, 1), handle);
  if (fields) {
    if (fields->empty()) std::abort();
    zeb::McbRecord mcb;
    if (zeb::load_mcb(*fields, mcb, handle, "JOHN") == 0) check_loaded(mcb, handle);
    zeb::release_mcb(mcb);
    zeb::release_header_fields(*fields);
  }
  (void)zeb::file_close(handle);  // only read from
  if (!exists(kGuarded)) std::abort();
  return 0;
}
