#include "datetime/calendar.h"

#include <algorithm>

#include "common/console.h"
#include "dos/dos.h"

namespace zeb {

const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdayNames[7] = {"Sun ", "Mon ", "Tue ", "Wed ", "Thu ", "Fri ", "Sat "};
const char* const kNoDateWords[2] = {"No-date  ", "No-rush  "};

namespace {

constexpr int kFirstYear = 1980;
constexpr int kLastYear = 2037;
constexpr int32_t kSecondsPerDay = 86400;
constexpr int32_t kFourYears = 4 * 365 + 1;
constexpr int32_t kFourYearRuns = (2100 - kFirstYear) / 4;  // the runs of one leap year each

bool is_leap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }
int year_length(int year) { return is_leap(year) ? 366 : 365; }

// The parts of a value counted from 1980-01-01 00:00:00.
struct Parts {
  CalendarDate date;
  int weekday, hour, minute, second;
};

Parts split(Datetime value) {
  if (value < kEpoch1980) value = kEpoch1980;
  int32_t s = value - kEpoch1980;
  Parts p;
  p.second = s % 60;
  p.minute = (s / 60) % 60;
  p.hour = (s / 3600) % 24;
  p.weekday = (s / kSecondsPerDay + 2) % 7;  // 1980-01-01 was a Tuesday
  p.date = Splitdate(value);
  return p;
}

}  // namespace

int month_length(int month, int year) {
  static constexpr int kLengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && is_leap(year) ? 29 : kLengths[month - 1];
}

Datetime Clocktime(Datetime* copy) {
  dos::Time t;
  int32_t s;
  // Date and time must come from the same day: in the last two seconds
  // before midnight wait for the new day.
  for (;;) {
    dos::get_time(&t);
    s = (t.hour * 60 + t.minute) * 60 + t.second;
    if (kSecondsPerDay - s > 2) break;
    dos::wait_ticks(1);
  }
  dos::Date d;
  dos::get_date(&d);
  Datetime now = Makedate(d.month, d.day, d.year) + s;
  if (copy) *copy = now;
  return now;
}

CalendarDate Splitdate(Datetime value) {
  if (value < kEpoch1980) value = kEpoch1980;
  int32_t days = (value - kEpoch1980) / kSecondsPerDay;
  CalendarDate date{kFirstYear, 1, 1};
  // Whole runs of four years first: from 1980 to 2099 each holds one leap
  // year.
  const int32_t runs = std::min(days / kFourYears, kFourYearRuns);
  days -= runs * kFourYears;
  date.year += 4 * runs;
  while (days >= year_length(date.year)) days -= year_length(date.year++);
  while (date.month < 12 && days >= month_length(date.month, date.year))
    days -= month_length(date.month++, date.year);
  date.day = static_cast<int>(days) + 1;
  return date;
}

// Whole runs of four years first: from 1980 to 2099 each holds one leap
// year.
int64_t days_before_year(int year) {
  if (year <= kFirstYear) return 0;
  const int runs = std::min((year - kFirstYear) / 4, int{kFourYearRuns});
  int64_t days = int64_t{runs} * kFourYears;
  for (int y = kFirstYear + 4 * runs; y < year; ++y) days += year_length(y);
  return days;
}

Datetime Makedate(int month, int day, int year) {
  if (year < kFirstYear || year > kLastYear) return 0;
  int64_t days = days_before_year(year);
  for (int m = 1; m < month && m <= 12; ++m) days += month_length(m, year);
  days += day - 1;
  int64_t value = days * kSecondsPerDay + kEpoch1980;
  // A day number far out of its month must not wrap around.
  if (value < 0 || value > INT32_MAX) return 0;
  return static_cast<Datetime>(value);
}

Datetime Dostime(uint16_t date_word, uint16_t time_word) {
  int year = kFirstYear + (date_word >> 9);
  int month = (date_word >> 5) & 0x0F;
  int day = date_word & 0x1F;
  int hour = time_word >> 11;
  int minute = (time_word >> 5) & 0x3F;
  int seconds = 2 * (time_word & 0x1F);
  return Makedate(month, day, year) + (hour * 60 + minute) * 60 + seconds;
}

void Dosstamp(Datetime value, uint16_t* date_word, uint16_t* time_word) {
  Parts p = split(value);
  *date_word = static_cast<uint16_t>((p.date.year - kFirstYear) * 512 + p.date.month * 32 + p.date.day);
  *time_word = static_cast<uint16_t>(p.hour * 2048 + p.minute * 32 + p.second / 2);
}

namespace {

// "Tue  5-Mar-05 14:30:15" at the most: the weekday, the date, the time.
constexpr size_t kLongestDate = 32;

// The text of Fmtdate into text; its length.
size_t format_date(char (&text)[kLongestDate], Datetime value, int flags) {
  const Parts p = split(value);
  size_t n = 0;
  auto put3 = [&](const char* s) {  // a name of three letters
    text[n++] = s[0];
    text[n++] = s[1];
    text[n++] = s[2];
  };
  auto put2 = [&](int v, char lead) {  // as %2d (lead ' ') or %02d (lead '0')
    text[n++] = v >= 10 ? static_cast<char>('0' + v / 10) : lead;
    text[n++] = static_cast<char>('0' + v % 10);
  };
  if (!(flags & kTimeOnly) || (flags & kDateOnly)) {
    if (flags & kWithWeekday) {
      put3(kWeekdayNames[p.weekday]);
      text[n++] = ' ';
    }
    put2(p.date.day, ' ');
    text[n++] = '-';
    put3(kMonthNames[p.date.month - 1]);
    text[n++] = '-';
    put2(p.date.year % 100, '0');
    if (flags & kDateOnly) return n;
    text[n++] = ' ';
  }
  put2(p.hour, ' ');
  text[n++] = ':';
  put2(p.minute, '0');
  if (flags & kWithSeconds) {
    text[n++] = ':';
    put2(p.second, '0');
  }
  return n;
}

}  // namespace

void append_date(std::string& out, Datetime value, int flags) {
  if (value == -1) return;
  if (value >= kNoDateThreshold) {
    out.append(kNoDateWords[0]);
    return;
  }
  if (value == 0) value = Clocktime();
  char text[kLongestDate];
  out.append(text, format_date(text, value, flags));
}

std::string Fmtdate(Datetime value, int flags) {
  std::string out;
  append_date(out, value, flags);
  return out;
}

}  // namespace zeb
