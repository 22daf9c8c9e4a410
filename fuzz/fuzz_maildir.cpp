// The mail writer's header (mime/writer.h), as UNSEAL writes it into a
// Maildir, on any list of header fields.
//
// The input is the field list: names and values separated by NUL bytes
// (name, value, name, value, ...), any bytes in both, the values up to 4
// KiB (the first byte of the input picks a longer one, to reach the line
// limits). The record is taken from the list as the loader does (From, To,
// Subject) and the header written. The oracle is what every reader must
// be able to rely on:
//
//   - no control byte but the line feeds, no line over 998 bytes, the
//     header ending in its empty line;
//   - every line a field "Name: ..." or the continuation of one, and one
//     Date, one From and one Subject;
//   - the X-ZEB- fields, in order, one per field of the list, with the
//     name kept or in the value, and the value decoded (RFC 2047) equal to
//     the field's value in UTF-8;
//   - the Subject decoded equal to the record's subject.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "message/header.h"
#include "text/boundary.h"
#include "mime/writer.h"

namespace {

constexpr size_t kHardLine = 998;
const std::string kWordOpen = "=?utf-8?q?";

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  std::abort();
}

// An unstructured value as a reader decodes it: encoded words (separated
// by folding white space, which goes) or plain text (unfolded).
std::string decoded(std::string_view value) {
  if (value.substr(0, kWordOpen.size()) != kWordOpen) return std::string(value);
  std::string out;
  size_t at = 0;
  while (at < value.size()) {
    if (value.substr(at, kWordOpen.size()) != kWordOpen) std::abort();
    at += kWordOpen.size();
    const size_t end = value.find("?=", at);
    if (end == std::string_view::npos) std::abort();
    for (size_t i = at; i < end; ++i) {
      if (value[i] == '_') out += ' ';
      else if (value[i] == '=') {
        if (i + 2 >= end) std::abort();
        out += static_cast<char>(hex(value[i + 1]) * 16 + hex(value[i + 2]));
        i += 2;
      } else if (value[i] == ' ' || value[i] == '?') {
        std::abort();
      } else {
        out += value[i];
      }
    }
    at = end + 2;
    if (at < value.size() && value[at] != ' ') std::abort();
    while (at < value.size() && value[at] == ' ') ++at;
  }
  return out;
}

struct Field {
  std::string name, value;
};

// The header's fields, unfolded, in order.
std::vector<Field> fields_of(const std::string& header) {
  if (header.size() < 2 || header.compare(header.size() - 2, 2, "\n\n") != 0) std::abort();
  std::vector<Field> out;
  size_t start = 0;
  const std::string body = header.substr(0, header.size() - 1);
  while (start < body.size()) {
    const size_t end = body.find('\n', start);
    const std::string line = body.substr(start, end - start);
    start = end + 1;
    if (line.size() > kHardLine) std::abort();
    for (char c : line)
      if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) std::abort();
    if (line.empty()) std::abort();
    if (line[0] == ' ' || line[0] == '\t') {
      if (out.empty() || line.find_first_not_of(" \t") == std::string::npos) std::abort();
      out.back().value += line;  // the line break goes, the blank stays
      continue;
    }
    const size_t colon = line.find(':');
    if (colon == std::string::npos || colon == 0) std::abort();
    for (size_t i = 0; i < colon; ++i) {
      const uint8_t c = static_cast<uint8_t>(line[i]);
      if (c <= 0x20 || c >= 0x7F) std::abort();
    }
    Field f{line.substr(0, colon), line.substr(colon + 1)};
    out.push_back(f);
  }
  for (Field& f : out)
    if (!f.value.empty() && f.value[0] == ' ') f.value.erase(0, 1);
  return out;
}

zeb::HeaderFields field_list(const uint8_t* data, size_t size) {
  zeb::HeaderFields list;
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) parts.emplace_back();
    else parts.back() += static_cast<char>(data[i]);
  }
  for (size_t i = 0; i + 1 < parts.size() || (i < parts.size() && i % 2 == 0); i += 2) {
    zeb::HeaderField f;
    f.name = parts[i].empty() ? std::string_view("F") : list.keep(parts[i]);  // the reader gives no empty names
    if (i + 1 < parts.size() && !parts[i + 1].empty()) f.value = list.keep(parts[i + 1]);
    list.push_back(f);
  }
  return list;
}

void address_of(const zeb::HeaderFields& fields, const char* name, zeb::AddressRecord& a) {
  const zeb::HeaderField* f = zeb::find_field(fields, name);
  size_t position = 0;
  // The record takes what could be read, as the header reader's does.
  (void)zeb::Scanaddress(zeb::field_missing(f) ? std::string_view() : *f->value, position, a);
}

size_t count(const std::vector<Field>& fields, const std::string& name) {
  size_t n = 0;
  for (const Field& f : fields) n += f.name == name;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  // A first byte of 0xFF repeats the rest of the input to reach long lines.
  if (!input.empty() && static_cast<uint8_t>(input[0]) == 0xFF) {
    std::string rest = input.substr(1);
    input.clear();
    while (!rest.empty() && input.size() < 8192) input += rest;
  }
  const zeb::HeaderFields fields = field_list(reinterpret_cast<const uint8_t*>(input.data()), input.size());

  zeb::McbRecord mcb;
  address_of(fields, "From", mcb.sender);
  address_of(fields, "To", mcb.recipient);
  const zeb::HeaderField* subject = zeb::find_field(fields, "Subject");
  if (!zeb::field_missing(subject)) mcb.subject = std::string(*subject->value);
  mcb.date = 0;
  zeb::MailContext context{"MYHOST", "MYHOST", 3600, 315532800 + 86400};
  const std::string attachment = fields.empty() ? std::string() : std::string(fields[0].name);
  const std::string text = zeb::mail_header(mcb, fields, context, size % 2 ? &attachment : nullptr);
  // With an attachment the text goes on after the header's empty line.
  const size_t end = text.find("\n\n");
  if (end == std::string::npos) std::abort();
  const std::string header = text.substr(0, end + 2);

  const std::vector<Field> written = fields_of(header);
  if (count(written, "Date") != 1 || count(written, "From") != 1 || count(written, "Subject") != 1) std::abort();
  if (count(written, "To") > 1 || count(written, "Cc") > 1) std::abort();
  for (const Field& f : written)
    if (f.name == "Subject" && decoded(f.value) != dos::cp437_to_utf8(mcb.subject)) std::abort();

  size_t next = 0;
  for (const Field& f : written) {
    if (f.name.rfind("X-ZEB-", 0) != 0) continue;
    if (next >= fields.size()) std::abort();
    const zeb::HeaderField& meant = fields[next++];
    const std::string value(meant.value.value_or(""));
    const std::optional<std::string> name = zeb::zeb_field_name(meant.name);
    if (name) {
      if (f.name != *name || decoded(f.value) != dos::cp437_to_utf8(value)) std::abort();
    } else {
      if (f.name != "X-ZEB-Field" || decoded(f.value) != dos::cp437_to_utf8(std::string(meant.name) + ": " + value)) std::abort();
    }
  }
  if (next != fields.size()) std::abort();
  return 0;
}
