// The names layer on routing directories built byte by byte.
#include "directory/names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "directory/lock.h"
#include "directory/netdir.h"
#include "support/machine.h"
#include "text/text.h"

namespace zeb {
namespace {

// The host side of C:\ZEB\MAIL\PUBLIC\NETDIR.TAB: the drive letter becomes the first folder under
// the machine's root.
constexpr const char* kDirectory = "C/ZEB/MAIL/PUBLIC/NETDIR.TAB";

// Overwrites as many bytes as the text has, so the record keeps its length. Text running past the
// end would lengthen it and shift the records behind it away from their multiples of 128.
void put(std::string& record, size_t offset, std::string_view text) { record.replace(offset, text.size(), text); }

// One 128-byte record: the type byte and the name from byte 1.
std::string record(uint8_t type, std::string_view name) {
  // The zero fill ends each shorter text field with a NUL.
  std::string r(128, '\0');
  r[0] = static_cast<char>(type);
  put(r, 1, name);
  return r;
}

// Record 0 of the file. It is as long as the others, so record n starts at byte n * 128. Bytes 0
// and 1 are the marks that the header check looks at; the blanks around the host name and the 0xFF
// at byte 117 are there to show that they come back unaltered.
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
  // The order by type and then name matters, because searches rely on it. With the header this
  // makes 8 records, 1024 bytes; BOB is record 2 and starts at byte 256.
  return header() + record(2, "ALICE") + record(2, "BOB") + record(2, "CAROL") + record(2, "NINECHARS") +
         record(3, "OTHER") + record(9, "MAIL") + record(9, "WORDPROC");
}

// Gives each test its own machine and no current user, so the personal directory stays out of play
// until a test names a user. Sessions are locals of the test body and are gone before TearDown,
// which can therefore demand that none is left open.
class Names : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.set("MAIL", "C:\\ZEB\\MAIL");
    m_.set("MAILBOX", "C:\\QOR\\BOX");
    names_set_current_user(std::nullopt);
  }
  void TearDown() override {
    EXPECT_EQ(names_open_sessions(), 0);
    names_set_current_user(std::nullopt);
    lan_shutdown(false);
  }
  // A session that must open.
  NamesSession open(NamesAccess access = NamesAccess::kRead) {
    std::optional<NamesSession> names = NamesSession::open(access);
    EXPECT_TRUE(names.has_value());
    // An ASSERT cannot leave a function that returns a value, and reading an empty optional is
    // undefined, so the run stops here.
    if (!names) std::abort();
    return std::move(*names);
  }
  zebtest::Machine m_;
};

struct FindCase {
  int type;
  const char* name;
  bool found;
  // The index of the record if found, otherwise the index at which it would have to be inserted.
  int position;
};

TEST_F(Names, FindsByKeyOrGivesTheInsertPosition) {
  m_.write_file(kDirectory, directory());
  NamesSession names = open();
  // The count includes the header, so 7 entries give 8 and the valid entry positions are 1 to 7.
  ASSERT_EQ(names.record_count(NamesFile::kMain), 8);
  // Insert positions keep the table sorted: ZED of type 2 belongs at 5, in front of the first type
  // 3 record, and type 200 belongs at 8, one past the end. The lowest answer is 1, since the
  // header keeps place 0. NINECHAR is shorter than NINECHARS, so it sorts before it, at 4.
  const FindCase cases[] = {
      {2, "ALICE", true, 1},      {2, "alice", true, 1},        {2, "Carol", true, 3},
      {2, "NINECHARSXYZ", true, 4},  // significant in 9 characters
      {2, "NINECHAR", false, 4},  {2, "AARON", false, 1},       {2, "DAVE", false, 4},
      {2, "ZED", false, 5},       {3, "other", true, 5},        {9, "mail", true, 6},
      {9, "ZZZ", false, 8},       {1, "X", false, 1},           {200, "A", false, 8},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + " " + c.name);
    const NamesResult r = names.search(c.type, c.name);
    EXPECT_EQ(r.found(), c.found);
    EXPECT_EQ(r.absent(), !c.found);
    if (r.found()) {
      EXPECT_EQ(r.record.type(), c.type);
      // The query is cut to 9 characters as the key is, so that NINECHARSXYZ compares equal to
      // NINECHARS.
      EXPECT_TRUE(equal_ignoring_case(r.record.key_name(), std::string(c.name).substr(0, 9)));
    }
    EXPECT_EQ(r.file, NamesFile::kMain);
    EXPECT_EQ(r.position, c.position);
  }
  EXPECT_TRUE(names.close());
}

// The records in memory taken out of the session hold the whole table and
// outlive its files; the session, and the sessions after it, have them no
// more.
TEST_F(Names, TheImageTakenOutOutlivesTheFiles) {
  m_.write_file(kDirectory, directory());
  NamesSession names = open();
  dos::MemoryBlock image;
  EXPECT_FALSE(names.take_image(&image));  // nothing read into memory yet
  EXPECT_EQ(names.image_version(), 0u);
  EXPECT_TRUE(names.search(2, "BOB").found());
  EXPECT_TRUE(names.search(2, "CAROL").found());  // the second search reads the table whole
  ASSERT_NE(names.image_version(), 0u);
  ASSERT_TRUE(names.take_image(&image));
  // Version 0 means that the session has no records in memory; taking them out is a move, so a
  // second take fails.
  EXPECT_EQ(names.image_version(), 0u);
  EXPECT_FALSE(names.take_image(&image));
  EXPECT_TRUE(names.search(2, "ALICE").found());  // from the file again
  EXPECT_TRUE(names.close());
  m_.write_file(kDirectory, header());  // the file changes; the taken bytes do not
  // An ASSERT, because the comparison below is only useful if the block has the full length.
  ASSERT_EQ(image.size(), directory().size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(image.data()), image.size()), directory());
  NamesSession again = open();
  EXPECT_EQ(again.image_version(), 0u);
  // Only the header is counted, which shows that the new session looked at the rewritten file and
  // not at the bytes taken out.
  EXPECT_EQ(again.record_count(NamesFile::kMain), 1);
  EXPECT_TRUE(again.close());
}

// The records in memory serve the next session while the file is the same
// version (here proved by the directory lock, held without a break since
// they were read: the file has just been written), without a read; a
// write through a session makes the next one read the file again.
TEST_F(Names, TheImageServesTheNextSessionUntilAWrite) {
  m_.write_file("C/ZEB/MAIL/PUBLIC/ZEB.LCK", std::string(7, '\0'));
  m_.write_file(kDirectory, directory());
  ASSERT_EQ(lan_init(-1), 1);
  // Declared before the sessions, so it is destroyed after them and the lock is never let go
  // between one session and the next.
  DirectoryLockHold hold;
  ASSERT_TRUE(hold.held());
  uint64_t version = 0;
  {
    NamesSession names = open(NamesAccess::kUpdate);
    NamesScan scan(2, 2);
    EXPECT_TRUE(names.next(&scan).found());  // an iteration reads the table whole
    version = names.image_version();
    // The session ends with this block, which is what hands its records on to the next one.
    ASSERT_NE(version, 0u);
  }
  // Taken after the first session has done its reading, so any difference later on belongs to the
  // second.
  const NamesStats before = names_stats();
  NamesSession names = open(NamesAccess::kUpdate);
  EXPECT_EQ(names.image_version(), version);
  NamesScan scan(9, 9);
  const NamesResult mail = names.next(&scan);
  ASSERT_TRUE(mail.found());
  EXPECT_EQ(names_stats().block_reads, before.block_reads);
  EXPECT_EQ(names_stats().record_reads, before.record_reads);
  NamesSession beside = open(NamesAccess::kUpdate);  // a second session at once reads for itself
  EXPECT_EQ(beside.image_version(), 0u);
  EXPECT_TRUE(beside.close());
  // The record goes back unchanged, yet the version must still move: it follows writes, not
  // differences in content.
  EXPECT_TRUE(names.write(NamesFile::kMain, mail.position, mail.record));
  EXPECT_NE(names.image_version(), version);  // the bytes in memory change with the file
  EXPECT_NE(names.image_version(), 0u);
  EXPECT_TRUE(names.close());
  NamesSession after = open(NamesAccess::kUpdate);
  // The session that wrote kept its own image current, but the one after it starts with none and
  // has to read the file.
  EXPECT_EQ(after.image_version(), 0u);
  EXPECT_TRUE(after.close());
}

// A table without entries is a normal state: the search answers absent with position 1, right
// behind the header, and the scan ends at once without a failure.
TEST_F(Names, HeaderOnlyDirectoryHasNothingToFind) {
  m_.write_file(kDirectory, header());
  NamesSession names = open();
  const NamesResult r = names.search(2, "ALICE");
  EXPECT_TRUE(r.absent());
  EXPECT_EQ(r.position, 1);
  NamesScan scan(2, 9);
  EXPECT_TRUE(names.next(&scan).absent());
  EXPECT_TRUE(names.close());
}

TEST_F(Names, PartialTrailingRecordIsIgnored) {
  // 1024 + 50 bytes hold 8 whole records; the 50 left over count neither as a record nor as a read
  // error.
  m_.write_file(kDirectory, directory() + std::string(50, 'x'));
  NamesSession names = open();
  EXPECT_EQ(names.record_count(NamesFile::kMain), 8);
  const NamesResult r = names.search(9, "ZZZ");
  EXPECT_TRUE(r.absent());
  EXPECT_EQ(r.position, 8);
  EXPECT_TRUE(names.read(NamesFile::kMain, 7).found());
  // Positions outside the table, on either side, are absent rather than failed, so they do not
  // spoil the result of close().
  EXPECT_TRUE(names.read(NamesFile::kMain, 8).absent());
  EXPECT_TRUE(names.read(NamesFile::kMain, -1).absent());
  EXPECT_TRUE(names.read(NamesFile::kPersonal, 0).absent());  // no current user
  EXPECT_TRUE(names.close());
}

// The two numbers are two types, not the ends of a range: 2 and 9 skip record 5, which has type 3.
// Equal numbers ask for one type.
struct NextCase {
  int low, high;
  std::vector<int> indexes;
};

TEST_F(Names, NextWalksTheRecordsOfTwoTypes) {
  m_.write_file(kDirectory, directory());
  NamesSession names = open();
  const NextCase cases[] = {
      {2, 2, {1, 2, 3, 4}}, {9, 9, {6, 7}}, {2, 3, {1, 2, 3, 4, 5}},
      {2, 9, {1, 2, 3, 4, 6, 7}}, {3, 9, {5, 6, 7}}, {4, 4, {}},
  };
  for (const NextCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + "-" + std::to_string(c.high));
    std::vector<int> seen;
    NamesScan scan(c.low, c.high);
    NamesResult r;
    while ((r = names.next(&scan)).found()) {
      EXPECT_TRUE(r.record.type() == c.low || r.record.type() == c.high);
      const std::string name = r.record.key_name();
      EXPECT_EQ(names.read(NamesFile::kMain, r.position).record.key_name(), name);  // the position is its index
      seen.push_back(r.position);
      // Stops a scan that never ends; the longest expected list has 6 entries.
      ASSERT_LT(seen.size(), 10u);
    }
    EXPECT_TRUE(r.absent());
    EXPECT_EQ(seen, c.indexes);
  }
  EXPECT_EQ(names.first_index(9), 6);
  // No record has type 5, so the answer is where one would begin, which is also the first record
  // of type 9.
  EXPECT_EQ(names.first_index(5), 6);
  EXPECT_EQ(names.first_index(2), 1);
  // Two scans at once keep their own places.
  NamesScan users(2, 2), applications(9, 9);
  // The place is kept in the NamesScan and not in the session, so steps of the two scans can
  // alternate.
  EXPECT_EQ(names.next(&users).position, 1);
  EXPECT_EQ(names.next(&applications).position, 6);
  EXPECT_EQ(names.next(&users).position, 2);
  EXPECT_EQ(names.next(&applications).position, 7);
  EXPECT_TRUE(names.close());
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
  // Cutting at 4 * 128 + 10 leaves records 0 to 3 whole and 10 bytes of record 4. CAROL is record
  // 3 and still intact, but the search probes record 4 on its way, and that short read must make
  // the whole search unreadable. Answering absent there could lead a caller to insert a second
  // CAROL.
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
    NamesSession names = open();
    // Done after the open, when the session has already counted 8 records. A file that was short
    // from the start would just count as a smaller table.
    ASSERT_EQ(truncate(m_.host(kDirectory).c_str(), static_cast<off_t>(c.keep)), 0);
    const NamesResult result = names.search(c.type, c.name);
    EXPECT_EQ(result.status, c.status);
    if (result.found()) {
      EXPECT_EQ(result.record.key_name(), c.name);
    }
    EXPECT_EQ(names.search_either(c.type, c.name).status, c.status);
    // The failure stays with the session after the call that met it, so a caller may make several
    // searches and check once, at close().
    EXPECT_EQ(names.failed(), c.status == NamesResult::kUnreadable);
    EXPECT_EQ(names.close(), c.status != NamesResult::kUnreadable);  // the session tells it too
  }
}

// A loop that runs while records are found stops in the same way at the end and at a failed read.
// The last result, or close(), has to be asked which of the two it was.
TEST_F(Names, NextRecordTellsTheEndFromAFailedRead) {
  const std::string whole = directory();
  m_.write_file(kDirectory, whole);
  {
    NamesSession names = open();
    NamesScan scan(2, 2);
    int seen = 0;
    NamesResult next;
    while ((next = names.next(&scan)).found()) ++seen;
    EXPECT_EQ(seen, 4);
    EXPECT_TRUE(next.absent());
    EXPECT_TRUE(names.close());
  }
  NamesSession names = open();
  ASSERT_EQ(truncate(m_.host(kDirectory).c_str(), 0), 0);
  NamesScan scan(2, 2);
  EXPECT_TRUE(names.next(&scan).failed());
  EXPECT_FALSE(names.close());
}

// A single lookup must leave the number of open sessions as it was, whether it starts from none or
// runs beside another session.
TEST_F(Names, LookupOpensAndClosesItsOwnSession) {
  m_.write_file(kDirectory, directory());
  const NamesResult r = names_lookup(2, "bob");
  ASSERT_TRUE(r.found());
  EXPECT_EQ(UserRecord(r.record).name(), "BOB");
  EXPECT_EQ(names_open_sessions(), 0);
  EXPECT_TRUE(names_lookup(2, "nobody").absent());

  // Beside an open session, which it leaves as it is.
  NamesSession names = open();
  EXPECT_EQ(names_open_sessions(), 1);
  EXPECT_TRUE(names_lookup(9, "WORDPROC").found());
  EXPECT_EQ(names_open_sessions(), 1);
  EXPECT_TRUE(names.search(2, "ALICE").found());
  EXPECT_TRUE(names.close());
  EXPECT_EQ(names_open_sessions(), 0);
  EXPECT_TRUE(names.close());  // closed already: the same answer
  // Reading from a closed session answers absent, not failed, so its earlier good result stands.
  EXPECT_TRUE(names.read(NamesFile::kMain, 1).absent());
  EXPECT_FALSE(names.has_file(NamesFile::kMain));
}

TEST_F(Names, SessionsMoveAndCloseOnDestruction) {
  m_.write_file("C/ZEB/MAIL/PUBLIC/ZEB.LCK", std::string(7, '\0'));
  m_.write_file(kDirectory, directory());
  ASSERT_EQ(lan_init(-1), 1);
  {
    std::optional<NamesSession> names = NamesSession::open(NamesAccess::kUpdate);
    ASSERT_TRUE(names.has_value());
    NamesSession moved = std::move(*names);
    // Destroys the session that was moved from. Had the move left it a share in the files or the
    // lock, the two counts checked next would drop to 0.
    names.reset();  // the session moved from holds nothing
    EXPECT_EQ(lock_count(kDirectoryLock), 1);
    EXPECT_EQ(names_open_sessions(), 1);
    EXPECT_TRUE(moved.search(2, "BOB").found());
    NamesSession other = open();
    // Two sessions are open before this line and one after it: the old one is closed, and the
    // update session brings its directory lock along.
    other = std::move(moved);  // the session assigned over is closed
    EXPECT_EQ(names_open_sessions(), 1);
    EXPECT_EQ(lock_count(kDirectoryLock), 1);
    EXPECT_TRUE(other.search(9, "MAIL").found());
  }
  EXPECT_EQ(names_open_sessions(), 0);
  EXPECT_EQ(lock_count(kDirectoryLock), 0);  // given back by the destructor
}

TEST_F(Names, MissingDirectoryFailsAtOnce) {
  // Neither a missing file nor a missing folder is waited for as a busy file.
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder there" : "no folder");
    if (folder) m_.mkdirs("C/ZEB/MAIL/PUBLIC");
    const long reads = names_stats().record_reads;
    EXPECT_FALSE(NamesSession::open(NamesAccess::kRead).has_value());
    EXPECT_TRUE(names_lookup(2, "ALICE").failed());
    EXPECT_FALSE(read_directory_header(NamesAccess::kRead).has_value());
    EXPECT_EQ(names_open_sessions(), 0);
    // Unchanged counts show that the open gave up before any record was read.
    EXPECT_EQ(names_stats().record_reads, reads);
  }
}

TEST_F(Names, HeaderIsReadAndCheckedByItsMarks) {
  m_.write_file(kDirectory, directory());
  const std::optional<DirectoryHeader> r = read_directory_header(NamesAccess::kRead);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(names_open_sessions(), 0);
  const DirectoryHeader& h = *r;
  EXPECT_EQ(h.host(), "  hub-host ");
  EXPECT_EQ(h.admin(), "ADMIN");
  EXPECT_EQ(h.address_host(), "mail.example");
  EXPECT_EQ(h.preferred_hub(), "HUB1");
  EXPECT_EQ(h.site_code(), "ABCDEFGHIJ");
  // Byte 117 is 0xFF and must be read as unsigned, giving 255 and not -1.
  EXPECT_EQ(h.compatibility_version(), 255);
  EXPECT_EQ(h.workgroup(), "SALES");
  EXPECT_EQ(h.last_byte(), 0x42);

  // The length is passed explicitly because the marks can contain a NUL, at which a plain literal
  // would end. Each variant breaks one mark and leaves the other right, so both must be checked;
  // the empty file in the loop has no header at all.
  const std::string bad_first = std::string("\x01\x1A", 2) + directory().substr(2);
  const std::string bad_second = std::string("\x00\x1B", 2) + directory().substr(2);
  for (const std::string& content : {bad_first, bad_second, std::string()}) {
    m_.write_file(kDirectory, content);
    EXPECT_FALSE(read_directory_header(NamesAccess::kRead).has_value());
    EXPECT_FALSE(read_directory_header(NamesAccess::kUpdate).has_value());
    EXPECT_EQ(names_open_sessions(), 0);
  }
}

// The lock belongs to the update session: taken by the open, held once while it lives, and given
// back by close() or by an open that fails.
TEST_F(Names, UpdateOpenHoldsTheDirectoryLock) {
  m_.write_file("C/ZEB/MAIL/PUBLIC/ZEB.LCK", std::string(7, '\0'));
  m_.write_file(kDirectory, directory());
  ASSERT_EQ(lan_init(-1), 1);
  ASSERT_TRUE(locking_enabled());
  {
    NamesSession names = open(NamesAccess::kUpdate);
    EXPECT_EQ(lock_count(kDirectoryLock), 1);
    // An in-place change at the search position.
    const NamesResult found = names.search(2, "BOB");
    ASSERT_TRUE(found.found());
    UserRecord bob(names.read(NamesFile::kMain, found.position).record);
    EXPECT_EQ(bob.name(), "BOB");
    bob.set_password("secret");
    EXPECT_TRUE(names.write(NamesFile::kMain, found.position, bob));
    // Position 8 is one past the last record; write() changes existing records in place and does
    // not append.
    EXPECT_FALSE(names.write(NamesFile::kMain, 8, bob));
    EXPECT_TRUE(names.commit());
    EXPECT_TRUE(names.close());
    EXPECT_EQ(lock_count(kDirectoryLock), 0);
  }
  // BOB is record 2 and the password field starts at byte 35, so the text begins at 2 * 128 + 35 =
  // 291. The seventh byte checks the NUL behind it.
  EXPECT_EQ(m_.read_file(kDirectory).substr(2 * 128 + 35, 7), std::string("secret\0", 7));

  std::remove(m_.host(kDirectory).c_str());
  EXPECT_FALSE(NamesSession::open(NamesAccess::kUpdate).has_value());
  EXPECT_EQ(lock_count(kDirectoryLock), 0);  // given back after the failed open
}

// With a current user whose folder exists, opening a session creates the personal directory as one
// zeroed record. Its types lie 20 above those of the main one, so search_either(3, ...) tries type
// 23 there first and falls back to type 3 in the main directory.
TEST_F(Names, PersonalDirectoryIsCreatedAndSearchedForItsTypes) {
  m_.write_file(kDirectory, directory());
  m_.mkdirs("C/QOR/BOX/JOHN");
  names_set_current_user(std::string("john"));
  {
    NamesSession names = open();
    EXPECT_EQ(names.record_count(NamesFile::kPersonal), 1);
  }
  EXPECT_EQ(m_.read_file("C/QOR/BOX/JOHN/NETDIR.TAB"), std::string(128, '\0'));

  m_.write_file("C/QOR/BOX/JOHN/NETDIR.TAB", std::string(128, '\0') + record(23, "OTHER") + record(25, "X"));
  {
    NamesSession names = open();
    NamesResult r = names.search_either(3, "other");
    ASSERT_TRUE(r.found());
    EXPECT_EQ(r.record.type(), 23);
    EXPECT_EQ(r.file, NamesFile::kPersonal);
    EXPECT_EQ(r.position, 1);
    // The personal file does have a record of type 25, but its name is X, so both type and name
    // must match before the main directory is passed over.
    r = names.search_either(5, "OTHER");  // no personal one: the main directory has none either
    EXPECT_TRUE(r.absent());
    EXPECT_EQ(r.file, NamesFile::kMain);
    r = names.search_either(9, "MAIL");
    ASSERT_TRUE(r.found());
    EXPECT_EQ(r.record.type(), 9);
    EXPECT_TRUE(names.close());
  }

  m_.write_file("C/QOR/BOX/JOHN/NETDIR.TAB", std::string(128, '\0'));
  NamesSession names = open();
  const NamesResult r = names.search_either(3, "OTHER");  // falls back to the main directory
  ASSERT_TRUE(r.found());
  EXPECT_EQ(r.record.type(), 3);
  EXPECT_TRUE(names.close());
}

// Unlike the previous case there is no folder for the user, and opening must not make one. The
// main directory works as usual, and a search for a personal type is absent, not failed.
TEST_F(Names, MissingBoxDirectoryCountsAsEmpty) {
  m_.write_file(kDirectory, directory());
  names_set_current_user(std::string("nobox"));
  NamesSession names = open();
  EXPECT_FALSE(names.has_file(NamesFile::kPersonal));
  EXPECT_TRUE(names.has_file(NamesFile::kMain));
  const NamesResult r = names.search(23, "OTHER");
  EXPECT_TRUE(r.absent());
  EXPECT_EQ(r.file, NamesFile::kPersonal);
  // Without a file there is no header either, so the position is 0 and not the 1 that an empty
  // table gives.
  EXPECT_EQ(r.position, 0);
  EXPECT_TRUE(names.search(2, "ALICE").found());
  EXPECT_TRUE(names.close());
  EXPECT_FALSE(m_.exists("C/QOR/BOX/NOBOX"));
}

// A scan whose type begins where a search finds it loads the table first
// and searches there: one block read, no single record read.
TEST_F(Names, AScanSearchesItsStartInTheLoadedTable) {
  // Records 1 to 4 have type 2, and 5 and 6 have type 9. Type 9 therefore starts in the middle,
  // and its start has to be searched for.
  std::string bytes = header();
  for (const char* name : {"ALICE", "BOB", "CAROL", "DAVE"}) bytes += record(2, name);
  for (const char* name : {"MAIL", "NEWS"}) bytes += record(9, name);
  m_.write_file(kDirectory, bytes);
  NamesSession names = open();
  const NamesStats before = names_stats();
  NamesScan scan(9, 9);
  for (int position : {5, 6}) {
    const NamesResult r = names.next(&scan);
    EXPECT_TRUE(r.found()) << position;
    EXPECT_EQ(r.position, position);
  }
  EXPECT_TRUE(names.next(&scan).absent());
  EXPECT_EQ(names_stats().record_reads, before.record_reads);
  // One block holds all 7 records, 896 bytes. Looking for the start in the file before loading
  // would show up as record reads above.
  EXPECT_EQ(names_stats().block_reads, before.block_reads + 1);
  EXPECT_TRUE(names.close());
}

TEST_F(Names, LargeDirectoryIsSearchedAndWalkedWithFewReads) {
  constexpr int kUsers = 3000;
  std::string bytes = header();
  for (int i = 0; i < kUsers; ++i) {
    char name[16];
    // The zeros in front make the order of the names that of the numbers; without them U10 would
    // sort before U9 and the table would not be in key order.
    std::snprintf(name, sizeof name, "U%05d", i);
    bytes += record(2, name);
  }
  bytes += record(9, "MAIL");
  m_.write_file(kDirectory, bytes);
  NamesSession names = open();
  // Halving 3002 records takes at most 12 steps, as log2 of 3002 is about 11.6; with 2 to spare
  // the bound is 14. The names tried include the first, the last and one beyond each end.
  const long bound = static_cast<long>(std::ceil(std::log2(kUsers + 2))) + 2;
  for (const char* name : {"U00000", "U01234", "U02999", "U99999", "A"}) {
    SCOPED_TRACE(name);
    const long before = names_stats().record_reads;
    EXPECT_FALSE(names.search(2, name).failed());
    EXPECT_LE(names_stats().record_reads - before, bound);
  }
  const NamesStats before = names_stats();
  int seen = 0;
  NamesScan scan(2, 2);
  while (names.next(&scan).found()) ++seen;
  EXPECT_EQ(seen, kUsers);
  // For 3000 users the bound is 3000 / 511 + 2 = 7 blocks, so walking record by record fails the
  // test.
  EXPECT_LE(names_stats().block_reads - before.block_reads, kUsers / 511 + 2);
  EXPECT_EQ(names_stats().record_reads, before.record_reads);  // type 2 starts at 1 without a search
  EXPECT_TRUE(names.close());
}

// Compares raw bytes, because a setter and getter that shared a wrong offset would still agree
// with each other.
TEST(DirectoryRecords, FieldsLieAtTheirOffsets) {
  UserRecord user;
  user.set_name("JOHN");
  user.set_password("a-very-long-password");
  user.set_application(0, "MAIL");
  user.set_application(4, "WORDPROC9");
  // The slots are numbered 0 to 4, so 5 must change nothing; the comparison of all 128 bytes below
  // would show a stray write.
  user.set_application(5, "IGNORED");
  std::string expected = record(2, "JOHN");
  put(expected, 35, "a-very-lo");  // 9 characters and the NUL
  put(expected, 46, "MAIL");
  // Slots are 9 bytes apart, 8 characters and a NUL, so slot 4 starts at 46 + 36 = 82 and
  // WORDPROC9 loses its last character.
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
  // Words are stored low byte first: 0x0102 becomes 02 01 and 1024, which is 0x0400, becomes 00
  // 04. The version 64 (0x40) and the modifiable flag follow as single bytes.
  EXPECT_EQ(bytes.substr(45, 6), std::string("\x02\x01\x00\x04\x40\x01", 6));
  EXPECT_EQ(ApplicationRecord(DirectoryRecord(app)).user_limit(), 1024);

  DirectoryHeader h;
  h.set_marks();
  h.set_rewrite_word(0xBEEF);
  h.set_site_code("ABCDEFGHIJKLMN");
  EXPECT_EQ(h.bytes[115], 0xEF);
  EXPECT_EQ(h.bytes[116], 0xBE);
  EXPECT_EQ(h.site_code(), "ABCDEFGHIJ");
  // The site code fills bytes 100 to 109; the four characters too many must be dropped and not
  // spill into byte 110.
  EXPECT_EQ(h.bytes[110], 0);
  EXPECT_TRUE(h.valid());
}

}  // namespace
}  // namespace zeb
