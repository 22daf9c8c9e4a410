#include "zebuser/mailbox.h"

#include "common/dosfile.h"
#include "dos/dos.h"
#include "files/fileops.h"
#include "files/paths.h"
#include "files/scandir.h"
#include "program/startup.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr const char* kMarker = "\\FLG.FLG";
constexpr const char* kAllFiles = "\\*.*";

std::string without_backslash(std::string_view path) {
  std::string p(path);
  if (p.size() > 1 && p.back() == '\\') p.pop_back();
  return p;
}

// The application's root on the mail volume ("T:\MAIL" for MAIL): where a
// default text "C:\<application>" lands with the mail volume's drive.
std::string volume_root(std::string_view application) {
  std::string root;
  if (settings.mail_volume) {
    root = *settings.mail_volume;
    if (root.empty() || (root.back() != ':' && root.back() != '\\')) root += '\\';
  } else {
    root = std::string(1, default_drive()) + ":\\";
  }
  return root + std::string(application);
}

std::string app_box_directory(std::string_view user, std::string_view application) {
  return volume_root(application) + "\\BOX\\" + std::string(user);
}

// The empty read-only marker of a mailbox. One that exists already is
// read-only and cannot be created again: it simply stays.
void make_marker(const std::string& directory) {
  const std::string marker = directory + kMarker;
  int handle = Createfile(marker);
  if (handle < 0) return;
  (void)file_close(handle);  // empty: nothing written to lose
  set_attributes(marker, dos::kAttrReadOnly);
}

void make_mailbox(const std::string& directory) {
  make_directory(directory);
  make_marker(directory);
}

// Puts the pattern into full form; nothing when it is refused.
std::optional<std::string> full_pattern(std::string_view pattern) {
  if (pattern.size() > kMaxTypedPath) return std::nullopt;
  PathRecord record;
  record.name = std::string(pattern);
  int kind = Resolvepath(Curdir(), "", record, kDirectoryMode);
  if (kind < 0) return std::nullopt;
  return record.directory + record.name;
}

}  // namespace

int make_directory(std::string_view path) {
  uint16_t e = dos::mkdir(path);
  if (e == dos::kOk) return 1;
  store_dos_error(e);
  return 0;
}

int remove_directory(std::string_view path) {
  uint16_t e = dos::rmdir(without_backslash(path));
  if (e == dos::kOk) return 1;
  store_dos_error(e);
  return 0;
}

int get_attributes(std::string_view path) {
  uint8_t attributes = 0;
  if (dos::get_attributes(path, &attributes) != dos::kOk) return -1;
  return attributes;
}

int set_attributes(std::string_view path, int attributes) {
  return dos::set_attributes(path, static_cast<uint8_t>(attributes)) == dos::kOk ? 0 : -1;
}

int set_all_attributes(std::string_view pattern, int attributes) {
  auto full = full_pattern(pattern);
  if (!full) return -1;
  return Scandir(*full, [attributes](const char* name, uint8_t attribute, uint32_t, const std::string& directory) {
    if (!name || (attribute & (dos::kAttrDirectory | dos::kAttrVolume))) return 0;
    set_attributes(directory + name, attributes);
    return 1;
  });
}

int delete_all(std::string_view pattern) {
  auto full = full_pattern(pattern);
  if (!full) return -1;
  return Scandir(*full, [](const char* name, uint8_t attribute, uint32_t, const std::string& directory) {
    if (!name || (attribute & dos::kAttrVolume)) return 0;
    (void)file_delete(directory + name);  // a subdirectory is refused and stays
    return 1;
  });
}

std::string user_directory(std::string_view user) { return mail_path("USERS\\" + std::string(user), ""); }

std::string app_mailbox_directory(std::string_view user, std::string_view application) {
  return mail_path("USERS\\" + std::string(user) + "\\" + std::string(application), "");
}

std::string application_tree(std::string_view application) { return volume_root(application); }

int create_user_mailboxes(std::string_view user, std::string_view password,
                          const std::vector<std::string>& applications) {
  make_directory(user_directory(user));
  for (const std::string& application : applications)
    if (!application.empty()) create_app_mailbox(user, password, application);
  make_mailbox(app_mailbox_directory(user, kParcelDirectory));
  return 0;
}

int create_app_mailbox(std::string_view user, std::string_view, std::string_view application) {
  make_mailbox(app_mailbox_directory(user, application));
  make_mailbox(app_box_directory(user, application));
  return 0;
}

int remove_app_mailbox(std::string_view user, std::string_view, std::string_view application) {
  const std::string mailbox = app_mailbox_directory(user, application);
  set_all_attributes(mailbox + kAllFiles, 0);
  delete_all(mailbox + kAllFiles);
  remove_directory(mailbox);
  return 0;
}

int make_application_tree(std::string_view application) {
  const std::string tree = without_backslash(application_tree(application));
  make_directory(tree);
  for (const char* sub : {"\\BOX", "\\SW", "\\SYS", "\\EXE"}) make_directory(tree + sub);
  std::string exe = tree + "\\EXE";
  return is_directory(exe) == 1 ? 0 : -1;
}

void empty_user_directory(std::string_view user) {
  const std::string directory = user_directory(user);
  const std::string name_of_user(user);
  Scandir(directory + kAllFiles, [&](const char* name, uint8_t attribute, uint32_t, const std::string& folder) {
    if (!name || is_dot_name(name) || (attribute & dos::kAttrVolume)) return 0;
    if (attribute & dos::kAttrDirectory) remove_app_mailbox(name_of_user, "", name);
    else (void)file_delete(folder + name);  // what cannot go keeps the folder, which then stays
    return 1;
  });
  remove_directory(directory);
}

}  // namespace zeb
