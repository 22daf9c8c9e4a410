/*
 * Turns a failed start-up check into one line with cause and remedy, mostly by asking the DOS
 * layer again. start_up() calls an explain function right after its check fails, then reports the
 * error itself; the test for an unwritable lock file runs before lan_init(). The notes on the lock
 * file and the routing directory go from the outermost cause inwards, mail root, file, permission,
 * and stop at the first that fits, so their last text is reached by elimination.
 * mail_root_missing() and noted_out_of_reach() return true once they have written the note, and
 * the caller must then write no other.
 */
#include "program/startup_notes.h"

#include <cstring>

#include "common/console.h"
#include "dos/access.h"
#include "dos/dos.h"
#include "program/startup.h"
#include "text/boundary.h"
#include "text/text.h"

namespace zeb {
namespace {

// Declared ahead because group_remedy() needs it, while the definition stands in the second
// unnamed namespace block below.
std::string mail_root_text();

}  // namespace

std::string group_remedy() {
  // The mail root, or (when this user may not even look at it) the nearest
  // folder above it that is shared.
  std::string folder = mail_root_text(), group;
  // Climbs one folder per round until a group is found. From T:\MAIL\ZEB it asks about that
  // folder, then T:\MAIL, then T:\.
  while ((group = dos::sharing_group(folder)).empty()) {
    const size_t cut = folder.find_last_of('\\');
    // A backslash at position 0 or 1 has no drive or folder name before it, as in \\SERVER, so the
    // climb ends without a group.
    if (cut == std::string::npos || cut < 2) break;
    folder = folder.substr(0, cut == 2 ? 3 : cut);
    if (cut == 2) {
      group = dos::sharing_group(folder);
      break;
    }
  }
  if (!group.empty())
    return "the installation belongs to the Linux group " + group + ": add the user to it (usermod -aG " + group +
           " USER) and log in again, since a new member's groups count from the next login";
  return "make an installation that a Linux group shares with zebinit -G<group> (or give the group read and "
         "write permission on the mail root: folders 2770, files 0660), and add the user to the group";
}

namespace {

// The byte count of a DOS write has 16 bits, so the text goes out in pieces of at most 16384
// bytes: 40000 bytes become 16384, 16384 and 7232. An error ends the output silently.
void write_out(dos::Handle handle, const std::string& text) {
  uint16_t done = 0;
  for (size_t at = 0; at < text.size(); at += 0x4000) {
    std::string part = text.substr(at, 0x4000);
    if (dos::write(handle, part.data(), static_cast<uint16_t>(part.size()), &done) != 0) return;
  }
}

std::string without_final_backslash(std::string path) {
  if (path.size() > 1 && path.back() == '\\' && path[path.size() - 2] != ':') path.pop_back();
  return path;
}

// False for any error, a denied folder on the way included, so callers use dos::probe() to tell
// "missing" from "out of reach".
bool exists(const std::string& dos_path) {
  uint8_t attributes = 0;
  return dos::get_attributes(dos_path, &attributes) == 0;
}

// 0 when the file can be opened for reading, else the DOS error.
uint16_t open_for_reading(const std::string& dos_path) {
  dos::Handle h = 0;
  // Deny-none sharing keeps this trial open from shutting out other programs that use the file at
  // the same moment.
  uint16_t e = dos::open(dos_path, dos::kAccessRead | dos::kShareDenyNone, &h);
  if (e == 0) (void)dos::close(h);  // opened only to ask
  return e;
}

std::string where(const std::string& dos_path) { return dos_and_host(dos_path); }

std::string mail_root_text() { return without_final_backslash(mail_path("", "")); }

// The network drive's failure, by the DOS error of the connection.
std::string connection_failure(uint16_t error) {
  switch (error) {
    case dos::kNetworkNameNotFound: return "ZEB_NETROOT holds no folder SERVER/SHARE for this share";
    case dos::kInvalidPassword: return "the password after the last \";\" is wrong";
    case dos::kDuplicateRedirection: return "the drive letter is in use";
    default: return "the drives F to Z are all connected already";
  }
}

bool mail_root_missing() {
  if (exists(mail_root_text())) return false;
  // The attributes could not be read; only a denied access shows that the root may be there, and
  // then the remedy is group membership, not a new installation.
  if (dos::probe(mail_root_text()) == dos::kAccessDenied) {
    note("the mail root " + where(mail_root_text()) + " is there, but this user may not enter it: every user "
         "of the programs needs to; " + group_remedy());
    return true;
  }
  note("there is no mail root at " + where(mail_root_text()) +
       ": make an installation with zebinit, or point MV (and MAIL) at the one you have");
  return true;
}

// A file of the installation that get_attributes cannot see: notes when
// a folder on the way keeps this user out, and says whether it did.
bool noted_out_of_reach(const char* what, const std::string& dos_path) {
  // Any other result returns false without a note, which leaves the caller to report the file as
  // missing.
  if (dos::probe(dos_path) != dos::kAccessDenied) return false;
  note(std::string(what) + " " + where(dos_path) + " is out of this user's reach: every user of the programs "
       "needs to read it; " + group_remedy());
  return true;
}

}  // namespace

std::string dos_and_host(std::string_view dos_path) {
  return std::string(dos_path) + " (host " + host_path_text(dos_path) + ")";
}

std::string why_no_folder(const std::string& dos_path) {
  if (!dos_path.empty() && (dos_path[0] == '/' || dos_path[0] == '~'))
    return "a Linux path, and the programs take DOS paths: map the folder as a drive and name the drive "
           "(export ZEB_DRIVE_C=$HOME, then '-DC:\\INBOX'), or unseal into a Maildir with --maildir";
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    // Only the drive's root is probed here, so that an unmapped drive is not mistaken for a
    // missing folder further down.
    const char letter = static_cast<char>(to_upper(static_cast<uint8_t>(dos_path[0])));
    if (dos::probe(std::string(1, letter) + ":\\") != 0)
      return std::string("drive ") + letter + ": is not mapped to a host folder; set ZEB_DRIVE_" + letter +
             " to the host folder of the drive";
  }
  std::string folder = without_final_backslash(dos_path);
  // Asked before the attributes, since these fail for an unreachable folder just as for a missing
  // one.
  if (dos::probe(folder) == dos::kAccessDenied)
    return dos_and_host(folder) + " is out of this user's reach: a folder on the way may not be entered";
  uint8_t attributes = 0;
  if (dos::get_attributes(folder, &attributes) == 0 && !(attributes & dos::kAttrDirectory))
    return dos_and_host(folder) + " is a file, not a folder";
  return dos_and_host(folder) + " does not exist; make the folder first";
}

void note_configuration() {
  for (const std::string& text : dos::configuration_notes()) note(text);
}

std::string host_path_text(std::string_view dos_path) {
  std::string host = dos::host_path(dos_path);
  return host.empty() ? std::string("no host path") : dos::utf8_to_cp437_lenient(host);
}

void explain_clock(int year) {
  note(format_text("the DOS clock says %d, and the programs need a date from 1981 to 2037: set the host's "
                   "clock, or ZEB_CLOCK=\"YYYY-MM-DD HH:MM:SS\"",
                   {year}));
}

void explain_mail_volume(const std::optional<std::string>& mv) {
  // Leaves early because the tests below read value[0]. An MV that is not set cannot be empty
  // there: it becomes the default drive's root.
  if (mv && mv->empty()) {
    note("MV is empty: set it to the mail volume, a drive such as 'T:\\'");
    return;
  }
  const std::string value = mv ? *mv : std::string(1, default_drive()) + ":\\";
  if (value[0] == '/' || value[0] == '~') {
    note("MV=" + value + " is a Linux path, and MV takes a DOS path: map the folder as a drive and name the "
         "drive, as in export ZEB_DRIVE_T=" + value + " MV='T:\\'");
    return;
  }
  const char letter = static_cast<char>(to_upper(static_cast<uint8_t>(value[0])));
  // The letter is checked before it goes into the name of a ZEB_DRIVE_ variable. A value without a
  // drive in front is taken for a network path further down.
  if (value.size() >= 2 && letter >= 'A' && letter <= 'Z' && value[1] == ':') {
    const std::string drive = std::string(1, letter) + ":";
    const std::string who = mv ? "MV=" + value + " names drive " + drive
                               : "MV is not set, so the mail volume is drive " + drive;
    const std::string variable = std::string("ZEB_DRIVE_") + letter;
    const std::string remedy = "set " + variable + " to the host folder of the mail volume";
    // A value that names no folder the DOS layer has reported already,
    // with the folder, when the machine started.
    if (environment(variable)) return;
    note(who + ", which is not mapped to a host folder: " + remedy + " (export " + variable + "=/srv/zeb)");
    return;
  }
  const std::optional<std::string> netroot = environment("ZEB_NETROOT");
  // The share's password, after the last ";", is never written out.
  std::string shown_value = value;
  // Cuts at the last semicolon, the one connection_failure() speaks of: \\SRV\MAIL;word is shown
  // as \\SRV\MAIL;(password not shown).
  if (size_t semicolon = shown_value.rfind(';'); semicolon != std::string::npos)
    shown_value = shown_value.substr(0, semicolon + 1) + "(password not shown)";
  // The extended error describes the last DOS call that failed, so a new failing call between
  // open_mail_volume() and this line could change the reason given.
  note("MV=" + shown_value + " names a network path that cannot be connected: " +
       connection_failure(dos::extended_error()) + " (" +
       (netroot ? "ZEB_NETROOT=" + *netroot : std::string("ZEB_NETROOT is not set")) + ")");
}

void explain_lock_file() {
  uint8_t major = 0, minor = 0;
  dos::get_version(&major, &minor);
  // Comes first because below DOS 3.0 the state of the lock file does not matter to the answer.
  if (major < 3) {
    note(format_text("the network locks need DOS 3.0 or later, and ZEB_DOS_VERSION says %d.%d: unset it or "
                     "set it to 3.0 or later",
                     {major, minor}));
    return;
  }
  if (mail_root_missing()) return;
  const std::string lock = mail_path("PUBLIC\\", "ZEB.LCK");
  if (!exists(lock)) {
    if (noted_out_of_reach("the lock file", lock)) return;
    // A routing directory beside the missing lock file shows an installation that lost one file;
    // without it there is none to repair, and zebinit is the remedy.
    const bool installed = exists(mail_path("PUBLIC\\", "NETDIR.TAB"));
    note("the lock file " + where(lock) + " is missing: " +
         (installed ? "put it back, seven zero bytes (head -c 7 /dev/zero > FILE) that every user may write"
                    : "make the installation with zebinit"));
    return;
  }
  note("the lock file " + where(lock) + " cannot be opened for reading: every user of the programs needs read "
       "and write permission on it; " + group_remedy());
}

void explain_routing_directory() {
  if (mail_root_missing()) return;
  const std::string netdir = mail_path("PUBLIC\\", "NETDIR.TAB");
  if (!exists(netdir)) {
    if (noted_out_of_reach("the routing directory", netdir)) return;
    note("there is no routing directory at " + where(netdir) + ": run zebinit to make the installation");
    return;
  }
  // The file is there, so a failed open points to its permissions. If it opens,
  // read_directory_header() must have refused its content, which the last note states without
  // reading the bytes again.
  if (open_for_reading(netdir) != 0) {
    note("the routing directory " + where(netdir) + " cannot be read: every user of the programs needs read "
         "permission on it; " + group_remedy());
    return;
  }
  note("the file " + where(netdir) + " is no routing directory: it does not begin with the bytes 00h 1Ah");
}

// Acts only with sharing loaded, DOS 3.0 or later, and a file that opens for reading but denies
// writing. A missing or unreadable file passes, and explain_lock_file() covers it once lan_init()
// fails.
void refuse_unwritable_lock_file(int code) {
  if (!dos::share_loaded()) return;
  uint8_t major = 0, minor = 0;
  dos::get_version(&major, &minor);
  if (major < 3) return;
  const std::string lock = mail_path("PUBLIC\\", "ZEB.LCK");
  if (dos::check_writable(lock) != dos::kAccessDenied || open_for_reading(lock) != 0) return;
  note("the lock file " + where(lock) + " is not writable for this user, and its locks are taken through a "
       "descriptor open for writing: every user of the programs must be able to write it; " + group_remedy());
  // start_up() has not called lan_init() yet, so the lan_shutdown() inside program_exit() must
  // bear running without it.
  program_exit(code);
}

// Compares whole words from argv[1] on, so "--help" counts even after other arguments, while
// "--helpme" does not.
void answer_help_and_version(int argc, char** argv, std::string_view name, std::string_view usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      write_out(1, std::string(usage));
    } else if (std::strcmp(argv[i], "--version") == 0) {
      write_out(1, std::string(name) + " " + version_text() + "\n");
    } else {
      continue;
    }
    // Reached only after a match, as other words continue the loop. It ends the run directly,
    // passing over the lock release in program_exit().
    dos::terminate(0);
  }
}

}  // namespace zeb
