#include "datetime/parsedate.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "text/text.h"

namespace zeb {
namespace {

constexpr int64_t kDay = 86400;
constexpr size_t kTokenLength = 14;   // longer runs of letters or digits split
constexpr int kLeapYear = 2000;       // February counts 29 days while the text is read
constexpr int kNoWeekday = -1;
constexpr int kMeridiemNone = -1;

enum class Kind { kEnd, kWord, kNumber, kHyphen, kSlash, kColon, kStray };

struct Token {
  Kind kind = Kind::kEnd;
  std::string_view text;  // of the text being read
  int value = 0;          // of a number; -1 when it does not fit 16 signed bits
};

// The letters of code page 437 (is_letter), the ASCII ones decided here:
// every date text is read a character at a time.
bool is_word_char(uint8_t c) {
  if (c >= 0x80) return is_letter(c);
  const uint8_t small = c | 0x20;
  return small >= 'a' && small <= 'z';
}
bool is_number_char(uint8_t c) { return c >= '0' && c <= '9'; }

// Splits the text into tokens. Blanks and tabs separate them; a character
// that starts no token is returned as a stray token without being consumed.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : text_(text.substr(0, text.find('\0'))) {}

  Token next() {
    pos_ = skip_spaces_and_tabs(text_, pos_);
    Token t;
    if (pos_ >= text_.size()) return t;
    uint8_t c = static_cast<uint8_t>(text_[pos_]);
    const bool word = is_word_char(c);
    if (word || is_number_char(c)) {
      size_t start = pos_;
      const size_t end = text_.size() - start < kTokenLength ? text_.size() : start + kTokenLength;
      if (word) {
        while (pos_ < end && is_word_char(static_cast<uint8_t>(text_[pos_]))) ++pos_;
      } else {
        while (pos_ < end && is_number_char(static_cast<uint8_t>(text_[pos_]))) ++pos_;
      }
      t.text = text_.substr(start, pos_ - start);
      t.kind = word ? Kind::kWord : Kind::kNumber;
      if (!word) t.value = number_value(t.text);
      return t;
    }
    t.text = text_.substr(pos_, 1);
    t.kind = c == '-' ? Kind::kHyphen : c == '/' ? Kind::kSlash : c == ':' ? Kind::kColon : Kind::kStray;
    if (t.kind != Kind::kStray) ++pos_;
    return t;
  }

  // Whether only blanks and tabs are left: next() gives the end.
  bool at_end() const { return skip_spaces_and_tabs(text_, pos_) == text_.size(); }

  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos; }
  std::string_view text() const { return text_; }

 private:
  // Values beyond 16 signed bits are refused rather than wrapped, so that
  // 65551 does not pass for 15; -1 is out of every range the grammar checks.
  static int number_value(std::string_view digits) {
    int64_t v = 0;
    for (char d : digits) v = v * 10 + (d - '0');
    return v > std::numeric_limits<int16_t>::max() ? -1 : static_cast<int>(v);
  }

  std::string_view text_;
  size_t pos_ = 0;
};

struct WordEntry {
  std::string_view word;  // capitals: the part that must be given
  int value;
};

constexpr int kAsap = 100;  // marks the working-day offset
constexpr WordEntry kRelativeDays[] = {{"TODay", 0}, {"TOMorrow", 1}, {"Yesterday", -1}, {"Asap", kAsap}};
constexpr WordEntry kTimeWords[] = {{"NOOn", 12}, {"Midnight", 24}};

// Whether the word abbreviates the keyword. Every keyword begins with a
// capital that must be given, so that the first letter rules out most.
bool abbreviates(const Token& t, std::string_view keyword) {
  return to_upper(static_cast<uint8_t>(t.text[0])) == static_cast<uint8_t>(keyword[0]) &&
         abbreviation_fits(t.text, keyword);
}

// The value of the entry that the word abbreviates, searched from the last
// entry to the first, or nothing.
template <size_t N>
std::optional<int> find_abbreviation(const Token& t, const WordEntry (&table)[N]) {
  if (t.kind != Kind::kWord) return std::nullopt;
  for (size_t i = N; i-- > 0;)
    if (abbreviates(t, table[i].word)) return table[i].value;
  return std::nullopt;
}

// The first three bytes of a text in capitals (0 past its end), one number
// for one comparison without regard to case.
uint32_t three_letter_key(std::string_view s) {
  uint32_t key = 0;
  for (size_t i = 0; i < 3; ++i) key = key << 8 | (i < s.size() ? to_upper(static_cast<uint8_t>(s[i])) : 0);
  return key;
}

struct NameKeys {
  uint32_t months[12];
  uint32_t weekdays[7];
};

// Made on first use, so that a date parsed from another file's static
// initializer finds the keys made too.
const NameKeys& name_keys() {
  static const NameKeys keys = [] {
    NameKeys k{};
    for (size_t i = 0; i < 12; ++i) k.months[i] = three_letter_key(kMonthNames[i]);
    for (size_t i = 0; i < 7; ++i) k.weekdays[i] = three_letter_key(kWeekdayNames[i]);
    return k;
  }();
  return keys;
}

// The index of the name whose first three letters the word starts with
// (the names are three letters and more, a shorter word matches none).
template <size_t N>
int find_name(const Token& t, const uint32_t (&keys)[N]) {
  if (t.kind != Kind::kWord) return -1;
  const uint32_t key = three_letter_key(t.text);
  for (size_t i = N; i-- > 0;)
    if (keys[i] == key) return static_cast<int>(i);
  return -1;
}

bool is_no_date_word(const Token& t) {
  if (t.kind != Kind::kWord) return false;
  for (size_t i = 2; i-- > 0;)
    if (abbreviates(t, kNoDateWords[i])) return true;
  return false;
}

// 2000-2037 for 0-37, 1980-1999 for 80-99, 1980-2037 as they are; else 0.
int full_year(const Token& t) {
  if (t.kind != Kind::kNumber) return 0;
  int v = t.value;
  if (v >= 0 && v <= 37) return 2000 + v;
  if (v >= 80 && v <= 99) return 1900 + v;
  if (v >= 1980 && v <= 2037) return v;
  return 0;
}

// ------------------------------------------------ the form written here

// A date as Fmtdate writes it into a header, "15-Mar-89 14:30"
// (kHeaderDateFlags), read in one pass: every message holds one. The
// grammar reads it to the same date and time; this only spares the
// tokens. Blanks and tabs may stand around it and must stand between
// date and time.
struct WrittenDate {
  int day, month, year, hour, minute;  // month 0-based
};

// From least to 2 digits at s[i] as a number, i moved past them; -1 when
// there are fewer, or more (which the grammar reads as one number).
int small_number(std::string_view s, size_t& i, size_t least) {
  size_t n = 0;
  int value = 0;
  for (; n < 3 && i + n < s.size() && is_number_char(static_cast<uint8_t>(s[i + n])); ++n)
    value = value * 10 + (s[i + n] - '0');
  if (n < least || n > 2) return -1;
  i += n;
  return value;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// "Mar-": the month of three ASCII letters and the hyphen after them, or -1.
int month_and_hyphen(std::string_view s, size_t& i) {
  if (s.size() - i < 4 || s[i + 3] != '-') return -1;
  if (!is_ascii_letter(s[i]) || !is_ascii_letter(s[i + 1]) || !is_ascii_letter(s[i + 2])) return -1;
  const int month = find_name(Token{Kind::kWord, s.substr(i, 3)}, name_keys().months);
  if (month >= 0) i += 4;
  return month;
}

// The date, or nothing for a text of another form, or of this form with a
// value that the grammar refuses or reads otherwise (a day 0, an hour 25,
// a year 50): the grammar then reads it.
std::optional<WrittenDate> read_written_date(std::string_view s) {
  WrittenDate d{};
  size_t i = skip_spaces_and_tabs(s, 0);
  d.day = small_number(s, i, 1);
  if (d.day < 1 || d.day > 31 || i == s.size() || s[i++] != '-') return std::nullopt;
  d.month = month_and_hyphen(s, i);
  if (d.month < 0) return std::nullopt;
  const int yy = small_number(s, i, 2);
  d.year = yy < 0 ? 0 : full_year(Token{Kind::kNumber, {}, yy});
  const size_t time = skip_spaces_and_tabs(s, i);
  if (d.year == 0 || time == i) return std::nullopt;
  i = time;
  d.hour = small_number(s, i, 1);
  if (d.hour < 0 || d.hour > 24 || i == s.size() || s[i++] != ':') return std::nullopt;
  d.minute = small_number(s, i, 2);
  if (d.minute < 0 || d.minute > 59 || skip_spaces_and_tabs(s, i) != s.size()) return std::nullopt;
  return d;
}

// Days in month m (0-based) while the text is read.
int scan_month_length(int m) { return month_length(m + 1, kLeapYear); }

// Seconds since the start of the day of a value from 1980 on.
int64_t time_of_day(Datetime v) { return (int64_t{v} - kEpoch1980) % kDay; }

class Parser {
 public:
  Parser(std::string_view text, Datetime now) : lex_(text), now_(now) {}

  Datetime run(Datetime reference) {
    const Datetime start = reference != 0 ? reference : now_;
    if (start < kEpoch1980 || now_ < kEpoch1980) return 0;
    const int64_t s = int64_t{start} - kEpoch1980;
    // A text that gives nothing names the reference's minute.
    if (lex_.at_end()) return start - s % 60 >= kNoDateThreshold ? kNoDateValue : static_cast<Datetime>(start - s % 60);
    if (std::optional<WrittenDate> d = read_written_date(lex_.text())) return written(*d);
    take_date(start);
    minute_ = static_cast<int>(s / 60 % 60);
    hour_ = static_cast<int>(s / 3600 % 24);
    ref_weekday_ = static_cast<int>((s / kDay + 2) % 7);
    return item();
  }

 private:
  // The date and time of the written form, which leave nothing to the
  // reference or the clock.
  Datetime written(const WrittenDate& d) {
    day_ = d.day;
    month_ = d.month;
    year_ = d.year;
    hour_ = d.hour;
    minute_ = d.minute;
    date_given_ = time_given_ = true;
    return complete();
  }

  void take_date(Datetime v) { take_date(v == now_ ? today() : Splitdate(v)); }
  void take_date(const CalendarDate& d) {
    year_ = d.year;
    month_ = d.month - 1;
    day_ = d.day;
  }

  // The clock's date, worked out once.
  const CalendarDate& today() {
    if (!today_) today_ = Splitdate(now_);
    return *today_;
  }

  // A date or a time, or a word; weekday names may come before either.
  Datetime item() {
    for (;;) {
      Token t = lex_.next();
      switch (t.kind) {
        case Kind::kEnd:
          return complete();
        case Kind::kNumber:
          return number_item(t.value);
        case Kind::kWord:
        case Kind::kStray: {
          if (std::optional<int> k = find_abbreviation(t, kRelativeDays)) return relative_day(*k);
          int w = find_name(t, name_keys().weekdays);
          if (w < 0) return word(t);
          date_given_ = true;
          weekday_ = w;
          day_ += w == ref_weekday_ ? 7 : (w - ref_weekday_ + 7) % 7;
          break;
        }
        default:
          return 0;
      }
    }
  }

  // After a number n at the start of an item: a date in n-..., n/... or a time.
  Datetime number_item(int n) {
    const size_t after_n = lex_.pos();
    Token u = lex_.next();
    if (u.kind == Kind::kHyphen) {
      Token v = lex_.next();
      if (v.kind == Kind::kWord) {
        if (n < 1 || n > 31) return 0;
        int m = find_name(v, name_keys().months);
        if (m < 0) return 0;
        day_ = n;
        month_ = m;
        date_given_ = true;
      } else if (v.kind == Kind::kNumber) {
        if (n < 1 || n > 12 || v.value < 1 || v.value > 31) return 0;
        month_ = n - 1;
        day_ = v.value;
        date_given_ = true;
      }
      return date_tail(Kind::kHyphen);
    }
    if (u.kind == Kind::kSlash) {
      if (n < 1 || n > 12) return 0;
      month_ = n - 1;
      Token d = lex_.next();
      if (d.kind != Kind::kNumber || d.value < 1 || d.value > scan_month_length(month_)) return 0;
      day_ = d.value;
      date_given_ = true;
      return date_tail(Kind::kSlash);
    }
    lex_.set_pos(after_n);
    return time(n);
  }

  // A date without a year that has passed this year names next year's.
  void roll_over() {
    const CalendarDate& c = today();
    if (month_ < c.month - 1 || (month_ == c.month - 1 && day_ < c.day)) ++year_;
  }

  // After the day and month: the year after the same separator, then a time.
  Datetime date_tail(Kind separator) {
    roll_over();
    Token t = lex_.next();
    if (t.kind == Kind::kEnd) return complete();
    if (t.kind != separator) return time_or_word(t);
    int year = full_year(lex_.next());
    if (year == 0) return 0;
    year_ = year;
    return rest_item();
  }

  // What may follow a complete date: the end or a time.
  Datetime rest_item() {
    Token t = lex_.next();
    if (t.kind == Kind::kEnd) return complete();
    return time_or_word(t);
  }

  Datetime time_or_word(const Token& t) {
    if (t.kind == Kind::kNumber) return time(t.value);
    std::optional<int> hour = find_abbreviation(t, kTimeWords);
    if (!hour) return 0;
    hour_ = *hour;
    minute_ = 0;
    time_given_ = true;
    return complete();
  }

  // A time beginning with the number n: h, h:mm, h:mm:ss or hhmm, then an
  // optional AM/PM word.
  Datetime time(int n) {
    if (n < 0 || n > 2459) return 0;
    time_given_ = true;
    if (n >= 25) {
      // hhmm; the minutes are not limited to 59 (1075 is 11:15).
      hour_ = n / 100;
      minute_ = n % 100;
      Token t = lex_.next();
      if (t.kind != Kind::kEnd) meridiem(t);
      return complete();
    }
    hour_ = n;
    minute_ = 0;
    Token t = lex_.next();
    if (t.kind == Kind::kColon) {
      t = lex_.next();
      if (t.kind == Kind::kEnd) return complete();
      if (t.kind == Kind::kNumber) {
        if (t.value < 0 || t.value > 59) return 0;
        minute_ = t.value;
        t = lex_.next();
      }
    }
    if (t.kind == Kind::kEnd) return complete();
    if (t.kind == Kind::kColon) {
      t = lex_.next();
      if (t.kind == Kind::kNumber) {
        // Seconds are checked but dropped: results are whole minutes.
        if (t.value < 0 || t.value > 59) return 0;
        t = lex_.next();
      }
    }
    if (t.kind == Kind::kEnd) return complete();
    meridiem(t);
    return complete();
  }

  void meridiem(const Token& t) {
    if (t.kind != Kind::kWord) return;
    uint8_t first = to_upper(static_cast<uint8_t>(t.text[0]));
    int amount = first == 'A' ? 0 : first == 'P' ? 12 : kMeridiemNone;
    if (amount == kMeridiemNone) return;
    if (hour_ >= 1 && hour_ <= 11) hour_ += amount;
    else if (hour_ == 12) hour_ = amount;
  }

  // TODay, TOMorrow, Yesterday, Asap: days from the clock's date.
  Datetime relative_day(int offset) {
    if (offset == kAsap) offset = ref_weekday_ <= 2 ? 3 : ref_weekday_ <= 5 ? 5 : 4;
    int64_t day = int64_t{now_} + offset * kDay;
    if (day < kEpoch1980) return 0;
    if (day >= kNoDateThreshold) return kNoDateValue;  // the whole day lies past the calendar
    take_date(static_cast<Datetime>(day));
    date_given_ = true;
    return rest_item();
  }

  // A word that is neither a relative day nor a weekday.
  Datetime word(const Token& t) {
    int m = find_name(t, name_keys().months);
    if (m >= 0) return month_item(m);
    if (is_no_date_word(t)) return kNoDateValue;
    return time_or_word(t);
  }

  // A month name, optionally followed by the day.
  Datetime month_item(int m) {
    date_given_ = true;
    take_date(now_);
    const int current_month = month_, current_day = day_;
    const size_t after_name = lex_.pos();
    Token u = lex_.next();
    if (u.kind == Kind::kEnd) {
      if (m <= current_month) ++year_;
      day_ = 1;
      month_ = m;
      return complete();
    }
    if (u.kind == Kind::kNumber) {
      if (u.value < 1 || u.value > scan_month_length(m)) return 0;
      if (m < current_month || (m == current_month && u.value < current_day)) ++year_;
      day_ = u.value;
      month_ = m;
      return rest_item();
    }
    lex_.set_pos(after_name);
    day_ = 1;
    month_ = m;
    return rest_item();
  }

  Datetime complete() {
    // One step of a day beyond its month into the next month.
    int length = month_length(month_ + 1, year_);
    if (day_ > length) {
      day_ -= length;
      if (++month_ > 11) {
        month_ = 0;
        ++year_;
      }
    }
    // A day still beyond its month carries on through the sum.
    static constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    int64_t days = day_ - 1;
    days += days_before_year(year_);
    days += kDaysBeforeMonth[month_] + (month_ > 1 && month_length(2, year_) == 29 ? 1 : 0);
    if (weekday_ != kNoWeekday && (days + 2) % 7 != weekday_) return 0;
    int64_t result = ((days * 24 + hour_) * 60 + minute_) * 60 + kEpoch1980;
    if (time_given_ && !date_given_) {
      // A bare time names its next occurrence.
      int64_t midnight = int64_t{now_} - time_of_day(now_);
      int64_t r = result % kDay;
      if (r <= time_of_day(now_)) midnight += kDay;
      result = midnight + r;
    }
    if (result < kEpoch1980) return 0;
    // A moment past the calendar is a readable date that names no date.
    if (result >= kNoDateThreshold) return kNoDateValue;
    return static_cast<Datetime>(result);
  }

  Lexer lex_;
  const Datetime now_;
  std::optional<CalendarDate> today_;
  int year_ = 1980, month_ = 0, day_ = 1, hour_ = 0, minute_ = 0;
  int weekday_ = kNoWeekday;
  int ref_weekday_ = 0;
  bool date_given_ = false;
  bool time_given_ = false;
};

}  // namespace

Datetime Parsedate(std::string_view text, Datetime reference) {
  return Parsedate(text, reference, Clocktime());
}

Datetime Parsedate(std::string_view text, Datetime reference, Datetime now) {
  return Parser(text, now).run(reference);
}

}  // namespace zeb
