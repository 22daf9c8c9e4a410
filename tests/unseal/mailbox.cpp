#include "unseal/mailbox.h"

#include <algorithm>

#include "directory/netdir.h"

namespace unsealtest {

void Mail::add_users(const std::vector<std::string>& names) {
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

std::string line_starting(const std::string& bytes, const std::string& prefix) {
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
