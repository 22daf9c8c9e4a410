// The names layer on routing directories built byte by byte.
#include "directory/names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "directory/lock.h"
#include "directory/netdir.h"
#include "support/machine.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr const char* kDirectory = "C/ZEB/MAIL/PUBLIC/NETDIR.TAB";

void put(std::string& record, size_t offset, std::string_view text) { record.replace(offset, text.size(), text); }

// One 128-byte record: the type byte and the name from byte 1.
std::string record(uint8_t type, std::string_view name) {
  std::string r(128, '\0');
  r[0] = static_cast<char>(type);
  put(r, 1, name);
  return r;
}

std::string header() {
  std::string r(128, '\0');
  r[0] = '\x00';
  r[1] = '\x1A';
  put(r, 2, "  hub-host ");
  put(r, 46, "ADMIN");
  put(r, 76, "mail.example");
  put(r, 89, "HUB1");
  put(r, 100, "ABCDEFGHIJ");
  r[117] = '\xFF';
  put(r, 118, "SALES");
  r[127] = '\x42';
  return r;
}

// Records 1-7, in key order.
std::string directory() {
  return header() + record(2, "ALICE") + record(2, "BOB") + record(2, "CAROL") + record(2, "NINECHARS") +
         record(3, "OTHER") + record(9, "MAIL") + record(9, "WORDPROC");
}

class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.set("MAIL", "C:\\ZEB\\MAIL");
    m_.set("MAILBOX", "C:\\QOR\\BOX");
    names_set_current_user(std::nullopt);
  }
  void TearDown() override {
    if (names_is_open()) names_close();
    names_set_current_user(std::nullopt);
    lan_shutdown(false);
  }
  zebtest::Machine m_;
};

struct FindCase {
  int type;
  const char* name;
  bool found;
  int position;
};

TEST_F(Names, FindsByKeyOrGivesTheInsertPosition) {
  m_.write_file(kDirectory, directory());
  ASSERT_EQ(names_open(0), 1);
  ASSERT_EQ(names_record_count(kMainDirectory), 8);
  const FindCase cases[] = {
      {2, "ALICE", true, 1},      {2, "alice", true, 1},        {2, "Carol", true, 3},
      {2, "NINECHARSXYZ", true, 4},  // significant in 9 characters
      {2, "NINECHAR", false, 4},  {2, "AARON", false, 1},       {2, "DAVE", false, 4},
      {2, "ZED", false, 5},       {3, "other", true, 5},        {9, "mail", true, 6},
      {9, "ZZZ", false, 8},       {1, "X", false, 1},           {200, "A", false, 8},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
    const DirectoryRecord* r = names_find(c.type, c.name);
    EXPECT_EQ(r != nullptr, c.found);
    if (r) {
      EXPECT_EQ(r->type(), c.type);
      EXPECT_TRUE(equal_ignoring_case(r->key_name(), std::string(c.name).substr(0, 9)));
    }
    EXPECT_EQ(names_current_file(), kMainDirectory);
    EXPECT_EQ(names_search_position(), c.position);
  }
  names_close();
}

// The records in memory taken out of the layer hold the whole table and
// outlive its files; the layer has them no more.
TEST_F(Names, TheImageTakenOutOutlivesTheFiles) {
  m_.write_file(kDirectory, directory());
  ASSERT_EQ(names_open(0), 1);
  dos::MemoryBlock image;
  EXPECT_FALSE(names_take_main_image(&image));  // nothing read into memory yet
  names_find(2, "BOB");
  names_find(2, "CAROL");  // the second search reads the table whole
  ASSERT_NE(names_main_image(), nullptr);
  ASSERT_TRUE(names_take_main_image(&image));
  EXPECT_EQ(names_main_image(), nullptr);
  names_close_files();
  m_.write_file(kDirectory, header());  // the file changes; the taken bytes do not
  ASSERT_EQ(image.size(), directory().size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()), image.size()), directory());
  names_close();
}

TEST_F(Names, HeaderOnlyDirectoryHasNothingToFind) {
  m_.write_file(kDirectory, header());
  ASSERT_EQ(names_open(0), 1);
  EXPECT_EQ(names_find(2, "ALICE"), nullptr);
  EXPECT_EQ(names_search_position(), 1);
  int cursor = 0;
  EXPECT_EQ(names_next(&cursor, 2, 9), nullptr);
  names_close();
}

TEST_F(Names, PartialTrailingRecordIsIgnored) {
  m_.write_file(kDirectory, directory() + std::string(50, 'x'));
  ASSERT_EQ(names_open(0), 1);
  EXPECT_EQ(names_record_count(kMainDirectory), 8);
  EXPECT_EQ(names_find(9, "ZZZ"), nullptr);
  EXPECT_EQ(names_search_position(), 8);
  EXPECT_NE(names_read(7, kMainDirectory), nullptr);
  EXPECT_EQ(names_read(8, kMainDirectory), nullptr);
  EXPECT_EQ(names_read(-1, kMainDirectory), nullptr);
  EXPECT_EQ(names_read(0, kPersonalDirectory), nullptr);  // no current user
  names_close();
}

struct NextCase {
  int low, high;
  std::vector<int> indexes;
};

TEST_F(Names, NextWalksTheRecordsOfTwoTypes) {
  m_.write_file(kDirectory, directory());
  ASSERT_EQ(names_open(0), 1);
  const NextCase cases[] = {
      {2, 2, {1, 2, 3, 4}}, {9, 9, {6, 7}}, {2, 3, {1, 2, 3, 4, 5}},
      {2, 9, {1, 2, 3, 4, 6, 7}}, {3, 9, {5, 6, 7}}, {4, 4, {}},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + "-" + std::to_string(c.high));
    std::vector<int> seen;
    int cursor = 0;
    while (const DirectoryRecord* r = names_next(&cursor, c.low, c.high)) {
      EXPECT_TRUE(r->type() == c.low || r->type() == c.high);
      const std::string name = r->key_name();
      EXPECT_EQ(names_read(cursor, kMainDirectory)->key_name(), name);  // the cursor is its index
      seen.push_back(cursor);
      ASSERT_LT(seen.size(), 10u);
    }
    EXPECT_EQ(seen, c.indexes);
  }
  EXPECT_EQ(names_first_index(9), 6);
  EXPECT_EQ(names_first_index(5), 6);
  EXPECT_EQ(names_first_index(2), 1);
  names_close();
}

struct SearchCase {
  const char* what;
  size_t keep;  // bytes of the directory left once it is open
  int type;
  const char* name;
  NamesResult::Status status;
};

// A directory cut short after the open (as by another station) is a read
// failure, never an absent record.
TEST_F(Names, SearchTellsFoundAbsentAndFailed) {
  const std::string whole = directory();
  const SearchCase cases[] = {
      {"found", whole.size(), 2, "CAROL", NamesResult::kFound},
      {"absent", whole.size(), 2, "DAVE", NamesResult::kAbsent},
      {"absent after every record", whole.size(), 9, "ZZZ", NamesResult::kAbsent},
      {"cut inside the probed record", 4 * 128 + 10, 2, "CAROL", NamesResult::kUnreadable},
      {"cut before the probed record", 2 * 128, 9, "MAIL", NamesResult::kUnreadable},
      {"cut to nothing", 0, 2, "ALICE", NamesResult::kUnreadable},
  };
  for (const SearchCase& c : cases) {
    SCOPED_TRACE(c.what);
    m_.write_file(kDirectory, whole);
    ASSERT_EQ(names_open(0), 1);
    ASSERT_EQ(truncate(m_.host(kDirectory).c_str(), static_cast<off_t>(c.keep)), 0);
    const NamesResult result = names_search(c.type, c.name);
    EXPECT_EQ(result.status, c.status);
    if (result.found()) {
      EXPECT_EQ(result.record.key_name(), c.name);
    }
    EXPECT_EQ(names_search_either(c.type, c.name).status, c.status);
    EXPECT_EQ(names_find(c.type, c.name) != nullptr, c.status == NamesResult::kFound);  // the pointer form
    names_close();
  }
}

TEST_F(Names, NextRecordTellsTheEndFromAFailedRead) {
  const std::string whole = directory();
  m_.write_file(kDirectory, whole);
  ASSERT_EQ(names_open(0), 1);
  int cursor = 0, seen = 0;
  NamesResult next;
  while ((next = names_next_record(&cursor, 2, 2)).found()) ++seen;
  EXPECT_EQ(seen, 4);
  EXPECT_TRUE(next.absent());
  names_close();

  ASSERT_EQ(names_open(0), 1);
  ASSERT_EQ(truncate(m_.host(kDirectory).c_str(), 0), 0);
  cursor = 0;
  EXPECT_TRUE(names_next_record(&cursor, 2, 2).failed());
  names_close();
}

TEST_F(Names, LookupOpensAndClosesUnlessAlreadyOpen) {
  m_.write_file(kDirectory, directory());
  const DirectoryRecord* r = names_lookup(2, "bob");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(UserRecord(*r).name(), "BOB");
  EXPECT_FALSE(names_is_open());
  EXPECT_EQ(names_lookup(2, "nobody"), nullptr);

  ASSERT_EQ(names_open(0), 1);
  EXPECT_EQ(names_open(0), 1);  // already open: nothing changes
  EXPECT_NE(names_lookup(9, "WORDPROC"), nullptr);
  EXPECT_TRUE(names_is_open());
  EXPECT_NE(names_find(2, "ALICE"), nullptr);
  names_close();
  EXPECT_FALSE(names_is_open());
  names_close();  // already closed
  EXPECT_EQ(names_read(1, kMainDirectory), nullptr);
}

TEST_F(Names, MissingDirectoryFailsAtOnce) {
  // Neither a missing file nor a missing folder is waited for as a busy file.
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder there" : "no folder");
    if (folder) m_.mkdirs("C/ZEB/MAIL/PUBLIC");
    const long reads = names_stats().record_reads;
    EXPECT_EQ(names_open(0), 0);
    EXPECT_EQ(names_lookup(2, "ALICE"), nullptr);
    EXPECT_EQ(read_directory_header(0), nullptr);
    EXPECT_FALSE(names_is_open());
    EXPECT_EQ(names_stats().record_reads, reads);
  }
}

TEST_F(Names, HeaderIsReadAndCheckedByItsMarks) {
  m_.write_file(kDirectory, directory());
  const DirectoryRecord* r = read_directory_header(0);
  ASSERT_NE(r, nullptr);
  EXPECT_FALSE(names_is_open());
  const DirectoryHeader h(*r);
  EXPECT_EQ(h.host(), "  hub-host ");
  EXPECT_EQ(h.admin(), "ADMIN");
  EXPECT_EQ(h.address_host(), "mail.example");
  EXPECT_EQ(h.preferred_hub(), "HUB1");
  EXPECT_EQ(h.site_code(), "ABCDEFGHIJ");
  EXPECT_EQ(h.compatibility_version(), 255);
  EXPECT_EQ(h.workgroup(), "SALES");
  EXPECT_EQ(h.last_byte(), 0x42);

  const std::string bad_first = std::string("\x01\x1A", 2) + directory().substr(2);
  const std::string bad_second = std::string("\x00\x1B", 2) + directory().substr(2);
  for (const std::string& content : {bad_first, bad_second, std::string()}) {
    m_.write_file(kDirectory, content);
    EXPECT_EQ(read_directory_header(0), nullptr);
    EXPECT_EQ(read_directory_header(1), nullptr);
    EXPECT_FALSE(names_is_open());
  }
}

TEST_F(Names, UpdateOpenHoldsTheDirectoryLock) {
  m_.write_file("C/ZEB/MAIL/PUBLIC/ZEB.LCK", std::string(7, '\0'));
  m_.write_file(kDirectory, directory());
  ASSERT_EQ(lan_init(-1), 1);
  ASSERT_TRUE(locking_enabled());
  ASSERT_EQ(names_open(1), 1);
  EXPECT_EQ(lock_count(kDirectoryLock), 1);
  // An in-place change at the search position.
  ASSERT_NE(names_find(2, "BOB"), nullptr);
  UserRecord bob(*names_read(names_search_position(), kMainDirectory));
  bob.set_password("secret");
  EXPECT_EQ(names_write(names_search_position(), kMainDirectory, bob), 1);
  EXPECT_EQ(names_write(8, kMainDirectory, bob), 0);
  names_close();
  EXPECT_EQ(lock_count(kDirectoryLock), 0);
  EXPECT_EQ(m_.read_file(kDirectory).substr(2 * 128 + 35, 7), std::string("secret\0", 7));

  std::remove(m_.host(kDirectory).c_str());
  EXPECT_EQ(names_open(1), 0);
  EXPECT_EQ(lock_count(kDirectoryLock), 0);  // given back after the failed open
}

TEST_F(Names, PersonalDirectoryIsCreatedAndSearchedForItsTypes) {
  m_.write_file(kDirectory, directory());
  m_.mkdirs("C/QOR/BOX/JOHN");
  names_set_current_user(std::string("john"));
  ASSERT_EQ(names_open(0), 1);
  EXPECT_EQ(names_record_count(kPersonalDirectory), 1);
  names_close();
  EXPECT_EQ(m_.read_file("C/QOR/BOX/JOHN/NETDIR.TAB"), std::string(128, '\0'));

  m_.write_file("C/QOR/BOX/JOHN/NETDIR.TAB", std::string(128, '\0') + record(23, "OTHER") + record(25, "X"));
  ASSERT_EQ(names_open(0), 1);
  const DirectoryRecord* r = names_find_either(3, "other");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type(), 23);
  EXPECT_EQ(names_current_file(), kPersonalDirectory);
  EXPECT_EQ(names_search_position(), 1);
  r = names_find_either(5, "OTHER");  // no personal one: the main directory has none either
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(names_current_file(), kMainDirectory);
  r = names_find_either(9, "MAIL");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type(), 9);
  names_close();

  m_.write_file("C/QOR/BOX/JOHN/NETDIR.TAB", std::string(128, '\0'));
  ASSERT_EQ(names_open(0), 1);
  r = names_find_either(3, "OTHER");  // falls back to the main directory
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->type(), 3);
  names_close();
}

TEST_F(Names, MissingBoxDirectoryCountsAsEmpty) {
  m_.write_file(kDirectory, directory());
  names_set_current_user(std::string("nobox"));
  ASSERT_EQ(names_open(0), 1);
  EXPECT_EQ(names_handle(kPersonalDirectory), -1);
  EXPECT_EQ(names_find(23, "OTHER"), nullptr);
  EXPECT_EQ(names_search_position(), 0);
  EXPECT_NE(names_find(2, "ALICE"), nullptr);
  names_close();
  EXPECT_FALSE(m_.exists("C/QOR/BOX/NOBOX"));
}

TEST_F(Names, LargeDirectoryIsSearchedAndWalkedWithFewReads) {
  constexpr int kUsers = 3000;
  std::string bytes = header();
  for (int i = 0; i < kUsers; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "U%05d", i);
    bytes += record(2, name);
  }
  bytes += record(9, "MAIL");
  m_.write_file(kDirectory, bytes);
  ASSERT_EQ(names_open(0), 1);
  const long bound = static_cast<long>(std::ceil(std::log2(kUsers + 2))) + 2;
  for (const char* name : {"U00000", "U01234", "U02999", "U99999", "A"}) {
    SCOPED_TRACE(name);
    const long before = names_stats().record_reads;
    names_find(2, name);
    EXPECT_LE(names_stats().record_reads - before, bound);
  }
  const NamesStats before = names_stats();
  int cursor = 0, seen = 0;
  while (names_next(&cursor, 2, 2)) ++seen;
  EXPECT_EQ(seen, kUsers);
  EXPECT_LE(names_stats().block_reads - before.block_reads, kUsers / 511 + 2);
  EXPECT_EQ(names_stats().record_reads, before.record_reads);  // type 2 starts at 1 without a search
  names_close();
}

TEST(DirectoryRecords, FieldsLieAtTheirOffsets) {
  UserRecord user;
  user.set_name("JOHN");
  user.set_password("a-very-long-password");
  user.set_application(0, "MAIL");
  user.set_application(4, "WORDPROC9");
  user.set_application(5, "IGNORED");
  std::string expected = record(2, "JOHN");
  put(expected, 35, "a-very-lo");  // 9 characters and the NUL
  put(expected, 46, "MAIL");
  put(expected, 46 + 4 * 9, "WORDPROC");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(user.bytes), 128), expected);
  EXPECT_EQ(user.application(4), "WORDPROC");
  EXPECT_EQ(user.application(5), "");

  ApplicationRecord app;
  app.set_name("MAIL");
  app.set_user_count(0x0102);
  app.set_user_limit(1024);
  app.set_compatibility_version(64);
  app.set_modifiable(1);
  std::string bytes(reinterpret_cast<const char*>(app.bytes), 128);
  EXPECT_EQ(bytes.substr(45, 6), std::string("\x02\x01\x00\x04\x40\x01", 6));
  EXPECT_EQ(ApplicationRecord(DirectoryRecord(app)).user_limit(), 1024);

  DirectoryHeader h;
  h.set_marks();
  h.set_rewrite_word(0xBEEF);
  h.set_site_code("ABCDEFGHIJKLMN");
  EXPECT_EQ(h.bytes[115], 0xEF);
  EXPECT_EQ(h.bytes[116], 0xBE);
  EXPECT_EQ(h.site_code(), "ABCDEFGHIJ");
  EXPECT_EQ(h.bytes[110], 0);
  EXPECT_TRUE(h.valid());
}

}  // namespace
}  // namespace zeb
