// Real Linux users and groups for the tests of many users on one mail root.
//
// Only root can make them; a test asks can_make_users() first and skips
// without. Names carry the test's own suffix so that tests running at the
// same time never share one. Everything made is removed when the
// LinuxUsers object goes (and a leftover of an earlier, killed run is
// removed before it is made again).
#pragma once

#include <string>
#include <vector>

#include "support/machine.h"

namespace zebtest {

// True when this process may add users (root, with groupadd and useradd).
bool can_make_users();

// `base` with this process's id: a user or group name of this test's own,
// so that test runs side by side (two builds, two checkouts) never add,
// remove or use each other's accounts. At most 32 characters in all.
std::string own_name(const std::string& base);

class LinuxUsers {
 public:
  LinuxUsers() = default;
  ~LinuxUsers();
  LinuxUsers(const LinuxUsers&) = delete;
  LinuxUsers& operator=(const LinuxUsers&) = delete;

  // Adds a group; throws when it cannot.
  void add_group(const std::string& name);
  // Adds a user without a home whose primary group is `group` (its own
  // group of the same name when empty); throws when it cannot.
  void add_user(const std::string& name, const std::string& group = "");

  unsigned uid(const std::string& user) const;
  unsigned gid(const std::string& group) const;

 private:
  std::vector<std::string> users_;
  std::vector<std::string> groups_;
};

// Runs a program as the user (real and effective ids, the user's groups),
// in the current environment, working directory and umask.
RunResult run_as(const std::string& user, const std::string& program, const std::vector<std::string>& args);

// Copies the built programs into a folder of the machine that every user
// can reach (the build tree may lie in a home no other user can enter);
// returns the copy of `program`. As an installation does, the copy gets
// the CAP_LEASE file capability (so that UNSEAL can tell which messages
// a station holds open); with lease_capability false it is a plain copy
// in a folder of its own. Throws when the capability cannot be set.
std::string reachable_program(const Machine& m, const std::string& program, bool lease_capability = true);

// Lets every user traverse the folders from the machine's folder down to
// `relative` (mode 0755 for each), as a mail volume on a server is.
void open_to_all(const Machine& m, const std::string& relative = "");

}  // namespace zebtest
