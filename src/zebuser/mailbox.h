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
// Creations and removals ignore their failures (a directory that exists
// stays, one that cannot be made or removed is simply missing or left);
// nothing is shown. The password arguments are carried along unused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeb {

// The in-parcel directory of every user.
constexpr const char* kParcelDirectory = "IPARCEL";

// Entries whose names begin with "." ("." and "..") are never a user's.
inline bool is_dot_name(const char* name) { return name[0] == '.'; }

// DOS function 39h and 3Ah (a trailing backslash removed first): 1 on
// success, 0 on failure with the DOS error code in dos_error.
int make_directory(std::string_view path);
int remove_directory(std::string_view path);

// DOS function 4300h: the attribute byte, or -1. 4301h: 0 or -1.
int get_attributes(std::string_view path);
int set_attributes(std::string_view path, int attributes);

// For every entry the pattern selects: set_all_attributes sets the value
// on each one that is neither a directory nor a volume label; delete_all
// deletes each one by name (subdirectories stay). The number of entries
// handled, or -1 when the pattern is longer than 76 characters, names a
// device or is not a valid path.
int set_all_attributes(std::string_view pattern, int attributes);
int delete_all(std::string_view pattern);

// The paths above, without a trailing backslash.
std::string user_directory(std::string_view user);
std::string app_mailbox_directory(std::string_view user, std::string_view application);
std::string application_tree(std::string_view application);

// The user directory, a mailbox and application box for every non-empty
// name of the list, and the in-parcel directory. 0.
int create_user_mailboxes(std::string_view user, std::string_view password,
                          const std::vector<std::string>& applications);

// The application mailbox and the application box, each with its marker. 0.
int create_app_mailbox(std::string_view user, std::string_view password, std::string_view application);

// Empties and removes the application mailbox (the marker included); the
// application box stays. 0.
int remove_app_mailbox(std::string_view user, std::string_view unused, std::string_view application);

// The application tree with its BOX, SW, SYS and EXE subdirectories: 0 when
// EXE exists afterwards, else -1.
int make_application_tree(std::string_view application);

// Deletes the files of the user directory, removes its subdirectories as
// application mailboxes, then the directory itself.
void empty_user_directory(std::string_view user);

}  // namespace zeb
