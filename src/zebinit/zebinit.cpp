#include "zebinit/zebinit.h"

#include "common/console.h"
#include "common/startup.h"
#include "common/text.h"
#include "directory/lock.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "files/paths.h"

namespace zeb {
namespace {

constexpr int kCreated = 0, kExists = 1, kBadValue = 2, kCannotMake = 3;

constexpr const char* kUsage =
    "Usage: ZEBINIT {-H<host>} {-U<admin>} {-N<address host>} {-B<preferred hub>}\r\n"
    "               {-K<site code>} {-C<compatibility>} {-W<workgroup>} {-V}\r\n"
    "Creates a new ZEB mail installation where MV, MAIL and MAILBOX point.\r\n";

// Errors go to standard error (DOS handle 2), where the layer translates
// them to UTF-8 like the console.
void error_line(const std::string& text) {
  std::string line = "ZEBINIT: " + text + "\r\n";
  uint16_t done = 0;
  dos::write(2, line.data(), static_cast<uint16_t>(line.size()), &done);
}

[[noreturn]] void fail(int code, const std::string& text) {
  error_line(text);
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

// Makes every folder of a DOS path that does not exist yet.
bool make_folders(const std::string& path) {
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\') continue;
    std::string prefix = path.substr(0, i);
    if (prefix.empty() || prefix.back() == ':' || (prefix.size() == 2 && prefix[1] == ':')) continue;
    uint8_t attributes = 0;
    if (dos::get_attributes(prefix, &attributes) == 0) {
      if (!(attributes & dos::kAttrDirectory)) return false;
      continue;
    }
    if (dos::mkdir(prefix) != 0) return false;
  }
  return true;
}

std::string folder(const std::string& path) {
  std::string f = path;
  while (!f.empty() && f.back() == '\\') f.pop_back();
  return f;
}

// Writes a whole new file through a temporary name and puts it in place
// only when complete, so that no half-written file ever carries the name.
bool write_new_file(const std::string& directory, const std::string& name, const void* data, uint16_t size) {
  std::string temporary;
  dos::Handle h;
  if (dos::create_unique(directory, 0, &temporary, &h) != 0) return false;
  uint16_t done = 0;
  bool ok = dos::write(h, data, size, &done) == 0 && done == size && dos::commit(h) == 0;
  ok = dos::close(h) == 0 && ok;
  if (ok && dos::rename(temporary, directory + name) == 0) return true;
  dos::remove(temporary);
  return false;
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
  if (r.verbose) console_write(text + "\r\n");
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
  std::vector<std::string> words = command_words();
  InstallationRequest r;
  std::string error = parse_installation_request(words, &r);
  if (error.empty()) error = check_installation_request(r);
  if (!error.empty()) {
    error_line(error);
    console_write(kUsage);
    program_exit(kBadValue);
  }
  std::optional<std::string> mv = environment("MV");
  if (mv) {
    trim(*mv);
    if (mv->size() > 76) mv->resize(76);
  }
  if (!open_mail_volume(mv)) fail(kCannotMake, "can't run with invalid MV setting");
  require_network_locks(mail_path("PUBLIC\\", "ZEB.LCK"));  // before anything is made

  std::string netdir = mail_path("PUBLIC\\", "NETDIR.TAB");
  uint8_t attributes = 0;
  if (dos::get_attributes(netdir, &attributes) == 0) fail(kExists, "a routing directory exists already: " + netdir);

  std::string root = mail_path("", "");
  std::string box = mailbox_path("", "");
  for (const char* sub : {"PUBLIC", "USERS", "PARCEL", "OUT"})
    if (!make_folders(root + sub)) fail(kCannotMake, "cannot make the folder " + root + sub);
  if (!make_folders(folder(box))) fail(kCannotMake, "cannot make the folder " + box);
  progress(r, "Mail root: " + root);
  progress(r, "Mailbox root: " + box);

  std::string lock = mail_path("PUBLIC\\", "ZEB.LCK");
  if (dos::get_attributes(lock, &attributes) != 0) {
    const char zeros[7] = {};
    if (!write_new_file(mail_path("PUBLIC\\", ""), "ZEB.LCK", zeros, sizeof zeros))
      fail(kCannotMake, "cannot make the lock file " + lock);
  }
  DirectoryHeader header = make_header(r);
  if (!write_new_file(mail_path("PUBLIC\\", ""), "NETDIR.TAB", header.bytes, sizeof header.bytes)) {
    if (dos::get_attributes(netdir, &attributes) == 0) fail(kExists, "a routing directory exists already: " + netdir);
    fail(kCannotMake, "cannot write the routing directory " + netdir);
  }
  progress(r, "Routing directory: " + netdir);
  program_exit(kCreated);
}

}  // namespace zeb
