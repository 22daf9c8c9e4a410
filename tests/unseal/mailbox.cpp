/*
 * Rewrites the routing directory for a list of users, snapshots and restores the drive folders,
 * and cuts header lines out of unsealed bytes. save_drives() must run before restore_drives(). The
 * copies survive a restore, so several runs can start from the same state.
 */
#include "unseal/mailbox.h"

#include <algorithm>
#include <filesystem>

#include "directory/netdir.h"

namespace unsealtest {

void Mail::add_users(const std::vector<std::string>& names) {
  // Keeps the directory's first record; the records after it are replaced.
  std::string bytes = netdir().substr(0, zeb::kRecordSize);
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  for (const std::string& name : sorted) {
    zeb::UserRecord user;
    user.set_name(name);
    user.set_password("SECRET");
    user.set_application(0, "MAIL");
    bytes.append(reinterpret_cast<const char*>(user.bytes), zeb::kRecordSize);
  }
  set_netdir(bytes);
}

namespace {

constexpr const char* kDrives[] = {"T", "C"};

std::string saved(const char* drive) { return std::string("SAVED_") + drive; }

}  // namespace

void Mail::save_drives() const {
  for (const char* drive : kDrives)
    std::filesystem::copy(host(drive), host(saved(drive)), std::filesystem::copy_options::recursive);
}

void Mail::restore_drives() const {
  for (const char* drive : kDrives) {
    // Clearing first drops what a run added; copy() would also throw on files that still exist.
    std::filesystem::remove_all(host(drive));
    std::filesystem::copy(host(saved(drive)), host(drive), std::filesystem::copy_options::recursive);
  }
}

std::string line_starting(const std::string& bytes, const std::string& prefix) {
  // The search includes the line feed before the prefix, so a prefix at the very first byte is not
  // found.
  size_t start = bytes.find("\n" + prefix);
  if (start == std::string::npos) return "";
  ++start;
  size_t end = bytes.find("\r\n", start);
  return bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string without_id(const std::string& bytes) {
  const std::string line = line_starting(bytes, "Message-id: ");
  std::string copy = bytes;
  if (!line.empty()) copy.erase(copy.find(line), line.size());
  return copy;
}

}  // namespace unsealtest
