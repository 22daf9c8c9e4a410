// read_header_fields and load_mcb on arbitrary message files.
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
#include <string>
#include <string_view>

#include "common/console.h"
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

std::filesystem::path g_root;

void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
}

void quiet_error(int, const std::string&) {}

bool write_file(const char* name, std::string_view bytes) {
  int handle = zeb::Createfile(name);
  if (handle < 0) return false;
  bool ok = zeb::file_write(handle, bytes.data(), static_cast<unsigned>(bytes.size())) ==
            static_cast<int>(bytes.size());
  return zeb::file_close(handle) == 0 && ok;
}

bool exists(const char* name) { return zeb::Accessfile(name, 0) != -1; }

void set_up() {
  std::string pattern = (std::filesystem::temp_directory_path() / "fuzz-header-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  g_root = pattern;
  std::atexit(remove_root);
  for (const char* dir : {"ZEB/MAIL/USERS/JOHN/MAIL", "ZEB/MAIL/USERS/JOHN/IPARCEL", "ZEB/MAIL/PUBLIC"})
    std::filesystem::create_directories(g_root / dir);
  setenv("ZEB_DRIVE_C", g_root.c_str(), 1);
  setenv("ZEB_CLOCK", "1989-03-05 14:30:00", 1);
  setenv("MAIL", "C:\\ZEB\\MAIL", 1);
  unsetenv("ZEB_FAULT");
  dos::reset();
  zeb::set_error_hook(quiet_error);
  if (!write_file(kGuarded, "directory")) std::abort();
}

void check_loaded(const zeb::McbRecord& mcb, int handle) {
  if (!zeb::equal_ignoring_case(mcb.version, "ZEB-1") || mcb.size != 18) std::abort();
  if (mcb.body_position != zeb::file_seek(handle, 0, 1)) std::abort();
  if (mcb.error_report != 0 && mcb.type != 1) std::abort();
  if (mcb.attachment.empty()) return;
  if (mcb.attachment.compare(0, std::string_view(kParcelDir).size(), kParcelDir) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  if (size > 0xFFFF) return 0;
  if (!write_file(kMessage, std::string_view(reinterpret_cast<const char*>(data), size))) std::abort();
  if (!exists(kParcel) && !write_file(kParcel, "parcel")) std::abort();

  int handle = zeb::Openfile(kMessage, zeb::kOpenRead | zeb::kOpenRaw);
  if (handle < 0) std::abort();
  std::optional<zeb::HeaderFields> fields = zeb::read_header_fields(handle);
  if (fields) {
    if (fields->empty()) std::abort();
    zeb::McbRecord mcb;
    if (zeb::load_mcb(*fields, mcb, handle, "JOHN") == 0) check_loaded(mcb, handle);
    zeb::release_mcb(mcb);
    zeb::release_header_fields(*fields);
  }
  zeb::file_close(handle);
  if (!exists(kGuarded)) std::abort();
  return 0;
}
