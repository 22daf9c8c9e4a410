// The emulated machine of a fuzz target that works on files: one temporary
// folder for the whole run, drive C, removed at the exit.
//
//   static bool ready = (fuzzmachine::make("fuzz-header", {"ZEB/MAIL/PUBLIC"}), true);
//   fuzzmachine::write_file("C:\\ZEB\\MAIL\\PUBLIC\\NETDIR.TAB", bytes);
//
// make() sets ZEB_DRIVE_C, a fixed clock and MAIL, clears ZEB_FAULT, resets
// the DOS layer and silences the programs' error hook; it aborts when the
// folder cannot be made (a fuzz run without its machine is no run).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "common/console.h"
#include "common/dosfile.h"
#include "dos/dos.h"
#include "files/fileops.h"

namespace fuzzmachine {

inline std::filesystem::path& root() {
  static std::filesystem::path path;
  return path;
}

inline void remove_root() {
  std::error_code ignored;
  std::filesystem::remove_all(root(), ignored);
}

inline void quiet_error(int, const std::string&) {}

inline void make(const char* tag, std::initializer_list<const char*> folders) {
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(tag) + "-XXXXXX")).string();
  if (!mkdtemp(pattern.data())) std::abort();
  root() = pattern;
  std::atexit(remove_root);
  for (const char* folder : folders) std::filesystem::create_directories(root() / folder);
  setenv("ZEB_DRIVE_C", root().c_str(), 1);
  setenv("ZEB_CLOCK", "1989-03-05 14:30:00", 1);
  setenv("MAIL", "C:\\ZEB\\MAIL", 1);
  unsetenv("ZEB_FAULT");
  dos::reset();
  zeb::set_error_hook(quiet_error);
}

// The whole of `bytes` as the file's new contents; false when any step fails.
inline bool write_file(const char* name, std::string_view bytes) {
  int handle = zeb::Createfile(name);
  if (handle < 0) return false;
  bool ok = zeb::file_write(handle, bytes.data(), static_cast<unsigned>(bytes.size())) ==
            static_cast<int>(bytes.size());
  return zeb::file_close(handle) == 0 && ok;
}

}  // namespace fuzzmachine
