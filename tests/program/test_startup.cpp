// The start-up steps that need the mail root: the lock file and the header
// of the routing directory.
#include "program/startup.h"

#include <gtest/gtest.h>

#include <string>

#include "common/console.h"
#include "directory/lock.h"
#include "directory/names.h"
#include "support/machine.h"

namespace zeb {
namespace {

constexpr const char* kLockFile = "C/ZEB/MAIL/PUBLIC/ZEB.LCK";
constexpr const char* kDirectory = "C/ZEB/MAIL/PUBLIC/NETDIR.TAB";

// The hook leaves its last call here for the tests to compare; they reset both values where an
// older one could mislead.
std::string g_message;
int g_number = -1;
void capture(int number, const std::string& message) {
  g_number = number;
  g_message = message;
}

// Replaces as many bytes as it writes, so the record keeps its length as long as the text ends
// within it.
void put(std::string& record, size_t offset, std::string_view text) { record.replace(offset, text.size(), text); }

std::string header(std::string_view host, std::string_view admin, std::string_view address_host,
                   std::string_view site_code, std::string_view workgroup, char last) {
  // Unfilled bytes stay zero. The record opens with the marks 0x00 and 0x1A, and the fields lie at
  // fixed offsets. The workgroup has 9 bytes before the last one: "WORKGROUP" fills 118 to 126
  // exactly.
  std::string r(128, '\0');
  r[1] = '\x1A';
  put(r, 2, host);
  put(r, 46, admin);
  put(r, 76, address_host);
  put(r, 100, site_code);
  put(r, 118, workgroup);
  r[127] = last;
  return r;
}

class StartUp : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global and start_up writes to them, so each test gives them back as it
    // found them.
    saved_ = settings;
    m_.set("MAIL", "C:\\ZEB\\MAIL");
    m_.set("MV", "C:");
    set_error_hook(capture);
    g_message.clear();
  }
  // Runs before the members are destroyed, so the mail volume is closed while m_ still exists.
  void TearDown() override {
    set_error_hook(nullptr);
    lan_shutdown(false);
    close_mail_volume();
    settings = saved_;
  }
  Settings saved_;
  zebtest::Machine m_;
};

struct FailCase {
  const char* name;
  bool lock_file;
  const char* directory;  // content, or nullptr for none
  // Needed beside the pointer because the content starts with a zero byte and would pass for an
  // empty C string.
  size_t size;
  const char* message;
};

TEST_F(StartUp, FailsOnAMissingLockFileOrRoutingDirectory) {
  const std::string good = header("HOST", "ADMIN", "host", "AAAAAAAAAA", "WG", 0);
  // Only the second byte differs from the good header, 0x1B for 0x1A.
  const std::string bad_marks = std::string("\x00\x1B", 2) + good.substr(2);
  const FailCase cases[] = {
      {"no lock file", false, good.data(), good.size(), " Could not initialize Local Area Net. "},
      {"no directory", true, nullptr, 0, " Can't find Routing Directory. "},
      {"empty directory", true, "", 0, " Can't find Routing Directory. "},
      {"wrong marks", true, bad_marks.data(), bad_marks.size(), " Can't find Routing Directory. "},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new machine for each case, so that files written for one are not found by the next.
    zebtest::Machine m;
    m.set("MAIL", "C:\\ZEB\\MAIL");
    m.set("MV", "C:");
    m.mkdirs("C/ZEB/MAIL/PUBLIC");
    if (c.lock_file) m.write_file(kLockFile, std::string(7, '\0'));
    if (c.directory) m.write_file(kDirectory, std::string(c.directory, c.size));
    // Cleared so that the report of the case before cannot satisfy the checks below.
    g_message.clear();
    g_number = -1;
    EXPECT_EQ(start_up(), kFailed);
    EXPECT_EQ(g_number, kErrorUnnumbered);
    EXPECT_EQ(g_message, c.message);
    // TearDown runs only once, after the loop, so each case has to undo its own start.
    lan_shutdown(false);
    close_mail_volume();
  }
}

TEST_F(StartUp, CopiesTheHeaderValuesCutToTheirFields) {
  m_.write_file(kLockFile, std::string(7, '\0'));
  m_.write_file(kDirectory, header(" hub-hst  ", "ADMINISTRATOR", "a-long-host-name", "BCDEFGHIJK", "WORKGROUP",
                                   '\x9C'));
  ASSERT_EQ(start_up(), 0) << g_message;
  // The first 8 characters, " hub-hst", are trimmed and put in upper case. Admin and workgroup are
  // cut to 8 as well, the address host to 10 with its case kept.
  EXPECT_EQ(settings.host, "HUB-HST");
  EXPECT_EQ(settings.admin, "ADMINIST");
  EXPECT_EQ(settings.address_host, "a-long-hos");
  // The fourth character gives way to the mode letter M, so E is lost.
  EXPECT_EQ(settings.site_code, "BCDMFGHIJK");
  EXPECT_EQ(settings.workgroup, "WORKGROU");
  // The byte has to be read as unsigned; as a negative char it would not equal 0x9C.
  EXPECT_EQ(settings.header_byte_127, 0x9C);
  EXPECT_EQ(network_mode(), 'M');
  EXPECT_TRUE(locking_enabled());
  EXPECT_EQ(names_open_sessions(), 0);
}

TEST_F(StartUp, HostIsCutBeforeItIsTrimmed) {
  m_.write_file(kLockFile, std::string(7, '\0'));
  m_.write_file(kDirectory, header("   longhostname", "", "", "AB", "", 0));
  ASSERT_EQ(start_up(), 0) << g_message;
  // The first 8 characters are three blanks and "longh". Trimming first would have given
  // "LONGHOST".
  EXPECT_EQ(settings.host, "LONGH");
  EXPECT_EQ(settings.site_code, "AB");  // too short to carry the mode letter
  EXPECT_EQ(network_mode(), 'M');
}

TEST_F(StartUp, RunsWithoutShareSupport) {
  m_.set("ZEB_DOS_SHARE", "0");
  m_.write_file(kLockFile, std::string(7, '\0'));
  m_.write_file(kDirectory, header("HOST", "ADMIN", "host", "AAAAAAAAAA", "WG", 0));
  ASSERT_EQ(start_up(), 0) << g_message;
  // Start-up succeeds without sharing but leaves locking off; the site code still gets its mode
  // letter.
  EXPECT_FALSE(locking_enabled());
  EXPECT_EQ(settings.site_code, "AAAMAAAAAA");
}

}  // namespace
}  // namespace zeb
