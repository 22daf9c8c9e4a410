// The administrator password check against the routing directory: a
// directory whose records cannot be read lets no password pass, while one
// without an administrator record (a fresh installation) lets any pass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "common/settings.h"
#include "directory/netdir.h"
#include "dos/private/host.h"
#include "support/machine.h"
#include "zebuser/zebuser.h"

namespace zeb {
namespace {

constexpr const char* kDirectory = "C/ZEB/MAIL/PUBLIC/NETDIR.TAB";

std::string bytes_of(const DirectoryRecord& r) { return std::string(reinterpret_cast<const char*>(r.bytes), kRecordSize); }

std::string directory(bool with_admin) {
  DirectoryHeader header;
  header.set_marks();
  header.set_admin("ADMIN");
  std::string out = bytes_of(header);
  UserRecord other;
  other.set_name("ANN");
  other.set_password("ANNPW");
  UserRecord admin;
  admin.set_name("ADMIN");
  admin.set_password("SECRET");
  if (with_admin) out += bytes_of(admin);
  out += bytes_of(other);
  return out;
}

// Every read of a file ends at once: the record reads of a search come
// back short, without any error code.
ssize_t nothing_read(int, void*, size_t) { return 0; }
ssize_t nothing_pread(int, void*, size_t, off_t) { return 0; }

struct Case {
  const char* what;
  bool with_admin;
  bool reads_fail;
  const char* password;
  int exit_code;  // -1: the check returns
};

TEST(AdminPassword, AnUnreadableDirectoryLetsNoPasswordPass) {
  const Case cases[] = {
      {"the right password", true, false, "secret", -1},
      {"a wrong password", true, false, "guess", kStatusBadPassword},
      {"no administrator record", false, false, "guess", -1},
      {"short reads, the right password", true, true, "secret", kStatusBadPassword},
      {"short reads, no administrator record", false, true, "guess", kStatusBadPassword},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    zebtest::Machine m;
    m.set("MAIL", "C:\\ZEB\\MAIL");
    m.write_file("C/ZEB/MAIL/PUBLIC/ZEB.LCK", std::string(7, '\0'));
    m.write_file(kDirectory, directory(c.with_admin));
    settings.admin = "ADMIN";
    EXPECT_EXIT(
        {
          if (c.reads_fail) {
            dos::host_calls().read = nothing_read;
            dos::host_calls().pread = nothing_pread;
          }
          check_admin_password(c.password);
          std::_Exit(100);
        },
        ::testing::ExitedWithCode(c.exit_code < 0 ? 100 : c.exit_code), "");
  }
}

}  // namespace
}  // namespace zeb
