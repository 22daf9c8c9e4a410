#include "zebinit/zebinit.h"

#include <algorithm>
#include <memory>

#include "common/console.h"
#include "directory/lock.h"
#include "directory/netdir.h"
#include "dos/access.h"
#include "dos/dos.h"
#include "files/atomic.h"
#include "files/paths.h"
#include "program/startup.h"
#include "program/startup_notes.h"
#include "text/boundary.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr int kCreated = 0, kExists = 1, kBadValue = 2, kCannotMake = 3;

constexpr const char* kUsage =
    "Usage: ZEBINIT {-H<host>} {-U<admin>} {-N<address host>} {-B<preferred hub>}\r\n"
    "               {-K<site code>} {-C<compatibility>} {-W<workgroup>} {-G<group>} {-V}\r\n"
    "Creates a new ZEB mail installation where MV, MAIL and MAILBOX point.\r\n";

// What this run made, undone when it fails: the files first, then the
// folders, the deepest first. What was there before is never touched.
struct Made {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  std::vector<std::string> temporaries;  // of the files it set out to make
  std::vector<std::string> progress;  // the -V lines, written when the run succeeds
};
Made g_made;

// Best effort: the run fails anyway, and what cannot be removed (a folder
// that somebody filled meanwhile) stays as it is.
void undo_what_was_made() {
  for (auto f = g_made.files.rbegin(); f != g_made.files.rend(); ++f) (void)dos::remove(*f);
  // A file that failed half way may have left its temporary behind (when
  // the failure was in its own clean-up).
  for (const std::string& t : g_made.temporaries) (void)dos::remove(t);
  for (auto f = g_made.folders.rbegin(); f != g_made.folders.rend(); ++f) (void)dos::rmdir(*f);
  g_made = Made();
}

// Ends a refused run: takes back what it made, then says why, last.
[[noreturn]] void fail(int code, const std::string& text) {
  undo_what_was_made();
  note(text);
  program_exit(code);
}

bool name_text(const std::string& text, size_t max) {
  if (text.empty() || text.size() > max) return false;
  for (char c : text)
    if (!is_name_char(static_cast<uint8_t>(c))) return false;
  return true;
}

std::string check_name(const char* what, const std::string& text, size_t max, bool may_be_empty) {
  if (text.empty() && may_be_empty) return {};
  if (name_text(text, max)) return {};
  return format_text("%s must be 1 to %d letters, digits, \"-\", \"$\" or \"#\": %s",
                     {what, static_cast<int>(max), text});
}

// The site code: ten letters, "M" fourth; letters 5 to 10 are the site
// number's hexadecimal digits A (0) to P (15).
std::string check_site_code(const std::string& code) {
  bool ok = code.size() == 10 && code[3] == 'M';
  for (size_t i = 0; ok && i < code.size(); ++i) {
    uint8_t c = static_cast<uint8_t>(code[i]);
    ok = i < 4 ? (c >= 'A' && c <= 'Z') : (c >= 'A' && c <= 'P');
  }
  return ok ? std::string()
            : "the site code must be 10 capitals with \"M\" fourth and A to P from the fifth on: " + code;
}

// Makes every folder of a DOS path that does not exist yet; adds the ones
// it made to *made and those that were there to *kept.
bool make_folders(const std::string& path, std::vector<std::string>* made, std::vector<std::string>* kept) {
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\') continue;
    std::string prefix = path.substr(0, i);
    if (prefix.empty() || prefix.back() == ':' || (prefix.size() == 2 && prefix[1] == ':')) continue;
    uint8_t attributes = 0;
    if (dos::get_attributes(prefix, &attributes) == 0) {
      if (!(attributes & dos::kAttrDirectory)) return false;
      const bool listed = std::find(kept->begin(), kept->end(), prefix) != kept->end() ||
                          std::find(made->begin(), made->end(), prefix) != made->end();
      if (!listed) kept->push_back(prefix);
      continue;
    }
    if (dos::mkdir(prefix) != 0) return false;
    made->push_back(prefix);
    g_made.folders.push_back(prefix);
  }
  return true;
}

// "T:" or "T:NAME": a path from the drive's current folder.
bool relative_drive_path(const std::string& path) {
  return path.size() >= 2 && path[1] == ':' && is_letter(static_cast<uint8_t>(path[0])) &&
         (path.size() == 2 || (path[2] != '\\' && path[2] != '/'));
}

std::string folder(const std::string& path) {
  std::string f = path;
  while (!f.empty() && f.back() == '\\') f.pop_back();
  return f;
}

// Writes a whole new file as an atomic file (never replacing one), so that
// no half-written file ever carries the name. A private file is made 0600
// before anything is written to it (a group that shares the installation
// gets it later).
bool write_new_file(const std::string& directory, const std::string& name, const void* data, uint16_t size,
                    bool private_file) {
  std::unique_ptr<AtomicFile> file = AtomicFile::create(directory + name, NameMode::kNoReplace);
  if (!file) return false;
  if (private_file && dos::set_mode(static_cast<dos::Handle>(file->handle()), 0600) != 0) return false;
  uint16_t done = 0;
  // A file dropped unnamed is deleted.
  if (dos::write(static_cast<dos::Handle>(file->handle()), data, size, &done) != 0 || done != size) return false;
  return file->commit();
}

DirectoryHeader make_header(const InstallationRequest& r) {
  DirectoryHeader header;
  header.set_marks();
  header.set_host(r.host);
  header.set_admin(r.admin);
  header.set_address_host(r.address_host.empty() ? r.host : r.address_host);
  header.set_preferred_hub(r.preferred_hub);
  header.set_site_code(r.site_code);
  header.set_compatibility_version(static_cast<uint8_t>(r.compatibility));
  header.set_workgroup(r.workgroup.empty() ? r.host : r.workgroup);
  return header;
}

void progress(const InstallationRequest& r, const std::string& text) {
  if (r.verbose) g_made.progress.push_back(text + "\r\n");
}

// What one run makes, and the group that shares it (when -G names one).
struct Installation {
  const InstallationRequest& request;
  unsigned gid;
};

std::string shown(const std::string& dos_path) { return dos_path + " (" + host_path_text(dos_path) + ")"; }

// Why a folder of the tree cannot be made: the first step of its path that
// is a file, or the DOS error of the step that failed.
std::string cannot_make(const std::string& path) {
  for (size_t i = 3; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\') continue;
    const std::string prefix = path.substr(0, i);
    uint8_t attributes = 0;
    if (dos::get_attributes(prefix, &attributes) != 0) break;
    if (!(attributes & dos::kAttrDirectory))
      return "cannot make the folder " + shown(path) + ": " + shown(prefix) +
             " is a file; move it away, or point MV (and MAIL, MAILBOX) elsewhere";
  }
  const uint16_t error = dos::extended_error();
  if (error == dos::kAccessDenied)
    return "cannot make the folder " + shown(path) + ": this user may not create it there; run zebinit as a "
           "user who may write the mail volume's folder, or give that user write permission on it";
  return format_text("cannot make the folder %s: DOS error %d", {shown(path), static_cast<int>(error)});
}

// Gives a folder or file to the group of -G; ends the run when the host
// refuses (the user is no member of the group, or does not own it).
void share(const Installation& in, const std::string& dos_path) {
  if (in.request.group.empty()) return;
  if (dos::share_with_group(dos_path, in.gid) != 0)
    fail(kCannotMake, "cannot give " + shown(dos_path) + " to the group " + in.request.group +
                          ": only its owner, being a member of the group, or root can; add this user to the "
                          "group (and log in again), or run zebinit as root");
}

// The folders of the mail root and the mailbox root, with every folder on
// the way that did not exist; shared with the group before any file is
// made in them, so that a refusal leaves no routing directory behind.
void make_tree(const Installation& in) {
  std::string root = mail_path("", "");
  std::string box = mailbox_path("", "");
  std::vector<std::string> made, kept;
  for (const char* sub : {"PUBLIC", "USERS", "PARCEL", "OUT"})
    if (!make_folders(root + sub, &made, &kept)) fail(kCannotMake, cannot_make(root + sub));
  if (!make_folders(folder(box), &made, &kept)) fail(kCannotMake, cannot_make(folder(box)));
  for (const std::string& f : kept) progress(in.request, "Kept folder " + shown(f + "\\"));
  for (const std::string& f : made) progress(in.request, "Made folder " + shown(f + "\\"));
  std::vector<std::string> shared = made;
  for (const std::string& f : {folder(root), folder(box)}) shared.push_back(f);
  for (const char* sub : {"PUBLIC", "USERS", "PARCEL", "OUT"}) shared.push_back(root + sub);
  for (const std::string& f : shared) share(in, f);
  if (!in.request.group.empty()) progress(in.request, "Shared with the group " + in.request.group + ": 2770, files 0660");
  progress(in.request, "Mail root: " + shown(root));
  progress(in.request, "Mailbox root: " + shown(box));
}

std::string routing_directory_exists(const std::string& path) {
  return "cannot make the installation: a routing directory exists already at " + shown(path) +
         "; zebinit never touches one: point MV (and MAIL) elsewhere, or remove the old installation first";
}

// Makes a file of PUBLIC\ (the lock file unless it exists; the routing
// directory, which must not exist and holds the passwords: only its owner,
// or the group that shares the installation, may read it).
void make_file(const Installation& in, const char* name, const std::string& bytes, bool must_be_new) {
  const std::string public_folder = mail_path("PUBLIC\\", "");
  const std::string path = public_folder + name;
  uint8_t attributes = 0;
  if (!must_be_new && dos::get_attributes(path, &attributes) == 0) {
    // Only a file of its own: one of more names may be a link that another
    // user made to a file of someone else.
    dos::Handle kept = 0;
    if (dos::open_one_name(path, dos::kAccessRead | dos::kShareDenyNone, &kept) != 0)
      fail(kCannotMake,
           "cannot keep the file " + shown(path) + "; remove it (the line before says why) and run zebinit again");
    (void)dos::close(kept);  // opened only to check it
    progress(in.request, "Kept file " + shown(path));
    share(in, path);
    return;
  }
  g_made.temporaries.push_back(replace_extension(path, ".$$$"));
  if (!write_new_file(public_folder, name, bytes.data(), static_cast<uint16_t>(bytes.size()), must_be_new)) {
    if (must_be_new && dos::get_attributes(path, &attributes) == 0) fail(kExists, routing_directory_exists(path));
    fail(kCannotMake, format_text("cannot write %s: DOS error %d", {shown(path), static_cast<int>(dos::extended_error())}));
  }
  g_made.files.push_back(path);
  share(in, path);
  progress(in.request, "Made file " + shown(path));
}

}  // namespace

std::string parse_installation_request(const std::vector<std::string>& words, InstallationRequest* request) {
  InstallationRequest& r = *request;
  for (size_t i = 1; i < words.size(); ++i) {
    const std::string& word = words[i];
    if (word.size() < 2 || word[0] != '-') return "not a switch: " + word;
    std::string value = word.substr(2);
    switch (to_upper(static_cast<uint8_t>(word[1]))) {
      case 'H': r.host = upper_copy(value); break;
      case 'U': r.admin = upper_copy(value); break;
      case 'N': r.address_host = value; break;
      case 'B': r.preferred_hub = value; break;
      case 'K': r.site_code = upper_copy(value); break;
      case 'W': r.workgroup = value; break;
      case 'G':
        if (value.empty()) return "the group must be named: -G<group>";
        r.group = value;
        break;
      case 'V': r.verbose = true; break;
      case 'C': {
        if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string::npos)
          return "the compatibility version must be a number from 0 to 255: " + value;
        r.compatibility = std::stoi(value);
        break;
      }
      default: return "unknown switch: " + word;
    }
  }
  return {};
}

std::string check_installation_request(const InstallationRequest& r) {
  // The programs keep 8 characters of the host, admin and workgroup names
  // and 10 of the address host name and the preferred hub.
  for (const std::string& e :
       {check_name("the host name", r.host, 8, false), check_name("the administrative user", r.admin, 8, false),
        check_name("the address host name", r.address_host, 10, true),
        check_name("the preferred hub", r.preferred_hub, 10, true),
        check_name("the workgroup", r.workgroup, 8, true), check_site_code(r.site_code)})
    if (!e.empty()) return e;
  // ZEBUSER could never define such a user, so its password would never
  // guard the changing commands.
  if (reserved_mail_name(r.admin)) return "the administrative user may not be called " + r.admin;
  if (r.compatibility < 0 || r.compatibility > 255)
    return "the compatibility version must be a number from 0 to 255";
  return {};
}

int zebinit_main(int argc, char** argv) {
  dos::set_arguments(argc, argv);
  note_configuration();
  std::vector<std::string> words = command_words();
  InstallationRequest r;
  std::string error = parse_installation_request(words, &r);
  if (error.empty()) error = check_installation_request(r);
  unsigned gid = 0;
  if (error.empty() && !r.group.empty() && !dos::find_group(dos::cp437_to_utf8(r.group), &gid))
    error = "there is no Linux group " + r.group;
  if (!error.empty()) {
    note("bad switch or value: " + error + "; zebinit --help lists the switches");
    console_write(kUsage);
    program_exit(kBadValue);
  }
  std::optional<std::string> mv = environment("MV");
  if (mv) {
    trim(*mv);
    if (mv->size() > 76) mv->resize(76);
  }
  if (!open_mail_volume(mv)) {
    explain_mail_volume(mv);  // the one line on standard error
    program_exit(kCannotMake);
  }
  if (mv && relative_drive_path(*mv))
    fail(kCannotMake, "MV=" + *mv + " is relative: it names the current folder of drive " + mv->substr(0, 2) +
                          ", which follows the shell's working folder; give the root as MV='" + mv->substr(0, 2) +
                          "\\' (quoted, with the backslash)");
  // Before anything is made.
  if (auto why = network_locks_refusal(mail_path("PUBLIC\\", "ZEB.LCK"))) refuse_to_run(*why);

  std::string netdir = mail_path("PUBLIC\\", "NETDIR.TAB");
  uint8_t attributes = 0;
  if (dos::get_attributes(netdir, &attributes) == 0) fail(kExists, routing_directory_exists(netdir));

  Installation made{r, gid};
  make_tree(made);
  make_file(made, "ZEB.LCK", std::string(7, '\0'), false);
  DirectoryHeader header = make_header(r);
  make_file(made, "NETDIR.TAB", std::string(reinterpret_cast<const char*>(header.bytes), sizeof header.bytes), true);
  for (const std::string& line : g_made.progress) console_write(line);
  program_exit(kCreated);
}

}  // namespace zeb
