// Dates and times as people type them into the date header fields.
//
// Parsedate reads texts such as "15-Mar-89 14:30", "3/15", "Wed 10am",
// "tomorrow noon", "1030" or "asap" and returns the Datetime they name:
//   - dates: day-month ("15-Mar"), month-day ("3-15"), month/day ("3/15"),
//     each optionally with "-yy" or "/yy" (or a four-digit year); a month name
//     with or without a day ("Mar", "Mar 15"); a weekday name (the next such
//     day after the reference date); "TODay", "TOMorrow", "Yesterday" and
//     "Asap" (three working days on), the capitals being the least to give;
//   - times: "14", "14:30", "14:30:15" (the seconds are checked, then
//     dropped), "1430", each with an optional AM/PM word, "NOOn",
//     "Midnight" (24:00);
//   - "No-rush" or "No-date" (given as "n" or "no"): kNoDateValue.
// Years are 1980-2037: 80-99 and 0-37 stand for 1980-1999 and 2000-2037.
// What the text leaves out comes from the reference time; a date without a
// year that has passed this year names next year's, a bare time its next
// occurrence, both judged by the clock. Results are whole minutes. Words
// are compared without regard to case (code page 437 folding). After a
// complete time the rest of the text is ignored.
//
// A readable text that names a moment at or after 2038-01-01, past the
// calendar (a date without a year read on the last day of 2037 may), gives
// kNoDateValue. Nothing is printed and nothing throws; a text that cannot
// be read gives 0 (so does a reference or clock before 1980).
#pragma once

#include <string_view>

#include "datetime/calendar.h"

namespace zeb {

// The Datetime that text names (the text ends at its end or its first NUL),
// or 0. A reference of 0 stands for the clock, which is read once.
[[nodiscard]] Datetime Parsedate(std::string_view text, Datetime reference = 0);

// The same with the clock's value given: now stands for every reading of
// the clock (and for the reference when that is 0).
[[nodiscard]] Datetime Parsedate(std::string_view text, Datetime reference, Datetime now);

}  // namespace zeb
