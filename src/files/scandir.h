// Directory enumeration.
//
// Scandir walks the entries that a DOS wildcard pattern names, hidden and
// system files and subdirectories included (with "." and ".." of every
// directory but a root), in the order DOS returns them. The callback may use
// any DOS service, a nested Scandir among them: the scan keeps its own
// search record, and during every callback the disk transfer area is the
// caller's again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dos/folder.h"

namespace zeb {

// Called with the entry's name ("NAME.EXT"), attribute byte, size and the
// directory text of the pattern (the pattern up to and including its last
// backslash; without one, its drive and colon or the empty text), so that
// directory + name names the entry; nonzero counts the entry.
// After the last entry it is called once more with a null name (attribute
// and size 0); its result there is not counted.
using ScanCallback =
    std::function<int(const char* name, uint8_t attribute, uint32_t size, const std::string& directory)>;

// The attributes the search asks for: hidden, system and directory.
constexpr uint8_t kScanAttributes = 22;

// With a callback: the number of entries the callback counted. Without one
// (empty): 1 when the pattern names at least one entry, else 0. A pattern
// that names nothing, a missing directory or drive end the search at once
// (result 0, the end call still made); their DOS error codes are not kept.
int Scandir(std::string_view pattern, const ScanCallback& callback);

// The same walk for callbacks that look only at names and at the directory
// bit: the attribute byte holds only that bit and the size is 0, and no
// entry's state is read on the way (see dos::find_first_names).
int Scandir_names(std::string_view pattern, const ScanCallback& callback);

// Scandir_names in a held folder: `name` is the pattern's last part (one
// name, wildcards allowed) and `directory` the text handed to the callback.
int Scandir_names_in(const dos::HeldFolder& folder, std::string_view name, const std::string& directory,
                     const ScanCallback& callback);

}  // namespace zeb
