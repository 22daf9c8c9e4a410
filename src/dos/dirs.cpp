// DOS directory services: make, remove and change directory, the current
// drive and directory, the drive check of the file-name parser, and the
// find-first/find-next search with its transfer area.
#include <fcntl.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/access.h"
#include "dos/folder.h"
#include "dos/private/internal.h"
#include "text/boundary.h"
#include "text/text.h"

namespace dos {
using namespace detail;

uint16_t mkdir(std::string_view path) {
  enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None || p.parts.empty()) return fail(kAccessDenied);
  Folder* f = nullptr;
  std::string host_name;
  bool exists = false;
  if (uint16_t e = locate_target(p, &f, &host_name, &exists)) return fail(e);
  if (exists) return fail(kAccessDenied);
  before_change(*f);
  if (counted(H().mkdirat, f->fd, host_name.c_str(), 0777) != 0)
    return fail(error_from_errno(errno, kPathNotFound));
  keep_group_share(*f, host_name, -1);
  after_change(*f, host_name, true, DT_DIR);
  return kOk;
}

uint16_t rmdir(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None || p.parts.empty()) return fail(kAccessDenied);  // a root
  if (m.drives[p.drive].cwd == p.parts) return fail(kCurrentDirectory);
  Located loc;
  if (uint16_t e = locate(p, &loc)) return fail(e == kFileNotFound ? kPathNotFound : e);
  if (!S_ISDIR(loc.st.st_mode)) return fail(kPathNotFound);
  Folder& f = *loc.folder;
  before_change(f);
  // Host entries that DOS cannot see still keep the folder from going.
  if (counted(H().unlinkat, f.fd, loc.host_name.c_str(), AT_REMOVEDIR) != 0)
    return fail(errno == ENOTDIR ? kPathNotFound : error_from_errno(errno, kPathNotFound));
  after_change(f, loc.host_name, false);
  drop_folders(p.drive, dos_key(p, p.parts.size()));
  return kOk;
}

uint16_t chdir(std::string_view path) {
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) return fail(kPathNotFound);
  uint16_t error = kOk;
  if (!resolve_folder(p, p.parts.size(), &error)) return fail(error);
  m.drives[p.drive].cwd = p.parts;
  return kOk;
}

uint16_t get_current_dir(uint8_t drive, std::string* directory) {
  Machine& m = enter();
  uint8_t index = drive == 0 ? m.current_drive : static_cast<uint8_t>(drive - 1);
  if (index >= 26 || !m.drives[index].exists) return fail(kInvalidDrive);
  std::string text;
  for (const std::string& part : m.drives[index].cwd) {
    if (!text.empty()) text += '\\';
    text += part;
  }
  *directory = text;
  return kOk;
}

uint8_t get_current_drive() { return enter().current_drive; }

uint8_t set_current_drive(uint8_t drive) {
  Machine& m = enter();
  if (drive < 26 && m.drives[drive].exists) m.current_drive = drive;
  return 26;
}

bool drive_exists(uint8_t drive) {
  Machine& m = enter();
  return drive < 26 && m.drives[drive].exists;
}

uint8_t parse_filename(std::string_view text) {
  Machine& m = enter();
  if (text.size() >= 2 && text[1] == ':') {
    uint8_t letter = zeb::to_upper(static_cast<uint8_t>(text[0]));
    if (letter < 'A' || letter > 'Z' || !m.drives[letter - 'A'].exists) return 0xFF;
  }
  return text.find_first_of("*?") != std::string_view::npos ? 1 : 0;
}

// ------------------------------------------------------------------ find
//
// The reserved bytes of the transfer area carry the search: byte 0 the
// drive (1 = A), bytes 1-11 the padded pattern, byte 12 the attributes,
// bytes 13-16 the number of the search slot and 17-20 its stamp, so that a
// transfer area whose slot was reused for a newer search ends cleanly.
// A search goes on after the name it returned last, in name order.

void set_dta(Dta* dta) {
  Machine& m = enter();
  m.dta = dta ? dta : &m.default_dta;
}

Dta* get_dta() { return enter().dta; }

namespace {

constexpr size_t kMaxSearches = 64;

void put32(uint8_t* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}
uint32_t get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// The attribute byte and the name; time, date and size 0.
void fill_name_only(Dta* dta, uint8_t attributes, std::string_view name) {
  uint8_t* b = dta->bytes;
  b[21] = attributes;
  std::memset(b + 22, 0, 8);
  std::memset(b + 30, 0, 13);
  std::memcpy(b + 30, name.data(), std::min<size_t>(name.size(), 12));
}

void fill_entry(Dta* dta, uint8_t attributes, const struct stat& st, std::string_view name) {
  fill_name_only(dta, attributes, name);
  uint8_t* b = dta->bytes;
  uint16_t time_word, date_word;
  host_to_dos_time(st.st_mtime, &time_word, &date_word);
  b[22] = static_cast<uint8_t>(time_word);
  b[23] = static_cast<uint8_t>(time_word >> 8);
  b[24] = static_cast<uint8_t>(date_word);
  b[25] = static_cast<uint8_t>(date_word >> 8);
  put32(b + 26, S_ISDIR(st.st_mode) ? 0 : static_cast<uint32_t>(st.st_size));
}

// Hidden, system and directory entries need their bits in the search's
// attributes; normal, read-only and archive files always match.
bool wanted(uint8_t entry, uint8_t search) {
  return (entry & (kAttrHidden | kAttrSystem | kAttrDirectory) & ~search) == 0;
}

// How long a search trusts the listing its previous step checked.
constexpr int64_t kSearchTrustNs = 50 * 1000 * 1000;

// Whether the search's previous step checked the listing, nothing has
// checked or changed it since, and that was moments ago: then the next
// step goes on without a host call. Every entry a step returns is looked
// at on the host anyway, and an entry made meanwhile need not be found by
// a search already under way.
Folder* trusted_listing(Search& s) {
  Machine& m = machine();
  if (s.checked_seq == 0) return nullptr;
  Folder* held = s.held.get();
  if (!held) {
    auto it = m.folders.find(
        std::make_pair(static_cast<int>(s.drive), dos_key(DosPath{s.drive, s.folder, Device::None}, s.folder.size())));
    if (it == m.folders.end()) return nullptr;
    held = it->second.get();
  }
  Folder& f = *held;
  if (!f.listed || f.validated_seq != s.checked_seq) return nullptr;
  if (monotonic_ns() - ns_of(s.checked_at) > kSearchTrustNs) return nullptr;
  f.used_seq = m.seq;
  f.validated_seq = m.seq;  // as checked by this step
  f.consulted = true;
  s.checked_seq = m.seq;
  return &f;
}

void note_checked(Search& s) {
  s.checked_seq = machine().seq;
  H().clock_gettime(CLOCK_MONOTONIC, &s.checked_at);
}

// The searched folder, held again when it was dropped meanwhile; a held
// folder's search stays in that folder.
Folder* search_folder(const Search& s) {
  if (s.held) return !s.held->detached && list_folder(*s.held) ? s.held.get() : nullptr;
  DosPath p;
  p.drive = s.drive;
  p.parts = s.folder;
  uint16_t error = kOk;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Folder* f = resolve_folder(p, p.parts.size(), &error);
    if (!f) return nullptr;
    bool gone = false;
    if (list_folder(*f, &gone)) return f;
    if (!gone) break;
  }
  return nullptr;
}

// Where the search goes on in the folder's listing: after the place it
// kept while the listing is the one it kept it in, else after the name it
// returned last.
Listing::const_iterator resume(const Search& s, const Folder& f) {
  return s.version != 0 && s.version == f.version ? s.next : f.entries.upper_bound(s.last_key);
}

void keep_place(Search& s, const Folder& f, Listing::const_iterator returned) {
  s.last_key = returned->first;
  s.next = std::next(returned);
  s.version = f.version;
}

// Entries come from the listing with their type: a folder that the search
// does not ask for is passed over without a look at its state.
uint16_t step(Search& s, Dta* dta) {
  Machine& m = machine();
  s.last_used = m.seq;
  Folder* f = trusted_listing(s);
  if (!f) {
    f = search_folder(s);
    if (!f) return kNoMoreFiles;
    note_checked(s);
  }
  struct stat st;
  while (s.phase < 2) {
    const char* name = s.phase == 0 ? "." : "..";
    ++s.phase;
    if (!(s.attributes & kAttrDirectory) || !matches(name_key(name), s.mask)) continue;
    if (s.names_only) fill_name_only(dta, kAttrDirectory, name);
    else fill_entry(dta, kAttrDirectory, f->state, name);  // as checked just now
    return kOk;
  }
  char name[12];
  for (auto it = resume(s, *f); it != f->entries.end(); ++it) {
    const auto& [key, e] = *it;
    if (!matches(key, s.mask)) continue;
    if (e.type == DT_DIR && !(s.attributes & kAttrDirectory)) continue;
    if (s.names_only) {
      keep_place(s, *f, it);
      fill_name_only(dta, e.type == DT_DIR ? kAttrDirectory : 0, std::string_view(name, name_into(key, name)));
      return kOk;
    }
    if (stat_entry(*f, e.host_name, &st) != 0) continue;  // gone
    uint8_t a = attributes_of(s.drive, *f, e.host_name, st);
    if (!wanted(a, s.attributes)) continue;
    keep_place(s, *f, it);
    fill_entry(dta, a, st, std::string_view(name, name_into(key, name)));
    return kOk;
  }
  return kNoMoreFiles;
}

int new_search() {
  Machine& m = machine();
  size_t oldest = 0;
  for (size_t i = 0; i < m.searches.size(); ++i) {
    if (!m.searches[i].used) return static_cast<int>(i);
    if (m.searches[i].last_used < m.searches[oldest].last_used) oldest = i;
  }
  if (m.searches.size() < kMaxSearches) {
    m.searches.emplace_back();
    return static_cast<int>(m.searches.size() - 1);
  }
  return static_cast<int>(oldest);
}

}  // namespace

namespace {

// A new search of the padded pattern in the folder: its first step.
uint16_t begin_search(uint8_t drive, std::vector<std::string> folder, std::shared_ptr<Folder> held,
                      const std::string& name, uint8_t attributes, bool names_only, bool root) {
  Machine& m = machine();
  int slot = new_search();
  Search& s = m.searches[static_cast<size_t>(slot)];
  s = Search();
  s.used = true;
  s.held = std::move(held);
  s.drive = drive;
  s.folder = std::move(folder);
  const std::string pattern = padded(name);  // 11 bytes, padded 8+3
  s.mask = pattern_mask(pattern);
  s.attributes = attributes;
  s.names_only = names_only;
  s.root = root;
  s.phase = s.root ? 2 : 0;
  s.stamp = ++m.search_stamp;
  Dta* dta = m.dta;
  std::memset(dta->bytes, 0, sizeof dta->bytes);
  dta->bytes[0] = static_cast<uint8_t>(drive + 1);
  std::memcpy(dta->bytes + 1, pattern.data(), 11);
  dta->bytes[12] = attributes;
  put32(dta->bytes + 13, static_cast<uint32_t>(slot));
  put32(dta->bytes + 17, static_cast<uint32_t>(s.stamp));
  if (uint16_t e = step(s, dta)) {
    s = Search();
    return fail(e);
  }
  return kOk;
}

uint16_t start_search(std::string_view pattern, uint8_t attributes, bool names_only) {
  if (pattern.empty() || pattern.back() == '\\' || pattern.back() == '/' || pattern.back() == ':')
    return fail(kPathNotFound);
  DosPath p;
  if (uint16_t e = parse_path(pattern, true, &p)) return fail(path_error(e));
  if (p.parts.empty()) return fail(kNoMoreFiles);
  std::string name = p.parts.back();
  uint16_t error = kOk;
  if (!resolve_folder(p, p.parts.size() - 1, &error)) return fail(error);
  const bool root = p.parts.size() == 1;
  p.parts.pop_back();
  return begin_search(p.drive, std::move(p.parts), nullptr, name, attributes, names_only, root);
}

// The same in a held folder, for a pattern of one name.
uint16_t start_held_search(const HeldFolder& folder, std::string_view pattern, uint8_t attributes,
                           bool names_only) {
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(folder, &error);
  if (!f) return fail(error);
  if (pattern.find_first_of("\\/:") != std::string_view::npos) return fail(kPathNotFound);
  std::optional<std::string> name = canonical_name(pattern, true);
  if (!name) return fail(kPathNotFound);
  return begin_search(folder.drive(), {}, HeldFolderAccess::shared(folder), *name, attributes, names_only,
                      f->key.empty());
}

}  // namespace

uint16_t HeldFolder::find_first(std::string_view pattern, uint8_t attributes) const {
  enter();
  return start_held_search(*this, pattern, attributes, false);
}

uint16_t HeldFolder::find_first_names(std::string_view pattern, uint8_t attributes) const {
  enter();
  return start_held_search(*this, pattern, static_cast<uint8_t>(attributes | kAttrHidden | kAttrSystem), true);
}

uint16_t find_first(std::string_view pattern, uint8_t attributes) {
  enter();
  return start_search(pattern, attributes, false);
}

uint16_t find_first_names(std::string_view pattern, uint8_t attributes) {
  enter();
  return start_search(pattern, static_cast<uint8_t>(attributes | kAttrHidden | kAttrSystem), true);
}

uint16_t find_next() {
  Machine& m = enter();
  Dta* dta = m.dta;
  uint32_t slot = get32(dta->bytes + 13);
  uint32_t stamp = get32(dta->bytes + 17);
  if (slot >= m.searches.size()) return fail(kNoMoreFiles);
  Search& s = m.searches[slot];
  if (!s.used || static_cast<uint32_t>(s.stamp) != stamp) return fail(kNoMoreFiles);
  if (uint16_t e = step(s, dta)) {
    s = Search();  // and its folder let go
    return fail(e);
  }
  return kOk;
}

// --------------------------------------------------------------- network

uint16_t get_redirection(uint16_t index, std::string* local, std::string* remote, uint8_t* device_type,
                         uint16_t* user_value) {
  Machine& m = enter();
  uint16_t n = 0;
  for (int i = 0; i < 26; ++i) {
    const Drive& d = m.drives[i];
    if (!d.network) continue;
    if (n++ != index) continue;
    *local = std::string(1, static_cast<char>('A' + i)) + ":";
    *remote = d.remote;
    *device_type = 4;
    *user_value = d.user_value;
    return kOk;
  }
  return fail(kNoMoreFiles);
}

}  // namespace dos
