// File-name and path rules.
//
// The names that users type (destination directories, file names) are
// MS-DOS names: 8.3, backslash as separator, an optional drive letter and
// colon in front, no regard to case. These operations test such names,
// turn typed paths into absolute directories that exist, and shorten long
// paths for display.
//
// Directory texts handed in and out end with a backslash ("C:\" for a root,
// "C:\MAIL\OUT\" otherwise) and have at most 63 characters.
//
// Nothing here prints. The DOS services that fail set dos_error
// (common/dosfile.h); the results tell the rest: a true, a directory text
// or a name is found, a false or nothing is absent or refused (the two are
// not told apart), and Resolvepath names its results below. Every result
// that can be a failure is [[nodiscard]].
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeb {

// Longest directory text (with its trailing backslash), and longest typed
// path the resolver and the directory check accept.
constexpr size_t kMaxDirectoryText = 63;
constexpr size_t kMaxTypedPath = 76;

// True when the name holds none of the characters a plain file name (one
// without extension) may not hold: 1-31, blank and " * + , . / : ; < = > ?
// [ \ ] |. The empty name is plain.
bool Plainname(std::string_view name);

// True when the last component of the path (after its last backslash) is a
// reserved device name (COM1-COM4, LPT1-LPT3, PRN, CON, AUX, NUL, any case)
// ending there or followed by "." or ":": "nul.txt", "C:\X\com3:", "PRN".
bool Isdevice(std::string_view path);

// True when the name may become one folder or file name of a path: not
// empty, a plain name and no device. Names that arrive from outside (the
// user and application of UNSEAL, the addresses of a notice) must pass it
// before they are joined to a path.
bool plain_path_name(std::string_view name);

// True for the names the mail system keeps for itself: "IPARCEL", "EMAIL",
// "-MaiSer-" (any case) and the device names. No user or application may
// be called so.
bool reserved_mail_name(std::string_view name);

// True when the name may be a user or an application of the mailbox tree,
// a folder there ("USERS\<user>\<application>\"): a plain path name
// that the tree does not keep for itself. Anything else could lead a file
// out of the tree or into one of its own folders (IPARCEL, ...).
[[nodiscard]] bool mailbox_name(std::string_view name);

// The current directory of the current drive, such as "C:\MAIL\".
std::string Curdir();

// The current directory of the drive with that letter (either case). When
// DOS refuses (no such drive) dos_error is set and the result is the
// drive's root text, such as "Q:\".
std::string _getdir(char drive);

// True when the drive with that letter (either case) exists.
bool _valdrv(char drive);

// True when the process could change into the directory (a text shorter
// than 64 characters; a trailing backslash is allowed). The current
// directory of that drive is left changed. On failure of DOS dos_error is
// set.
[[nodiscard]] bool _logdir(std::string_view directory);

// Makes `path` (empty, relative, or absolute, with or without drive, ending
// in a backslash) an absolute directory text on the pattern of `current`
// (a directory text such as "C:\MAIL\") and checks on the disk that it
// exists. True and `path` replaced on success; false and `path` unchanged
// when the drive does not exist, the text holds a further colon, the
// result would have 64 or more characters, or the directory is missing. A
// bare drive ("D:") becomes that drive's current directory without a
// check. The check asks DOS for the directory's attributes: no drive's
// current directory changes.
[[nodiscard]] bool Absdir(std::string& path, std::string_view current);

// The working record of Resolvepath: on entry `name` holds the path as
// typed; on return `directory` holds the absolute directory, found to
// exist (at most 63 characters), and `name` the 8.3 name, a pattern or a
// device.
struct PathRecord {
  std::string directory;
  std::string name;
};

// Modes of Resolvepath: a directory or file pattern, or exactly one file.
enum : int {
  kDirectoryMode = 0,
  kFileMode = 1,
};

// Resolves the typed path in record.name against the current directory.
// The default extension (without its period; empty for none) is given to a
// name without one, "*." plus it stands for an empty name. The name part
// is cut to 8.3 ("report.text.old" becomes "report.tex").
//
// Results (found, in three kinds, or failed):
//   kResolvedName     0  a plain file name
//   kResolvedPattern  1  a wildcard pattern (directory mode only)
//   kResolvedDevice  -2  a device ("aux:"; the name part is the device text
//                        with its colon). Negative, but no failure: a caller
//                        that wants a file tests "< 0" to refuse both.
//   kResolveFailed   -1  no such drive or directory, a further colon, a path
//                        of 64 or more characters, COM1/COM2 as a base name,
//                        a pattern or a directory in file mode, or a typed
//                        path of more than 76 characters (dos_error is set
//                        only where DOS was asked and refused).
enum : int {
  kResolvedName = 0,
  kResolvedPattern = 1,
  kResolveFailed = -1,
  kResolvedDevice = -2,
};
[[nodiscard]] int Resolvepath(std::string_view current, std::string_view default_extension, PathRecord& record,
                int mode);

// The existing directory that the text names, in capitals and ending with
// a backslash ("c:\mail\out" gives "C:\MAIL\OUT\"); the text may also end
// in "\*.*" or "\*". With no text, the current directory. Nothing for a
// device, a missing drive or directory, a file pattern, or a text of more
// than 76 characters.
[[nodiscard]] std::optional<std::string> Checkdir(std::optional<std::string_view> directory);
[[nodiscard]] std::optional<std::string> Checkdir(const char* directory);  // nullptr: no text

// The path shortened to at most `width` characters for display: a longer
// one becomes "..." and its tail, exactly `width` characters. A drive
// letter and colon in front are kept (the letter in capitals) and the rest
// is shortened to width - 2. A width too small for the dots gives only as
// many dots as fit.
std::string Shortpath(std::string_view path, int width);

// The source name carrying the new extension (given with its period, or
// empty to remove the old one). The old extension is the text from the last
// period of the last component on, when at most three characters follow
// it; otherwise the new extension is appended. Directory parts never
// change: "C:\A.B\X" with ".*" gives "C:\A.B\X.*".
std::string replace_extension(std::string_view source, std::string_view extension);

}  // namespace zeb
