// Decoding the text of Internet mail into code page 437.
//
// Internet mail carries its text in a transfer encoding (quoted-printable,
// base64, or none) and a character set; header values may hold RFC 2047
// encoded words. Everything here ends in code page 437, the system's own
// text: UTF-8, ISO-8859-1, ISO-8859-15, Windows-1252, US-ASCII and code
// page 437 itself are known; a character that code page 437 lacks becomes
// "?", and each such character is counted in the Conversion that the caller
// passes, so that it can say how many were lost. Nothing here fails: bytes
// that are no valid encoding pass as well as they can, and the caller can
// ask the Conversion whether something was off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zeb {

// What a decoding met on its way.
struct Conversion {
  size_t replaced = 0;          // characters code page 437 lacks, written as "?"
  bool unknown_charset = false;  // a charset none of the above: its bytes above 7Fh became "?"
};

// Text of the charset (its name as MIME gives it, any case) as code
// points: invalid sequences of UTF-8 and bytes a charset leaves undefined
// become U+FFFD.
std::u32string decode_charset(std::string_view bytes, std::string_view charset, Conversion& c);

// Code points as code page 437 ("?" for the ones it lacks, counted).
std::string to_cp437(std::u32string_view text, Conversion& c);

// The transfer encodings (RFC 2045). quoted-printable drops soft line
// breaks and keeps malformed "=" as it is; base64 skips every character
// outside its alphabet and stops at "=".
std::string decode_quoted_printable(std::string_view text);
std::string decode_base64(std::string_view text);
// The body bytes under the Content-Transfer-Encoding value (any case;
// 7bit, 8bit, binary and unknown ones are taken as they are).
std::string decode_transfer(std::string_view bytes, std::string_view encoding);

// An unstructured header value (Subject, a display name) with its RFC 2047
// encoded words decoded, white space between two encoded words dropped,
// and the text outside them read as UTF-8 (or ISO-8859-1 when it is not
// valid UTF-8). Control characters become blanks.
std::u32string decode_header_text(std::string_view value, Conversion& c);

// Every line end (CR LF, a lone LF, a lone CR) as CR LF.
std::string crlf_lines(std::string_view text);

// The text of an HTML document: tags dropped (and what script and style
// elements hold), the block elements as line breaks, white space runs
// as one blank, character references decoded.
std::u32string html_to_text(std::u32string_view html);

}  // namespace zeb
