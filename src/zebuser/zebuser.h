// The ZEBUSER program: administers the routing directory and mailboxes.
//
// One command per run, chosen with -X, and a status code that is also the
// exit code. The driver reads the switches, runs the start-up, checks the
// names, the required switches and the administrative password, hands over
// to the command and reports its status.
#pragma once

#include <string>
#include <vector>

namespace zeb {

// Status codes.
constexpr int kStatusSucceeded = 0;
constexpr int kStatusFailed = 1;
constexpr int kStatusExists = 2;
constexpr int kStatusBadUser = 3;
constexpr int kStatusBadApplication = 4;
constexpr int kStatusBadPassword = 5;
constexpr int kStatusUserLimit = 6;
constexpr int kStatusApplicationLimit = 7;
constexpr int kStatusNotModifiable = 8;
constexpr int kStatusBadVersion = 9;
constexpr int kStatusNoSearch = 12;
constexpr int kStatusUnknown = 255;

// The message of a status code (that of 255 for codes without one).
const char* status_message(int code);

// The command line, as the switches gave it.
struct AdminRequest {
  int command = -1;                 // -X
  std::string user;                 // -U
  std::string application;          // -A
  std::string owner;                // -O, the user name when not given
  std::string admin_password;       // -S
  bool admin_password_given = false;
  std::string new_password;         // -P
  bool new_password_given = false;
  std::string old_password;         // -Q
  bool old_password_given = false;
  std::string description;          // -E, at most 25 characters
  int user_limit = 1024;            // -M
  int compatibility = 64;           // -C
  long id_count = 1;                // -I; -1 when not all digits
  bool status_output = false;       // -V
};

// Reads the words of the command line (the program name first) into the
// request; returns the number of unknown switch letters.
[[nodiscard]] int parse_admin_request(const std::vector<std::string>& words, AdminRequest* request);

// Runs ZEBUSER with the host's arguments; ends through program_exit.
int zebuser_main(int argc, char** argv);

// With status output on writes "Status %d: ", the message and "\r\n".
// Returns the code.
int report_status(int code, const char* message);

// Writes the usage banner when the command line was empty or status output
// is on, reports status 255 and ends the program with 255. Standard error
// gets the reason (why) in one line and, unless the banner went to
// standard output, the Linux usage text.
[[noreturn]] void show_usage(const std::string& why);

// The usage text of --help (LF line ends).
const char* zebuser_help();

// Whether a user name, application name or password may be used; a text
// of more than 8 characters is cut to 8 first.
bool valid_name(std::string& text);

// Whether an application name begins with a star: the driver lets such a
// name pass unchecked, and the commands that would store it refuse it.
inline bool is_star_name(const std::string& application) {
  return !application.empty() && application[0] == '*';
}

// Returns when the -S text is the administrative user's password (or the
// directory has no such user); otherwise reports status 5 and ends.
void check_admin_password(const std::string& password);

// Overwrites the values of the password switches (-P, -Q, -S) in the
// program's own argument vector with "x", so that the process list shows
// none of them; run once the command tail has been taken from it.
void hide_passwords(int argc, char** argv);

// The passwords not on the command line: a switch value "@FILE" is the
// first line of the host file FILE (a file that cannot be read ends the
// run with 255 and a line on standard error); a switch not given takes
// ZEB_ADMIN_PASSWORD (-S), ZEB_PASSWORD (-P) or ZEB_OLD_PASSWORD (-Q)
// when set.
void take_passwords(AdminRequest* request);

// Commands 00 and 21, each returning its status.
[[nodiscard]] int show_configuration();
[[nodiscard]] int create_message_ids(long count);

// The user and application commands (01-05, 10, 11), each returning its
// status.
[[nodiscard]] int define_user(AdminRequest& request);
[[nodiscard]] int delete_user(AdminRequest& request);
[[nodiscard]] int list_users(AdminRequest& request);
[[nodiscard]] int verify_user(AdminRequest& request);
[[nodiscard]] int change_password(AdminRequest& request);
[[nodiscard]] int register_application(AdminRequest& request);
[[nodiscard]] int remove_application(AdminRequest& request);

}  // namespace zeb
