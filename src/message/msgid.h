// Message identifiers.
//
// An identifier is 8 bytes: a Datetime (bytes 0-3), a kind (byte 4; 1 to 4
// are valid in a message, this system makes kind 1) and the 24-bit site
// number of the installation (bytes 5-7), every number least significant
// byte first. All zero means no identifier. The text form is 16 capital
// hexadecimal digits, two per byte from byte 0 on, high half first.
//
// Identifiers made for "now" are unique on the network: their time is read
// under the id lock (lock.h), which is held for 0.9 seconds after reading
// the clock, and within one run their times strictly increase. Nothing
// here fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "datetime/calendar.h"

namespace zeb {

struct MessageId {
  uint8_t bytes[8];
};
static_assert(sizeof(MessageId) == 8, "a message identifier is 8 bytes");

constexpr int kMessageIdKind = 1;

// The site number of a site code: its letters from the fifth on, each its
// code minus 65 as one hexadecimal digit, first letter most significant,
// kept to 24 bits ("AAAMAAAAAA" gives 0).
uint32_t site_number(std::string_view site_code);

// An identifier of the kind with the site number of settings.site_code.
// time 0 means now: the clock is read under the id lock when locking is
// enabled (waiting for the lock as long as needed, then holding it for
// 0.9 s), and the time is made greater than that of the previous such
// identifier of this run. Any other time is taken as it is.
MessageId make_message_id(int kind, Datetime time);

// The 16-digit text.
std::string message_id_text(const MessageId& id);

// The 16-digit text appended to out. Throws std::bad_alloc.
void append_message_id(std::string& out, const MessageId& id);

// The identifier in the text: 16 hexadecimal digits (small letters count as
// capitals), a "<" before them and a ">" or the end of the text after them,
// with a kind of 1 to 4. Anything else, and nothing, gives all zero. A
// "<" or a character that does not pair into a byte starts the collection
// over.
[[nodiscard]] MessageId parse_message_id(std::optional<std::string_view> text);

// True when all 8 bytes are zero.
bool message_id_is_none(const MessageId& id);

// The time part and the kind.
Datetime message_id_time(const MessageId& id);
int message_id_kind(const MessageId& id);

}  // namespace zeb
