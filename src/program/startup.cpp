#include "program/startup.h"

#include "common/console.h"
#include "program/startup_notes.h"
#include "text/text.h"
#include "directory/lock.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "dos/dos.h"

namespace zeb {

Settings settings;

namespace {

ExitHook g_exit_hook = nullptr;

// The DOS command line holds at most this many words, the program's place
// included.
constexpr size_t kMaxWords = 32;

bool is_separator(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

bool ends_in_colon_or_backslash(std::string_view s) {
  return !s.empty() && (s.back() == ':' || s.back() == '\\');
}

// Linux's login and su set MAIL to the user's mail spool (/var/mail/<user>):
// a host path, never a DOS one, so such a value counts as unset.
bool is_mail_spool(std::string_view value) { return !value.empty() && value[0] == '/'; }

// The root for mail_path and mailbox_path: the variable when set, else the
// default below the open mail volume, else the default on drive T.
std::string root_of(std::string_view variable, std::string_view default_root) {
  if (auto value = environment(variable); value && !(variable == "MAIL" && is_mail_spool(*value))) return *value;
  if (settings.mail_volume) {
    std::string root = *settings.mail_volume;
    if (!ends_in_colon_or_backslash(root)) root += '\\';
    return root + std::string(default_root.substr(3));
  }
  std::string root(default_root);
  root[0] = default_drive();
  return root;
}

std::string build_path(std::string root, std::string_view directory, std::string_view file) {
  if (!ends_in_colon_or_backslash(root)) root += '\\';
  if (!file.empty() && file[0] == '.' && !directory.empty() && directory.back() == '.') file.remove_prefix(1);
  std::string path = root + std::string(directory) + std::string(file);
  if (!path.empty() && path.back() == '.') path.pop_back();
  return path;
}

}  // namespace

char network_mode() { return settings.site_code.size() > 3 ? settings.site_code[3] : 'M'; }

char default_drive() { return 'T'; }

std::vector<std::string> split_command_tail(std::string_view tail, size_t max_words) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < tail.size() && words.size() < max_words) {
    while (i < tail.size() && is_separator(static_cast<uint8_t>(tail[i]))) ++i;
    size_t start = i;
    while (i < tail.size() && !is_separator(static_cast<uint8_t>(tail[i]))) ++i;
    if (i > start) words.emplace_back(tail.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> command_words() {
  std::vector<std::string> words{dos::program_name()};
  for (auto& w : split_command_tail(dos::command_tail(), kMaxWords - 1)) words.push_back(std::move(w));
  return words;
}

std::optional<std::string> environment(std::string_view name) {
  std::string value;
  if (!dos::get_environment(name, &value)) return std::nullopt;
  return value;
}

std::optional<std::string> open_mail_volume(const std::optional<std::string>& mv) {
  std::string value = mv ? *mv : std::string(1, default_drive()) + ":\\";
  if (value.empty()) return std::nullopt;
  value[0] = static_cast<char>(to_upper(static_cast<uint8_t>(value[0])));
  if (value.size() >= 2 && value[0] >= 'A' && value[0] <= 'Z' && value[1] == ':') {
    std::string probe = std::string(1, value[0]) + ":\\*.*";
    if (dos::parse_filename(probe) == 0xFF) return std::nullopt;
    if (!ends_in_colon_or_backslash(value)) value += '\\';
    settings.mail_volume = value;
    return value;
  }
  // A network path, with a password after its last ";".
  value[0] = static_cast<char>(to_lower(static_cast<uint8_t>(value[0])));
  size_t semicolon = value.rfind(';');
  std::string path = value.substr(0, semicolon);
  std::string password = semicolon == std::string::npos ? std::string() : value.substr(semicolon + 1);
  bool taken[26] = {};
  for (uint16_t index = 0;; ++index) {
    std::string local, remote;
    uint8_t type = 0;
    uint16_t user = 0;
    if (dos::get_redirection(index, &local, &remote, &type, &user) != dos::kOk) break;
    if (type == 4 && !local.empty() && local[0] >= 'A' && local[0] <= 'Z') taken[local[0] - 'A'] = true;
  }
  char letter = 0;
  for (char c = 'F'; c <= 'Z' && !letter; ++c)
    if (!taken[c - 'A']) letter = c;
  if (!letter) return std::nullopt;
  std::string local = std::string(1, letter) + ":";
  if (dos::redirect(4, local, path, password, 0) != dos::kOk) {
    (void)dos::extended_error();
    return std::nullopt;
  }
  settings.redirected_drive = true;
  settings.mail_volume = local;
  return local;
}

void close_mail_volume() {
  if (settings.mail_volume && settings.redirected_drive) dos::cancel_redirection(*settings.mail_volume);
  settings.mail_volume.reset();
  settings.redirected_drive = false;
}

std::string mail_path(std::string_view directory, std::string_view file) {
  return build_path(root_of("MAIL", "C:\\ZEB\\MAIL"), directory, file);
}

std::string mailbox_path(std::string_view directory, std::string_view file) {
  return build_path(root_of("MAILBOX", "C:\\QOR\\BOX"), directory, file);
}

int start_up() {
  // The calendar of the system runs from 1980 to 2037.
  dos::Date date;
  dos::get_date(&date);
  if (date.year <= 1980 || date.year > 2037) {
    explain_clock(date.year);
    return report_error(0, " Please set clock ");
  }

  std::optional<std::string> mv = environment("MV");
  if (mv) {
    trim(*mv);
    if (mv->size() > 76) mv->resize(76);
  }
  if (!open_mail_volume(mv)) {
    explain_mail_volume(mv);
    return report_error(0, " Can't run with invalid MV setting! ");
  }

  refuse_unwritable_lock_file();
  if (!lan_init(-1)) {
    explain_lock_file();
    return report_error(0, " Could not initialize Local Area Net. ");
  }

  const DirectoryRecord* record = read_directory_header(0);
  if (!record) {
    explain_routing_directory();
    return report_error(0, " Can't find Routing Directory. ");
  }

  // The copies live in fields of fixed size: a longer name in the header
  // is cut so that it cannot spill.
  const DirectoryHeader header(*record);
  std::string host = header.host().substr(0, 8);
  settings.host = upper_string(trim(host));
  settings.admin = header.admin().substr(0, 8);
  settings.workgroup = header.workgroup().substr(0, 8);
  settings.address_host = header.address_host().substr(0, 10);
  settings.site_code = header.site_code().substr(0, 10);
  settings.header_byte_127 = header.last_byte();

  // Letter 4 is the network mode; a code too short to hold it keeps the
  // mode of the built-in code.
  if (settings.site_code.size() > 3) settings.site_code[3] = 'M';
  return 0;
}

void set_exit_hook(ExitHook hook) { g_exit_hook = hook; }

[[noreturn]] void program_exit(int code) {
  if (g_exit_hook) g_exit_hook();
  close_mail_volume();
  if (verbose) console_write(format_text("Exiting: %d", {code}));
  flush_console();
  dos::terminate(code);
}

}  // namespace zeb
