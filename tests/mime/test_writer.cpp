// The parts of an RFC 5322 message that the writer makes of a message of
// the system: addresses and dates.
#include "mime/writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "dos/hostdir.h"

namespace {

using zeb::AddressRecord;

// std::nullopt marks a field that the record does not have, which is not the same as an empty
// string.
AddressRecord record(std::optional<std::string> user, std::optional<std::string> application,
                     std::optional<std::string> workgroup, std::optional<std::string> node,
                     std::optional<std::string> further, std::optional<std::string> comment) {
  AddressRecord a;
  a.user = user;
  a.application = application;
  a.workgroup = workgroup;
  a.node = node;
  a.further = further;
  a.comment = comment;
  return a;
}

TEST(MimeMailAddress, OneStableMapping) {
  const std::nullopt_t none = std::nullopt;
  struct Case {
    AddressRecord in;
    std::string out;
  };
  // User and application make the local part, workgroup and node the domain; the further part
  // brings its own leading dot. Without a workgroup the host name stands in. The comment becomes
  // the display name, quoted when it holds a comma or quotes and an encoded word beyond ASCII,
  // while the address itself takes raw UTF-8. A blank in the domain turns into "-".
  const Case cases[] = {
      {record("john", "mail", "sales", "hq", none, "John Smith"), "John Smith <john.mail@sales.hq>"},
      {record("john", none, "sales", "hq", ".a.b", none), "john@sales.hq.a.b"},
      {record("mary", none, none, none, none, none), "mary@MYHOST"},
      {record("mary", "mail", none, none, none, "M"), "M <mary.mail@MYHOST>"},
      {record("m\x81ller", none, "k\x94ln", none, none, "M\x81ller"),
       "=?utf-8?q?M=C3=BCller?= <m\xC3\xBCller@k\xC3\xB6ln>"},
      {record("x", none, "w", none, none, "Smith, John"), "\"Smith, John\" <x@w>"},
      {record("x", none, "w", none, none, "say \"hi\""), "\"say \\\"hi\\\"\" <x@w>"},
      {record("@sales", none, "w", none, none, none), "\"@sales\"@w"},
      {record(none, none, none, none, none, none), "\"\"@MYHOST"},
      {record("x", none, "w", "a b", none, none), "x@w.a-b"},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb::mail_address(c.in, "MYHOST"), c.out);
}

TEST(MimeMailDate, Rfc5322WithTheZone) {
  const zeb::Datetime march = zeb::Makedate(3, 5, 2005) + 14 * 3600 + 30 * 60 + 7;
  // The date is local time already: the offset is only written behind it and does not shift the
  // clock, as the next check with another zone shows.
  EXPECT_EQ(zeb::mail_date(march, 3600), "Sat, 05 Mar 2005 14:30:07 +0100");
  EXPECT_EQ(zeb::mail_date(march, -(5 * 3600 + 1800)), "Sat, 05 Mar 2005 14:30:07 -0530");
  EXPECT_EQ(zeb::mail_date(zeb::Makedate(1, 1, 1980), 0), "Tue, 01 Jan 1980 00:00:00 +0000");
  EXPECT_EQ(zeb::mail_date(zeb::Makedate(12, 31, 2037) + 86399, 0), "Thu, 31 Dec 2037 23:59:59 +0000");
}

// A message keeps its own date only where the calendar holds it; no date
// far out wraps into it.
TEST(MimeMailDate, WritableDatesAreTheCalendars) {
  // The range includes kEpoch1980 and excludes kNoDateThreshold. The last value would pass if it
  // were cut to 32 bits before the check, since that leaves kEpoch1980.
  const struct {
    int64_t date;
    bool kept;
  } cases[] = {{zeb::kEpoch1980, true},           {zeb::kNoDateThreshold - 1, true},
               {zeb::Makedate(3, 5, 2005), true}, {zeb::kEpoch1980 - 1, false},
               {zeb::kNoDateThreshold, false},    {zeb::kNoDateValue, false},
               {0, false},                        {-1, false},
               {int64_t{1} << 32 | zeb::kEpoch1980, false}};
  for (const auto& c : cases) {
    const std::optional<zeb::Datetime> date = zeb::writable_date(c.date);
    // Stands for "no date" on both sides of the comparison; no date in the table has this value.
    constexpr int64_t kNone = INT64_MIN;
    EXPECT_EQ(date ? int64_t{*date} : kNone, c.kept ? c.date : kNone) << c.date;
  }
}

TEST(MimeMailDate, TheHostZoneFollowsDaylightSaving) {
  const char* old = std::getenv("TZ");
  // Copied at once, because setenv may overwrite the text that getenv points to. Afterwards "old"
  // only tells whether TZ was set.
  const std::string saved = old ? old : "";
  // POSIX counts zones westward, so CET-1 is one hour ahead of UTC. Summer time runs from the last
  // Sunday of March to the last of October, so 5 March gives 3600 and 5 July 7200.
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  EXPECT_EQ(dos::host_zone_offset(zeb::Makedate(3, 5, 2005) + 12 * 3600), 3600);
  EXPECT_EQ(dos::host_zone_offset(zeb::Makedate(7, 5, 2005) + 12 * 3600), 7200);
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
  tzset();
  EXPECT_EQ(dos::host_zone_offset(zeb::Makedate(1, 5, 2005)), -5 * 3600);
  // An empty TZ is not the same as none, so a variable that was not set has to be removed again.
  // tzset must follow, or later tests would keep the zone set here.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace
