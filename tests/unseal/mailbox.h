// A mail installation with two local users and their mailboxes, for the
// tests of UNSEAL through the real program.
#pragma once

#include <sys/mount.h>

#include <string>
#include <vector>

#include "support/installation.h"

namespace unsealtest {

// A message file: the start mark, the header lines, the empty line, the body.
inline std::string message(const std::vector<std::string>& lines, const std::string& body) {
  std::string m = "\x03\r\n";
  for (const std::string& line : lines) m += line + "\r\n";
  return m + "\r\n" + body;
}

// The header of a plain message from mary to john, with the given options
// and further lines.
inline std::vector<std::string> header(const std::string& options, const std::string& subject,
                                       std::vector<std::string> more = {}) {
  std::vector<std::string> lines{"MCB: ZEB-1",
                                 "MCB-size: 18",
                                 "MCB-type: 0",
                                 "MCB-options: " + options,
                                 "Application-name: MAIL",
                                 "From: mary @ MYHOST (Mary Major)",
                                 "To: john . mail @ MYHOST",
                                 "Subject: " + subject,
                                 "Message-id: 1A2B3C4D01000000",
                                 "Date: 5-Mar-05 14:30"};
  for (std::string& line : more) lines.push_back(std::move(line));
  return lines;
}

class Mail : public zebtest::Installation {
 public:
  Mail() {
    set("ZEB_DOS_SHARE", "0");  // message identifiers without the 0.9 s pause
    set("ZEB_CLOCK", "2005-03-06 10:00:00");
    add_users({"JOHN", "MARY"});
    for (const char* user : {"JOHN", "MARY"}) {
      mkdirs(mail(std::string("USERS/") + user + "/MAIL"));
      mkdirs(mail(std::string("USERS/") + user + "/IPARCEL"));
    }
    mkdirs("C/OUT");
  }

  // Replaces the users of the routing directory (names in capitals,
  // sorted), each with the default application MAIL.
  void add_users(const std::vector<std::string>& names);

  std::string box_of(const std::string& user) const { return mail("USERS/" + user + "/MAIL"); }
  void deliver(const std::string& name, const std::string& bytes, const std::string& user = "JOHN") {
    write_file(box_of(user) + "/" + name, bytes);
  }
  void parcel(const std::string& name, const std::string& bytes, const std::string& user = "JOHN") {
    write_file(mail("USERS/" + user + "/IPARCEL/" + name), bytes);
  }
  std::vector<std::string> output() const { return list("C/OUT"); }
  std::string output_file(const std::string& name) const { return read_file("C/OUT/" + name); }

  zebtest::RunResult run_unseal(std::vector<std::string> args = {"-Ujohn", "-Amail", "-DC:\\OUT"}) const {
    return unseal(args);
  }

  // The drives T: and C: as they are now, kept beside them
  // (save_drives()) and put back in their place (restore_drives()): the
  // state every run of a test starts from.
  void save_drives() const;
  void restore_drives() const;
};

// The header line of an unsealed file or envelope with that prefix, or "".
std::string line_starting(const std::string& bytes, const std::string& prefix);

// The bytes without their Message-id line, which depends on the clock.
std::string without_id(const std::string& bytes);

// Whether the name is a temporary one, "NAME.$$$".
inline bool temporary_name(const std::string& name) {
  return name.size() > 4 && name.compare(name.size() - 4, 4, ".$$$") == 0;
}

// A 64 KiB tmpfs mounted over a folder for the test's life (root only):
// a disk that fills up. mounted() is false where it cannot be mounted.
class SmallDisk {
 public:
  explicit SmallDisk(std::string folder) : folder_(std::move(folder)) {
    mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string folder_;
  bool mounted_ = false;
};

}  // namespace unsealtest
