// What the host allows this user, asked before the work and not by trying
// it, and the folders and files a Linux group shares.
//
// The mail programs run as many Linux users on one mail root. These
// queries let a program find out in advance whether a change will be
// allowed (so that it does not do half a job it cannot finish), name the
// host path behind a DOS path in its explanations, and give an
// installation to a group. Every call goes through the layer's host-call
// table and reports failure as a DOS error code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos/dos.h"
#include "dos/folder.h"

namespace dos {

// The host path a DOS path leads to: the part that exists as the host
// spells it, the rest as this layer would create it (capitals). Empty when
// the path is malformed or names no drive. For messages only: the entry
// may change before it is used.
[[nodiscard]] std::string host_path(std::string_view path);

// How the host answers for the entry behind a DOS path, for messages:
// 0 it is there, 2 it is not (or the path names no drive), 5 this user may
// not look (a folder on the way denies the search).
[[nodiscard]] uint16_t probe(std::string_view path);

// 0 when this process may delete the existing file now: it is no
// directory, does not carry the read-only attribute, and its folder lets
// this user (by the effective ids) change its entries: write and search
// permission, and in a sticky folder the file or the folder is its own.
// 2 or 3 when it or its folder is missing, 5 when the deletion would be
// refused.
[[nodiscard]] uint16_t check_removable(std::string_view path);

// The same for the file that path names and that the handle has open (as
// the open found it): no host call for the file, and the folder's
// permission is asked once for each held folder of the run, so a change
// of the folder's mode during the run is seen only by the deletion itself.
// 6 for a handle that is no open file.
[[nodiscard]] uint16_t check_removable(std::string_view path, Handle open_file);
// The same for a file that the handle has open from the held folder.
[[nodiscard]] uint16_t check_removable(const HeldFolder& folder, Handle open_file);

// 0 when this process may open the existing file for writing (effective
// ids); 2 or 3 when it is missing, 5 when it may not.
[[nodiscard]] uint16_t check_writable(std::string_view path);

// The id of the host group of that name (UTF-8, as the host spells it):
// true, or false when there is none.
[[nodiscard]] bool find_group(const std::string& name, unsigned* gid);

// Gives the existing file or folder to the group: group-owned, a folder
// set-group-id with mode 2770, a file 0660. 0, or 5 when the host refuses
// (the user is neither the owner nor root, or no member of the group), 2
// or 3 when it is missing.
[[nodiscard]] uint16_t share_with_group(std::string_view path, unsigned gid);

// The name of the group that shares the folder (code page 437, "?" for
// what it lacks): its group when it is set-group-id, as zebinit -G makes
// the installation's folders. Empty when it is no such folder, is missing,
// or its group has no name. For messages only.
std::string sharing_group(std::string_view path);

// For a file that replaces another and holds what the other held (the
// routing directory, every password in it): the open file `file` gets the
// owner, group and permission bits of the open file `model`, but no bit
// beyond `widest` (0660: never readable by others). The owner is given
// where the host lets this user give files away (root), the group where
// this user is a member of it; otherwise they stay this user's. 0, or the
// DOS error of the change of the permission bits (6 for a handle that is
// no open file).
[[nodiscard]] uint16_t take_owner_and_mode(Handle file, Handle model, unsigned widest);

// Sets the permission bits of the open file (0600 for a file only its
// owner may read). 0 or the DOS error.
[[nodiscard]] uint16_t set_mode(Handle file, unsigned mode);

}  // namespace dos
