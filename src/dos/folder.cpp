// Held folders: opening one from a DOS path, and the operations on it that
// have no handle to hand out.
#include "dos/folder.h"

#include "dos/private/internal.h"

namespace dos {
using namespace detail;

namespace detail {

// canonical_name takes no separator, drive colon or wildcard (none is a
// byte of a name) and no "." or "..".
uint16_t entry_name(std::string_view name, std::string* canonical) {
  std::optional<std::string> c = canonical_name(name, false);
  if (!c) return kPathNotFound;
  *canonical = std::move(*c);
  return kOk;
}

}  // namespace detail

// The pointer is borrowed from the shared owner in held, so it may be used only while that or
// another owner lives. *error is written on failure alone; callers set it to kOk first.
Folder* HeldFolderAccess::folder(const HeldFolder& held, uint16_t* error) {
  Folder* f = held.folder_.get();
  if (!f) {
    *error = kInvalidHandle;
    return nullptr;
  }
  if (f->detached) {
    *error = kPathNotFound;
    return nullptr;
  }
  // Stamped only after both checks, so a refused call leaves the folder's last use as it was.
  f->used_seq = machine().seq;
  return f;
}

std::shared_ptr<Folder> HeldFolderAccess::shared(const HeldFolder& held) { return held.folder_; }

uint16_t HeldFolderAccess::entry(const HeldFolder& held, std::string_view name, Folder** folder,
                                 std::string* dos_name) {
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(held, &error);
  if (!f) return error;
  if (uint16_t e = entry_name(name, dos_name)) return e;
  // *dos_name is already filled when a device name is refused here, while *folder is still
  // untouched.
  if (device_of(*dos_name) != Device::None) return kAccessDenied;
  *folder = f;
  return kOk;
}

uint16_t HeldFolderAccess::host_entry(const HeldFolder& held, std::string_view name, Folder** folder,
                                      std::string* host_name) {
  if (uint16_t e = entry(held, name, folder, host_name)) return e;
  // Respelled in place only now, because the device check in entry() needs the DOS form.
  spell_for_host(host_name);
  return kOk;
}

uint16_t HeldFolderAccess::entries(const HeldFolder& from_folder, std::string_view from, const HeldFolder& to_folder,
                                   std::string_view to, Folder** source, std::string* a, Folder** target,
                                   std::string* b) {
  uint16_t error = kOk;
  // Both folders are checked before their drives are compared: an empty source with drive 0 and a
  // target on drive 2 gives error 6, not 17. If both are unusable, the source's error is returned.
  if (!HeldFolderAccess::folder(from_folder, &error) || !HeldFolderAccess::folder(to_folder, &error)) return error;
  if (from_folder.drive() != to_folder.drive()) return kNotSameDevice;
  if (uint16_t e = entry(from_folder, from, source, a)) return e;
  return entry(to_folder, to, target, b);
}

void HeldFolderAccess::hold(HeldFolder* held, std::shared_ptr<Folder> folder, uint8_t drive) {
  held->folder_ = std::move(folder);
  held->drive_ = drive;
}

uint16_t HeldFolder::open(std::string_view path, HeldFolder* out) {
  Machine& m = enter();
  DosPath p;
  if (uint16_t e = parse_path(path, false, &p)) return fail(path_error(e));
  if (p.device != Device::None) return fail(kAccessDenied);
  uint16_t error = kOk;
  // Every part of the path is resolved as a folder, the last one included.
  Folder* f = resolve_folder(p, p.parts.size(), &error);
  if (!f) return fail(error);
  // resolve_folder() gives a bare pointer, so the owning one is fetched from the machine's table.
  // The comparison makes sure that the entry under this key is the very folder just resolved.
  auto it = m.folders.find(std::make_pair(static_cast<int>(p.drive), f->key));
  if (it == m.folders.end() || it->second.get() != f) return fail(kPathNotFound);
  HeldFolderAccess::hold(out, it->second, p.drive);
  return kOk;
}

uint16_t HeldFolder::made_up_names(std::vector<std::string>* names) const {
  enter();
  names->clear();
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(*this, &error);
  if (!f) return fail(error);
  const uint16_t e = made_up_names_in(*f, names);
  // The detail helpers only return their code; passing it through fail() here records it.
  return e ? fail(e) : kOk;
}

uint16_t HeldFolder::commit() const {
  enter();
  uint16_t error = kOk;
  Folder* f = HeldFolderAccess::folder(*this, &error);
  if (!f) return fail(error);
  const uint16_t e = commit_folder(*f);
  return e ? fail(e) : kOk;
}

uint16_t HeldFolder::remove_stale(std::string_view name) const {
  enter();
  Folder* f = nullptr;
  std::string dos_name;
  if (uint16_t e = HeldFolderAccess::entry(*this, name, &f, &dos_name)) return fail(e);
  // This takes the DOS name, since locate_in() finds the host spelling that is then opened, locked
  // and unlinked.
  const uint16_t e = remove_stale_in(*f, dos_name);
  return e ? fail(e) : kOk;
}

}  // namespace dos
