#include "common/settings.h"

#include <algorithm>

#include "common/console.h"
#include "dos/dos.h"
#include "text/text.h"

namespace zeb {

Settings settings;

namespace {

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
    // DOS takes both separators: T:/ is T:\.
    std::replace(value.begin(), value.end(), '/', '\\');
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
  // The run is over with the volume: a connection that stays does no harm
  // (the next run finds the drive connected and uses it).
  if (settings.mail_volume && settings.redirected_drive) (void)dos::cancel_redirection(*settings.mail_volume);

  settings.mail_volume.reset();
  settings.redirected_drive = false;
}

std::string mail_path(std::string_view directory, std::string_view file) {
  return build_path(root_of("MAIL", "C:\\ZEB\\MAIL"), directory, file);
}

std::string mailbox_path(std::string_view directory, std::string_view file) {
  return build_path(root_of("MAILBOX", "C:\\QOR\\BOX"), directory, file);
}

[[noreturn]] void end_run(int code) {
  say_layer_notes();
  close_mail_volume();
  if (verbose) console_write(format_text("Exiting: %d", {code}));
  flush_console();
  dos::terminate(code);
}

}  // namespace zeb
