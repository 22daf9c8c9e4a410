/*
 * Makes real accounts by running the system's account tools and starts programs under them.
 * add_group() and add_user() first delete a leftover of the same name, then create the entry and
 * note it in users_ or groups_, which the destructor walks backwards. A program started by
 * run_as() must be a file its user can reach: reachable_program() makes such a copy, and
 * open_to_all() must open the machine's folder above it, which mkdtemp creates for its owner
 * alone.
 */
#include "support/linux_users.h"

#include <endian.h>
#include <grp.h>
#include <pwd.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <stdexcept>

namespace zebtest {
namespace fs = std::filesystem;

namespace {

const char* const kUserAdd = "/usr/sbin/useradd";
const char* const kUserDel = "/usr/sbin/userdel";
const char* const kGroupAdd = "/usr/sbin/groupadd";
const char* const kGroupDel = "/usr/sbin/groupdel";

// The account tools lock /etc/passwd; another test adding its users at the
// same moment makes them fail for a while.
bool run_tool(const char* tool, const std::vector<std::string>& args) {
  // A failure is tried again whatever its cause: 50 tries with a pause of 0.1 s after each, so a
  // lasting error costs at least five seconds before false comes back.
  for (int attempt = 0; attempt < 50; ++attempt) {
    if (run(tool, args).exit_code == 0) return true;
    usleep(100000);
  }
  return false;
}

// What `setcap cap_lease+ep` writes: the capability permitted and
// effective on exec.
void give_lease_capability(const std::string& path) {
  struct vfs_cap_data cap = {};
  cap.magic_etc = htole32(VFS_CAP_REVISION_2 | VFS_CAP_FLAGS_EFFECTIVE);
  cap.data[CAP_TO_INDEX(CAP_LEASE)].permitted = htole32(CAP_TO_MASK(CAP_LEASE));
  if (setxattr(path.c_str(), "security.capability", &cap, sizeof cap, 0) != 0)
    throw std::runtime_error("cannot give " + path + " CAP_LEASE: " + std::strerror(errno));
}

bool user_exists(const std::string& name) { return getpwnam(name.c_str()) != nullptr; }
bool group_exists(const std::string& name) { return getgrnam(name.c_str()) != nullptr; }

}  // namespace

bool can_make_users() {
  return geteuid() == 0 && access(kUserAdd, X_OK) == 0 && access(kGroupAdd, X_OK) == 0 &&
         access("/usr/bin/setpriv", X_OK) == 0;
}

std::string own_name(const std::string& base) { return base + std::to_string(getpid()); }

// Users go before groups because groupdel refuses a group that is still some user's primary one.
// userdel may already have taken the group named after its user, hence the check before each
// groupdel.
LinuxUsers::~LinuxUsers() {
  for (auto it = users_.rbegin(); it != users_.rend(); ++it) run_tool(kUserDel, {*it});
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it)
    if (group_exists(*it)) run_tool(kGroupDel, {*it});
}

void LinuxUsers::add_group(const std::string& name) {
  if (group_exists(name)) run_tool(kGroupDel, {name});
  if (!run_tool(kGroupAdd, {name})) throw std::runtime_error("groupadd " + name + " failed");
  groups_.push_back(name);
}

void LinuxUsers::add_user(const std::string& name, const std::string& group) {
  if (user_exists(name)) run_tool(kUserDel, {name});
  std::vector<std::string> args{"--no-create-home", "--shell", "/usr/sbin/nologin"};
  if (group.empty()) {
    if (group_exists(name)) run_tool(kGroupDel, {name});
    args.push_back("--user-group");
    // Noted before useradd runs, so the group is on the destructor's list even when useradd fails;
    // the destructor skips it if it was never made.
    groups_.push_back(name);
  } else {
    args.insert(args.end(), {"--no-user-group", "--gid", group});
  }
  args.push_back(name);
  if (!run_tool(kUserAdd, args)) throw std::runtime_error("useradd " + name + " failed");
  users_.push_back(name);
}

unsigned LinuxUsers::uid(const std::string& user) const {
  const passwd* p = getpwnam(user.c_str());
  if (!p) throw std::runtime_error("no user " + user);
  return p->pw_uid;
}

unsigned LinuxUsers::gid(const std::string& group) const {
  const struct group* g = getgrnam(group.c_str());
  if (!g) throw std::runtime_error("no group " + group);
  return g->gr_gid;
}

RunResult run_as(const std::string& user, const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> all{"--reuid=" + user, "--regid=" + std::to_string(getpwnam(user.c_str())->pw_gid),
                               "--init-groups", "--", program};
  all.insert(all.end(), args.begin(), args.end());
  return run("/usr/bin/setpriv", all);
}

std::string reachable_program(const Machine& m, const std::string& program, bool lease_capability) {
  const fs::path folder = m.host(lease_capability ? "bin" : "bin-plain");
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms(0755));
  const fs::path copy = folder / fs::path(program).filename();
  // A later call for the same program keeps the copy and only sets its mode and capability again.
  if (!fs::exists(copy)) fs::copy_file(program, copy);
  fs::permissions(copy, fs::perms(0755));
  if (lease_capability) give_lease_capability(copy.string());
  return copy.string();
}

void open_to_all(const Machine& m, const std::string& relative) {
  fs::path path = m.root();
  fs::permissions(path, fs::perms(0755));
  // For "T/ZEB" this opens the machine's folder, then T, then T/ZEB. A trailing slash gives an
  // empty last part, which is skipped.
  for (const auto& part : fs::path(relative)) {
    if (part.empty()) continue;
    path /= part;
    fs::permissions(path, fs::perms(0755));
  }
}

}  // namespace zebtest
