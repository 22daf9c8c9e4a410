#include "files/scandir.h"

#include <cstring>

#include "dos/dos.h"

namespace zeb {

namespace {

// Fields of the transfer area after a find.
constexpr size_t kAttributeOffset = 21;
constexpr size_t kSizeOffset = 26;
constexpr size_t kNameOffset = 30;
constexpr size_t kNameBytes = 13;

std::string entry_name(const dos::Dta& dta) {
  const char* name = reinterpret_cast<const char*>(dta.bytes + kNameOffset);
  return std::string(name, strnlen(name, kNameBytes));
}

uint32_t entry_size(const dos::Dta& dta) {
  const uint8_t* b = dta.bytes + kSizeOffset;
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

// The walk from the first find on; `first` starts the search.
template <class First>
int walk(const std::string& directory, const ScanCallback& callback, First first) {
  dos::Dta search{};
  dos::Dta* caller = dos::get_dta();
  dos::set_dta(&search);
  int count = 0;
  uint16_t error = first();
  while (error == dos::kOk) {
    dos::set_dta(caller);
    if (!callback) return 1;
    std::string name = entry_name(search);
    if (callback(name.c_str(), search.bytes[kAttributeOffset], entry_size(search), directory) != 0)
      ++count;
    dos::set_dta(&search);
    error = dos::find_next();
  }
  dos::set_dta(caller);
  if (!callback) return 0;
  callback(nullptr, 0, 0, directory);
  return count;
}

// The walk of both forms.
int scan(std::string_view pattern, const ScanCallback& callback, bool names_only) {
  // The directory text is what a callback puts in front of an entry name:
  // the pattern up to its last backslash, or up to a drive colon.
  size_t cut = pattern.find_last_of("\\:");
  std::string directory(cut == std::string_view::npos ? std::string_view() : pattern.substr(0, cut + 1));
  return walk(directory, callback, [&] {
    return names_only ? dos::find_first_names(pattern, kScanAttributes) : dos::find_first(pattern, kScanAttributes);
  });
}

}  // namespace

int Scandir(std::string_view pattern, const ScanCallback& callback) { return scan(pattern, callback, false); }

int Scandir_names(std::string_view pattern, const ScanCallback& callback) { return scan(pattern, callback, true); }

int Scandir_names_in(const dos::HeldFolder& folder, std::string_view name, const std::string& directory,
                     const ScanCallback& callback) {
  return walk(directory, callback, [&] { return folder.find_first_names(name, kScanAttributes); });
}

}  // namespace zeb
