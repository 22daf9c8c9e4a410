// Scanaddress over a whole list, each address written back by Fmtaddress.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "address/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  std::string out;
  for (;;) {
    zeb::AddressRecord record;
    const size_t before = pos;
    int flags = zeb::Scanaddress(text, pos, record);
    if (flags & zeb::kAddrNothingLeft) {
      if (pos != before) std::abort();
      break;
    }
    // Every scan moves on and stays inside the text.
    if (pos <= before || pos > size) std::abort();
    if (record.further && record.further->size() > 94) std::abort();
    for (int form : {zeb::kAddrWhole, zeb::kAddrUserPart, zeb::kAddrWorkgroupPart})
      if (zeb::Fmtaddress(out, record, form).size() > 254) std::abort();
  }
  return 0;
}
