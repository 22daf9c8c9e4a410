// From DOS paths to host entries, through held folders.
//
// A DOS path is reached in two steps. Its folder is resolved to a held
// descriptor, opened beneath the drive's root with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS: the whole capital path in one step beneath the
// nearest folder already held, and only when that misses one component at
// a time through the case-blind listings. Then the last name alone is acted
// on with an *at call relative to that descriptor, never following a link.
// A user who renames or swaps a folder on the way meanwhile, even for a
// symbolic link to a folder outside the drive, cannot redirect the act: the
// descriptor still names the folder that was resolved.
//
// Held folders are kept for the run and trusted until an act in one fails
// or its listing is checked; a folder that has been removed meanwhile is
// then dropped and resolved again. A folder renamed by another process is
// followed under its new name until then, as a process's working folder is.
//
// A DOS name is matched against the host folder without regard to case.
// The plain case, a host entry whose name is exactly the DOS name in
// capitals (as this layer and DOS programs create them), costs one host
// call. Only when that misses is the folder listed. Listings are kept with
// the folder and checked against its inode and modification time (an fstat
// of the held descriptor) before every use, so that files that other
// processes create, rename or delete are seen; the layer's own changes are
// applied to the kept listing, so that a mailbox of 20,000 files costs the
// same per message as one of 20.
//
// Host entries that are no DOS names (too long, characters DOS refuses, no
// code page 437 form) and entries that are neither regular files nor
// folders (symbolic links, FIFOs, sockets, devices) are invisible. Two host
// names that are one DOS name: the one spelled exactly in capitals wins,
// otherwise the smallest host name in byte order, and the other is hidden.
//
// A change by another process between the check of a listing and the
// layer's own change of the same folder can be missed until the folder
// changes again; the file systems of today stamp such changes finely
// enough that this needs two changes in the same instant.
#include <fcntl.h>

#include <algorithm>
#include <cstring>

#include "dos/private/internal.h"
#include "text/boundary.h"
#include "text/text.h"

namespace dos::detail {
namespace {

// Held folders beyond this many are closed, the one used longest ago first.
constexpr size_t kMaxFolders = 256;

bool same_stamp(const Folder& f, const struct stat& st) {
  return f.dev == st.st_dev && f.ino == st.st_ino && f.mtime.tv_sec == st.st_mtim.tv_sec &&
         f.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void take_stamp(Folder& f, const struct stat& st) {
  f.dev = st.st_dev;
  f.ino = st.st_ino;
  f.mtime = st.st_mtim;
}

bool visible_type(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

// Eight bytes at a time, the last eight (or four) taken where they end,
// over bytes looked at before: a DOS name is checked in one or two loads.
bool is_ascii(std::string_view s) {
  const char* p = s.data();
  const size_t n = s.size();
  if (n >= 8) {
    uint64_t word;
    for (size_t i = 0; i + 8 < n; i += 8) {
      std::memcpy(&word, p + i, sizeof word);
      if (word & 0x8080808080808080u) return false;
    }
    std::memcpy(&word, p + n - 8, sizeof word);
    return (word & 0x8080808080808080u) == 0;
  }
  if (n >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, p, sizeof head);
    std::memcpy(&tail, p + n - 4, sizeof tail);
    return ((head | tail) & 0x80808080u) == 0;
  }
  for (size_t i = 0; i < n; ++i)
    if (static_cast<uint8_t>(p[i]) >= 0x80) return false;
  return true;
}

// The key of a host name that is a DOS name exactly, and whether the host
// spells that name otherwise than in capitals; false for a name DOS does
// not see. An ASCII name is its own code page 437 form.
bool host_key(std::string_view host_name, NameKey* key, bool* lower) {
  if (already_canonical_key(host_name, key)) {  // most names: plain capitals
    *lower = false;
    return true;
  }
  std::optional<std::string> name;
  if (is_ascii(host_name)) {
    name = canonical_host_name(host_name);
    if (!name) return false;
    *lower = *name != host_name;
  } else {
    std::string cp;
    if (!utf8_to_cp437(host_name, &cp)) return false;
    name = canonical_host_name(cp);
    if (!name) return false;
    *lower = host_name != cp437_to_utf8(*name);
  }
  *key = name_key(*name);
  return true;
}

// Whether the host name `candidate` wins the DOS name of the key over the
// host name that holds it.
bool wins(const NameKey& key, std::string_view candidate, std::string_view holder) {
  const std::string capital = cp437_to_utf8(name_of(key));
  if (holder == capital) return false;
  if (candidate == capital) return true;
  return candidate < holder;
}

// Marks a change of the folder's entries: a search that kept its place in
// them looks it up again.
void new_version(Folder& f) {
  static uint64_t last = 0;  // for the process, whatever the machine forgets
  f.version = ++last;
}

// The entry type from getdents64, asking the file system only where it
// does not say (DT_UNKNOWN): 0 for an entry that DOS does not see.
uint8_t dos_type(int fd, const char* name, uint8_t d_type) {
  if (d_type == DT_REG || d_type == DT_DIR) return d_type;
  if (d_type != DT_UNKNOWN) return 0;  // links, FIFOs, sockets, devices
  struct stat st;
  if (counted(H().fstatat, fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  return S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : 0;
}

// Reads a folder's entries through fd, one getdents64 block at a time,
// and hands each dirent to `each`; with `enough` given, no further block
// is read once it is set. 0 at the end, or -1 with errno when a read fails.
template <class Each>
int read_entries(int fd, Each&& each, const bool* enough = nullptr) {
  alignas(8) char buf[32768];
  while (!enough || !*enough) {
    const ssize_t n = counted(H().getdents, fd, buf, sizeof buf);
    if (n <= 0) return n == 0 ? 0 : -1;
    for (ssize_t off = 0; off < n;) {
      const auto* d = reinterpret_cast<const struct dirent64*>(buf + off);
      off += d->d_reclen;
      each(*d);
    }
  }
  return 0;
}

// *hint is where the entry read before went: the place of the next one
// too when the folder hands its names out in order, either way round.
void add_entry(Folder& f, int fd, const struct dirent64& d, Listing::iterator* hint) {
  if (d.d_name[0] == '.' && (d.d_name[1] == 0 || (d.d_name[1] == '.' && d.d_name[2] == 0))) return;
  uint8_t type = dos_type(fd, d.d_name, d.d_type);
  if (type == 0) return;
  const std::string_view host(d.d_name);
  NameKey key;
  bool lower = false;
  if (!host_key(host, &key, &lower)) return;
  if (lower) f.lower = true;
  const size_t before = f.entries.size();
  *hint = f.entries.try_emplace(*hint, key);
  Entry& e = (*hint)->second;
  if (f.entries.size() == before) {  // a twin
    f.twins = true;
    if (!wins(key, host, e.host_name)) return;
  }
  e.host_name.assign(host);
  e.type = type;
}

// A descriptor of the folder that getdents64 reads from the start.
int listing_descriptor(Folder& f, bool* own) {
  *own = !f.readable;
  if (f.readable && f.at_start) {
    f.at_start = false;  // a descriptor opened just now reads from the start
    return f.fd;
  }
  if (f.readable) return counted(H().lseek, f.fd, 0, SEEK_SET) == 0 ? f.fd : -1;
  return counted(H().open_beneath, f.fd, ".", O_RDONLY | O_DIRECTORY, 0);
}

bool read_listing(Folder& f, const struct stat& st) {
  bool own = false;
  int fd = listing_descriptor(f, &own);
  if (fd < 0) return false;
  // The stamp was taken before the entries are read: a change during the
  // reading shows as a newer stamp at the next check.
  take_stamp(f, st);
  f.entries.clear();
  new_version(f);
  f.twins = false;
  f.lower = false;
  f.max_hex_known = false;
  Listing::iterator hint = f.entries.end();
  const bool ok = read_entries(fd, [&](const struct dirent64& d) { add_entry(f, fd, d, &hint); }) == 0;
  if (own) close_fd(fd);
  f.listed = ok;
  return ok;
}

// A folder that is dropped stays alive until the next operation begins:
// the current one may still hold a pointer to it (its acts then fail).
void retire(std::shared_ptr<Folder> f) { machine().retired.push_back(std::move(f)); }

// Makes room: the folder used longest ago goes, but none that the current
// operation holds (its pointers must stay good) and none that a
// dos::HeldFolder holds.
void make_room() {
  Machine& m = machine();
  if (m.folders.size() < kMaxFolders) return;
  auto oldest = m.folders.end();
  for (auto it = m.folders.begin(); it != m.folders.end(); ++it) {
    if (!it->second->owned || it->second->used_seq == m.seq || it->second.use_count() > 1) continue;
    if (oldest == m.folders.end() || it->second->used_seq < oldest->second->used_seq) oldest = it;
  }
  if (oldest == m.folders.end()) return;
  retire(std::move(oldest->second));
  m.folders.erase(oldest);
}

Folder* root_folder(int drive) {
  Machine& m = machine();
  auto key = std::make_pair(drive, std::string());
  auto it = m.folders.find(key);
  if (it != m.folders.end()) return it->second.get();
  auto f = std::make_shared<Folder>();
  f->fd = m.drives[drive].root_fd;
  f->owned = false;
  return m.folders.emplace(key, std::move(f)).first->second.get();
}

// Opens a folder beneath another; the descriptor is readable when the
// process may list it, else O_PATH.
int open_folder(int base, const std::string& rel, bool* readable) {
  int fd = counted(H().open_beneath, base, rel.c_str(), O_RDONLY | O_DIRECTORY, 0);
  *readable = fd >= 0;
  if (fd < 0 && errno == EACCES)
    fd = counted(H().open_beneath, base, rel.c_str(), O_PATH | O_DIRECTORY, 0);
  return fd;
}

Folder* hold(int drive, const std::string& key, const std::string& rel, int fd, bool readable) {
  Machine& m = machine();
  make_room();
  auto f = std::make_shared<Folder>();
  f->fd = fd;
  f->readable = readable;
  f->at_start = readable;
  f->key = key;
  f->rel = rel;
  f->used_seq = m.seq;
  auto& slot = m.folders[std::make_pair(drive, key)];
  if (slot) retire(std::move(slot));
  slot = std::move(f);
  return slot.get();
}

Folder* held(int drive, const std::string& key) {
  Machine& m = machine();
  auto it = m.folders.find(std::make_pair(drive, key));
  if (it == m.folders.end()) return nullptr;
  it->second->used_seq = m.seq;
  return it->second.get();
}

// One step down: the child folder `dos_name` of a held folder, without
// regard to case.
Folder* step_down(int drive, Folder& parent, const std::string& dos_name) {
  std::string key = parent.key.empty() ? dos_name : parent.key + "\\" + dos_name;
  std::string capital = cp437_to_utf8(dos_name);
  bool readable = false;
  int fd = open_folder(parent.fd, capital, &readable);
  std::string host = capital;
  if (fd < 0) {
    const Entry* e = find_entry(parent, dos_name);
    if (!e || e->type != DT_DIR || e->host_name == capital) return nullptr;
    host = e->host_name;
    fd = open_folder(parent.fd, host, &readable);
    if (fd < 0) return nullptr;
  }
  return hold(drive, key, join(parent.rel, host), fd, readable);
}

// The nearest held folder on the way to the first n parts, and its depth.
Folder* nearest_held(const DosPath& p, size_t n, size_t* depth) {
  for (size_t k = n; k > 0; --k) {
    if (Folder* f = held(p.drive, dos_key(p, k))) {
      *depth = k;
      return f;
    }
  }
  *depth = 0;
  Folder* root = root_folder(p.drive);
  root->used_seq = machine().seq;
  return root;
}

// Null when a part is missing; *stale when the held folder it started from
// was removed meanwhile (it is dropped then).
Folder* resolve_once(const DosPath& p, size_t n, bool* stale) {
  size_t k = 0;
  Folder* base = nearest_held(p, n, &k);
  if (k == n) return base;
  std::string rest;
  for (size_t i = k; i < n; ++i) rest = join(rest, cp437_to_utf8(p.parts[i]));
  bool readable = false;
  int fd = open_folder(base->fd, rest, &readable);
  if (fd >= 0) return hold(p.drive, dos_key(p, n), join(base->rel, rest), fd, readable);
  if (errno == ENOENT && folder_gone(*base)) {
    *stale = true;
    return nullptr;
  }
  for (size_t i = k; i < n && base; ++i) base = step_down(p.drive, *base, p.parts[i]);
  return base;
}

}  // namespace

void release_retired() { machine().retired.clear(); }

std::string join(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

void spell_for_host(std::string* name) {
  if (!is_ascii(*name)) *name = cp437_to_utf8(*name);
}

std::string dos_key(const DosPath& p, size_t n) {
  std::string key;
  for (size_t i = 0; i < n && i < p.parts.size(); ++i) {
    if (i > 0) key += '\\';
    key += p.parts[i];
  }
  return key;
}

bool folder_gone(Folder& f) {
  struct stat st;
  if (counted(H().fstat, f.fd, &st) == 0 && st.st_nlink > 0) return false;
  if (!f.owned) return false;  // a drive's root stays
  Machine& m = machine();
  for (auto& [key, folder] : m.folders)
    if (folder.get() == &f) {
      drop_folders(key.first, f.key);
      return true;
    }
  return false;
}

Folder* resolve_folder(const DosPath& p, size_t n, uint16_t* error) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool stale = false;
    if (Folder* f = resolve_once(p, n, &stale)) return f;
    if (!stale) break;
  }
  *error = kPathNotFound;
  return nullptr;
}

bool list_folder(Folder& f, bool* gone) {
  Machine& m = machine();
  f.used_seq = m.seq;
  if (f.listed && f.validated_seq == m.seq) {
    f.consulted = true;
    return true;
  }
  struct stat st;
  if (counted(H().fstat, f.fd, &st) != 0) return false;
  if (st.st_nlink == 0 && f.owned) {
    // Removed meanwhile: what was held is no longer on any path.
    if (gone) *gone = true;
    for (auto& [key, folder] : m.folders)
      if (folder.get() == &f) {
        drop_folders(key.first, f.key);
        break;
      }
    return false;
  }
  if (!f.listed || !same_stamp(f, st)) {
    if (!read_listing(f, st)) return false;
  }
  f.validated_seq = m.seq;
  f.state = st;
  f.consulted = true;
  return true;
}

const Entry* find_entry(Folder& f, std::string_view dos_name) {
  if (!list_folder(f)) return nullptr;
  auto it = f.entries.find(name_key(dos_name));
  return it == f.entries.end() ? nullptr : &it->second;
}

void before_change(Folder& f) {
  Machine& m = machine();
  if (!f.listed || f.validated_seq == m.seq) return;
  if (!f.consulted) {  // unused since the last change: let it go
    f.listed = false;
    return;
  }
  struct stat st;
  if (counted(H().fstat, f.fd, &st) == 0 && same_stamp(f, st)) {
    f.validated_seq = m.seq;
    f.state = st;
    return;
  }
  f.listed = false;
}

void after_change(Folder& f, const std::string& host_name, bool added, uint8_t type, bool restamp) {
  Machine& m = machine();
  if (!f.listed) return;
  if (f.validated_seq != m.seq) {  // not checked during this operation
    f.listed = false;
    return;
  }
  NameKey key;
  bool lower = false;
  if (host_key(host_name, &key, &lower)) {
    auto pos = f.entries.lower_bound(key);
    bool present = pos != f.entries.end() && pos->first == key;
    uint32_t hex;
    if (added) {
      if (f.max_hex_known && hex_name_of(key, &hex) && hex > f.max_hex) f.max_hex = hex;
      if (lower) f.lower = true;
      if (!present) {
        f.entries.emplace_hint(pos, key, Entry{host_name, type});
        new_version(f);
      }
    } else if (present && pos->second.host_name == host_name && !f.twins) {
      f.entries.erase(pos);
      new_version(f);
    } else if (present) {
      f.listed = false;  // a hidden twin may show now: list the folder again
      return;
    }
  }
  if (!restamp) return;
  struct stat st;
  if (counted(H().fstat, f.fd, &st) == 0) take_stamp(f, st);
  else f.listed = false;
  f.consulted = false;
}

void drop_folders(int drive, const std::string& key) {
  Machine& m = machine();
  for (auto it = m.folders.begin(); it != m.folders.end();) {
    bool drop = it->first.first == drive && it->second->owned && below(it->first.second, key);
    if (!drop) {
      ++it;
      continue;
    }
    retire(std::move(it->second));
    it = m.folders.erase(it);
  }
}

void drop_drive_folders(int drive) {
  Machine& m = machine();
  for (auto it = m.folders.begin(); it != m.folders.end();) {
    if (it->first.first != drive) {
      ++it;
      continue;
    }
    it->second->detached = true;
    retire(std::move(it->second));
    it = m.folders.erase(it);
  }
}

void drop_listings() {
  for (auto& [key, f] : machine().folders) f->listed = false;
}

int stat_entry(const Folder& f, const std::string& host_name, struct stat* st) {
  if (counted(H().fstatat, f.fd, host_name.c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (visible_type(st->st_mode)) return 0;
  errno = ENOENT;
  return -1;
}

namespace {

// A folder whose listing is not at hand and would be large (the 30,000
// users of USERS\): a name to be made there is checked against the
// entries that could be its twins instead of listing the folder. Its size
// is that of the folder's entries on the host (20 bytes an entry on tmpfs,
// a block for some 100 on ext4).
constexpr off_t kLargeFolder = 64 * 1024;

// The spellings a host name of an ASCII DOS name can have, capitals first:
// the case of every letter, up to 8 letters; false for more letters or
// another character.
bool spellings(const std::string& dos_name, std::vector<std::string>* out) {
  std::vector<size_t> letters;
  for (size_t i = 0; i < dos_name.size(); ++i) {
    auto c = static_cast<uint8_t>(dos_name[i]);
    if (c >= 0x80) return false;
    if (c >= 'A' && c <= 'Z') letters.push_back(i);
  }
  if (letters.size() > 8) return false;
  for (unsigned mask = 0; mask < (1u << letters.size()); ++mask) {
    std::string v = dos_name;
    for (size_t k = 0; k < letters.size(); ++k)
      if (mask & (1u << k)) v[letters[k]] = static_cast<char>(v[letters[k]] - 'A' + 'a');
    out->push_back(std::move(v));
  }
  return true;
}

// The host name of the entry that is dos_name, read through the folder's
// entries one block at a time without keeping them.
bool scan_for(const Folder& f, const std::string& dos_name, std::string* host) {
  int fd = counted(H().open_beneath, f.fd, ".", O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  const NameKey key = name_key(dos_name);
  bool found = false;  // the rest of its block is read for a twin that wins
  read_entries(
      fd,
      [&](const struct dirent64& d) {
        NameKey k;
        bool lower = false;
        if (!host_key(d.d_name, &k, &lower) || k != key || dos_type(fd, d.d_name, d.d_type) == 0) return;
        if (!found || wins(key, d.d_name, *host)) *host = d.d_name;
        found = true;
      },
      &found);
  close_fd(fd);
  return found;
}

}  // namespace

bool large_unlisted(Folder& f) {
  Machine& m = machine();
  if (f.listed && f.validated_seq == m.seq) return false;
  struct stat st;
  if (counted(H().fstat, f.fd, &st) != 0) return false;
  if (f.listed && same_stamp(f, st)) {
    f.validated_seq = m.seq;
    f.state = st;
    return false;
  }
  return st.st_nlink > 0 && st.st_size > kLargeFolder;
}

bool find_twin(const Folder& f, const std::string& dos_name, std::string* host_name, bool* exists) {
  std::vector<std::string> names;
  *exists = false;
  *host_name = cp437_to_utf8(dos_name);
  if (!spellings(dos_name, &names)) {
    *exists = scan_for(f, dos_name, host_name);
    return true;
  }
  for (const std::string& name : names) {
    struct stat st;
    if (stat_entry(f, name, &st) != 0) continue;
    *host_name = name;
    *exists = true;
    return true;
  }
  return true;
}

uint16_t locate_in(Folder& f, const std::string& dos_name, Located* out, bool capital_missed, bool* gone) {
  const std::string capital = cp437_to_utf8(dos_name);
  if (!capital_missed) {
    if (stat_entry(f, capital, &out->st) == 0) {
      out->folder = &f;
      out->host_name = capital;
      return kOk;
    }
    if (errno != ENOENT && errno != ENOTDIR) return error_from_errno(errno);
  }
  if (!list_folder(f, gone)) return kFileNotFound;
  const Entry* e = find_entry(f, dos_name);
  if (!e || e->host_name == capital) return kFileNotFound;
  if (stat_entry(f, e->host_name, &out->st) != 0) return kFileNotFound;  // gone meanwhile
  out->folder = &f;
  out->host_name = e->host_name;
  return kOk;
}

uint16_t locate(const DosPath& p, Located* out, bool capital_missed) {
  size_t n = p.parts.size();
  if (n == 0 || p.device != Device::None) return kAccessDenied;
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint16_t error = kOk;
    Folder* f = resolve_folder(p, n - 1, &error);
    if (!f) return error;
    bool gone = false;
    const uint16_t e = locate_in(*f, p.parts[n - 1], out, capital_missed && attempt == 0, &gone);
    if (!gone) return e;
  }
  return kPathNotFound;
}

uint16_t locate_kind(const DosPath& p, Located* out) {
  size_t n = p.parts.size();
  if (n == 0 || p.device != Device::None) return kAccessDenied;
  Machine& m = machine();
  auto it = m.folders.find(std::make_pair(static_cast<int>(p.drive), dos_key(p, n - 1)));
  if (it != m.folders.end()) {
    Folder& f = *it->second;
    if (f.listed && f.validated_seq == m.seq) {
      auto e = f.entries.find(name_key(p.parts[n - 1]));
      if (e != f.entries.end() && (e->second.type == DT_REG || e->second.type == DT_DIR)) {
        f.used_seq = m.seq;
        f.consulted = true;
        out->folder = &f;
        out->host_name = e->second.host_name;
        out->st = {};
        out->st.st_mode = e->second.type == DT_DIR ? S_IFDIR : S_IFREG;
        return kOk;
      }
    }
  }
  return locate(p, out);
}

uint16_t locate_target_in(Folder& f, const std::string& dos_name, std::string* host_name, bool* exists,
                          bool* gone) {
  if (large_unlisted(f)) {
    if (!find_twin(f, dos_name, host_name, exists)) return kPathNotFound;
    return kOk;
  }
  if (!list_folder(f, gone)) return kPathNotFound;
  const Entry* e = find_entry(f, dos_name);
  *exists = e != nullptr;
  *host_name = e ? e->host_name : cp437_to_utf8(dos_name);
  return kOk;
}

uint16_t locate_target(const DosPath& p, Folder** folder, std::string* host_name, bool* exists) {
  size_t n = p.parts.size();
  if (n == 0) return kAccessDenied;  // the root itself
  for (int attempt = 0; attempt < 2; ++attempt) {
    uint16_t error = kOk;
    Folder* f = resolve_folder(p, n - 1, &error);
    if (!f) return error;
    bool gone = false;
    const uint16_t e = locate_target_in(*f, p.parts[n - 1], host_name, exists, &gone);
    if (gone) continue;
    if (e == kOk) *folder = f;
    return e;
  }
  return kPathNotFound;
}

bool hex_name_of(const NameKey& key, uint32_t* value) {
  char name[12];
  return zeb::hex_name_value(std::string_view(name, name_into(key, name)), value);
}

bool below(const std::string& key, const std::string& top) {
  if (top.empty()) return true;
  return key == top || (key.size() > top.size() && key.compare(0, top.size(), top) == 0 && key[top.size()] == '\\');
}

}  // namespace dos::detail

namespace dos {
using namespace detail;

namespace {

void add_made_up(int fd, const struct dirent64& d, std::vector<std::string>* names) {
  if (d.d_name[0] == '.' || !is_ascii(d.d_name)) return;
  if (d.d_type == DT_DIR || (d.d_type == DT_UNKNOWN && dos_type(fd, d.d_name, d.d_type) == DT_DIR)) return;
  if (auto name = canonical_host_name(d.d_name)) names->push_back(std::move(*name));
}

}  // namespace

namespace detail {

uint16_t made_up_names_in(Folder& f, std::vector<std::string>* names) {
  names->clear();
  // The folder's own descriptor where it is readable (from its start),
  // else one opened for the reading.
  bool own = false;
  int fd = listing_descriptor(f, &own);
  if (fd < 0) return error_from_errno(errno, kPathNotFound);
  const int r = read_entries(fd, [&](const struct dirent64& d) { add_made_up(fd, d, names); });
  const int err = errno;
  if (own) close_fd(fd);
  return r < 0 ? error_from_errno(err) : kOk;
}

}  // namespace detail

}  // namespace dos
