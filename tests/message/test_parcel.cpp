// The parcel store in-process: local recipients, parcels, unique files and
// the output stream that never leaves a partial file under a real name.
#include "message/parcel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/console.h"
#include "common/dosfile.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "dos/private/host.h"
#include "program/startup.h"
#include "support/installation.h"

namespace zeb {
namespace {

// Holds the error numbers only, unlike the texts kept in the header tests.
std::vector<int> g_errors;
void record_error(int number, const std::string&) { g_errors.push_back(number); }

class Parcels : public ::testing::Test {
 protected:
  // The start options are a parameter so that a derived fixture can run the same setup with other
  // names. The directory and the environment have to be ready before start_up, which therefore
  // comes last.
  explicit Parcels(std::vector<std::string> zebinit = {"-HMYHOST", "-UADMIN", "-WSALES"}) : m_(zebinit) {
    m_.set("ZEB_DOS_SHARE", "0");
    // JOHN has the default application MAIL and a mailbox for NEWS too;
    // NODEF has none. ADMIN is a user as well.
    std::string bytes = m_.netdir().substr(0, kRecordSize);
    // The first record of the existing directory is kept and the user records are appended behind
    // it, each as kRecordSize raw bytes.
    for (const auto& [name, application] : std::vector<std::pair<std::string, std::string>>{
             {"ADMIN", "MAIL"}, {"JOHN", "MAIL"}, {"NODEF", ""}}) {
      UserRecord u;
      u.set_name(name);
      // Place 0 holds the default application; the empty one of NODEF is the case with nothing to
      // choose.
      u.set_application(0, application);
      bytes.append(reinterpret_cast<const char*>(u.bytes), kRecordSize);
    }
    m_.set_netdir(bytes);
    for (const char* dir : {"USERS/JOHN/MAIL", "USERS/JOHN/NEWS", "USERS/JOHN/IPARCEL", "PARCEL"})
      m_.mkdirs(m_.mail(dir));
    m_.mkdirs("C/OUT");
    set_error_hook(record_error);
    g_errors.clear();
    EXPECT_EQ(start_up(), 0);
  }
  ~Parcels() override {
    set_error_hook(nullptr);
    // A test that stops at a failed assertion may leave a fault armed, which would then hit a
    // later test.
    dos::fault::disarm();
  }

  zebtest::Installation m_;
};

TEST_F(Parcels, LocalRecipients) {
  struct Case {
    const char* application;
    bool choose;
    const char* user;
    const char* workgroup;
    bool local;
    const char* result;
    bool chosen;
  };
  // The result of an EMAIL address or of a missing mailbox depends on choose: with it, GAMES falls
  // back to the default MAIL, without it GAMES stays. EMAIL gives the default either way and sets
  // choose. For a recipient that is not local the application stays as given.
  const Case cases[] = {
      {"NEWS", false, "john", "SALES", true, "NEWS", false},      // the local workgroup
      {"NEWS", false, "JOHN", "myhost", true, "NEWS", false},     // the local host name
      {"NEWS", false, "john", "ELSEWHERE", false, "NEWS", false},
      {"NEWS", false, "mary", "SALES", false, "NEWS", false},     // not in the routing directory
      {"MAIL", false, "Admin", "SALES", false, "MAIL", false},    // Admin of the workgroup is not local
      {"MAIL", false, "ADMIN", "MYHOST", true, "MAIL", false},
      {"email", false, "john", "SALES", true, "MAIL", true},      // EMAIL gives the default application
      {"EMAIL", true, "john", "SALES", true, "MAIL", true},
      {"", false, "nodef", "SALES", true, "", true},              // nothing to choose
      {"GAMES", true, "john", "SALES", true, "MAIL", true},       // no such mailbox: the default
      {"GAMES", false, "john", "SALES", true, "GAMES", false},
      {"NEWS", true, "john", "SALES", true, "NEWS", true},
  };
  for (const Case& c : cases) {
    // Copies for each case, because the call may change both the application and choose.
    std::string application = c.application;
    bool choose = c.choose;
    EXPECT_EQ(is_local_recipient(application, choose, c.user, c.workgroup), c.local) << c.user << c.workgroup;
    EXPECT_EQ(application, c.result) << c.user << " " << c.application;
    EXPECT_EQ(choose, c.chosen) << c.user << " " << c.application;
  }
  EXPECT_TRUE(g_errors.empty());
}

class SameNames : public Parcels {
 protected:
  // Leaves out the workgroup option; the rest of the setup is the same.
  SameNames() : Parcels({"-HMYHOST", "-UADMIN"}) {}
};

TEST_F(SameNames, AdminIsLocalWhenHostAndWorkgroupAreOne) {
  std::string application = "MAIL";
  bool choose = false;
  EXPECT_TRUE(is_local_recipient(application, choose, "Admin", "MYHOST"));
}

TEST_F(Parcels, StoresCompleteParcels) {
  for (size_t size : {0u, 1u, 1024u, 5000u}) {
    std::string content(size, 'p');
    // The pattern runs through all 256 byte values before it repeats, so a copy that treated some
    // byte as special, such as 1Ah, would differ.
    for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7);
    m_.write_file("C/ATT", content);
    std::string name, path;
    ASSERT_EQ(store_parcel("C:\\ATT", "john", name, path, true), 0) << size;
    EXPECT_EQ(name.size(), 8u);
    EXPECT_EQ(name.find('.'), std::string::npos);
    // The 9 is the length of "\IPARCEL\", so the path must end in that directory followed by the
    // name.
    EXPECT_EQ(path.substr(path.size() - name.size() - 9), "\\IPARCEL\\" + name);
    EXPECT_EQ(m_.read_file(m_.mail("USERS/JOHN/IPARCEL/" + name)), content);
  }
  std::string name, path;
  // With false as the last argument the parcel goes to the common PARCEL directory, so the user's
  // own still holds the four from the loop.
  ASSERT_EQ(store_parcel("C:\\ATT", "john", name, path, false), 0);
  EXPECT_EQ(m_.list(m_.mail("PARCEL")), std::vector<std::string>{name});
  EXPECT_EQ(m_.list(m_.mail("USERS/JOHN/IPARCEL")).size(), 4u);  // every parcel its own name
  EXPECT_TRUE(m_.exists("C/ATT"));
}

TEST_F(Parcels, FailuresLeaveNoParcel) {
  std::string name, path;
  // 51 stands for a source that cannot be opened, and 52 below for a target that cannot be made.
  EXPECT_EQ(store_parcel("C:\\MISSING", "john", name, path, true), 51);
  EXPECT_EQ(store_parcel("C:\\MISSING", "john", name, path, false), 51);
  m_.write_file("C/ATT", std::string(3000, 'a'));
  EXPECT_EQ(store_parcel("C:\\ATT", "nobody", name, path, true), 52);  // no in-parcel directory
  // Every host call of a store made to fail in turn.
  for (uint64_t n = 1; n < 40; ++n) {
    dos::fault::arm(n, EIO, false);
    int result = store_parcel("C:\\ATT", "john", name, path, true);
    // Disarmed before the directory is looked at, so the checks themselves cannot run into the
    // fault.
    dos::fault::disarm();
    const std::vector<std::string> left = m_.list(m_.mail("USERS/JOHN/IPARCEL"));
    // Once n is beyond the calls that a store makes, nothing fails and the parcel must be
    // complete. It is removed again, or the next round would find two files.
    if (result == 0) {
      ASSERT_EQ(left, std::vector<std::string>{name}) << n;
      EXPECT_EQ(m_.read_file(m_.mail("USERS/JOHN/IPARCEL/" + name)), std::string(3000, 'a'));
      m_.write_file(m_.mail("USERS/JOHN/IPARCEL/" + name), "");
      (void)dos::remove(path);
    } else {
      EXPECT_TRUE(result == 51 || result == 52) << n;
      // left[0] is evaluated only when the check fails, and then the list is not empty.
      EXPECT_TRUE(left.empty()) << n << " " << left[0];
    }
  }
}

TEST_F(Parcels, StreamsTakeTheirNameOnlyWhenComplete) {
  std::string path, name;
  std::unique_ptr<OutputFile> out = create_unique_stream(path, "C:\\OUT\\", &name);
  ASSERT_TRUE(out);
  out->write("complete");
  // While it is written the file has no name: no one sees it.
  EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{});
  // Only finish gives the file its name; before it the directory is empty, and afterwards the
  // content is complete.
  ASSERT_TRUE(out->finish(nullptr));
  EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{name});
  EXPECT_EQ(m_.read_file("C/OUT/" + name), "complete");

  std::unique_ptr<OutputFile> dropped = create_unique_stream(path, "C:\\OUT\\");
  dropped->write("partial");
  // Destroying a stream that was not finished discards what was written, so only the first file is
  // listed.
  dropped.reset();
  EXPECT_EQ(m_.list("C/OUT"), std::vector<std::string>{name});

  // A file of the same name: the replacing stream takes its place.
  std::unique_ptr<OutputFile> replacing = OutputFile::create("C:\\OUT\\" + name);
  replacing->write("new");
  ASSERT_TRUE(replacing->finish(nullptr));
  EXPECT_EQ(m_.read_file("C/OUT/" + name), "new");

  // A directory that does not exist gives a null pointer, so callers have to check the result
  // before they write.
  EXPECT_FALSE(create_unique_stream(path, "C:\\NOPE\\"));
}

TEST_F(Parcels, AFailedWriteDeletesTheStream) {
  for (uint64_t n = 1; n < 12; ++n) {
    std::string path;
    std::unique_ptr<OutputFile> out = create_unique_stream(path, "C:\\OUT\\");
    ASSERT_TRUE(out);
    // These bytes are written before the fault is armed, so n counts only the host calls of the
    // last write and of finish.
    out->write(std::string(40000, 'x'));  // beyond the buffer: written at once
    dos::fault::arm(n, ENOSPC, false);
    out->write("tail");
    bool complete = out->finish(nullptr);
    dos::fault::disarm();
    const std::vector<std::string> left = m_.list("C/OUT");
    // A complete file has 40000 + 4 = 40004 bytes. Any failure must leave the directory empty,
    // although a large part had already been written.
    if (complete) {
      ASSERT_EQ(left.size(), 1u) << n;
      EXPECT_EQ(m_.read_file("C/OUT/" + left[0]).size(), 40004u);
      (void)dos::remove("C:\\OUT\\" + left[0]);
    } else {
      EXPECT_TRUE(left.empty()) << n << " " << left[0];
    }
  }
}

}  // namespace
}  // namespace zeb
