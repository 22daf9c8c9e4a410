// The ZEBINIT program: creates a new mail installation.
//
// Neither UNSEAL nor ZEBUSER creates a mail root: both need an existing
// PUBLIC\NETDIR.TAB and PUBLIC\ZEB.LCK. ZEBINIT makes them where the mail
// root (from MV, MAIL and MAILBOX, as the other programs find it) names
// one: the folders PUBLIC, USERS, PARCEL and OUT, the mailbox root, the lock
// file and a routing directory holding only its header. It never touches an
// existing routing directory.
//
//   zebinit {-H<host>} {-U<admin>} {-N<address host>} {-B<preferred hub>}
//           {-K<site code>} {-C<compatibility>} {-W<workgroup>} {-G<group>} {-V}
//
// With -G the installation belongs to a Linux group, as a shared git
// repository does: every folder of the mail root and the mailbox root (and
// every folder made on the way to them) is group-owned, set-group-id and
// 2770, the lock file and the routing directory 0660. What the programs
// create later in such a folder keeps the group's read and write bits
// whatever the umask (the DOS layer sees to that).
//
// Exit codes: 0 created; 1 a routing directory exists already; 2 a bad
// switch or value (or no such group); 3 the installation could not be made
// (bad MV, a folder or file that cannot be created or given to the group).
// Standard error says why.
#pragma once

#include <string>
#include <vector>

namespace zeb {

struct InstallationRequest {
  std::string host = "ZEBHOST";
  std::string admin = "ADMIN";
  std::string address_host;  // the host name when not given
  std::string preferred_hub;
  std::string site_code = "AAAMAAAAAA";
  int compatibility = 64;
  std::string workgroup;     // the host name when not given
  std::string group;         // -G: the Linux group that shares the installation
  bool verbose = false;
};

// Reads the switches; returns an error text (empty when all is well).
std::string parse_installation_request(const std::vector<std::string>& words, InstallationRequest* request);

// Checks the values against the header's fields and the name rules;
// returns an error text (empty when all is well).
std::string check_installation_request(const InstallationRequest& request);

int zebinit_main(int argc, char** argv);

}  // namespace zeb
