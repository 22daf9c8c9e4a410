// From DOS paths to host paths.
//
// A DOS name is matched against the host folder without regard to case.
// The plain case, a host entry whose name is exactly the DOS name in
// capitals (as this layer and DOS programs create them), costs one host
// call: the operation is tried on the capital path first. Only when that
// misses is the folder listed. Listings are cached per folder and checked
// against the folder's inode and modification time before every use, so
// that files that other processes create, rename or delete are seen; the
// layer's own changes are applied to the cached listing, so that a mailbox
// of 20,000 files costs the same per message as one of 20.
//
// Host entries that are no DOS names (too long, characters DOS refuses, no
// code page 437 form, symbolic links) are invisible. Two host names that
// are one DOS name: the one spelled exactly in capitals wins, otherwise the
// smallest host name in byte order, and the other is hidden.
//
// A change by another process between the check of a listing and the
// layer's own change of the same folder can be missed until the folder
// changes again; the file systems of today stamp such changes finely
// enough that this needs two changes in the same instant.
#include <fcntl.h>

#include <algorithm>

#include "dos/boundary.h"
#include "dos/internal.h"

namespace dos::detail {
namespace {

constexpr size_t kMaxListings = 256;

const char* at_path(const std::string& rel) { return rel.empty() ? "." : rel.c_str(); }

bool same_stamp(const Listing& l, const struct stat& st) {
  return l.dev == st.st_dev && l.ino == st.st_ino && l.mtime.tv_sec == st.st_mtim.tv_sec &&
         l.mtime.tv_nsec == st.st_mtim.tv_nsec;
}

void take_stamp(Listing& l, const struct stat& st) {
  l.dev = st.st_dev;
  l.ino = st.st_ino;
  l.mtime = st.st_mtim;
}

// The DOS entry for a host name, or nothing when it is invisible.
std::optional<Entry> entry_for(const std::string& host_name) {
  std::string cp;
  if (!utf8_to_cp437(host_name, &cp)) return std::nullopt;
  auto name = canonical_host_name(cp);
  if (!name) return std::nullopt;
  return Entry{padded(*name), *name, host_name};
}

// Whether candidate wins over the holder of the same DOS name.
bool wins(const Entry& candidate, const Entry& holder) {
  std::string capital = cp437_to_utf8(candidate.dos_name);
  if (holder.host_name == capital) return false;
  if (candidate.host_name == capital) return true;
  return candidate.host_name < holder.host_name;
}

bool read_listing(int root_fd, const std::string& rel, Listing* out) {
  int fd = counted(H().open_beneath, root_fd, at_path(rel), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return false;
  struct stat st;
  // The stamp is taken before the entries are read: a change during the
  // reading shows as a newer stamp at the next check.
  if (counted(H().fstat, fd, &st) != 0) {
    close_fd(fd);
    return false;
  }
  take_stamp(*out, st);
  out->entries.clear();
  out->twins = false;
  alignas(8) char buf[32768];
  bool ok = true;
  for (;;) {
    ssize_t n = counted(H().getdents, fd, buf, sizeof buf);
    if (n < 0) ok = false;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      off += d->d_reclen;
      if (d->d_type == DT_LNK) continue;
      std::string host = d->d_name;
      if (host == "." || host == "..") continue;
      auto e = entry_for(host);
      if (!e) continue;
      auto [at, fresh] = out->entries.try_emplace(e->key, *e);
      if (fresh) continue;
      out->twins = true;
      if (wins(*e, at->second)) at->second = std::move(*e);
    }
  }
  close_fd(fd);
  return ok;
}

// Makes room in the cache: the listing checked longest ago goes, so that a
// large folder in use (USERS\ while each user's folders are visited) stays.
void drop_oldest_listing() {
  Machine& m = machine();
  auto oldest = m.listings.begin();
  for (auto it = m.listings.begin(); it != m.listings.end(); ++it)
    if (it->second->validated_seq < oldest->second->validated_seq) oldest = it;
  if (oldest != m.listings.end()) m.listings.erase(oldest);
}

}  // namespace

std::string join(const std::string& rel, const std::string& name) {
  return rel.empty() ? name : rel + "/" + name;
}

std::string folder_of(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string() : rel.substr(0, slash);
}

std::string base_of(const std::string& rel) {
  size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

std::string capital_path(const DosPath& p, size_t n) {
  std::string rel;
  for (size_t i = 0; i < n && i < p.parts.size(); ++i) rel = join(rel, cp437_to_utf8(p.parts[i]));
  return rel;
}

Listing* listing(int drive, const std::string& rel) {
  Machine& m = machine();
  const Drive& d = m.drives[drive];
  struct stat st;
  auto key = std::make_pair(drive, rel);
  auto it = m.listings.find(key);
  if (it != m.listings.end()) {
    if (it->second->validated_seq == m.seq) return it->second.get();
    if (counted(H().fstatat, d.root_fd, at_path(rel), &st, 0) == 0 && S_ISDIR(st.st_mode) &&
        same_stamp(*it->second, st)) {
      it->second->validated_seq = m.seq;
      return it->second.get();
    }
    m.listings.erase(it);
  }
  auto l = std::make_unique<Listing>();
  if (!read_listing(d.root_fd, rel, l.get())) return nullptr;
  l->validated_seq = m.seq;
  if (m.listings.size() >= kMaxListings) drop_oldest_listing();
  return m.listings.emplace(key, std::move(l)).first->second.get();
}

const Entry* find_entry(int drive, const std::string& rel, std::string_view dos_name) {
  Listing* l = listing(drive, rel);
  if (!l) return nullptr;
  auto it = l->entries.find(padded(dos_name));
  return it == l->entries.end() ? nullptr : &it->second;
}

void before_change(int drive, const std::string& rel) {
  Machine& m = machine();
  auto it = m.listings.find(std::make_pair(drive, rel));
  if (it == m.listings.end() || it->second->validated_seq == m.seq) return;
  struct stat st;
  if (counted(H().fstatat, m.drives[drive].root_fd, at_path(rel), &st, 0) == 0 && same_stamp(*it->second, st)) {
    it->second->validated_seq = m.seq;
    return;
  }
  m.listings.erase(it);
}

void after_change(int drive, const std::string& rel, const std::string& host_name, bool added) {
  Machine& m = machine();
  auto it = m.listings.find(std::make_pair(drive, rel));
  if (it == m.listings.end()) return;
  Listing& l = *it->second;
  if (l.validated_seq != m.seq) {  // not checked during this operation
    m.listings.erase(it);
    return;
  }
  auto e = entry_for(host_name);
  if (e) {
    auto pos = l.entries.find(e->key);
    bool present = pos != l.entries.end();
    uint32_t hex;
    if (added) {
      if (l.max_hex_known && hex_name(e->dos_name, &hex) && hex > l.max_hex) l.max_hex = hex;
      if (!present) l.entries.emplace(e->key, std::move(*e));
    } else if (present && pos->second.host_name == host_name && !l.twins) {
      l.entries.erase(pos);
    } else if (present) {
      m.listings.erase(it);  // a hidden twin may show now: list the folder again
      return;
    }
  }
  struct stat st;
  if (counted(H().fstatat, m.drives[drive].root_fd, at_path(rel), &st, 0) == 0) take_stamp(l, st);
  else m.listings.erase(it);
}

bool hex_name(std::string_view dos_name, uint32_t* value) {
  if (dos_name.size() != 8) return false;
  uint32_t v = 0;
  for (char c : dos_name) {
    int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
    if (digit < 0) return false;
    v = v * 16 + static_cast<uint32_t>(digit);
  }
  *value = v;
  return true;
}

void drop_listings() { machine().listings.clear(); }

// The state of a host entry below the drive root, found without following
// a symbolic link anywhere on the way: a link in the middle of a path must
// not lead a delete or a rename outside the drive.
bool stat_beneath(int root_fd, const std::string& rel, struct stat* st) {
  int fd = counted(H().open_beneath, root_fd, rel.c_str(), O_PATH | O_NOFOLLOW, 0);
  if (fd < 0) return false;
  // With O_PATH | O_NOFOLLOW a link at the end is opened as itself.
  bool ok = counted(H().fstat, fd, st) == 0 && !S_ISLNK(st->st_mode);
  close_fd(fd);
  return ok;
}

uint16_t resolve_folders(const DosPath& p, size_t n, std::string* rel) {
  const Drive& d = machine().drives[p.drive];
  if (n == 0) {
    rel->clear();
    return kOk;
  }
  std::string fast = capital_path(p, n);
  struct stat st;
  if (stat_beneath(d.root_fd, fast, &st) && S_ISDIR(st.st_mode)) {
    *rel = fast;
    return kOk;
  }
  std::string here;
  for (size_t i = 0; i < n; ++i) {
    const Entry* e = find_entry(p.drive, here, p.parts[i]);
    if (!e) return kPathNotFound;
    std::string next = join(here, e->host_name);
    if (counted(H().fstatat, d.root_fd, next.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
      return kPathNotFound;
    here = next;
  }
  *rel = here;
  return kOk;
}

uint16_t resolve_existing(const DosPath& p, std::string* rel, struct stat* state) {
  const Drive& d = machine().drives[p.drive];
  size_t n = p.parts.size();
  struct stat st;
  if (n == 0) {
    rel->clear();
    if (state && counted(H().fstat, d.root_fd, state) != 0) return error_from_errno(errno, kPathNotFound);
    return kOk;
  }
  std::string fast = capital_path(p, n);
  if (stat_beneath(d.root_fd, fast, &st)) {
    *rel = fast;
    if (state) *state = st;
    return kOk;
  }
  std::string folder;
  if (uint16_t e = resolve_folders(p, n - 1, &folder)) return e;
  const Entry* e = find_entry(p.drive, folder, p.parts[n - 1]);
  if (!e) return kFileNotFound;
  *rel = join(folder, e->host_name);
  if (state && !stat_beneath(d.root_fd, *rel, state)) return kFileNotFound;  // gone meanwhile
  return kOk;
}

uint16_t resolve_target(const DosPath& p, std::string* folder_rel, std::string* host_name, bool* exists) {
  size_t n = p.parts.size();
  if (n == 0) return kAccessDenied;  // the root itself
  std::string folder = capital_path(p, n - 1);
  // The check of the capital folder's listing also proves that it exists.
  if (!listing(p.drive, folder)) {
    if (uint16_t e = resolve_folders(p, n - 1, &folder)) return e;
    if (!listing(p.drive, folder)) return kPathNotFound;
  }
  const Entry* e = find_entry(p.drive, folder, p.parts[n - 1]);
  *folder_rel = folder;
  *exists = e != nullptr;
  *host_name = e ? e->host_name : cp437_to_utf8(p.parts[n - 1]);
  return kOk;
}

}  // namespace dos::detail
