/*
 * Writes a stored message as Internet mail: the header made from its record and fields, and the
 * lines that frame a text and one attachment. Header text goes through HeaderText, whose column
 * decides where addresses are folded. With an attachment, write_mail_header ends inside the first
 * part; the text must follow, then attachment_part_head, the base64 bytes and multipart_end, in
 * this order. What an address cannot hold is replaced or cut, while the message's own fields are
 * repeated under X-ZEB- names. The functions that return a string are built on the same writers,
 * without spilling.
 */
#include "mime/writer.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "dos/dos.h"
#include "dos/hostdir.h"
#include "message/msgid.h"
#include "mime/chars.h"
#include "text/boundary.h"
#include "text/text.h"

namespace zeb {
namespace {

// A dot-atom: atext (or UTF-8) runs joined by single dots, and no "=?",
// which a reader would take for the start of an encoded word.
bool dot_atom(std::string_view utf8) {
  if (utf8.empty() || utf8.front() == '.' || utf8.back() == '.' || utf8.find("..") != std::string_view::npos ||
      utf8.find("=?") != std::string_view::npos)
    return false;
  for (char c : utf8) {
    uint8_t b = static_cast<uint8_t>(c);
    // Bytes from 0x80 on are parts of UTF-8 characters and pass.
    if (b != '.' && b < 0x80 && !is_atext(b)) return false;
  }
  return true;
}

// The UTF-8 form of the code page 437 text, at most `room` bytes of it
// (whole characters); control characters become `control`.
std::string utf8_prefix(std::string_view cp437, size_t room, char control) {
  std::string out;
  for (char c : cp437) {
    const uint8_t b = static_cast<uint8_t>(c);
    // The two branches give a temporary string, which the reference keeps alive to the end of this
    // round.
    const std::string& u = is_control(b) ? std::string(1, control) : utf8_of_cp437(b);
    // Stops at the first character that does not fit, so none is cut in two: with room for 4
    // bytes, two box-drawing characters of 3 bytes each give only the first.
    if (out.size() + u.size() > room) break;
    out += u;
  }
  return out;
}

std::string part(const std::optional<std::string>& text, size_t room, char control) {
  return text ? utf8_prefix(*text, room, control) : "";
}

// Counted in bytes of UTF-8, before any quotes and backslashes are added.
constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxDomain = 255;

// The local part as a dot-atom or else a quoted string; in the quoted
// string a "?" after "=" is written as a quoted pair, so that nothing in
// it reads as an encoded word.
std::string local_part(const AddressRecord& a) {
  std::string local = part(a.user, kMaxLocalPart, '?');
  // The application is added only if a byte of it fits after the dot: a user of 62 bytes leaves
  // room for one, a user of 63 gets neither dot nor application.
  if (a.application && local.size() + 1 < kMaxLocalPart)
    local += "." + part(a.application, kMaxLocalPart - local.size() - 1, '?');
  if (dot_atom(local)) return local;
  std::string out = "\"";
  for (size_t i = 0; i < local.size(); ++i) {
    const char c = local[i];
    if (c == '"' || c == '\\' || (c == '?' && i > 0 && local[i - 1] == '=')) out += '\\';
    out += c;
  }
  return out + "\"";
}

// A domain keeps its dot-atom form: what a damaged address holds beyond
// name characters becomes "-" (the exact text is in the X-ZEB- fields);
// "?" too, so that nothing reads as an encoded word.
std::string domain(const AddressRecord& a, std::string_view local_domain) {
  // An address without a workgroup belongs to this system.
  if (!a.workgroup) return dos::cp437_to_utf8(local_domain);
  std::string d = part(a.workgroup, kMaxDomain, '-');
  if (a.node && d.size() + 1 < kMaxDomain) d += "." + part(a.node, kMaxDomain - d.size() - 1, '-');
  // Added without a dot, unlike the node: a dot that belongs here must be in the text already.
  if (a.further && d.size() < kMaxDomain) d += part(a.further, kMaxDomain - d.size(), '-');
  std::string out;
  for (char c : d) {
    uint8_t b = static_cast<uint8_t>(c);
    char kept = b == '.' || b >= 0x80 || (is_atext(b) && b != '?') ? c : '-';
    // Drops a dot at the start or after another, so "a..b" becomes "a.b"; dots at the end go after
    // the loop. A dot-atom allows none of these.
    if (kept == '.' && (out.empty() || out.back() == '.')) continue;
    out += kept;
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  // Of a domain of nothing but dots nothing is left, and the local domain takes its place.
  return out.empty() ? dos::cp437_to_utf8(local_domain) : out;
}

// The addresses of a field after the first `skip` of them.
std::vector<AddressRecord> addresses_of(const HeaderField* field, size_t skip) {
  std::vector<AddressRecord> list;
  if (field_missing(field)) return list;
  const std::string_view text = *field->value;
  size_t position = 0;
  // Counts every address scanned, also those without user and workgroup that are not listed, so
  // that skip refers to positions in the field.
  for (size_t n = 0;; ++n) {
    AddressRecord a;
    if (Scanaddress(text, position, a) & kAddrNothingLeft) break;
    if (n >= skip && (a.user || a.workgroup)) list.push_back(std::move(a));
  }
  return list;
}

void address_field(HeaderText& out, std::string_view name, const std::vector<const AddressRecord*>& addresses,
                   std::string_view local_domain) {
  out.add(name);
  out.add(":");
  for (size_t i = 0; i < addresses.size(); ++i) {
    // Each address after the first starts a folded line, at column 1 behind its blank. An empty
    // list would leave a field without a value, so the callers check first.
    out.add(i ? ",\n " : " ");
    write_mail_address(out, *addresses[i], local_domain);
  }
  out.add("\n");
}

std::string identifier(const MessageId& id, const std::string& host) {
  return "<" + message_id_text(id) + "@" + host + ">";
}

// The last component of a DOS or host path.
std::string file_name_of(std::string_view path) {
  // The colon counts as a separator too: "C:A.TXT" gives "A.TXT". A path that ends in a separator
  // gives "".
  size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Ends after its last field; the caller adds the empty line that closes the head.
std::string text_part_head() {
  return "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n";
}

constexpr size_t kMaxAttachmentName = 64;

constexpr const char* kMimeTypes = "/etc/mime.types";
constexpr size_t kMimeTypesLimit = 1 << 20;

bool media_type_char(char c) {
  // The test for ASCII comes first, so that a locale cannot let further letters into the header.
  const uint8_t b = static_cast<uint8_t>(c);
  return (b < 0x80 && std::isalnum(b)) || std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
}

// "type/subtype" of token characters only: what stands in the file goes
// into a header line.
bool valid_media_type(std::string_view type) {
  // Both halves must hold something. A second "/" is refused by the loop, as it is no type
  // character.
  const size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  for (size_t i = 0; i < type.size(); ++i)
    if (i != slash && !media_type_char(type[i])) return false;
  return true;
}

// The host's table of extensions and their media types, read once; empty
// where the host has none.
const std::map<std::string, std::string>& host_media_types() {
  // Filled at the first call and kept until the program ends, so later changes of the file are not
  // seen.
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> types;
    std::string text;
    if (dos::read_host_file(kMimeTypes, kMimeTypesLimit, &text) != dos::kOk) return types;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, extension;
      // A line with a malformed type is passed over whole. An extension listed twice keeps its
      // first type, as emplace does not replace.
      if (!(words >> type) || !valid_media_type(type)) continue;
      while (words >> extension) types.emplace(ascii_lower(extension), ascii_lower(type));
    }
    return types;
  }();
  return table;
}

}  // namespace

// "=_" cannot occur in either body: quoted-printable follows "=" only with hex digits or a line
// break, and base64 has no "_". So no line of a text or attachment can pass for a boundary.
const char* const kMailBoundary = "=_ZEB_part_boundary";

void write_mail_address(HeaderText& out, const AddressRecord& a, std::string_view local_domain) {
  const std::string addr_spec = local_part(a) + "@" + domain(a, local_domain);
  if (!a.comment || a.comment->empty()) {
    // Column 1 means that only the blank of a fold stands on the line; folding again would leave a
    // line of blanks and gain nothing.
    if (out.column() + addr_spec.size() > kHeaderSoftLine && out.column() > 1) out.add("\n ");
    out.add(addr_spec);
    return;
  }
  // The address follows on its own line when it does not fit after the name.
  write_phrase(out, *a.comment);
  // Counts " <" and ">" with the address: at column 40 an address of 36 bytes needs 40 + 2 + 36 +
  // 1 = 79 and goes to the next line.
  out.add(out.column() + 2 + addr_spec.size() + 1 > kHeaderSoftLine ? "\n <" : " <");
  out.add(addr_spec);
  out.add(">");
}

std::string mail_address(const AddressRecord& a, std::string_view local_domain) {
  std::string text;
  HeaderText out(text);
  write_mail_address(out, a, local_domain);
  return text;
}

std::string mail_date(Datetime local, long zone) {
  // Starts with Thursday, the weekday of 1 January 1970. Day 12847 leaves 2 when divided by 7,
  // which is Saturday, 5 March 2005.
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  const int64_t seconds = local;
  const int64_t days = seconds / 86400;
  const CalendarDate d = Splitdate(local);
  const long s = static_cast<long>(seconds % 86400);
  // The zone is in seconds and only printed, as the time is local already. The sign is written
  // apart, so the digits come from the absolute value: -12600 gives 210 minutes and "-0330".
  const long minutes = (zone < 0 ? -zone : zone) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02ld:%02ld:%02ld %c%02ld%02ld", kDays[days % 7], d.day,
                kMonthNames[d.month - 1], d.year, s / 3600, s / 60 % 60, s % 60, zone < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

std::optional<Datetime> writable_date(int64_t date) {
  // Compared in 64 bits before the cast, so that a value out of range cannot wrap into a valid
  // date.
  if (date < kEpoch1980 || date >= kNoDateThreshold) return std::nullopt;
  return static_cast<Datetime>(date);
}

std::optional<std::string> zeb_field_name(std::string_view name) {
  // The name is cut before it is copied, so a huge one costs no memory. A cut name is still
  // refused below: at most 63 characters pass, as 6 + 63 + 1 = 70.
  const std::string field = "X-ZEB-" + std::string(name.substr(0, kMaxFieldName));
  if (!is_plain_ascii(name) || field.size() + 1 > kMaxFieldName || name.empty()) return std::nullopt;
  for (char c : name)
    if (!is_atext(static_cast<uint8_t>(c)) && c != '-') return std::nullopt;
  return field;
}

void write_mail_header(HeaderText& out, const McbRecord& mcb, const HeaderFields& fields, const MailContext& c,
                       const std::string* attachment_name) {
  // A date that cannot be written is replaced by the current time, so the header always has one.
  out.add("Date: " + mail_date(writable_date(mcb.date).value_or(c.now), c.zone) + "\n");
  address_field(out, "From", {&mcb.sender}, c.local_domain);
  // A message must name its sender, not its recipient: an empty To field
  // gives no To line.
  if (mcb.recipient.user || mcb.recipient.workgroup) address_field(out, "To", {&mcb.recipient}, c.local_domain);
  // The first address of the To field is left out, as the To line above is made from the record's
  // recipient; the others are shown as copies.
  std::vector<AddressRecord> copies = addresses_of(find_field(fields, "To"), 1);
  for (const char* name : {"cc", "Copies-to"})
    for (AddressRecord& a : addresses_of(find_field(fields, name), 0)) copies.push_back(std::move(a));
  // The pointers are taken only once copies is complete, since a growing vector moves its records.
  std::vector<const AddressRecord*> shown;
  for (const AddressRecord& a : copies) shown.push_back(&a);
  if (!shown.empty()) address_field(out, "Cc", shown, c.local_domain);
  write_unstructured_field(out, "Subject", {}, mcb.subject);
  if (!message_id_is_none(mcb.message_id)) out.add("Message-ID: " + identifier(mcb.message_id, c.id_host) + "\n");
  if (!message_id_is_none(mcb.reply_id)) {
    const std::string parent = identifier(mcb.reply_id, c.id_host);
    out.add("In-Reply-To: " + parent + "\nReferences: " + parent + "\n");
  }
  // All fields are repeated here, also those used above, so that their text survives what the mail
  // address form replaces or cuts.
  for (const HeaderField& f : fields) {
    const std::string_view value = f.value.value_or(std::string_view());
    if (std::optional<std::string> name = zeb_field_name(f.name)) {
      write_unstructured_field(out, *name, {}, value);
    } else {
      // A name that cannot be a field name goes into the value, where it can be encoded like any
      // other text.
      const std::string lead = std::string(f.name) + ": ";
      write_unstructured_field(out, "X-ZEB-Field", lead, value);
    }
  }
  out.add("MIME-Version: 1.0\n");
  // Only whether there is a name matters here; the name itself is written by attachment_part_head.
  if (!attachment_name) {
    out.add(text_part_head() + "\n");
    return;
  }
  // The empty line ends the message header. The sentence after it stands before the first
  // boundary, where MIME readers ignore it.
  out.add(std::string("Content-Type: multipart/mixed; boundary=\"") + kMailBoundary + "\"\n\n");
  out.add("This is a message in MIME format: the text, then its attachment.\n");
  out.add(std::string("--") + kMailBoundary + "\n" + text_part_head() + "\n");
}

std::string mail_header(const McbRecord& mcb, const HeaderFields& fields, const MailContext& c,
                        const std::string* attachment_name) {
  std::string text;
  HeaderText out(text);
  write_mail_header(out, mcb, fields, c, attachment_name);
  return text;
}

std::string attachment_name_of(const HeaderFields& fields, std::string_view file) {
  // The name in the field is preferred, without its directories; the name of the file serves when
  // the field is missing or leaves nothing.
  const HeaderField* named = find_field(fields, "Attachment-name");
  std::string name = field_missing(named) ? std::string() : file_name_of(*named->value);
  trim(name);
  if (name.empty()) name = file_name_of(file);
  // The name goes into two header lines, percent-encoded where it is not
  // plain: its first 64 characters keep them within the line limit.
  if (name.size() > kMaxAttachmentName) name.resize(kMaxAttachmentName);
  return name;
}

bool DosText::add(std::string_view bytes) {
  // Both flags last from call to call, so the bytes may come in any pieces. Once text_ is false it
  // stays so and the rest is not looked at.
  for (size_t i = 0; text_ && i < bytes.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(bytes[i]);
    // The end mark 0x1A may only be the very last byte: anything after it, even a second mark,
    // makes the file binary. Bytes from 0x80 on count as text, being characters of code page 437.
    if (marked_) text_ = false;
    else if (b == 0x1A) marked_ = true;
    else text_ = b >= 0x20 ? b != 0x7F : (b == '\t' || b == '\n' || b == '\r' || b == '\f');
  }
  return text_;
}

std::string media_type_of(std::string_view name) {
  // Only the last extension counts; a name without one, or ending in its dot, has no type.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "";
  const auto& types = host_media_types();
  auto found = types.find(ascii_lower(name.substr(dot + 1)));
  return found == types.end() ? "" : found->second;
}

std::string attachment_type(std::string_view extension_type, bool text) {
  // A text type from the extension holds only if the bytes are text as well; otherwise a binary
  // file named like a text would be labelled with a charset. Other types are kept whatever the
  // bytes are.
  if (extension_type.rfind("text/", 0) == 0)
    return text ? std::string(extension_type) + "; charset=IBM437" : "application/octet-stream";
  if (!extension_type.empty()) return std::string(extension_type);
  return text ? "text/plain; charset=IBM437" : "application/octet-stream";
}

std::string attachment_part_head(std::string_view type, std::string_view name) {
  // The line feed in front belongs to the boundary, not to the text before it; a reader takes it
  // off again.
  std::string head = std::string("\n--") + kMailBoundary + "\n";
  head += "Content-Type: " + std::string(type) + ";\n " + encoded_parameter("name", name) + "\n";
  head += "Content-Disposition: attachment;\n " + encoded_parameter("filename", name) + "\n";
  head += "Content-Transfer-Encoding: base64\n\n";
  return head;
}

std::string multipart_end() { return std::string("\n--") + kMailBoundary + "--\n"; }

}  // namespace zeb
