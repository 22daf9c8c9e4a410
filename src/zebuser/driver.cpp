/*
 * Takes one ZEBUSER command from the command line to its exit code. zebuser_main masks the
 * passwords in argv, parses the words into the shared request, starts the program up, checks the
 * names and hands the request to run_command, whose status goes to finish. finish writes the
 * explanation and the status line and ends the program; show_usage and a failed
 * check_admin_password leave through it too, so code after them runs only when all is well.
 * Because finish reads the shared request for its texts, the words must be parsed before a failure
 * can be described in full.
 */
#include <cstdlib>
#include <cstring>

#include "common/console.h"
#include "common/dosfile.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "files/paths.h"
#include "program/errors.h"
#include "program/startup.h"
#include "program/startup_notes.h"
#include "text/text.h"
#include "zebuser/zebuser.h"

namespace zeb {
namespace {

// Shared because finish, report_status and show_usage read the command and the -V flag from it
// without being handed a request.
AdminRequest g_request;
bool g_empty_command_line = false;
int g_notes_before_work = 0;  // the ignored words' lines, which explain no failure

struct StatusText {
  int code;
  const char* message;
};
// The entry for 255 must stay last: status_message falls back to the last entry for a code that is
// not in the table, such as 10.
constexpr StatusText kStatusTexts[] = {
    {0, "Definition, modification, deletion or verification succeeded."},
    {1, "Definition, modification, deletion or verification failed."},
    {2, "Cannot add entry (it already exists)"},
    {3, "Inexistent or invalid username (not a local user, illegal characters,\r\ntoo long, reserved name)"},
    {4, "Inexistent or invalid application name (no users of this application,\r\n illegal characters, too long, "
        "reserved name)"},
    {5, "Invalid password"},
    {6, "Cannot add user (exceeded user number limit for application)"},
    {7, "Cannot add application (exceeded managed application limit for user)"},
    {8, "Cannot modify application's entry"},
    {9, "Incorrect ZEB version"},
    {12, "Could not search (insufficient access rights, not LAN supervisor,\r\ninexistent directory, invalid or "
         "inexistent MV)"},
    {255, "Unknown error or Invalid command line parameters"},
};

constexpr const char* kUsageLines[] = {
    "Administers the ZEB routing directory, its users and applications,\r\n",
    "and the mailbox tree. The status code is the exit code.\r\n",
    "Usage: ZEBUSER -X## {-U<username>} {-A<ZEBapps>}\r\n",
    "                {-Oowner} {-SadminPWD} {-I#} {-Ppassword}\r\n",
    "                {-QoldPWD} {-Eappdescription} {-M#}\r\n",
    "                {-Ccompat##} {-V}\r\n",
    "-X options:                            Required and {optional} switches\r\n",
    "   00  Show ZEB configuration.          {-V}\r\n",
    "   01  Define new user of application.   -U    -A   -S  {-O} {-V}\r\n",
    "   02  Delete user.                      -U    -A   -S  {-V}\r\n",
    "   03  Query for list of users.         {-A}  {-U} {-V}\r\n",
    "   04  Verify user.                      -U   {-A} {-P} {-V}\r\n",
    "   05  Change user's password.           -U    -P  [-Q | -S] {-V}\r\n",
    "   10  Register/modify application.      -A    -S   -E  {-M} {-C} {-V}\r\n",
    "   11  Remove application.               -A    -S  {-V}\r\n",
    "   21  Create Unique Message IDs.       {-I}  {-V}\r\n",
};

// show_usage passes the length of this text as a 16-bit number, so it must stay below 65536 bytes.
constexpr const char* kHelp =
    "Usage: zebuser -X<command> [-U<user>] [-A<application>] [-S<admin password>]\n"
    "               [-O<owner>] [-I<count>] [-P<password>] [-Q<old password>]\n"
    "               [-E<description>] [-M<user limit>] [-C<compatibility>] [-V]\n"
    "Administers the ZEB routing directory, its users and applications, and the\n"
    "mailbox tree; one command per run, its status code is the exit code.\n"
    "\n"
    "  -X00  show the configuration         -X01  define a user of an application\n"
    "  -X02  delete a user                  -X03  list the users\n"
    "  -X04  verify a user                  -X05  change a user's password\n"
    "  -X10  register an application        -X11  remove an application\n"
    "  -X21  make unique message identifiers\n"
    "  -V    print the status line          --help  this text;  --version  the version\n"
    "\n"
    "Values hold no blanks: the DOS command line splits words at blanks.\n"
    "Status codes: 0 succeeded, 1 failed, 2 exists already, 3 bad user,\n"
    "4 bad application, 5 bad password, 6 user limit, 7 application limit,\n"
    "8 not modifiable, 9 wrong version, 12 no installation, 255 bad command line.\n"
    "Output lines end in CR LF. See zebuser(1).\n";

std::string command_text(const AdminRequest& r) { return format_text("-X%02d", {r.command}); }

// The status message in one line.
std::string flat(const char* message) {
  std::string text;
  for (const char* c = message; *c; ++c) {
    // A line break becomes one blank: the CR is dropped, the LF adds a blank unless one stands
    // there, and a blank after a blank is skipped. So "application,\r\n illegal" in status 4 turns
    // into "application, illegal".
    if (*c == '\r') continue;
    if (*c == '\n') {
      if (!text.empty() && text.back() != ' ') text += ' ';
      continue;
    }
    if (*c == ' ' && !text.empty() && text.back() == ' ') continue;
    text += *c;
  }
  // The text follows "status N, " in the middle of a line, hence the small first letter.
  if (!text.empty()) text[0] = static_cast<char>(to_lower(static_cast<uint8_t>(text[0])));
  return text;
}

// What to do about a status, as far as the command line tells.
std::string remedy_for(int code, const AdminRequest& r) {
  std::string admin = settings.admin;
  trim(admin);
  if (admin.empty()) admin = "ADMIN";
  switch (code) {
    case kStatusExists: return "it is there already; zebuser -X03 lists the users";
    case kStatusBadUser:
      return "-U" + r.user + " must name a user (1 to 8 letters, digits, \"-\", \"$\" or \"#\", no reserved "
             "name), one that is defined where the command needs one; zebuser -X03 lists the users";
    case kStatusBadApplication:
      return "-A" + r.application + " must name an application registered with zebuser -X10; zebuser -X03 "
             "lists the users of each";
    case kStatusBadPassword:
      // Status 5 has two sources. Command 04, and command 05 without -S, are about the user's own
      // password; otherwise the advice is about the administrative one.
      if (r.command == 4 || (r.command == 5 && !r.admin_password_given))
        return "the password does not match, or -P/-Q is no name of 1 to 8 letters, digits, \"-\", \"$\" or \"#\"";
      return "-S must be the password of the administrative user " + admin + " once it has one: give it as "
             "-S<password>";
    case kStatusUserLimit: return "raise the application's limit with zebuser -X10 -M<limit>";
    case kStatusApplicationLimit: return "the user has as many applications as allowed; remove one with -X02";
    case kStatusBadVersion: return "-C must be 64, the compatibility version of this ZEB";
    // run_command returns 255 for a number out of range in commands 10 and 21; the other uses of
    // it get the general advice.
    case kStatusUnknown:
      if (r.command == 10) return "-M<user limit> must be a number from 1 to 1024";
      if (r.command == 21) return "-I<count> must be a number from 1 to 1024";
      return "zebuser --help shows the usage";
    default: return {};
  }
}

// One line on standard error for a status that is no success, unless a
// line that says more precisely why came before.
void note_status(int code) {
  // Only lines beyond those for ignored words silence this one. With two ignored words and nothing
  // else noted, 2 > 2 is false and the status is explained; a further note, say from the
  // configuration, makes it 3 > 2.
  if (code == kStatusSucceeded || notes_written() > g_notes_before_work) return;
  note(command_text(g_request) + " failed", format_text("status %d, ", {code}) + flat(status_message(code)),
       remedy_for(code, g_request));
}

// The first word that is no switch of ZEBUSER.
std::string unknown_switch(const std::vector<std::string>& words) {
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 2 || w[0] != '-') continue;
    // The letters must match the cases of parse_admin_request: a switch added there but not here
    // could be named as the unknown one.
    if (std::string("XUAOSPQEMCIV").find(static_cast<char>(to_upper(static_cast<uint8_t>(w[1])))) ==
        std::string::npos)
      return w;
  }
  return {};
}

bool is_password_switch(char c) {
  const uint8_t upper = to_upper(static_cast<uint8_t>(c));
  return upper == 'P' || upper == 'Q' || upper == 'S';
}

// Words that are no switches are ignored, as the DOS program did; a Linux
// user who quoted a value with blanks learns where it was split.
// Returns how many it named.
int note_ignored_words(const std::vector<std::string>& words) {
  int named = 0;
  // Word 0 is the program's name, so a preceding word exists for each one looked at. A lone "-" is
  // not named, although parse_admin_request skips it.
  for (size_t i = 1; i < words.size(); ++i)
    if (words[i].empty() || words[i][0] != '-') {
      ++named;
      // The rest of a password quoted with a blank is not shown either.
      const std::string& before = words[i - 1];
      const bool after_password = before.size() > 1 && before[0] == '-' && is_password_switch(before[1]);
      const std::string word = after_password ? "after " + before.substr(0, 2) + " (not shown)" : words[i];
      note("ignored the word " + word + ": it is no switch; the DOS command line splits words at blanks, so "
           "a value (such as -E<description>) holds no blank: write -ETwo-words");
    }
  return named;
}

// -I: empty means 1; anything but digits gives -1.
long id_count_of(const std::string& value) {
  if (value.empty()) return 1;
  long n = 0;
  for (char c : value) {
    if (!is_digit(static_cast<uint8_t>(c))) return -1;
    // Growth stops once n has six digits, which keeps it from overflowing: "12345678" gives
    // 123456, which run_command refuses as above 1024. Later characters are still checked, so a
    // letter at the end gives -1 all the same.
    if (n < 100000) n = n * 10 + (c - '0');  // far beyond the limit is still beyond it
  }
  return n;
}

// The explanation on standard error comes before the status line, and the code passed in becomes
// the exit code. Nothing after a call runs, which callers rely on instead of returning.
[[noreturn]] void finish(int code) {
  note_status(code);
  report_status(code, status_message(code));
  program_exit(code);
}

// The required switches of a command, and the checks before its work.
[[nodiscard]] int run_command(AdminRequest& r) {
  // Each case first checks its switches through show_usage, which does not return, so the work
  // below it can count on them. What is returned is the status code for finish.
  bool has_u = !r.user.empty(), has_a = !r.application.empty();
  switch (r.command) {
    case 0:
      return show_configuration();
    case 1:
    case 2:
      // A bare -S counts as given with an empty password, so it passes here and is judged by
      // check_admin_password.
      if (!has_u || !has_a || !r.admin_password_given) show_usage(command_text(r) + " needs -U, -A and -S");
      check_admin_password(r.admin_password);
      return r.command == 1 ? define_user(r) : delete_user(r);
    case 3:
      return list_users(r);
    case 4:
      if (!has_u) show_usage("-X04 needs -U");
      return verify_user(r);
    case 5:
      if (!has_u || !r.new_password_given || !(r.old_password_given || r.admin_password_given))
        show_usage("-X05 needs -U, -P and -Q or -S");
      return change_password(r);
    case 10:
      if (!has_a || r.description.empty() || !r.admin_password_given) show_usage("-X10 needs -A, -E and -S");
      // Version and limit are refused before the password is looked at. The limit check also
      // guarantees that the number fits the 16-bit field of the record.
      if (r.compatibility != 64) return kStatusBadVersion;
      if (r.user_limit < 1 || r.user_limit > 1024) return kStatusUnknown;
      check_admin_password(r.admin_password);
      return register_application(r);
    case 11:
      if (!has_a || !r.admin_password_given) show_usage("-X11 needs -A and -S");
      check_admin_password(r.admin_password);
      // validate lets "*" through, so it has to be stopped here, together with ZEB, before any
      // user is removed.
      if (equal_ignoring_case(r.application, "ZEB") || equal_ignoring_case(r.application, "*")) return kStatusFailed;
      return remove_application(r);
    case 21:
      // This also catches the -1 that id_count_of gives for a value that is no number.
      if (r.id_count < 1 || r.id_count > 1024) return kStatusUnknown;
      return create_message_ids(r.id_count);
    default:
      show_usage(r.command < 0 ? std::string("no command: -X<command> is needed")
                               : command_text(r) + " is no command");
  }
}

// The names of the command line, in the order the statuses are checked.
[[nodiscard]] int validate(AdminRequest& r) {
  // valid_name shortens the name in the request itself, so the command works with the cut form:
  // -UADMINISTRATOR goes on as ADMINIST. Empty values pass, since run_command decides which
  // switches are needed.
  if (!r.user.empty() && !valid_name(r.user)) return kStatusBadUser;
  if (!r.new_password.empty() && !valid_name(r.new_password)) return kStatusBadPassword;
  if (!r.old_password.empty() && !valid_name(r.old_password)) return kStatusBadPassword;
  // A name beginning with a star is not checked here: "*" is the whole
  // user for command 02, and the commands that would store a name (01 and
  // 10) refuse a star themselves.
  if (!r.application.empty() && r.application[0] != '*' && !valid_name(r.application)) return kStatusBadApplication;
  return kStatusSucceeded;
}

// One password: "@FILE" stands for the first line of FILE; a switch not
// given takes the environment variable when that is set.
void take_password(const char* variable, std::string* value, bool* given) {
  // A switch on the command line wins over the variable, even when its value is empty. A value
  // from the variable is taken as it stands, without the "@FILE" reading below.
  if (!*given) {
    std::optional<std::string> from_environment = environment(variable);
    if (!from_environment) return;
    *value = *from_environment;
    *given = true;
    return;
  }
  if (value->empty() || (*value)[0] != '@') return;
  // The file name is copied out first because the line read from the file replaces the value that
  // held it.
  const std::string file = value->substr(1);
  if (dos::read_first_line(file, value) != dos::kOk) {
    note("the password file " + file + " cannot be read");
    // The note just written keeps note_status from adding a second, vaguer line.
    finish(kStatusUnknown);
  }
}

}  // namespace

// The letters are overwritten in place, because on Linux other processes can read a program's
// arguments from that memory. The length stays: -Psecret becomes -Pxxxxxx.
void hide_passwords(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    char* word = argv[i];
    // Every blank-separated switch of the argument, as the command tail
    // splits them.
    for (char* p = word; *p; ++p) {
      const bool starts = p == word || p[-1] == ' ';
      if (!starts || p[0] != '-' || !p[1] || !is_password_switch(p[1])) continue;
      for (p += 2; *p && *p != ' '; ++p) *p = 'x';
      // The inner loop may have stopped at the terminating null; without this break the outer ++p
      // would step past the end of the argument.
      if (!*p) break;
    }
  }
}

// Must follow parse_admin_request, whose flags tell which passwords are still open, and precede
// validate, so that new and old passwords from a file or variable meet the same name rules as
// typed ones.
void take_passwords(AdminRequest* request) {
  take_password("ZEB_ADMIN_PASSWORD", &request->admin_password, &request->admin_password_given);
  take_password("ZEB_PASSWORD", &request->new_password, &request->new_password_given);
  take_password("ZEB_OLD_PASSWORD", &request->old_password, &request->old_password_given);
}

const char* status_message(int code) {
  for (const StatusText& s : kStatusTexts)
    if (s.code == code) return s.message;
  return kStatusTexts[sizeof kStatusTexts / sizeof kStatusTexts[0] - 1].message;
}

// Returns the number of unknown switches but reads on after one, so a later -V still takes effect
// on the usage output. When a switch is repeated, the last value stays.
int parse_admin_request(const std::vector<std::string>& words, AdminRequest* request) {
  AdminRequest& r = *request;
  int errors = 0;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') continue;
    std::string value = word.substr(2);
    switch (to_upper(static_cast<uint8_t>(word[1]))) {
      case 'X': r.command = parse_int(value); break;
      case 'U': r.user = value; break;
      case 'A': r.application = value; break;
      case 'O': r.owner = value; break;
      case 'S': r.admin_password = value; r.admin_password_given = true; break;
      case 'P': r.new_password = value; r.new_password_given = true; break;
      case 'Q': r.old_password = value; r.old_password_given = true; break;
      case 'E': r.description = value.substr(0, 25); break;
      case 'M': r.user_limit = parse_int(value); break;
      case 'C': r.compatibility = parse_int(value); break;
      case 'I': r.id_count = id_count_of(value); break;
      case 'V': r.status_output = true; break;
      default: ++errors;
    }
  }
  return errors;
}

// The line appears only with -V; the code comes back unchanged.
int report_status(int code, const char* message) {
  if (g_request.status_output) console_write(format_text("Status %d: ", {code}) + message + "\r\n");
  return code;
}

const char* zebuser_help() { return kHelp; }

[[noreturn]] void show_usage(const std::string& why) {
  // With an empty command line or -V the DOS usage goes to the console; otherwise the help text
  // goes to standard error, so that standard output stays free of it.
  const bool banner = g_empty_command_line || g_request.status_output;
  if (banner) {
    console_write(format_text("ZEBUSER V %s\r\n", {version_text()}));
    for (const char* line : kUsageLines) console_write(line);
  }
  // This note also keeps finish from explaining status 255 a second time.
  note("bad command line", why, "zebuser --help shows the usage");
  if (!banner) {
    uint16_t done = 0;
    (void)dos::write(2, kHelp, static_cast<uint16_t>(std::strlen(kHelp)), &done);  // nowhere else to say it
  }
  finish(kStatusUnknown);
}

// Cuts the caller's text to 8 characters before checking it, so a bad character from the ninth on
// is not noticed, and the reserved names are compared with the cut form.
bool valid_name(std::string& text) {
  if (text.empty()) return false;
  if (text.size() > 8) text.resize(8);
  for (char c : text)
    if (!is_name_char(static_cast<uint8_t>(c))) return false;
  return !reserved_mail_name(text);
}

void check_admin_password(const std::string& password) {
  // A directory that cannot be read must not let any password pass: only a
  // search that read its way to "absent" does.
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kRead);
  if (!names) finish(kStatusBadPassword);
  const NamesResult admin = names->search(kTypeUser, settings.admin);
  // close stands first in the condition so that it is called even when the search failed.
  if (!names->close() || admin.failed()) finish(kStatusBadPassword);
  // Until the administrative user is defined, every password is accepted; that is how the first
  // users can be set up.
  if (admin.absent()) return;
  if (!equal_ignoring_case(UserRecord(admin.record).password(), password)) finish(kStatusBadPassword);
}

// The order matters: dos::set_arguments has to receive the arguments before hide_passwords
// overwrites them with x.
int zebuser_main(int argc, char** argv) {
  dos::set_arguments(argc, argv);
  hide_passwords(argc, argv);
  // A configuration line counts as the precise line of a failure it
  // causes (a drive variable naming no folder is the MV failure's cause).
  note_configuration();
  set_error_hook(zebuser_error_hook);
  std::vector<std::string> words = command_words();
  g_empty_command_line = words.size() <= 1;
  // The usage comes before the start-up: it needs no installation.
  if (g_empty_command_line) show_usage("no command: -X<command> is needed");
  if (parse_admin_request(words, &g_request) > 0) show_usage("unknown switch " + unknown_switch(words));
  // Has to come before the count below is set: a note about an unreadable password file must count
  // as the cause of the failure.
  take_passwords(&g_request);
  g_notes_before_work = note_ignored_words(words);
  // From here on the installation is needed; a start-up that fails ends with status 12, before any
  // name is checked.
  if (start_up() != 0) finish(kStatusNoSearch);
  if (int status = validate(g_request)) finish(status);
  // Done after validate, so a default owner gets the user's name already cut to 8 characters.
  if (g_request.owner.empty()) g_request.owner = g_request.user;
  finish(run_command(g_request));
}

}  // namespace zeb
