// The characters of Internet mail, as both the readers and the writers of
// it see them: ASCII letters and their case, the atom characters of RFC
// 5322 (the hexadecimal digits are the text layer's, text/text.h). Only
// ASCII counts here; bytes above 7Fh are never letters, digits or atom
// characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeb {

// The text with the ASCII capitals in small letters, every other byte as
// it is: names of charsets, media types, parameters and extensions.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// An atom character (atext of RFC 5322).
inline bool is_atext(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// A control character of ASCII (DEL included).
inline bool is_control(uint8_t c) { return c < 0x20 || c == 0x7F; }

// Printable ASCII only: no control character, nothing above 7Eh.
inline bool is_plain_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E) return false;
  return true;
}

}  // namespace zeb
