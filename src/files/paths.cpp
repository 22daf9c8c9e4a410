/*
 * Tests DOS names and turns typed paths into absolute directory texts and 8.3 names. Checkdir
 * relies on Resolvepath, which splits the typed text, has Absdir complete the directory part and
 * then shapes the name part. Absdir fills in what was not typed from the caller's current
 * directory or, for another drive, from _getdir. Errors of the directory calls go to
 * store_dos_error, while the result tells only that the step failed. Shortpath and
 * replace_extension work on the text alone and ask DOS nothing.
 */
#include "files/paths.h"

#include <cstring>

#include "common/dosfile.h"
#include "dos/dos.h"
#include "text/text.h"

namespace zeb {

namespace {

// Drive letters are plain ASCII letters.
bool is_drive_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool has_drive(std::string_view path) {
  return path.size() >= 2 && is_drive_letter(path[0]) && path[1] == ':';
}

char drive_upper(char c) {
  return static_cast<char>(to_upper(static_cast<uint8_t>(c)));
}

bool is_root(std::string_view directory) {
  return directory.size() == 3 && has_drive(directory) && directory[2] == '\\';
}

bool contains(std::string_view s, char c) {
  return s.find(c) != std::string_view::npos;
}

bool equals_any(std::string_view text, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (equal_ignoring_case(text, name)) return true;
  return false;
}

}  // namespace

bool Plainname(std::string_view name) {
  static const char kForbidden[] = " \"*+,./:;<=>?[\\]|";
  for (char c : name) {
    uint8_t b = static_cast<uint8_t>(c);
    // A zero byte is refused too: the range test lets it through, but strchr then matches the
    // terminator of kForbidden.
    if ((b >= 1 && b <= 31) || std::strchr(kForbidden, c) != nullptr) return false;
  }
  return true;
}

bool plain_path_name(std::string_view name) { return !name.empty() && Plainname(name) && !Isdevice(name); }

bool reserved_mail_name(std::string_view name) {
  for (const char* reserved : {"IPARCEL", "EMAIL", "-MaiSer-"})
    if (equal_ignoring_case(name, reserved)) return true;
  return Isdevice(name);
}

bool mailbox_name(std::string_view name) { return plain_path_name(name) && !reserved_mail_name(name); }

bool Isdevice(std::string_view path) {
  static const char* const kDevices[] = {"COM1", "COM2", "COM3", "COM4", "LPT1", "LPT2",
                                         "LPT3", "PRN",  "CON",  "AUX",  "NUL"};
  size_t slash = path.rfind('\\');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  for (const char* device : kDevices) {
    size_t n = std::strlen(device);
    if (last.size() < n || compare_ignoring_case(last, device, static_cast<int>(n)) != 0) continue;
    // The length test comes first, so last[n] is read only when that character exists. "COM10" is
    // no device: the character after "COM1" is neither a period nor a colon.
    if (last.size() == n || last[n] == '.' || last[n] == ':') return true;
  }
  return false;
}

std::string _getdir(char drive) {
  char letter = drive_upper(drive);
  std::string result{letter, ':', '\\'};
  std::string directory;
  // DOS counts drives from 1 here ('A' is 65, so A gives 1); 0 would mean the current drive.
  uint16_t error = dos::get_current_dir(static_cast<uint8_t>(letter - 64), &directory);
  if (error != dos::kOk) {
    store_dos_error(error);
    return result;
  }
  result += directory;
  // DOS returns the directory without drive or outer backslashes, and empty for the root; adding
  // one then would give "C:\\".
  if (!directory.empty()) result += '\\';
  return result;
}

std::string Curdir() {
  // This DOS call counts from 0 for A, unlike the one in _getdir.
  return _getdir(static_cast<char>('A' + dos::get_current_drive()));
}

bool _valdrv(char drive) {
  std::string text{drive_upper(drive), ':', '\\', '*', '.', '*'};
  // Parsing a name touches no disk; 0xFF is the DOS answer for an invalid drive letter.
  return dos::parse_filename(text) != 0xFF;
}

bool _logdir(std::string_view directory) {
  if (directory.size() >= 64) return false;
  std::string text(directory);
  // "C:\" stays the root; "C:\MAIL\" becomes "C:\MAIL".
  if (text.size() > 1 && text.back() == '\\' && text[text.size() - 2] != ':') text.pop_back();
  uint16_t error = dos::chdir(text);
  if (error != dos::kOk) {
    store_dos_error(error);
    return false;
  }
  return true;
}

namespace {

// Whether the directory (text ending in a backslash, not a root) exists,
// asked without changing into it, so that no drive's current directory
// moves even for a moment. A missing one, or a file of that name, fails
// as changing into it would: error 3.
// The attributes are what the DOS layer offers that tells a folder from a
// file: dos::probe does not tell them apart (and answers 2 or 5, not 3),
// and Accessfile asks the same attributes.
bool directory_exists(std::string_view directory) {
  std::string text(directory.substr(0, directory.size() - 1));
  uint8_t attributes = 0;
  uint16_t error = dos::get_attributes(text, &attributes);
  if (error == dos::kFileNotFound || (error == dos::kOk && !(attributes & dos::kAttrDirectory)))
    error = dos::kPathNotFound;
  if (error == dos::kOk) return true;
  store_dos_error(error);
  return false;
}

}  // namespace

bool Absdir(std::string& path, std::string_view current) {
  if (path.empty()) {
    path = std::string(current);
    return true;
  }
  std::string prefix;
  std::string_view rest;
  if (has_drive(path)) {
    if (!_valdrv(path[0])) return false;
    prefix = {drive_upper(path[0]), ':'};
    // rest is a view into path, so path must stay untouched until the result has been built.
    rest = std::string_view(path).substr(2);
  } else {
    prefix = std::string(current.substr(0, 2));
    rest = path;
  }
  if (rest.empty() || rest[0] != '\\') {
    // A relative path on another drive starts from that drive's own current directory. With
    // current "C:\MAIL\", "OUT\" becomes "C:\MAIL\OUT\", while "D:OUT\" is appended to what
    // _getdir gives for D.
    bool same_drive = current.size() >= 2 && drive_upper(current[0]) == prefix[0];
    if (same_drive) prefix += current.substr(2);
    else prefix = _getdir(prefix[0]);
  }
  if (rest.empty()) {
    path = prefix;
    return true;
  }
  if (contains(rest, ':') || prefix.size() + rest.size() >= 64) return false;
  std::string result = prefix + std::string(rest);
  // A root skips the check because directory_exists drops the last backslash, and "C:" no longer
  // names the root.
  if (!is_root(result) && !directory_exists(result)) return false;
  path = result;
  return true;
}

namespace {

// Rebuilds the name part in 8.3 form ("%.8s.%.3s"): the base up to the
// first period, then the text after it.
std::string eight_three(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  std::string result(base.substr(0, 8));
  result += '.';
  result += extension.substr(0, 3);
  return result;
}

}  // namespace

int Resolvepath(std::string_view current, std::string_view default_extension, PathRecord& record,
                int mode) {
  // The record is changed even when the call fails, so callers can't count on its old contents
  // afterwards.
  record.directory.clear();
  std::string work = record.name;
  if (work.size() > kMaxTypedPath) return kResolveFailed;

  // The search starts at index 2 to pass over a drive colon. A later colon is accepted only after
  // a listed device name, and text behind it is dropped: "prn:x" gives "prn:".
  size_t colon = work.size() > 2 ? work.find(':', 2) : std::string::npos;
  if (colon != std::string::npos) {
    std::string before = work.substr(0, colon);
    if (!equals_any(before, {"COM1", "COM2", "LPT1", "LPT2", "PRN", "CON", "AUX", "LPT3"})) return kResolveFailed;
    record.name = before + ":";
    return kResolvedDevice;
  }

  if (work.empty() || work.back() == '\\' || work.back() == ':') {
    if (mode == kFileMode) return kResolveFailed;
    if (!Absdir(work, current)) return kResolveFailed;
    record.directory = work;
    record.name.clear();
  } else {
    // In directory mode the whole text is tried as a directory first, so an existing "C:\MAIL"
    // means the folder and not a file in the root. When that fails, work is still as typed and is
    // split below.
    std::string as_directory = work + "\\";
    if (mode == kDirectoryMode && Absdir(as_directory, current)) {
      record.directory = as_directory;
      record.name.clear();
    } else {
      // The separator stays with the directory part: "D:X.TXT" splits into "D:" and "X.TXT", and a
      // text without a separator leaves the directory empty, which Absdir turns into current.
      size_t split = work.find_last_of("\\:");
      split = split == std::string::npos ? 0 : split + 1;
      std::string directory = work.substr(0, split);
      if (!Absdir(directory, current)) return kResolveFailed;
      record.directory = directory;
      record.name = work.substr(split);
    }
  }

  bool pattern;
  std::string& name = record.name;
  if (name.empty()) {
    name = "*.";
    name += default_extension;
    pattern = true;
  } else {
    // A name that ends in a period counts as having an extension: with default "TXT", "REPORT"
    // becomes "REPORT.TXT" but "REPORT." stays.
    if (!contains(name, '.')) {
      name += '.';
      name += default_extension;
    }
    if (equals_any(std::string_view(name).substr(0, name.find('.')), {"COM1", "COM2"})) return kResolveFailed;
    // Judged before the cut to 8.3, so a wildcard that eight_three drops still makes the result a
    // pattern.
    pattern = contains(name, '?') || contains(name, '*');
  }
  name = eight_three(name);
  if (pattern && mode == kFileMode) return kResolveFailed;
  return pattern ? kResolvedPattern : kResolvedName;
}

std::optional<std::string> Checkdir(std::optional<std::string_view> directory) {
  if (!directory) return Curdir();
  if (directory->size() > kMaxTypedPath) return std::nullopt;
  PathRecord record;
  record.name = std::string(*directory);
  lower_string(record.name);
  // With "*" as default extension, an existing directory, a final "\*" and a final "\*.*" all end
  // as "*.*". A missing folder "out" is taken for a name, becomes "out.*" and is refused.
  if (Resolvepath(Curdir(), "*", record, kDirectoryMode) < 0 || record.name != "*.*")
    return std::nullopt;
  return upper_string(record.directory);
}

std::optional<std::string> Checkdir(const char* directory) {
  // A null pointer must be caught before a string_view is made from it, since that would read
  // through it.
  if (directory == nullptr) return Checkdir(std::optional<std::string_view>());
  return Checkdir(std::optional<std::string_view>(directory));
}

namespace {

std::string shorten(std::string_view text, int width) {
  if (width <= 0) return std::string();
  size_t w = static_cast<size_t>(width);
  if (text.size() <= w) return std::string(text);
  // This also keeps w - 3 below from wrapping round for widths under 3.
  if (w <= 3) return std::string(w, '.');
  return "..." + std::string(text.substr(text.size() - (w - 3)));
}

}  // namespace

std::string Shortpath(std::string_view path, int width) {
  if (has_drive(path) && width >= 2) {
    std::string result{drive_upper(path[0]), ':'};
    // "C:\MAIL\OUTBOX\" at width 10 leaves 8 for the rest, giving "C:...TBOX\".
    return result + shorten(path.substr(2), width - 2);
  }
  return shorten(path, width);
}

std::string replace_extension(std::string_view source, std::string_view extension) {
  size_t slash = source.rfind('\\');
  size_t start = slash == std::string_view::npos ? 0 : slash + 1;
  size_t dot = source.rfind('.');
  std::string result;
  // A period before start belongs to a directory. "A.TEXT" has four characters after its period,
  // so ".BAK" gives "A.TEXT.BAK", while "A.TXT" gives "A.BAK".
  if (dot != std::string_view::npos && dot >= start && source.size() - dot - 1 <= 3)
    result = std::string(source.substr(0, dot));
  else
    result = std::string(source);
  result += extension;
  return result;
}

}  // namespace zeb
