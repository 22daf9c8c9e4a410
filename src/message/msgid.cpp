#include "message/msgid.h"

#include "common/dosfile.h"
#include "common/settings.h"
#include "directory/lock.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr size_t kSiteLettersFrom = 4;
constexpr unsigned kIdLockHold = 18;  // twentieths: 0.9 s

// The time of the last identifier made for "now" in this run.
Datetime g_last_time = 0;

void put_le(uint8_t* out, uint32_t value, int count) {
  for (int i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The clock read with no other station reading it in the same second.
Datetime locked_clock() {
  // Without the id lock another station may take the same second: a lock
  // file that fails (a line on standard error said why) ends the run.
  if (!lock_acquire(kIdLock)) end_run(1);
  Datetime t = Clocktime();
  delay(kIdLockHold);
  lock_release(kIdLock);
  return t;
}

}  // namespace

uint32_t site_number(std::string_view site_code) {
  uint32_t n = 0;
  for (size_t i = kSiteLettersFrom; i < site_code.size() && site_code[i] != '\0'; ++i)
    n = n * 16u + (static_cast<uint32_t>(static_cast<uint8_t>(site_code[i])) - 65u);
  return n & 0xFFFFFFu;
}

MessageId make_message_id(int kind, Datetime time) {
  const bool now = time == 0;
  Datetime t = now ? Clocktime() : time;
  const uint32_t site = site_number(settings.site_code);
  if (now) {
    if (locking_enabled()) t = locked_clock();
    if (t <= g_last_time) t = g_last_time + 1;
    g_last_time = t;
  }
  MessageId id{};
  put_le(id.bytes, static_cast<uint32_t>(t), 4);
  id.bytes[4] = static_cast<uint8_t>(kind);
  put_le(id.bytes + 5, site, 3);
  return id;
}

std::string message_id_text(const MessageId& id) {
  std::string text;
  append_message_id(text, id);
  return text;
}

void append_message_id(std::string& out, const MessageId& id) {
  char text[2 * sizeof id.bytes];
  for (size_t i = 0; i < sizeof id.bytes; ++i) {
    text[2 * i] = kHexDigits[id.bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[id.bytes[i] & 0x0F];
  }
  out.append(text, sizeof text);
}

MessageId parse_message_id(std::optional<std::string_view> text) {
  MessageId none{};
  if (!text) return none;
  std::string_view s = *text;
  MessageId id{};
  size_t count = 0, i = 0;
  while (i < s.size() && count < sizeof id.bytes) {
    if (const int byte = hex_pair(s, i); byte >= 0) {
      id.bytes[count++] = static_cast<uint8_t>(byte);
      i += 2;
      continue;
    }
    id = MessageId{};
    count = 0;
    ++i;
  }
  const bool ended = i == s.size() || s[i] == '>';
  const uint8_t kind = id.bytes[4];
  if (count == sizeof id.bytes && ended && kind >= 1 && kind <= 4) return id;
  return none;
}

bool message_id_is_none(const MessageId& id) {
  for (uint8_t b : id.bytes)
    if (b != 0) return false;
  return true;
}

Datetime message_id_time(const MessageId& id) {
  uint32_t t = 0;
  for (int i = 3; i >= 0; --i) t = t << 8 | id.bytes[i];
  return static_cast<Datetime>(t);
}

int message_id_kind(const MessageId& id) { return id.bytes[4]; }

}  // namespace zeb
