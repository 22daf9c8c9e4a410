/*
 * Exercises the file calls, the tick-based waits and the clock-based random number on a new
 * simulated DOS machine for each fixture test. The machine maps a DOS path such as C:\A.TXT to the
 * host file C/A.TXT, so a test can prepare a file on one side and check it on the other. Failures
 * are told by the return value and by the shared dos_error, which successful calls leave alone;
 * tests therefore preset it before the calls they judge.
 */
#include "common/dosfile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "dos/dos.h"
#include "support/machine.h"

namespace zeb {
namespace {

class DosFile : public ::testing::Test {
 protected:
  // Folds a DOS failure into -1, which no handle can be, so the error code itself is lost to the
  // caller.
  int open_file(const char* path, uint8_t mode) {
    dos::Handle h = 0;
    return dos::open(path, mode, &h) == 0 ? h : -1;
  }
  zebtest::Machine m_;
};

TEST_F(DosFile, ReadWriteSeekClose) {
  m_.write_file("C/A.TXT", "hello world");
  int h = open_file("C:\\A.TXT", dos::kAccessReadWrite);
  // DOS gives handles 0 to 4 to its standard devices, so the first file opened gets 5 or more.
  ASSERT_GE(h, 5);
  char buf[32] = {};
  EXPECT_EQ(file_read(h, buf, 5), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  // The last argument is the origin: 0 the start, 1 the current position, 2 the end. The end lies
  // at 11, the length of "hello world", and a read there returns 0, which means end of file and is
  // no error.
  EXPECT_EQ(file_seek(h, 0, 2), 11);
  EXPECT_EQ(file_read(h, buf, sizeof buf), 0);
  EXPECT_EQ(file_seek(h, 5, 0), 5);
  // The "!" goes to position 5 and leaves the position at 6, where the empty write cuts the file
  // to "hello!". Going back 2 then gives 4.
  EXPECT_EQ(file_write(h, "!", 1), 1);
  EXPECT_EQ(file_write(h, "", 0), 0);  // truncates at the position
  EXPECT_EQ(file_seek(h, -2, 1), 4);
  dos_error = 0;
  // From position 4 this would land before the start of the file, so the seek is refused.
  EXPECT_EQ(file_seek(h, -100, 1), -1);
  EXPECT_NE(dos_error, 0);
  EXPECT_NE(file_close(h), -1);
  EXPECT_EQ(m_.read_file("C/A.TXT"), "hello!");
}

TEST_F(DosFile, FailuresStoreTheDosErrorAndSuccessesLeaveIt) {
  m_.write_file("C/A.TXT", "x");
  m_.write_file("C/B.TXT", "b");
  char buf[4];
  struct Case {
    const char* what;
    std::function<int()> call;
    uint16_t error;
  };
  const Case cases[] = {
      {"close of a free handle", [] { return file_close(40); }, dos::kInvalidHandle},
      {"read of a free handle", [&] { return file_read(40, buf, 4); }, dos::kInvalidHandle},
      {"write of a free handle", [&] { return file_write(40, buf, 4); }, dos::kInvalidHandle},
      {"seek of a free handle", [] { return static_cast<int>(file_seek(40, 0, 0)); }, dos::kInvalidHandle},
      {"delete of a missing file", [] { return file_delete("C:\\NONE.TXT"); }, dos::kFileNotFound},
      {"rename of a missing file", [] { return Rename("C:\\NONE.TXT", "C:\\D.TXT"); }, dos::kFileNotFound},
      {"rename onto an existing name", [] { return Rename("C:\\A.TXT", "C:\\B.TXT"); }, dos::kAccessDenied},
  };
  for (const Case& c : cases) {
    // Cleared for each row, so that a code left by the row before cannot pass for this one's.
    dos_error = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(dos_error, c.error) << c.what;
  }

  // 77 is a marker: if it is still there afterwards, the successful calls wrote nothing. Success
  // is 1 for Rename but 0 for file_delete.
  dos_error = 77;
  EXPECT_EQ(Rename("C:\\A.TXT", "C:\\C.TXT"), 1);
  EXPECT_EQ(file_delete("C:\\C.TXT"), 0);
  EXPECT_EQ(dos_error, 77);
  EXPECT_FALSE(m_.exists("C/C.TXT"));
}

// A mark tells whether the calls after it failed, and why, while dos_error
// still holds an older failure.
TEST_F(DosFile, AMarkTellsTheFailuresAfterIt) {
  dos_error = 77;
  const DosErrorMark before = dos_error_mark();
  m_.write_file("C/A.TXT", "a");
  EXPECT_EQ(file_delete("C:\\A.TXT"), 0);
  EXPECT_EQ(dos_error_since(before), 0);
  EXPECT_EQ(file_delete("C:\\A.TXT"), -1);
  EXPECT_EQ(dos_error_since(before), dos::kFileNotFound);
  // A mark taken after the failure no longer counts it, although dos_error keeps its code.
  const DosErrorMark after = dos_error_mark();
  EXPECT_EQ(dos_error_since(after), 0);
  EXPECT_EQ(dos_error, dos::kFileNotFound);
}

TEST_F(DosFile, OneByteRegionLocks) {
  m_.write_file("C/ZEB.LCK", std::string(8, '\0'));
  // The two handles play two programs sharing one file. Deny-none lets the second open succeed, so
  // that only the region locks decide.
  int a = open_file("C:\\ZEB.LCK", dos::kAccessReadWrite | dos::kShareDenyNone);
  int b = open_file("C:\\ZEB.LCK", dos::kAccessReadWrite | dos::kShareDenyNone);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // A refused lock or unlock answers 0 and is no DOS error, so dos_error must still be 0 after the
  // whole sequence.
  dos_error = 0;
  EXPECT_EQ(region_lock(a, 1), 1);
  EXPECT_EQ(region_lock(b, 1), 0);  // held through the other handle
  EXPECT_EQ(region_lock(b, 2), 1);  // only the one byte is taken
  EXPECT_EQ(region_unlock(a, 1), 1);
  EXPECT_EQ(region_unlock(a, 1), 0);
  EXPECT_EQ(region_lock(b, 1), 1);
  EXPECT_EQ(dos_error, 0);
  (void)file_close(a);
  (void)file_close(b);

  // With sharing switched off the lock is refused with 0 and no error, the same answer as for a
  // byte held elsewhere.
  m_.set("ZEB_DOS_SHARE", "0");
  int c = open_file("C:\\ZEB.LCK", dos::kAccessReadWrite);
  EXPECT_EQ(region_lock(c, 0), 0);
  EXPECT_EQ(dos_error, 0);
}

TEST_F(DosFile, AccessfileAndIsDirectory) {
  m_.mkdirs("C/MAIL/OUT");
  m_.write_file("C/MAIL/A.TXT", "x");
  // Three answers are possible here: 1 for a directory, 0 for an existing file that is none, and
  // -1 with dos_error set for a missing name.
  EXPECT_EQ(Accessfile("C:\\MAIL", 16), 1);
  EXPECT_EQ(Accessfile("C:\\MAIL\\A.TXT", 16), 0);
  dos_error = 0;
  EXPECT_EQ(Accessfile("C:\\MAIL\\NONE", 16), -1);
  EXPECT_EQ(dos_error, dos::kFileNotFound);

  struct Case {
    const char* path;
    int result;
    const char* after;
  };
  // is_directory edits its argument: a closing slash or backslash is removed even when the answer
  // is 0, but a drive root keeps it. A digit is no drive letter, so "1:" gives 0.
  const Case cases[] = {
      {"C:", 1, "C:"},
      {"C:\\", 1, "C:\\"},
      {"c:/", 1, "c:/"},
      {"Q:\\", 1, "Q:\\"},  // a bare drive whatever DOS answers
      {"C:\\MAIL\\OUT\\", 1, "C:\\MAIL\\OUT"},
      {"C:\\MAIL/", 1, "C:\\MAIL"},
      {"C:\\MAIL\\A.TXT", 0, "C:\\MAIL\\A.TXT"},
      {"C:\\NONE\\", 0, "C:\\NONE"},
      {"1:", 0, "1:"},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    EXPECT_EQ(is_directory(path), c.result) << c.path;
    EXPECT_EQ(path, c.after) << c.path;
  }
}

// The waits are measured in timer ticks, which only ever run forward.
TEST(Delay, TicksOfTheWait) {
  // A second has about 18.2 ticks, so 20 twentieths give 18, and even a wait of 0 takes one tick.
  // The count does not rise throughout: 719 gives 654, while 720 and 799 both give 637, the ticks
  // of 35 seconds.
  const std::pair<unsigned, uint32_t> cases[] = {{0, 1},     {1, 1},     {2, 1},     {20, 18}, {50, 45},
                                                 {719, 654}, {720, 637}, {799, 637}, {800, 728}};
  for (auto [twentieths, ticks] : cases) EXPECT_EQ(delay_ticks(twentieths), ticks) << twentieths;
}

TEST_F(DosFile, DelayWaitsAtLeastItsTicks) {
  struct Case {
    unsigned twentieths;
    uint32_t ticks;
  };
  const Case cases[] = {{0, 1}, {1, 1}, {3, 2}, {20, 18}};
  for (const Case& c : cases) {
    uint32_t start = dos::timer_ticks();
    delay(c.twentieths);
    // Only the lower bound is checked, since a busy host may stretch a wait.
    EXPECT_GE(dos::timer_ticks() - start, c.ticks) << c.twentieths;
  }
}

// Runs from 0 to 35999 and starts again at each full hour; 14:20:00 gives 20 * 600 = 12000.
unsigned tenths_in_hour() {
  dos::Time t;
  dos::get_time(&t);
  return t.minute * 600u + t.second * 10u + t.hundredths / 10u;
}

TEST_F(DosFile, ClockRandomAddsTheClampedSeedToTheClock) {
  m_.set("ZEB_CLOCK", "2005-03-05 14:20:00");
  struct Case {
    uint16_t seed, increment;
    unsigned added;
  };
  // The amount added is seed plus increment, held between 2 and 18000. The sum is taken in 16
  // bits, so 65535 + 1 wraps to 0 and is raised to 2. From 14:20 even the largest amount reaches
  // only about 30000, well below the values that are skipped.
  const Case cases[] = {{0, 0, 2}, {0, 1, 2}, {0, 3, 3}, {100, 5, 105}, {0, 40000, 18000}, {65535, 1, 2}};
  for (const Case& c : cases) {
    random_seed = c.seed;
    unsigned before = tenths_in_hour();
    uint16_t r = clock_random(c.increment);
    unsigned after = tenths_in_hour();
    // The clock runs on during the call, so the result can only be held between the readings
    // before and after it.
    EXPECT_GE(r, before + c.added) << c.seed << "+" << c.increment;
    EXPECT_LE(r, after + c.added) << c.seed << "+" << c.increment;
    EXPECT_EQ(random_seed, r);
  }
}

TEST_F(DosFile, ClockRandomSkips35998And35999) {
  m_.set("ZEB_CLOCK", "2005-03-05 14:30:00");
  for (int attempt = 0; attempt < 20; ++attempt) {
    unsigned before = tenths_in_hour();
    // Makes clock plus seed exactly 35998: at 14:30:00 the clock gives 18000 and the seed 17998,
    // just under the upper limit. If the clock moves on by one tenth the sum is 35999, which must
    // come out as 36000 too.
    random_seed = static_cast<uint16_t>(35998 - before);
    uint16_t r = clock_random(0);
    if (tenths_in_hour() - before > 1) continue;  // the clock ran past the window
    EXPECT_EQ(r, 36000);
    return;
  }
  FAIL() << "the clock never held still for a tenth of a second";
}

}  // namespace
}  // namespace zeb
