/*
 * Checks the conversions between second counts, calendar dates, printed texts and packed DOS words
 * for the years 1980 to 2037. Makedate and Splitdate are held against the host's gmtime_r as well
 * as each other, so an error common to both would still show. Printed dates are compared with
 * exact texts, padding included. The clock tests set a simulated clock before Clocktime reads it,
 * and accept a span of seconds because that clock runs on.
 */
#include "datetime/calendar.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/machine.h"

namespace zeb {
namespace {

constexpr Datetime kDay = 86400;

// The calendar against the host's own conversion, for every day it covers.
TEST(Calendar, EveryDayAgreesWithTheHostCalendar) {
  for (Datetime v = kEpoch1980; v < kNoDateThreshold; v += kDay) {
    time_t t = v;
    struct tm tm;
    gmtime_r(&t, &tm);
    // The added 3599 seconds stay within the same day, so Splitdate must ignore the time of day,
    // and Makedate must lead back to midnight.
    CalendarDate d = Splitdate(v + 3599);
    ASSERT_EQ(d.year, tm.tm_year + 1900) << v;
    ASSERT_EQ(d.month, tm.tm_mon + 1) << v;
    ASSERT_EQ(d.day, tm.tm_mday) << v;
    ASSERT_EQ(Makedate(d.month, d.day, d.year), v);
    // The four characters are the weekday and the blank after it, so the entries of kWeekdayNames
    // carry that blank too.
    ASSERT_EQ(Fmtdate(v, kDateOnly | kWithWeekday).substr(0, 4), kWeekdayNames[tm.tm_wday]) << v;
  }
}

TEST(Calendar, MonthLengthsFollowTheLeapRule) {
  struct Case { int month, year, days; };
  // 1900 and 2100 divide by 100 but not by 400 and get 28 days, while 2000 gets 29. month_length
  // thus also answers for years that Makedate refuses.
  const Case cases[] = {{2, 1988, 29}, {2, 1992, 29}, {2, 2000, 29}, {2, 1989, 28}, {2, 1900, 28},
                        {2, 2100, 28}, {2, 2036, 29}, {1, 1989, 31}, {4, 1989, 30}, {12, 2037, 31}};
  for (const Case& c : cases) EXPECT_EQ(month_length(c.month, c.year), c.days) << c.month << "/" << c.year;
  CalendarDate d = Splitdate(Makedate(3, 1, 1989) - 1);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 28);
}

TEST(Calendar, MakedateCoversTheYears1980To2037) {
  EXPECT_EQ(Makedate(1, 1, 1980), kEpoch1980);
  // A year outside the calendar gives 0 rather than a negative value, so callers must test for 0.
  EXPECT_EQ(Makedate(12, 31, 1979), 0);
  EXPECT_EQ(Makedate(3, 1, 2020), 1583020800);  // was past the end of the calendar once
  EXPECT_EQ(Makedate(12, 31, 2037), kNoDateThreshold - kDay);
  EXPECT_EQ(Makedate(1, 1, 2038), 0);
  EXPECT_EQ(Makedate(2, 29, 1989), Makedate(3, 1, 1989));  // the day is not checked
}

TEST(Calendar, FmtdateTexts) {
  const Datetime march_1989 = Makedate(3, 5, 1989) + 14 * 3600 + 30 * 60 + 7;
  struct Case { Datetime value; int flags; const char* text; };
  // Day and hour are padded with a blank, minutes and seconds with a zero. kDateOnly wins if
  // kTimeOnly is set too. Negative values give an empty text, and those from kNoDateThreshold up
  // give "No-date  " in place of date and time.
  const Case cases[] = {
      {kEpoch1980, 32, " 1-Jan-80  0:00"},
      {kEpoch1980, kDateOnly, " 1-Jan-80"},
      {kEpoch1980, kTimeOnly, " 0:00"},
      {kEpoch1980, kWithSeconds | kWithWeekday, "Tue  1-Jan-80  0:00:00"},
      {kEpoch1980, kDateOnly | kTimeOnly, " 1-Jan-80"},
      {march_1989, 32, " 5-Mar-89 14:30"},
      {march_1989, kTimeOnly | kWithSeconds, "14:30:07"},
      {Makedate(11, 23, 2005) + 9 * 3600 + 5 * 60, 0, "23-Nov-05  9:05"},
      {Makedate(12, 31, 2037) + kDay - 1, kWithSeconds | kWithWeekday, "Thu 31-Dec-37 23:59:59"},
      {1577874480, 32, " 1-Jan-20 10:28"},
      {-1, 32, ""},
      {-1, kWithSeconds | kWithWeekday, ""},
      {kNoDateThreshold, 32, "No-date  "},
      {kNoDateValue, kDateOnly, "No-date  "},
  };
  for (const Case& c : cases) EXPECT_EQ(Fmtdate(c.value, c.flags), c.text) << c.value << " " << c.flags;
}

TEST(Calendar, AppendDateKeepsWhatComesBefore) {
  const Datetime march_1989 = Makedate(3, 5, 1989) + 14 * 3600 + 30 * 60 + 7;
  struct Case { Datetime value; int flags; const char* text; };
  const Case cases[] = {
      {march_1989, kHeaderDateFlags, "Date:  5-Mar-89 14:30"},
      {march_1989, kWithSeconds | kWithWeekday, "Date: Sun  5-Mar-89 14:30:07"},
      {-1, kHeaderDateFlags, "Date: "},
      {kNoDateThreshold, kHeaderDateFlags, "Date: No-date  "},
  };
  for (const Case& c : cases) {
    std::string out = "Date: ";
    append_date(out, c.value, c.flags);
    EXPECT_EQ(out, c.text) << c.value << " " << c.flags;
  }
}

TEST(Calendar, DosWordsRoundTrip) {
  const Datetime value = Makedate(7, 14, 1995) + 13 * 3600 + 47 * 60 + 31;
  uint16_t date_word = 0, time_word = 0;
  Dosstamp(value, &date_word, &time_word);
  // The year is stored as years since 1980, so 1995 becomes 15. The time word has room only for
  // half the seconds: 31 is stored as 15 and read back as 30, one second less than value.
  EXPECT_EQ(date_word, (15 << 9) | (7 << 5) | 14);
  EXPECT_EQ(time_word, (13 << 11) | (47 << 5) | 15);
  EXPECT_EQ(Dostime(date_word, time_word), value - 1);  // odd seconds round down

  // 2037 is stored as 57, the last year that Dostime turns into a date; the 58 further down means
  // 2038.
  Dosstamp(Makedate(12, 31, 2037) + 3600, &date_word, &time_word);
  EXPECT_EQ(Dostime(date_word, time_word), Makedate(12, 31, 2037) + 3600);
  // A DOS date past the calendar gives the time of day alone.
  EXPECT_EQ(Dostime((58 << 9) | (1 << 5) | 1, (10 << 11) | (2 << 5) | 3), 10 * 3600 + 2 * 60 + 6);
}

TEST(Calendar, ClocktimeReadsTheDosClock) {
  zebtest::Machine m;
  m.set("ZEB_CLOCK", "2005-03-05 14:30:07");
  const Datetime start = Makedate(3, 5, 2005) + 14 * 3600 + 30 * 60 + 7;
  Datetime copy = 0;
  Datetime now = Clocktime(&copy);
  EXPECT_EQ(copy, now);
  EXPECT_GE(now, start);
  EXPECT_LT(now, start + 50);
  // A value of 0 stands for the current time. The text shows no seconds, so it holds as long as
  // the clock, started at 14:30:07, stays within that minute.
  EXPECT_EQ(Fmtdate(0, 32), " 5-Mar-05 14:30");
}

TEST(Calendar, ClocktimeDoesNotStraddleMidnight) {
  zebtest::Machine m;
  m.set("ZEB_CLOCK", "2005-03-05 23:59:59");
  Datetime now = Clocktime();
  // The clock starts in the last second of 5 March, yet the result must already lie on 6 March.
  // Joining the old date with a time read after midnight would give a value almost a whole day too
  // early.
  EXPECT_GE(now, Makedate(3, 6, 2005));
  EXPECT_LT(now, Makedate(3, 6, 2005) + 60);
}

}  // namespace
}  // namespace zeb
