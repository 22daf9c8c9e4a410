// The mailbox directories of users and applications.
//
// For user U and application A:
//   USERS\U                under the mail root   the user directory
//   USERS\U\A              under the mail root   the application mailbox
//   USERS\U\IPARCEL        under the mail root   the in-parcel directory
//   <volume>A\BOX\U                              the application box
//   <volume>A              with BOX, SW, SYS, EXE the application tree
// where <volume> is the open mail volume ("T:\", "F:") or "T:\" without one.
// Every mailbox, in-parcel directory and application box carries an empty
// read-only marker file "FLG.FLG". The transport and UNSEAL rely on this
// layout.
//
// The mailbox operations ignore the failures of their creations and
// removals (a directory that exists stays, one that cannot be made or
// removed is simply missing or left) and have no result; nothing is shown.
// The password arguments are carried along unused. The single steps give
// the DOS layer's results: the DOS error code, 0 (dos::kOk) on success.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zeb {

// The in-parcel directory of every user.
constexpr const char* kParcelDirectory = "IPARCEL";

// Entries whose names begin with "." ("." and "..") are never a user's.
inline bool is_dot_name(const char* name) { return name[0] == '.'; }

// DOS function 39h and 3Ah (remove_directory removes a trailing backslash
// first): kOk, or the DOS error code, which is also stored in dos_error
// (common/dosfile.h).
[[nodiscard]] uint16_t make_directory(std::string_view path);
[[nodiscard]] uint16_t remove_directory(std::string_view path);

// For every entry the pattern selects: set_all_attributes sets the value
// on each one that is neither a directory nor a volume label (each
// failure ignored); delete_all deletes each one by name (subdirectories
// and what cannot be deleted stay). The number of entries handled;
// nothing when the pattern is longer than 76 characters, names a device or
// is not a valid path.
[[nodiscard]] std::optional<int> set_all_attributes(std::string_view pattern, uint8_t attributes);
[[nodiscard]] std::optional<int> delete_all(std::string_view pattern);

// The paths above, without a trailing backslash.
std::string user_directory(std::string_view user);
std::string app_mailbox_directory(std::string_view user, std::string_view application);
std::string application_tree(std::string_view application);

// The user directory, a mailbox and application box for every non-empty
// name of the list, and the in-parcel directory.
void create_user_mailboxes(std::string_view user, std::string_view password,
                           const std::vector<std::string>& applications);

// The application mailbox and the application box, each with its marker.
void create_app_mailbox(std::string_view user, std::string_view password, std::string_view application);

// Empties and removes the application mailbox (the marker included); the
// application box stays.
void remove_app_mailbox(std::string_view user, std::string_view unused, std::string_view application);

// The application tree with its BOX, SW, SYS and EXE subdirectories: true
// when EXE is a directory afterwards.
[[nodiscard]] bool make_application_tree(std::string_view application);

// Deletes the files of the user directory, removes its subdirectories as
// application mailboxes, then the directory itself.
void empty_user_directory(std::string_view user);

}  // namespace zeb
