/*
 * Translates text between code page 437 and UTF-8 with one table for the bytes 80h-FFh; below 80h
 * both encodings agree and bytes map to themselves. Towards UTF-8, a high byte indexes the table
 * and append_utf8 encodes the result. The other way, decode_utf8 yields one code point at a time
 * and cp437_byte searches the table for it. The strict and the lenient converter share that loop
 * and differ in how they treat malformed text, characters without a byte, and NUL.
 */
#include "text/boundary.h"

#include <cstdint>

namespace dos {
namespace {

// Unicode code points of the bytes 80h-FFh of code page 437.
constexpr uint16_t kHigh[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557,
    0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4,
    0x221E, 0x03C6, 0x03B5, 0x2229, 0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// Three bytes are the longest form here, which is enough because the table holds 16-bit values:
// 2591h becomes E2 96 91.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// The caller must pass i below s.size(), as the first byte is read unchecked. *cp is written only
// on success.
bool decode_utf8(std::string_view s, size_t& i, uint32_t* cp) {
  auto byte = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t b = byte(i);
  int extra;
  uint32_t value;
  if (b < 0x80) { *cp = b; ++i; return true; }
  // C0h and C1h could only begin overlong two-byte forms, so leaving them out here spares the
  // range check below a case for extra == 1.
  if (b >= 0xC2 && b <= 0xDF) { extra = 1; value = b & 0x1F; }
  else if (b >= 0xE0 && b <= 0xEF) { extra = 2; value = b & 0x0F; }
  else if (b >= 0xF0 && b <= 0xF4) { extra = 3; value = b & 0x07; }
  else return false;
  // The last continuation byte stands at i + extra, so a sequence cut off by the end of the text
  // fails before anything past it is read.
  if (i + static_cast<size_t>(extra) >= s.size()) return false;
  for (int k = 1; k <= extra; ++k) {
    uint8_t c = byte(i + static_cast<size_t>(k));
    if ((c & 0xC0) != 0x80) return false;
    value = (value << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
  if ((extra == 2 && value < 0x800) || (extra == 3 && (value < 0x10000 || value > 0x10FFFF)) ||
      (value >= 0xD800 && value <= 0xDFFF))
    return false;
  i += static_cast<size_t>(extra) + 1;
  *cp = value;
  return true;
}

uint32_t cp437_code_point(uint8_t byte) { return byte < 0x80 ? byte : kHigh[byte - 0x80]; }

// A linear search whose index gives the byte: E9h stands at index 2, so the result is 82h.
int cp437_byte(uint32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int k = 0; k < 128; ++k)
    if (kHigh[k] == cp) return 0x80 + k;
  return -1;
}

// The ASCII run at the front is copied at once: file names and most texts
// are ASCII throughout.
std::string cp437_to_utf8(std::string_view cp437) {
  size_t ascii = 0;
  while (ascii < cp437.size() && static_cast<uint8_t>(cp437[ascii]) < 0x80) ++ascii;
  std::string out(cp437.substr(0, ascii));
  if (ascii == cp437.size()) return out;
  out.reserve(cp437.size() + (cp437.size() - ascii) * 2);  // a high byte takes up to three
  for (char c : cp437.substr(ascii)) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b < 0x80) out += c;
    else append_utf8(out, kHigh[b - 0x80]);
  }
  return out;
}

bool utf8_to_cp437(std::string_view utf8, std::string* cp437) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp;
    if (!decode_utf8(utf8, i, &cp)) return false;
    int b = cp437_byte(cp);
    // Zero is a NUL and -1 a character without a byte; either refuses the whole text, and *cp437
    // keeps its old value.
    if (b <= 0) return false;
    out += static_cast<char>(b);
  }
  *cp437 = std::move(out);
  return true;
}

std::string utf8_to_cp437_lenient(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    uint32_t cp;
    if (!decode_utf8(utf8, i, &cp)) return std::string(utf8);  // not UTF-8: keep the bytes
    int b = cp437_byte(cp);
    // Only -1 becomes a question mark; a NUL gives 0 and is kept, unlike in the strict conversion.
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

}  // namespace dos
