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
  (void)dos::set_attributes(marker, dos::kAttrReadOnly);  // a writable marker marks the mailbox all the same
}

void make_mailbox(const std::string& directory) {
  (void)make_directory(directory);  // one that exists stays; one that cannot be made gets no marker either
  make_marker(directory);
}

// Puts the pattern into full form; nothing when it is refused.
[[nodiscard]] std::optional<std::string> full_pattern(std::string_view pattern) {
  if (pattern.size() > kMaxTypedPath) return std::nullopt;
  PathRecord record;
  record.name = std::string(pattern);
  int kind = Resolvepath(Curdir(), "", record, kDirectoryMode);
  if (kind < 0) return std::nullopt;
  return record.directory + record.name;
}

}  // namespace

uint16_t make_directory(std::string_view path) {
  const uint16_t e = dos::mkdir(path);
  if (e != dos::kOk) store_dos_error(e);
  return e;
}

uint16_t remove_directory(std::string_view path) {
  const uint16_t e = dos::rmdir(without_backslash(path));
  if (e != dos::kOk) store_dos_error(e);
  return e;
}

std::optional<int> set_all_attributes(std::string_view pattern, uint8_t attributes) {
  auto full = full_pattern(pattern);
  if (!full) return std::nullopt;
  return Scandir(*full, [attributes](const char* name, uint8_t attribute, uint32_t, const std::string& directory) {
    if (!name || (attribute & (dos::kAttrDirectory | dos::kAttrVolume))) return 0;
    (void)dos::set_attributes(directory + name, attributes);  // a file left read-only stays, as delete_all says
    return 1;
  });
}

std::optional<int> delete_all(std::string_view pattern) {
  auto full = full_pattern(pattern);
  if (!full) return std::nullopt;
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

void create_user_mailboxes(std::string_view user, std::string_view password,
                           const std::vector<std::string>& applications) {
  (void)make_directory(user_directory(user));  // one that cannot be made leaves its mailboxes missing
  for (const std::string& application : applications)
    if (!application.empty()) create_app_mailbox(user, password, application);
  make_mailbox(app_mailbox_directory(user, kParcelDirectory));
}

void create_app_mailbox(std::string_view user, std::string_view, std::string_view application) {
  make_mailbox(app_mailbox_directory(user, application));
  make_mailbox(app_box_directory(user, application));
}

void remove_app_mailbox(std::string_view user, std::string_view, std::string_view application) {
  const std::string mailbox = app_mailbox_directory(user, application);
  // A mailbox that cannot be emptied keeps what is left, and then stays.
  (void)set_all_attributes(mailbox + kAllFiles, 0);
  (void)delete_all(mailbox + kAllFiles);
  (void)remove_directory(mailbox);
}

bool make_application_tree(std::string_view application) {
  const std::string tree = without_backslash(application_tree(application));
  // The result is whether EXE is there: the other steps' failures are not
  // told.
  (void)make_directory(tree);
  for (const char* sub : {"\\BOX", "\\SW", "\\SYS", "\\EXE"}) (void)make_directory(tree + sub);
  std::string exe = tree + "\\EXE";
  return is_directory(exe) == 1;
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
  (void)remove_directory(directory);  // a folder that keeps a file stays
}

}  // namespace zeb
