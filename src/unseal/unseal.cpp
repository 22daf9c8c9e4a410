#include "unseal/unseal.h"

#include <new>
#include <vector>

#include "common/console.h"
#include "common/dosfile.h"
#include "datetime/calendar.h"
#include "directory/names.h"
#include "dos/access.h"
#include "dos/dos.h"
#include "files/paths.h"
#include "files/scandir.h"
#include "program/errors.h"
#include "program/startup.h"
#include "program/startup_notes.h"
#include "text/boundary.h"
#include "text/text.h"
#include "unseal/claim.h"
#include "unseal/maildir.h"

namespace zeb {

RunSettings run_settings;
RunState run_state;

namespace {

constexpr size_t kUserChars = 9;
constexpr size_t kApplicationChars = 12;
constexpr size_t kDestinationChars = 76;
constexpr size_t kFileChars = 12;
constexpr size_t kPChars = 9;
constexpr size_t kQChars = 12;


[[noreturn]] void end_at_once(int code) {
  flush_console();
  dos::terminate(code);
}

// The usage on standard output, as the DOS program showed it (with the
// Linux-side options), and on standard error what is wrong.
[[noreturn]] void show_usage(const std::string& why) {
  console_write(format_text("UNSEAL V %s\r\n", {version_text()}));
  console_write("Unseals the messages of a user's mailbox for one application\r\n");
  console_write("into plain files in a directory.\r\n");
  console_write("Usage: UNSEAL -U<username> -A<ZEBapps> -D<directory> {-F<filename>} {-V}\r\n");
  console_write("       UNSEAL -U<username> -A<ZEBapps> --maildir=<folder> {-V}\r\n");
  console_write("       UNSEAL --help | --version\r\n");
  note("bad command line", why, "unseal --help shows the usage");
  end_at_once(kExitUsage);
}

// The DOS path of the run's mailbox folder.
std::string mailbox_folder() {
  return mail_path(format_text("USERS\\%s\\%s\\", {run_settings.user, run_settings.application}), "");
}

// Why the mailbox of the run's user and application is no folder.
void explain_bad_mailbox(const std::string& mailbox) {
  const RunSettings& s = run_settings;
  const std::string what = "no mailbox of user " + upper_copy(s.user) + " for application " + upper_copy(s.application);
  const std::string shown = upper_copy(mailbox);
  if (!plain_path_name(s.user) || !plain_path_name(s.application)) {
    note(what, "-U and -A must be plain names of 1 to 8 letters, digits, \"-\", \"$\" or \"#\"");
    return;
  }
  const std::string define = "zebuser -X01 -U" + s.user + " -A" + s.application +
                             " -S<admin password> defines the user for the application";
  const std::string user_folder = mail_path(format_text("USERS\\%s", {upper_copy(s.user)}), "");
  if (dos::probe(user_folder) == dos::kAccessDenied || dos::probe(mailbox) == dos::kAccessDenied) {
    note(what, dos_and_host(shown) + " is out of this user's reach", group_remedy());
    return;
  }
  uint8_t attributes = 0;
  if (dos::get_attributes(user_folder, &attributes) != 0) {
    note(what, "the user has no folder " + dos_and_host(user_folder), define);
    return;
  }
  note(what, dos_and_host(shown) + " does not exist", define);
}

// Why a run ends with messages that were there but not written out.
void explain_unwritten(const std::string& mailbox) {
  const RunState& r = run_state;
  if (r.messages_unopened > 0) {
    const std::string why =
        r.first_unopened_error == dos::kAccessDenied
            ? "this user may not read them (delivered with another user's umask?)"
            : format_text("DOS error %d", {static_cast<int>(r.first_unopened_error)});
    note(format_text("%d message(s) of %s cannot be opened, the first %s", {static_cast<int>(r.messages_unopened),
                                                                             dos_and_host(mailbox), r.first_unopened}),
         why, "give the mailbox's group read and write permission on them (chmod g+rw), or share the installation "
              "with zebinit -G<group>");
  }
  const int kept = r.messages_found - r.messages_unsealed;
  if (kept > 0)
    note(format_text("%d of %d message(s) of %s were not written out", {kept, static_cast<int>(r.messages_found),
                                                                         dos_and_host(mailbox)}),
         "they stay in the mailbox for a later run", "unseal -V names each and why");
}

// The Linux-side option, taken from the host's arguments before the DOS
// command tail is made: its value is a host path, kept as bytes (not
// translated, blanks allowed).
//   --maildir=DIR, --maildir DIR   unseal into the Maildir DIR instead of -D
struct LinuxOptions {
  bool maildir_given = false;
  std::string maildir;
};
LinuxOptions linux_options;

constexpr std::string_view kMaildirOption = "--maildir";

// The arguments without the Linux-side option.
std::vector<char*> take_linux_options(int argc, char** argv) {
  linux_options = LinuxOptions();
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    std::string_view a = argv[i];
    if (i > 0 && a == kMaildirOption) {
      linux_options.maildir_given = true;
      linux_options.maildir = i + 1 < argc ? argv[++i] : "";
    } else if (i > 0 && a.substr(0, kMaildirOption.size() + 1) == std::string(kMaildirOption) + "=") {
      linux_options.maildir_given = true;
      linux_options.maildir = std::string(a.substr(kMaildirOption.size() + 1));
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  return rest;
}

// Why the Maildir cannot be opened, by the DOS layer's error.
void explain_bad_maildir(const std::string& shown, uint16_t error) {
  const std::string what = "cannot unseal into the Maildir --maildir=" + shown;
  if (shown[0] == '~') {
    note(what, "the shell did not expand \"~\" (it does in --maildir ~/Maildir, not in --maildir=~/Maildir)",
         "give the path as --maildir=\"$HOME/Maildir\"");
  } else if (error == dos::kPathNotFound) {
    note(what, "its parent folder does not exist, or it (or its tmp/, new/ or cur/) is no folder",
         "make the parent folder, or name a folder");
  } else if (error == dos::kAccessDenied) {
    note(what, "this user may not write it (or its tmp/, new/ or cur/)", "give the user write permission on it");
  } else {
    note(what, format_text("DOS error %d", {static_cast<int>(error)}));
  }
}

// --maildir replaces -D and writes every message, so -D and -F beside it
// are usage errors. A Maildir that is no writable folder ends the run as a
// bad destination does, before anything is touched.
void check_maildir() {
  RunSettings& s = run_settings;
  if (s.maildir.empty()) show_usage("--maildir needs a folder: --maildir=<folder>");
  if (!s.destination.empty() || s.single_file_mode) show_usage("-D and -F cannot stand beside --maildir");
  if (s.user.empty() || s.application.empty()) show_usage("-U<user> and -A<application> are needed");
  const std::string shown = dos::utf8_to_cp437_lenient(s.maildir);
  if (uint16_t error = open_run_maildir(s.maildir)) {
    report_error(kExitBadDestination, " Bad destination directory: %s ", {shown});
    explain_bad_maildir(shown, error);
    end_at_once(kExitBadDestination);
  }
  s.destination = shown;  // for the status lines only
}

std::string cut(std::string_view value, size_t n) { return std::string(value.substr(0, n)); }

std::string small(std::string_view value, size_t n) {
  std::string s = cut(value, n);
  return lower_string(s);
}

void read_switches(const std::vector<std::string>& words) {
  RunSettings& s = run_settings;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w.size() < 2 || w[0] != '-') continue;
    std::string_view value = std::string_view(w).substr(2);
    switch (to_upper(static_cast<uint8_t>(w[1]))) {
      case 'U': s.user = small(value, kUserChars); break;
      case 'A': s.application = small(value, kApplicationChars); break;
      case 'D': s.destination = cut(value, kDestinationChars); break;
      case 'P': s.p_value = small(value, kPChars); break;
      case 'Q': s.q_value = small(value, kQChars); break;
      case 'F': {
        std::string name = replace_extension(cut(value, kFileChars), "");
        s.single_file = lower_string(name);
        s.single_file_mode = true;
        break;
      }
      case 'V': verbose = true; break;
      default: show_usage("unknown switch " + w);
    }
  }
}

// Removes earlier output of the single-file name, whatever its extension.
void prepare_single_file() {
  const std::string& name = run_settings.single_file;
  // An empty name would make the destination itself the output's name.
  if (!plain_path_name(name)) {
    report_error(kExitBadFilename, " Invalid filename: %s", {name});
    note("bad single-file name -F" + name, "not a DOS file name of 1 to 8 letters, digits, \"-\", \"$\" or \"#\"");
    program_exit(kExitBadFilename);
  }
  run_state.single_file_path = run_settings.destination + name;
  Scandir(replace_extension(run_state.single_file_path, ".*"), remove_previous_output);
}

// The scan pattern of the run's mailbox; ends the run when it is missing.
// The user and application become folder names: anything but a plain
// name could reach another user's or another program's files.
std::string mailbox_pattern() {
  const std::string& user = run_settings.user;
  const std::string& application = run_settings.application;
  std::string mailbox = mailbox_folder();
  std::optional<std::string> full;
  if (plain_path_name(user) && plain_path_name(application)) full = Checkdir(mailbox);
  if (!full) {
    report_error(kErrorUnnumbered, "Bad application/user directory: %s ", {mailbox});
    explain_bad_mailbox(mailbox);
    program_exit(kExitBadMailbox);
  }
  return *full + "*.";
}

// The run's user becomes the names layer's current user, so that its
// look-ups also read the user's personal directory under the mailbox root
// (made there as one empty record when the user's folder has none). The
// mailbox root is known once the start-up has found the mail volume; the
// name becomes a folder of the path, so only a plain name is taken.
void set_current_user() {
  if (plain_path_name(run_settings.user)) names_set_current_user(run_settings.user);
}

struct Entry {
  std::string name;
  uint8_t attribute;
  uint32_t size;
};

// The entries are taken first and worked through afterwards: files that
// appear in the mailbox meanwhile (a receipt that a user sends to himself,
// messages the transport delivers during the run) are left for the next
// run, so the run ends however many notices it writes.
void unseal_mailbox(const std::string& pattern) {
  std::vector<Entry> entries;
  const size_t cut = pattern.rfind('\\') + 1;  // the pattern is a full path
  const Mailbox mailbox = hold_mailbox(pattern.substr(0, cut));
  const ScanCallback take = [&entries](const char* name, uint8_t attribute, uint32_t size, const std::string&) {
    if (name) entries.push_back(Entry{name, attribute, size});
    return 0;
  };
  // Only names and kinds: hidden and read-only messages are unsealed too.
  if (mailbox.folder)
    Scandir_names_in(*mailbox.folder, std::string_view(pattern).substr(cut), mailbox.directory, take);
  else
    Scandir_names(pattern, take);
  run_state.now = Clocktime();
  for (const Entry& e : entries) unseal_one_file(e.name.c_str(), e.attribute, e.size, mailbox);
  finish_unsealing();
}

int exit_code() {
  if (run_state.messages_found == run_state.messages_unsealed) return kExitAllUnsealed;
  return run_state.messages_unsealed == 0 ? kExitNoneUnsealed : kExitSomeUnsealed;
}

}  // namespace

int remove_previous_output(const char* name, uint8_t attribute, uint32_t, const std::string& directory) {
  if (!name || (attribute & kSkippedAttributes)) return 0;
  return file_delete(directory + name) == 0 ? 1 : 0;
}

[[noreturn]] void unseal_run() {
  run_settings = RunSettings();
  run_state = RunState();
  read_switches(command_words());
  RunSettings& s = run_settings;
  s.maildir_mode = linux_options.maildir_given;
  s.maildir = linux_options.maildir;
  if (s.maildir_mode) {
    check_maildir();
  } else {
    if (s.destination.empty() || s.user.empty() || s.application.empty())
      show_usage("-U<user>, -A<application> and -D<directory> (or --maildir=<folder>) are needed");
    std::optional<std::string> destination = Checkdir(s.destination);
    if (!destination) {
      report_error(kExitBadDestination, " Bad destination directory: %s ", {s.destination});
      note("cannot unseal into -D" + s.destination, why_no_folder(s.destination));
      end_at_once(kExitBadDestination);
    }
    s.destination = *destination;
  }

  s.settle_seconds = settle_seconds();
  if (start_up() != 0) program_exit(kExitStartUpFailed);
  set_current_user();
  if (s.single_file_mode) prepare_single_file();

  const std::string pattern = mailbox_pattern();
  show_status("UNSEALing: %s \r\n     into: %s\r\n", {pattern, s.destination});
  try {
    unseal_mailbox(pattern);
  } catch (const std::bad_alloc&) {
    // Each message's step keeps its own shortage to itself; one outside
    // them (the scan, a batch's commit) ends the run, without an abort:
    // what is not committed stays in the mailbox.
    note("the run stopped: not enough memory; the messages not written out stay in the mailbox");
    program_exit(run_state.messages_unsealed == 0 ? kExitNoneUnsealed : kExitSomeUnsealed);
  }
  // Only a message whose step answered is found: the count of the scan
  // says no more than messages_found, which also leaves out a message
  // that somebody else opened while it was unsealed.
  if (run_state.messages_found == 0) {
    report_error(kErrorUnnumbered, "No files found for UNSEALing!\r\n");
    explain_unwritten(mailbox_folder());
    program_exit(kExitNoMessageFile);
  }
  show_status("Done UNSEALing!\r\n");
  explain_unwritten(mailbox_folder());
  program_exit(exit_code());
}

int unseal_main(int argc, char** argv) {
  std::vector<char*> args = take_linux_options(argc, argv);
  dos::set_arguments(static_cast<int>(args.size()) - 1, args.data());
  note_configuration();
  set_error_hook(unseal_error_hook);
  unseal_run();
}

}  // namespace zeb
