// Text at the boundary between the DOS world and Linux.
//
// Inside, the system works on bytes of code page 437; on Linux, what people
// type and read and what the file system stores as names is UTF-8. This is
// the one place where text is translated, and exactly these crossings are:
//
//   host file names    UTF-8 <-> code page 437, strictly: a host name with
//                      no code page 437 form (or not valid UTF-8) is
//                      invisible to DOS.
//   command line and   UTF-8 -> code page 437, per argument or value: text
//   environment values that is not valid UTF-8 passes unchanged (it may be
//                      code page 437 already); a character code page 437
//                      lacks becomes "?", which no name accepts.
//   standard output,   code page 437 -> UTF-8 for the bytes 80h-FFh; bytes
//   standard error     below 80h, CR and LF included, pass unchanged.
//   and CON
//
// File contents are never translated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dos {

// One code page 437 byte as UTF-8 (bytes below 80h as themselves).
std::string cp437_to_utf8(std::string_view cp437);

// Strict: false when the text is not valid UTF-8 or holds a character that
// code page 437 lacks (or a NUL).
[[nodiscard]] bool utf8_to_cp437(std::string_view utf8, std::string* cp437);

// Lenient, for arguments and environment values (see above).
std::string utf8_to_cp437_lenient(std::string_view utf8);

// The pieces of the above, for decoders of other text (mail messages):
// one UTF-8 character at utf8[i], i moved past it, or false (i unmoved)
// for an invalid sequence (overlong forms and surrogates included); the
// Unicode code point of a code page 437 byte; the code page 437 byte of a
// code point, or -1 where it has none.
[[nodiscard]] bool decode_utf8(std::string_view utf8, size_t& i, uint32_t* code_point);
uint32_t cp437_code_point(uint8_t byte);
[[nodiscard]] int cp437_byte(uint32_t code_point);

}  // namespace dos
