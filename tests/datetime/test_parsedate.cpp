/*
 * Checks zeb::Parsedate by turning both sides into readable text. A table row gives a clock, a
 * text and the expected outcome; at() makes the clock a Datetime, and show() turns the result
 * back, with the two special values as words, so that failures and dates share one column. The
 * tables use the clock as the reference too, so the cases that need the two apart call Parsedate
 * directly. One test builds its texts from nested lists of values and compares plain numbers,
 * because show() drops seconds.
 */
#include "datetime/parsedate.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "support/machine.h"

namespace {

using zeb::Datetime;

// "YYYY-MM-DD HH:MM" as a Datetime.
Datetime at(const std::string& text) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0;
  std::sscanf(text.c_str(), "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi);
  // Makedate takes month, day, year, unlike the order in the text, and gives midnight; the time is
  // added in seconds. For "1989-03-05 14:30" that is (14 * 60 + 30) * 60 = 52200.
  return zeb::Makedate(mo, d, y) + (h * 60 + mi) * 60;
}

// The result as "YYYY-MM-DD HH:MM", "fail" for 0 or "no-date".
std::string show(Datetime v) {
  // Both special values are outcomes, not moments, so they must be caught before Splitdate takes
  // the value apart.
  if (v == 0) return "fail";
  if (v == zeb::kNoDateValue) return "no-date";
  zeb::CalendarDate d = zeb::Splitdate(v);
  // Days begin at whole multiples of 86400 from kEpoch1980, so the remainder is the time of day:
  // 52200 gives 52200 / 3600 = 14 and 52200 / 60 % 60 = 30. Odd seconds are not printed, so a
  // result that is off by seconds looks right here.
  int s = (v - zeb::kEpoch1980) % 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d", d.year, d.month, d.day, s / 3600,
                s / 60 % 60);
  return buf;
}

struct ParseCase {
  const char* clock;  // the clock, which is also the reference
  // A std::string, so that a row can hold text after a NUL; a plain pointer would end "9pm\0 x" at
  // the NUL.
  std::string text;
  const char* expected;
};

// A short readable form of a case's text, for the test names.
std::string label(const std::string& text) {
  std::string out = "\"";
  // Bytes above 127 become '?' whether char is signed or not: as negative values they fail the
  // first comparison, as positive ones the second.
  for (char c : text.substr(0, 32)) out += (c >= ' ' && c < 127) ? c : '?';
  return out + (text.size() > 32 ? "...\"" : "\"");
}
// GoogleTest finds this function through the namespace of ParseCase, so it must stay beside the
// type; otherwise a failing row is printed as raw bytes.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << label(c.text) << " at " << c.clock; }

class ParsedateTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParsedateTable, Parses) {
  const ParseCase& c = GetParam();
  // With 0 as the reference the clock supplies the missing parts. The raw text is added to the
  // message because the printed parameter is cut at 32 characters.
  EXPECT_EQ(show(zeb::Parsedate(c.text, 0, at(c.clock))), c.expected) << '"' << c.text << '"';
}

// 1989-03-05 is a Sunday.
constexpr const char* kSun = "1989-03-05 14:30";

// A weekday name means the next such day, never the same one: "mon" on a Monday moves 7 days. The
// asap rows land on the third weekday after the clock: Wednesday the 8th counts Thursday, Friday,
// Monday the 13th, and Saturday the 11th reaches Wednesday the 15th. Short forms are accepted for
// some words only: "y", "n" and "m" work, while "T", "to" and "mo" fail.
INSTANTIATE_TEST_SUITE_P(
    Words, ParsedateTable,
    ::testing::Values(
        ParseCase{kSun, "", "1989-03-05 14:30"}, ParseCase{kSun, " \t ", "1989-03-05 14:30"},
        ParseCase{kSun, "today", "1989-03-05 14:30"}, ParseCase{kSun, "TOD", "1989-03-05 14:30"},
        ParseCase{kSun, "tom", "1989-03-06 14:30"}, ParseCase{kSun, "y", "1989-03-04 14:30"},
        ParseCase{kSun, "T", "fail"}, ParseCase{kSun, "to", "fail"},
        ParseCase{kSun, "todays", "fail"}, ParseCase{kSun, "tomorrow 9", "1989-03-06 09:00"},
        ParseCase{"1989-03-08 10:00", "asap", "1989-03-13 10:00"},   // Wednesday
        ParseCase{"1989-03-11 10:00", "Asap", "1989-03-15 10:00"},   // Saturday
        ParseCase{"1989-03-07 10:00", "ASAP", "1989-03-10 10:00"},   // Tuesday
        ParseCase{"1989-03-06 09:00", "mon", "1989-03-13 09:00"},    // Monday
        ParseCase{"1989-03-06 09:00", "mo", "fail"},
        ParseCase{"1989-03-10 08:00", "Monday 10:00", "1989-03-13 10:00"},  // Friday
        ParseCase{"1989-12-30 08:00", "fri", "1990-01-05 08:00"},           // over the year
        ParseCase{kSun, "No", "no-date"}, ParseCase{kSun, "n", "no-date"},
        ParseCase{kSun, "NO rest", "no-date"}, ParseCase{kSun, "Nov", "1989-11-01 14:30"},
        ParseCase{kSun, "Noon", "1989-03-06 12:00"}, ParseCase{kSun, "NOO", "1989-03-06 12:00"},
        ParseCase{kSun, "midnight", "1989-03-06 00:00"}, ParseCase{kSun, "m", "1989-03-06 00:00"},
        ParseCase{kSun, "xyz", "fail"}));

// A date without a year takes the clock's year unless its day has passed; the clock's own day
// still counts as this year. "2-31" shows the order of the steps: in 1989 it runs on to 3 March,
// which is before the 5th, so the result is 3 March 1990. With a slash, "2/30" is refused, but
// "2/29/89" still runs on to 1 March. A weekday in front must agree with the date: 15 March 1989
// is a Wednesday, so "Mon" fails.
INSTANTIATE_TEST_SUITE_P(
    Dates, ParsedateTable,
    ::testing::Values(
        ParseCase{"1989-03-20 14:30", "15-Mar", "1990-03-15 14:30"},
        ParseCase{"1989-03-15 14:30", "15-Mar", "1989-03-15 14:30"},
        ParseCase{kSun, "15-Mar-89", "1989-03-15 14:30"},
        ParseCase{kSun, "15-march-89 9:05", "1989-03-15 09:05"},
        ParseCase{kSun, "15-mar-2005", "2005-03-15 14:30"},
        ParseCase{kSun, "1-Jan-00", "2000-01-01 14:30"},
        ParseCase{kSun, "15-Mar-37", "2037-03-15 14:30"},
        ParseCase{kSun, "15-Mar-50", "fail"}, ParseCase{kSun, "15-Mar-38", "fail"},
        ParseCase{kSun, "15-Mar-2038", "fail"}, ParseCase{kSun, "32-Mar", "fail"},
        ParseCase{kSun, "15-Xyz", "fail"}, ParseCase{kSun, "3-15-89", "1989-03-15 14:30"},
        ParseCase{kSun, "13-15", "fail"}, ParseCase{kSun, "3/15/89", "1989-03-15 14:30"},
        ParseCase{kSun, "2/29/89", "1989-03-01 14:30"}, ParseCase{kSun, "2/30", "fail"},
        ParseCase{kSun, "3/15-89", "fail"},  // the year after the other separator is a time
        ParseCase{kSun, "2-31", "1990-03-03 14:30"},
        ParseCase{kSun, "Mon 15-Mar-89", "fail"}, ParseCase{kSun, "Wed 15-Mar-89", "1989-03-15 14:30"},
        ParseCase{kSun, "Mon, 15-Mar-89", "fail"},
        ParseCase{kSun, "Mar", "1990-03-01 14:30"},
        ParseCase{"1989-02-10 14:30", "Mar", "1989-03-01 14:30"},
        ParseCase{kSun, "Mar noon", "1989-03-01 12:00"}, ParseCase{kSun, "Mar 10:30", "fail"},
        ParseCase{kSun, "Apr 31", "fail"}, ParseCase{kSun, "Apr 30 8pm", "1989-04-30 20:00"},
        ParseCase{kSun, "Mar 4", "1990-03-04 14:30"}, ParseCase{kSun, "Mar 5", "1989-03-05 14:30"},
        ParseCase{kSun, "12/31 24", "1990-01-01 00:00"},
        ParseCase{kSun, "-5", "fail"}, ParseCase{kSun, ",5", "fail"},
        ParseCase{kSun, "65551-Mar", "fail"}));  // no 16-bit wrap to 15

// A time alone must lie after the clock: at 10:30 the text "10:30" means tomorrow. Digits without
// a colon split into hours and minutes, and the minutes may exceed 59 there: "1075" is 10 hours
// and 75 minutes, so 11:15, whereas "16:60" and "2460" fail. Seconds are checked and then dropped,
// as "16:45:59" and "16:45:60" show.
INSTANTIATE_TEST_SUITE_P(
    Times, ParsedateTable,
    ::testing::Values(
        ParseCase{"1989-03-05 11:00", "10:30", "1989-03-06 10:30"},
        ParseCase{"1989-03-05 10:00", "10:30", "1989-03-05 10:30"},
        ParseCase{"1989-03-05 10:30", "10:30", "1989-03-06 10:30"},
        ParseCase{"1989-03-05 10:00", "1030", "1989-03-05 10:30"},
        ParseCase{kSun, "930pm", "1989-03-05 21:30"}, ParseCase{kSun, "9:30 PM", "1989-03-05 21:30"},
        ParseCase{kSun, "12am", "1989-03-06 00:00"}, ParseCase{kSun, "12pm", "1989-03-06 12:00"},
        ParseCase{kSun, "2460", "fail"}, ParseCase{kSun, "24", "1989-03-06 00:00"},
        ParseCase{"1989-03-05 09:00", "1075", "1989-03-05 11:15"},
        ParseCase{kSun, "10.30 am", "1989-03-06 10:00"}, ParseCase{kSun, "10 30", "1989-03-06 10:00"},
        ParseCase{kSun, "10:30 xyz", "1989-03-06 10:30"},
        ParseCase{kSun, "16:45:59", "1989-03-05 16:45"}, ParseCase{kSun, "16:45:60", "fail"},
        ParseCase{kSun, "16:60", "fail"}, ParseCase{kSun, "16:", "1989-03-05 16:00"},
        ParseCase{kSun, "0930", "1989-03-06 09:30"}));

// Here the reference and the clock differ, so exchanging them shows. Judged by the reference's
// date, "15-Mar" would move to 1990, and "tom" would give 21 March instead of the 11th.
TEST(Parsedate, ReferenceGivesTheMissingPartsAndTheClockTheRollOver) {
  // The reference's day is past 15 March but the clock's is not.
  EXPECT_EQ(show(zeb::Parsedate("15-Mar", at("1989-03-20 08:15"), at("1989-03-10 14:30"))),
            "1989-03-15 08:15");
  // Relative days count from the clock's date, at the reference's time.
  EXPECT_EQ(show(zeb::Parsedate("tom", at("1989-03-20 08:15"), at("1989-03-10 14:30"))),
            "1989-03-11 08:15");
}

TEST(Parsedate, DropsTheSecondsOfTheReference) {
  // Compares the numbers themselves, because show() would hide the 42 extra seconds.
  EXPECT_EQ(zeb::Parsedate("", at("1989-03-05 14:30") + 42, at(kSun)), at(kSun));
}

// A moment at or after 2038-01-01, past the calendar, is No-date; a text
// that cannot be read still fails. 2037-12-31 is a Thursday.
constexpr const char* kLastDay = "2037-12-31 10:00";

// The rows keep two outcomes apart: text that reads well but names a moment in 2038 gives no-date,
// and text that cannot be read gives fail. The limit is the first midnight of 2038, so "23:59"
// still fits while "midnight" and "12/31 24" do not.
INSTANTIATE_TEST_SUITE_P(
    PastTheCalendar, ParsedateTable,
    ::testing::Values(
        ParseCase{kLastDay, "Dec 31", "2037-12-31 10:00"}, ParseCase{kLastDay, "Dec 30", "no-date"},
        ParseCase{kLastDay, "1/1", "no-date"}, ParseCase{kLastDay, "1-Jan 8:00", "no-date"},
        ParseCase{kLastDay, "today", "2037-12-31 10:00"}, ParseCase{kLastDay, "tomorrow", "no-date"},
        ParseCase{kLastDay, "asap", "no-date"}, ParseCase{kLastDay, "23:59", "2037-12-31 23:59"},
        ParseCase{kLastDay, "9:00", "no-date"},  // its next occurrence is tomorrow
        ParseCase{kLastDay, "midnight", "no-date"}, ParseCase{kLastDay, "12/31 24", "no-date"},
        ParseCase{kLastDay, "fri", "no-date"}, ParseCase{kLastDay, "fri 1-Jan", "no-date"},
        ParseCase{kLastDay, "thu 1-Jan", "fail"},  // 2038-01-01 is a Friday
        ParseCase{kLastDay, "thu thu thu thu", "no-date"},  // beyond 2038-01-19 as well
        ParseCase{kLastDay, "1-Jan xyz", "fail"},           // xyz is no time: unreadable
        ParseCase{kLastDay, "15-Mar-38", "fail"}));        // no valid year: not read

// Words spelled with letters of code page 437 (which fold to plain
// capitals or not), runs of letters and digits longer than a token, text
// after a NUL, blanks, leap days and the ends of the calendar.
INSTANTIATE_TEST_SUITE_P(
    Edges, ParsedateTable,
    ::testing::Values(
        ParseCase{kSun, std::string("9pm\0 x", 6), "1989-03-05 21:00"},
        ParseCase{kSun, std::string("\0tom", 4), "1989-03-05 14:30"},
        ParseCase{kSun, "m\205r 10", "1989-03-10 14:30"},
        ParseCase{kSun, "M\240R", "1990-03-01 14:30"},
        ParseCase{kSun, "\204pr", "fail"},
        ParseCase{kSun, "15-d\202c-89", "1989-12-15 14:30"},
        ParseCase{kSun, "w\202d", "1989-03-08 14:30"},
        ParseCase{kSun, "\240sap", "1989-03-08 14:30"},
        ParseCase{kSun, "septembre 3", "1989-09-03 14:30"},
        ParseCase{kSun, "decemberdecember", "fail"},
        ParseCase{kSun, "thursdaythursday", "fail"},
        ParseCase{kSun, "abcdefghijklmnopqrstuvwxyz", "fail"},
        ParseCase{kSun, "123456789012345678", "fail"},
        ParseCase{kSun, "000000000000001030", "1989-03-06 00:00"},
        ParseCase{kSun, "32768", "fail"},
        ParseCase{kSun, "32767-Mar", "fail"},
        ParseCase{kSun, "10:30pmx", "1989-03-05 22:30"},
        ParseCase{kSun, "10:30 p.m.", "1989-03-05 22:30"},
        ParseCase{kSun, "noon*", "1989-03-06 12:00"},
        ParseCase{kSun, "*noon", "fail"},
        ParseCase{kSun, "\t\t", "1989-03-05 14:30"},
        ParseCase{kSun, "\t10\t:\t30\t", "1989-03-06 10:30"},
        ParseCase{kSun, "\012", "fail"},
        ParseCase{kSun, "tod 9", "1989-03-05 09:00"},
        ParseCase{kSun, "today 14:29", "1989-03-05 14:29"},
        ParseCase{kSun, "yesterday", "1989-03-04 14:30"},
        ParseCase{"2000-02-28 23:59", "2/29", "2000-02-29 23:59"},
        ParseCase{"2000-02-28 23:59", "29-Feb-00 1", "2000-02-29 01:00"},
        ParseCase{"2000-02-28 23:59", "3/1 0", "2000-03-01 00:00"},
        ParseCase{"1999-03-01 08:00", "2/29/00", "2000-02-29 08:00"},
        ParseCase{"1999-03-01 08:00", "2/29", "2000-02-29 08:00"},
        ParseCase{"2001-01-01 08:00", "2-29-01", "2001-03-01 08:00"},
        ParseCase{"2004-02-29 06:15", "Feb", "2005-02-01 06:15"},
        ParseCase{"2004-02-29 06:15", "feb 29", "2004-02-29 06:15"},
        ParseCase{"2004-02-29 06:15", "12/31/04 23:59", "2004-12-31 23:59"},
        ParseCase{"1980-01-01 00:00", "", "1980-01-01 00:00"},
        ParseCase{"1980-01-01 00:00", "tue", "1980-01-08 00:00"},
        ParseCase{"1980-01-01 00:00", "y", "fail"},
        ParseCase{"2037-12-31 23:58", "", "2037-12-31 23:58"},
        ParseCase{"2037-12-31 23:58", "23:59", "2037-12-31 23:59"},
        ParseCase{"2037-12-31 23:58", "dec 31 23:59", "2037-12-31 23:59"},
        ParseCase{kLastDay, "sat sat sat", "fail"},
        ParseCase{kLastDay, "12/31/37 noon", "2037-12-31 12:00"},
        ParseCase{kLastDay, "31-Dec-2037 24", "no-date"}));

// The form that Fmtdate writes into headers, "15-Mar-89 14:30", over its
// edge values: read to the date and time it names (a day past its month
// runs into the next, hour 24 into the next day), and read as the grammar
// reads it with seconds after it ("14:30:00" goes token by token), the
// values that the grammar refuses or reads otherwise (day 0, hour 25,
// year 38) too. A moment past the calendar is No-date.
TEST(Parsedate, TheWrittenFormOverItsEdges) {
  const Datetime clock = at(kSun);
  const char* months[] = {"Jan", "feb", "MAR", "aPr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Each row holds the blanks before the date, between date and time, and after the time.
  const char* spaces[][3] = {{"", " ", ""}, {" \t", "\t \t", " "}, {"\t", "  ", "\t\t"}};
  int read = 0;
  // 17280 combinations in all. Of these, 7 days, 12 months, 6 years, 4 hours and 3 minutes pass
  // the filter below, which makes 6048.
  for (int day : {0, 1, 9, 10, 28, 29, 30, 31, 32})
    for (int month = 1; month <= 12; ++month)
      for (int year : {0, 5, 37, 38, 79, 80, 89, 99})
        for (int hour : {0, 9, 23, 24, 25})
          for (int minute : {0, 7, 59, 60}) {
            const char* const* blank = spaces[(day + month + hour) % 3];
            char date[64];
            std::snprintf(date, sizeof date, "%s%d-%s-%02d%s%d:%02d", blank[0], day, months[month - 1], year,
                          blank[1], hour, minute);
            // The trailing blanks are kept out of the buffer so that ":00" can go directly after
            // the minutes in the second text.
            const std::string text = std::string(date) + blank[2];
            const Datetime value = zeb::Parsedate(text, 0, clock);
            // Comes before the filter, so the two spellings must also agree on the values that are
            // refused.
            EXPECT_EQ(value, zeb::Parsedate(std::string(date) + ":00" + blank[2], 0, clock)) << '"' << text << '"';
            // Two-digit years 0 to 37 mean 2000 to 2037 and 80 to 99 mean 1980 to 1999; 38 to 79
            // name no year, marked by 0.
            const int full_year = year <= 37 ? 2000 + year : year >= 80 ? 1900 + year : 0;
            if (day < 1 || day > 31 || full_year == 0 || hour > 24 || minute > 59) continue;
            // The expected value is plain arithmetic, so hour 24 runs into the next day by itself:
            // 31-Dec-37 24:07 adds 86820 seconds, lands on 2038-01-01 00:07 and must come back as
            // kNoDateValue.
            const int64_t named = int64_t{zeb::Makedate(month, day, full_year)} + (hour * 60 + minute) * 60;
            EXPECT_EQ(value, named >= zeb::kNoDateThreshold ? zeb::kNoDateValue : named) << '"' << text << '"';
            ++read;
          }
  // Guards against a filter that skips nearly everything and lets the test pass without checking
  // values.
  EXPECT_GT(read, 1000);
}

// An empty text normally returns the reference, so the 0 here comes from the reference alone.
TEST(Parsedate, AReferenceBefore1980Fails) { EXPECT_EQ(zeb::Parsedate("", -1, at(kLastDay)), 0); }

TEST(Parsedate, ReadsTheDosClock) {
  zebtest::Machine m;
  m.set("ZEB_CLOCK", "1989-03-05 14:30:00");
  EXPECT_EQ(show(zeb::Parsedate("tom")), "1989-03-06 14:30");
  // Only the reference is passed; the clock still comes from the machine. 15 March is ahead of 5
  // March, so the year stays 1989 although the reference is already at the 20th.
  EXPECT_EQ(show(zeb::Parsedate("15-Mar", at("1989-03-20 08:15"))), "1989-03-15 08:15");
}

}  // namespace
