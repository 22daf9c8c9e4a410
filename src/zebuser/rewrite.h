// Changes of the routing directory "PUBLIC\NETDIR.TAB".
//
// A record whose key is present is changed in place (its 128 bytes written
// over the old ones). Records are added or removed by a rewrite: a complete
// new copy "NETDIR.$$$" (an atomic file, files/atomic.h, that replaces the
// directory) is written beside the old file and committed to
// stable storage, the old file becomes "NETDIR.BAK" (a second name of it,
// or a copy where the file system has no second names), and the new copy
// then replaces "NETDIR.TAB" in one step. Other stations reading the
// directory meanwhile always find a complete "NETDIR.TAB", the old one or
// the new one, and so does anyone after a process dies at any point of it.
// After a successful rewrite "NETDIR.BAK" holds the previous file byte for
// byte, no "NETDIR.$$$" is left, and bytes 115-116 of the header are 0.
//
// Every change runs inside an update-mode open of the names layer, so it
// holds the directory lock; a caller that holds the lock already keeps it
// (the lock is counted). Results are values (DirectoryChange). A failed
// rewrite leaves the file exactly as it was and shows " Error creating %s "
// in verbose mode; a failed write in place (a short write of one record)
// shows nothing.
#pragma once

#include <vector>

#include "directory/netdir.h"

namespace zeb {

// What a change of the directory came to: made, refused because it does
// not fit the directory as it is (nothing changed), or failed (the
// directory could not be opened, read, written or put in place; each
// function says what is left then).
enum class [[nodiscard]] DirectoryChange { kMade, kDoesNotFit, kFailure };

// Operations of directory_rewrite.
constexpr int kRewriteDelete = 2;
constexpr int kRewriteInsert = 3;

// Overwrites the record with the same key in place. kDoesNotFit when the
// main directory holds no such record; kFailure when it cannot be opened
// for update or read, or the write or its commit to stable storage fails
// (a record whose commit failed may be in the file all the same).
[[nodiscard]] DirectoryChange directory_update(const DirectoryRecord& record);

// Inserts (kRewriteInsert) or deletes (any other value) the record with the
// record's key by a rewrite. kDoesNotFit when an insert finds the key
// present or a delete finds it absent; kFailure when the directory cannot
// be opened for update or read, or the new copy cannot be written or put
// in place (the file is then exactly as it was).
[[nodiscard]] DirectoryChange directory_rewrite(int operation, const DirectoryRecord& record);

// One change of a set that must be made together.
struct DirectoryEdit {
  enum Kind { kInsert, kDelete, kReplace };
  Kind kind;
  DirectoryRecord record;  // its key selects the record
};

// Makes all the edits or none. kDoesNotFit when any of them does not fit
// the directory (an insert of a present key, a delete or replace of a
// missing one, two edits of one key) or there are none; kFailure as above.
// A single replacement is written in place (as directory_update); anything
// else is one rewrite (as directory_rewrite).
[[nodiscard]] DirectoryChange directory_apply(const std::vector<DirectoryEdit>& edits);

}  // namespace zeb
