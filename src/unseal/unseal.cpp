#include "unseal/unseal.h"

#include <new>
#include <vector>

#include "common/console.h"
#include "common/dosfile.h"
#include "directory/names.h"
#include "dos/dos.h"
#include "files/paths.h"
#include "files/scandir.h"
#include "program/errors.h"
#include "program/startup.h"
#include "program/startup_notes.h"
#include "text/boundary.h"
#include "text/text.h"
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

[[noreturn]] void show_usage() {
  console_write(format_text("UNSEAL V %s\r\n", {version_text()}));
  console_write("Unseals the messages of a user's mailbox for one application\r\n");
  console_write("into plain files in a directory.\r\n");
  console_write("Usage: UNSEAL -U<username> -A<ZEBapps> -D<directory> {-F<filename>} {-V}\r\n");
  end_at_once(kExitUsage);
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

// --maildir replaces -D and writes every message, so -D and -F beside it
// are usage errors. A Maildir that is no writable folder ends the run as a
// bad destination does, before anything is touched.
void check_maildir() {
  RunSettings& s = run_settings;
  if (s.maildir.empty() || !s.destination.empty() || s.single_file_mode) show_usage();
  if (s.user.empty() || s.application.empty()) show_usage();
  const std::string shown = dos::utf8_to_cp437_lenient(s.maildir);
  if (open_run_maildir(s.maildir) != 0) {
    report_error(kExitBadDestination, " Bad destination directory: %s ", {shown});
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
      default: show_usage();
    }
  }
}

// A name that can stand as one folder or file name of a path.

// Removes earlier output of the single-file name, whatever its extension.
void prepare_single_file() {
  const std::string& name = run_settings.single_file;
  // An empty name would make the destination itself the output's name.
  if (!plain_path_name(name)) {
    report_error(kExitBadFilename, " Invalid filename: %s", {name});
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
  std::string mailbox = mail_path(format_text("USERS\\%s\\%s\\", {user, application}), "");
  std::optional<std::string> full;
  if (plain_path_name(user) && plain_path_name(application)) full = Checkdir(mailbox);
  if (!full) {
    report_error(kErrorUnnumbered, "Bad application/user directory: %s ", {mailbox});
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
int unseal_mailbox(const std::string& pattern) {
  std::vector<Entry> entries;
  std::string directory;
  // Only names and kinds: hidden and read-only messages are unsealed too.
  Scandir_names(pattern, [&](const char* name, uint8_t attribute, uint32_t size, const std::string& dir) {
    directory = dir;
    if (name) entries.push_back(Entry{name, attribute, size});
    return 0;
  });
  int count = 0;
  for (const Entry& e : entries)
    if (unseal_one_file(e.name.c_str(), e.attribute, e.size, directory) != 0) ++count;
  unseal_one_file(nullptr, 0, 0, directory);
  return count;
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
    if (s.destination.empty() || s.user.empty() || s.application.empty()) show_usage();
    std::optional<std::string> destination = Checkdir(s.destination);
    if (!destination) {
      report_error(kExitBadDestination, " Bad destination directory: %s ", {s.destination});
      end_at_once(kExitBadDestination);
    }
    s.destination = *destination;
  }

  if (start_up() != 0) program_exit(kExitStartUpFailed);
  set_current_user();
  if (s.single_file_mode) prepare_single_file();

  const std::string pattern = mailbox_pattern();
  show_status("UNSEALing: %s \r\n     into: %s\r\n", {pattern, s.destination});
  int count = 0;
  try {
    count = unseal_mailbox(pattern);
  } catch (const std::bad_alloc&) {
    // Each message's step keeps its own shortage to itself; one outside
    // them (the scan, a batch's commit) ends the run, without an abort:
    // what is not committed stays in the mailbox.
    note("the run stopped: not enough memory; the messages not written out stay in the mailbox");
    program_exit(run_state.messages_unsealed == 0 ? kExitNoneUnsealed : kExitSomeUnsealed);
  }
  if (count == 0 && run_state.messages_found == 0) {
    report_error(kErrorUnnumbered, "No files found for UNSEALing!\r\n");
    program_exit(kExitNoMessageFile);
  }
  show_status("Done UNSEALing!\r\n");
  program_exit(exit_code());
}

int unseal_main(int argc, char** argv) {
  std::vector<char*> args = take_linux_options(argc, argv);
  dos::set_arguments(static_cast<int>(args.size()) - 1, args.data());
  set_error_hook(unseal_error_hook);
  unseal_run();
}

}  // namespace zeb
