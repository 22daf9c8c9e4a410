// Parsedate on arbitrary text, at fixed clocks so that no DOS clock is read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "datetime/calendar.h"
#include "datetime/parsedate.h"

namespace {

void check(zeb::Datetime v) {
  // 0 (unreadable), the no-date value or a time of the calendar (1980 to
  // 2037): nothing else.
  if (v == 0 || v == zeb::kNoDateValue) return;
  if (v < zeb::kEpoch1980 || v >= zeb::kNoDateThreshold) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  static const zeb::Datetime kClocks[] = {
      zeb::Makedate(3, 5, 1989) + (14 * 60 + 30) * 60,  // a Sunday afternoon
      zeb::Makedate(12, 31, 2037) + (23 * 60 + 59) * 60,  // the calendar's last minute
      zeb::Makedate(2, 29, 2000),
  };
  for (zeb::Datetime now : kClocks) {
    check(zeb::Parsedate(text, 0, now));
    check(zeb::Parsedate(text, zeb::Makedate(7, 1, 1995) + 600, now));
  }
  return 0;
}
