// DOS names and paths: which names exist, their padded 8+3 form, wildcard
// matching, device names, and the parsing of a DOS path into a drive and
// canonical components.
#include <algorithm>
#include <cstring>

#include "dos/private/internal.h"
#include "text/text.h"

namespace dos::detail {
namespace {

constexpr const char* kDevices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                    "COM4", "LPT1", "LPT2", "LPT3"};

// The bytes that stand in a DOS name as they are: capitals, digits and
// the marks DOS takes (valid_name_char without the small letters and the
// bytes beyond ASCII).
struct PlainBytes {
  bool of[256] = {};
};
constexpr PlainBytes make_plain_bytes() {
  PlainBytes t;
  for (int c = 'A'; c <= 'Z'; ++c) t.of[c] = true;
  for (int c = '0'; c <= '9'; ++c) t.of[c] = true;
  for (const char* m = "!#$%&'()-@^_`{}~"; *m; ++m) t.of[static_cast<uint8_t>(*m)] = true;
  return t;
}
constexpr PlainBytes kPlain = make_plain_bytes();

// Most names are canonical already, and need neither cutting nor
// capitals. The place of the dot in such a name (its size when it has
// none), or npos for any other.
size_t plain_dot(std::string_view s) {
  constexpr size_t kNone = std::string_view::npos;
  if (s.empty() || s.size() > 12) return kNone;
  size_t dot = kNone;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<uint8_t>(s[i]);
    if (kPlain.of[c]) continue;
    if (c != '.' || dot != kNone) return kNone;
    dot = i;
  }
  if (dot == kNone) return s.size() <= 8 ? s.size() : kNone;
  const size_t ext = s.size() - dot - 1;
  return dot >= 1 && dot <= 8 && ext >= 1 && ext <= 3 ? dot : kNone;
}

std::optional<std::string> canonical(std::string_view component, bool wildcards, bool cut) {
  if (already_canonical(component)) return std::string(component);
  size_t dot = component.find('.');
  std::string_view base = component.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  if (ext.find('.') != std::string_view::npos || base.empty()) return std::nullopt;
  if (cut) {
    base = base.substr(0, 8);
    ext = ext.substr(0, 3);
  } else if (base.size() > 8 || ext.size() > 3 || (dot != std::string_view::npos && ext.empty())) {
    return std::nullopt;
  }
  auto check = [&](std::string_view part) {
    for (char ch : part) {
      uint8_t c = static_cast<uint8_t>(ch);
      if (valid_name_char(c)) continue;
      if (wildcards && (c == '*' || c == '?')) continue;
      return false;
    }
    return true;
  };
  if (!check(base) || !check(ext)) return std::nullopt;
  char name[8 + 1 + 3];  // at most 8 + 3 once cut or checked
  size_t n = 0;
  auto add_capitals = [&name, &n](std::string_view part) {
    for (char c : part) name[n++] = static_cast<char>(zeb::to_upper(static_cast<uint8_t>(c)));
  };
  add_capitals(base);
  if (!ext.empty()) {
    name[n++] = '.';
    add_capitals(ext);
  }
  return std::string(name, n);
}

}  // namespace

namespace {

// The key of a name whose first dot (if any) is at `dot`: the base and the
// extension in their fields, each cut to its length, blanks after them.
NameKey key_at_dot(std::string_view name, size_t dot) {
  NameKey key;
  std::memset(key.bytes, ' ', sizeof key.bytes);
  std::memcpy(key.bytes, name.data(), std::min<size_t>(dot, 8));
  if (dot < name.size()) std::memcpy(key.bytes + 8, name.data() + dot + 1, std::min<size_t>(name.size() - dot - 1, 3));
  return key;
}

}  // namespace

bool already_canonical(std::string_view s) { return plain_dot(s) != std::string_view::npos; }

bool already_canonical_key(std::string_view s, NameKey* key) {
  const size_t dot = plain_dot(s);
  if (dot == std::string_view::npos) return false;
  *key = key_at_dot(s, dot);
  return true;
}

// DOS takes letters, digits, the bytes 80h-FFh and these punctuation marks
// in names; not the blank, not " * + , . / : ; < = > ? [ \ ] | and no
// control character.
bool valid_name_char(uint8_t c) {
  if (c >= 0x80) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$%&'()-@^_`{}~", c) != nullptr;
}

// A name typed in a DOS path is cut to 8 + 3 as DOS cuts it; a host name
// must fit exactly or it is no DOS name (canonical_host_name).
std::optional<std::string> canonical_name(std::string_view component, bool wildcards) {
  return canonical(component, wildcards, true);
}

std::optional<std::string> canonical_host_name(std::string_view component) {
  return canonical(component, false, false);
}

std::string padded(std::string_view name) {
  std::string key(11, ' ');
  if (name == "." || name == "..") {
    key.replace(0, name.size(), name);
    return key;
  }
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto fill = [&](std::string_view part, size_t at, size_t width) {
    for (size_t i = 0; i < part.size() && i < width; ++i) {
      if (part[i] == '*') {
        for (size_t k = i; k < width; ++k) key[at + k] = '?';
        return;
      }
      key[at + i] = part[i];
    }
  };
  fill(base, 0, 8);
  fill(ext, 8, 3);
  return key;
}

NameKey name_key(std::string_view name) {
  if (name == "." || name == "..") return key_at_dot(name, name.size());  // the base is the dots
  return key_at_dot(name, std::min(name.find('.'), name.size()));
}

size_t name_into(const NameKey& key, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < 8 && key.bytes[i] != ' '; ++i) out[n++] = key.bytes[i];
  if (key.bytes[8] == ' ') return n;
  out[n++] = '.';
  for (size_t i = 8; i < 11 && key.bytes[i] != ' '; ++i) out[n++] = key.bytes[i];
  return n;
}

std::string name_of(const NameKey& key) {
  char name[12];
  return std::string(name, name_into(key, name));
}

// The words are loaded as matches() loads a key, in the host's byte order.
PatternMask pattern_mask(std::string_view padded_pattern) {
  char bytes[11], care[11];
  for (size_t i = 0; i < 11; ++i) {
    const bool any = padded_pattern[i] == '?';
    bytes[i] = any ? 0 : padded_pattern[i];
    care[i] = any ? 0 : static_cast<char>(0xFF);
  }
  PatternMask m;
  std::memcpy(&m.head_bytes, bytes, 8);
  std::memcpy(&m.head_care, care, 8);
  std::memcpy(&m.tail_bytes, bytes + 8, 3);
  std::memcpy(&m.tail_care, care + 8, 3);
  return m;
}

// A device name counts in any folder, with or without an extension or a
// colon: NUL, nul.txt and LPT1: all name a device.
Device device_of(std::string_view component) {
  if (component.empty()) return Device::None;
  switch (component[0] | 0x20) {  // the first letter of every device, in any case
    case 'a': case 'c': case 'l': case 'n': case 'p': break;
    default: return Device::None;
  }
  if (component.back() == ':') component.remove_suffix(1);
  std::string_view base = component.substr(0, component.find('.'));
  if (base.size() < 3 || base.size() > 4) return Device::None;  // no device has another length
  for (size_t i = 0; i < sizeof kDevices / sizeof kDevices[0]; ++i) {
    if (!zeb::equal_ignoring_case(base, kDevices[i])) continue;
    switch (kDevices[i][0]) {
      case 'C': return i == 0 ? Device::Con : Device::Aux;  // COMn behave as AUX
      case 'P': return Device::Prn;
      case 'A': return Device::Aux;
      case 'N': return Device::Nul;
      default: return Device::Prn;  // LPTn
    }
  }
  return Device::None;
}

// The connected drive whose share is "\\SERVER\SHARE" (without regard to
// case), or -1.
int network_drive_of(std::string_view share) {
  const Machine& m = machine();
  for (int i = 0; i < 26; ++i)
    if (m.drives[i].exists && m.drives[i].network && zeb::equal_ignoring_case(m.drives[i].remote, share)) return i;
  return -1;
}

uint16_t parse_path(std::string_view path, bool wildcards, DosPath* out) {
  Machine& m = machine();
  DosPath p;
  p.drive = m.current_drive;
  if (path.size() >= 2 && path[1] == ':' && zeb::is_letter(static_cast<uint8_t>(path[0])) &&
      static_cast<uint8_t>(path[0]) < 0x80) {
    p.drive = static_cast<uint8_t>(zeb::to_upper(static_cast<uint8_t>(path[0])) - 'A');
    path.remove_prefix(2);
  }
  std::string text(path);
  for (char& c : text)
    if (c == '/') c = '\\';
  // A network path \\SERVER\SHARE\... names the drive connected to the share.
  if (text.rfind("\\\\", 0) == 0) {
    size_t server_end = text.find('\\', 2);
    size_t share_end = server_end == std::string::npos ? server_end : text.find('\\', server_end + 1);
    std::string share = text.substr(0, share_end);
    int drive = network_drive_of(share);
    if (drive < 0) return kPathNotFound;
    p.drive = static_cast<uint8_t>(drive);
    text = share_end == std::string::npos ? "\\" : text.substr(share_end);
  }
  if (p.drive >= 26 || !m.drives[p.drive].exists) return kInvalidDrive;
  if (text.empty()) return kPathNotFound;
  // A device may carry one colon at its end (NUL:, C:\X\LPT1:).
  size_t last_sep = text.rfind('\\');
  std::string last = text.substr(last_sep == std::string::npos ? 0 : last_sep + 1);
  p.device = device_of(last);
  if (p.device != Device::None && !text.empty() && text.back() == ':') text.pop_back();
  if (text.find(':') != std::string::npos) return kPathNotFound;

  if (text[0] != '\\') p.parts = m.drives[p.drive].cwd;
  size_t start = text[0] == '\\' ? 1 : 0;
  while (start <= text.size()) {
    size_t sep = text.find('\\', start);
    bool final_part = sep == std::string::npos;
    std::string part = text.substr(start, final_part ? std::string::npos : sep - start);
    start = final_part ? text.size() + 1 : sep + 1;
    if (part.empty()) {
      if (final_part) break;  // "C:\MAIL\" names the folder itself
      return kPathNotFound;
    }
    if (part == ".") continue;
    if (part == "..") {
      if (p.parts.empty()) return kPathNotFound;  // a root has no parent
      p.parts.pop_back();
      continue;
    }
    auto name = canonical_name(part, wildcards && final_part);
    if (!name) return kPathNotFound;
    p.parts.push_back(*name);
  }
  *out = std::move(p);
  return kOk;
}

}  // namespace dos::detail
