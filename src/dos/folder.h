// Held folders: a DOS folder opened once and then acted on by the names of
// its entries.
//
// A program that names the files of one folder over and over (UNSEAL's
// mailbox and destination, a writer's queue) opens the folder once: its
// path is parsed and resolved beneath the drive's root then, and the
// folder is held by its host descriptor for as long as the HeldFolder
// lives. Each operation below then takes one 8.3 name (code page 437, any
// case, no drive and no separator) and acts on that entry of the folder
// with one call relative to the descriptor, as the path calls of dos.h do
// once they have found the folder. The path calls remain for the code
// that has paths.
//
// What is held is the folder itself, not its path: a folder that another
// process renames is followed under its new name; one that is removed
// makes every operation fail with error 3; one whose drive is disconnected
// (or a machine that dos::reset() forgot) fails them with error 3 too.
// Listings are shared with the path calls, so that a name made through one
// is seen by the other.
//
// Calling sequence:
//
//   dos::HeldFolder out;
//   if (dos::HeldFolder::open("C:\\ZEB\\OUT\\", &out) != dos::kOk) ...;
//   dos::Handle h;
//   if (out.create_new_made_up("0000ABCD.$$$", 0, &h) == dos::kOk) ...;
//   ... out.rename_made_up("0000ABCD.$$$", out, "0000ABCD") ...
//   ... out.commit() ...
//
// Every operation returns 0 or the DOS error code, as the calls of dos.h
// do, records it for extended_error(), and leaves its results alone on
// failure. A HeldFolder that holds nothing (default-made, or moved from)
// answers error 6, as a closed handle does. Move-only; the last owner of a
// folder closes its descriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dos/dos.h"

namespace dos {

namespace detail {
struct Folder;
}

class HeldFolder {
 public:
  HeldFolder() = default;
  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) noexcept = default;
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;
  ~HeldFolder() = default;

  // Opens the folder that the DOS path names, with or without a final
  // backslash ("C:\ZEB\MAIL", "C:\ZEB\MAIL\", "C:\" for a root). Error 3
  // when it is missing or no folder (also for a drive that does not
  // exist), 5 for a device.
  [[nodiscard]] static uint16_t open(std::string_view path, HeldFolder* out);

  // Whether a folder is held.
  bool held() const { return folder_ != nullptr; }

  // As dos::open on the entry `name` of the folder (without regard to
  // case, a device name opening the device).
  [[nodiscard]] uint16_t open_file(std::string_view name, uint8_t mode, Handle* handle) const;

  // As dos::create_new (5Bh): a file that must not exist yet in any case
  // (error 80).
  [[nodiscard]] uint16_t create_new(std::string_view name, uint8_t attributes, Handle* handle) const;

  // As dos::rename_replacing, from this folder into `target` (which may be
  // this folder): the name always leads to the old or the new file. 17
  // when target is on another drive.
  [[nodiscard]] uint16_t rename_replacing(std::string_view from, const HeldFolder& target,
                                          std::string_view to) const;

  // As dos::find_first and dos::find_first_names on a pattern of one name
  // (wildcards allowed) in this folder; dos::find_next() continues it, in
  // this folder whatever becomes of its path.
  [[nodiscard]] uint16_t find_first(std::string_view pattern, uint8_t attributes) const;
  [[nodiscard]] uint16_t find_first_names(std::string_view pattern, uint8_t attributes) const;

  // For names that the program made up itself (unique and temporary
  // names), which it only ever writes in capitals: create_new, and a rename
  // into `target` (which may be this folder) that never replaces (5 when
  // the new name exists, 2 for a missing file, 17 when target is on another
  // drive). They try the names in capitals alone and consult no listing,
  // one host call each where the file system has the no-replace rename. A
  // name of another spelling that another process put there is not looked
  // for: the file in capitals is then the one DOS sees, and the other stays
  // hidden. Files only; the listings are read again when next needed.
  [[nodiscard]] uint16_t create_new_made_up(std::string_view name, uint8_t attributes, Handle* handle) const;
  [[nodiscard]] uint16_t rename_made_up(std::string_view from, const HeldFolder& target,
                                        std::string_view to) const;

  // Unnamed files (O_TMPFILE): create_unnamed() makes a file open for
  // reading and writing that has no name in the folder, so that no one
  // else can open it, and that vanishes when it is closed before it is
  // named. Once its handle was given up to dos::hold(), link_held() gives
  // it a made-up name here (in capitals, as the made-up names above), never
  // replacing: 5 when the name exists, 6 for a ticket not held. Error 1 from
  // create_unnamed() says the file system makes no unnamed files (network
  // and FUSE file systems, old kernels): write under a temporary name
  // instead. Error 1 from link_held() says the folder takes no second
  // names, or the process cannot link a descriptor (no /proc): the file is
  // still held, and dos::unhold() gives it back for a copy. The attributes
  // are those of create_new().
  [[nodiscard]] uint16_t create_unnamed(uint8_t attributes, Handle* handle) const;
  [[nodiscard]] uint16_t link_held(uint32_t ticket, std::string_view name) const;

  // Writers of unique names (no DOS service): the processes that make
  // files of names they choose themselves in the folder mark it, so that
  // unnamed files are made only by a writer that is alone there, and no
  // one else picks a name that such a writer may still give. The marks
  // are advisory open-file locks on the folder itself, held as long as the
  // folder is held here (or the process lives); nothing waits for them.
  //
  // join_writers() marks this process as a writer and reserves the names
  // [first, end) for its unnamed files. out->alone tells whether no other
  // process had marked the folder: then the reservation stands. Otherwise
  // it is dropped, and out->after_reserved is the first name after the
  // names of [first, look_end) that others reserved (first when none, at
  // most look_end, whatever locks others hold): this process's names start
  // there, and it writes under temporary names. extend_unnamed() makes the
  // reservation [first, end) and tells whether the writer is still alone;
  // once it is not, it makes no unnamed file beyond its old reservation.
  // Error 1 where the file system takes no such locks.
  struct WriterStanding {
    bool alone = false;
    uint64_t after_reserved = 0;
  };
  [[nodiscard]] uint16_t join_writers(uint64_t first, uint64_t end, uint64_t look_end, WriterStanding* out) const;
  [[nodiscard]] uint16_t extend_unnamed(uint64_t first, uint64_t end, bool* alone) const;

  // As dos::remove on the entry (5 for a read-only file or a folder).
  [[nodiscard]] uint16_t remove(std::string_view name) const;

  // Removes a file that the caller opened through this folder and found
  // removable then (dos::check_removable): the name in capitals is removed
  // without a look at the file first, the kind and the read-only state
  // being those that the open and the check saw. Only a name that the host
  // spells otherwise takes remove()'s way. 2 when it is gone, 5 for a
  // folder.
  [[nodiscard]] uint16_t remove_checked(std::string_view name) const;

  // As dos::remove_stale on the entry.
  [[nodiscard]] uint16_t remove_stale(std::string_view name) const;

  // The names here that a program can have made up (for its next unique
  // name, and the temporaries to sweep): every entry that is not a folder
  // and whose host name is an ASCII DOS name, in capitals whatever its host
  // spelling, read straight from the host entries in one pass, without
  // listing the folder (no twins told apart, nothing kept). A failed read
  // gives its error with the names read so far.
  [[nodiscard]] uint16_t made_up_names(std::vector<std::string>* names) const;

  // As dos::commit_directory: the folder's entries to stable storage.
  [[nodiscard]] uint16_t commit() const;

  // The drive (0 = A), for callers that keep folders of several drives.
  uint8_t drive() const { return drive_; }

 private:
  friend struct HeldFolderAccess;
  std::shared_ptr<detail::Folder> folder_;
  uint8_t drive_ = 0;
};

}  // namespace dos
