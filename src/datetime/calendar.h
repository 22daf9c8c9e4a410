// The calendar: the clock, conversions between a Datetime and calendar
// fields or DOS date and time words, and the text form of a Datetime.
//
// A Datetime is a signed 32-bit count of seconds since 1970-01-01 00:00:00
// on the local clock, without time zone or daylight saving. The calendar
// covers 1980 to 2037 with the Gregorian leap rule. -1 means no time (it
// formats as the empty text); values at or above kNoDateThreshold format as
// the no-date text. Nothing here fails or throws.
#pragma once

#include <cstdint>
#include <string>

namespace zeb {

using Datetime = int32_t;

constexpr Datetime kEpoch1980 = 315532800;          // 1980-01-01 00:00:00
constexpr Datetime kNoDateThreshold = 2145916800;   // 2038-01-01 00:00:00
constexpr Datetime kNoDateValue = 2147483647;       // what No-date / No-rush and dates past 2037 parse to

extern const char* const kMonthNames[12];   // "Jan".."Dec"
extern const char* const kWeekdayNames[7];  // "Sun " .. "Sat " (trailing blank)
extern const char* const kNoDateWords[2];   // "No-date  ", "No-rush  "

// Days in the month (1-12) of the year; February has 29 in a leap year
// (divisible by 4 and not by 100, or by 400).
int month_length(int month, int year);

// The days from 1980-01-01 to the first day of the year (1980 and later).
int64_t days_before_year(int year);

// The current local time from the DOS clock; also stored in *copy when
// given. Never straddles midnight: in the last two seconds of a day it
// waits for the new day.
Datetime Clocktime(Datetime* copy = nullptr);

struct CalendarDate {
  int year;   // 1980 on
  int month;  // 1-12
  int day;    // 1-31
};

// The calendar date of a value. Values before 1980 (outside the calendar)
// count as 1980-01-01 00:00:00 here and in Dosstamp and Fmtdate.
CalendarDate Splitdate(Datetime value);

// 00:00 of the day, or 0 for a year outside 1980-2037. The day is not
// checked: day 32 of a month is the first of the next.
[[nodiscard]] Datetime Makedate(int month, int day, int year);

// The value that a DOS date and time word stand for (seconds in two-second
// steps). A date word for a year past 2037 gives only the time of day.
Datetime Dostime(uint16_t date_word, uint16_t time_word);

// The DOS date and time words of a value; odd seconds round down.
void Dosstamp(Datetime value, uint16_t* date_word, uint16_t* time_word);

// Flags of Fmtdate (other bits change nothing).
enum : int { kDateOnly = 1, kTimeOnly = 2, kWithSeconds = 64, kWithWeekday = 128 };
// The flags of the dates in header fields and unsealed files: a bit that
// changes nothing, so date and time without seconds or weekday.
constexpr int kHeaderDateFlags = 32;

// " 5-Mar-89 14:30" and its variants: the date "%s%2d-%s-%02d" (weekday
// name with kWithWeekday, two-digit year), the time "%2d:%02d" or with
// kWithSeconds "%2d:%02d:%02d"; kDateOnly gives the date alone, else
// kTimeOnly the time alone, else both joined by one blank. -1 gives "",
// a value at or above kNoDateThreshold "No-date  ", 0 the current clock.
std::string Fmtdate(Datetime value, int flags);

// The same text appended to out, for a caller that gathers many lines in
// one buffer. Throws std::bad_alloc.
void append_date(std::string& out, Datetime value, int flags);

}  // namespace zeb
