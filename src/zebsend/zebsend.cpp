#include "zebsend/zebsend.h"

#include <sysexits.h>

#include <memory>
#include <vector>

#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "datetime/calendar.h"
#include "directory/names.h"
#include "dos/dos.h"
#include "dos/hostdir.h"
#include "files/paths.h"
#include "message/envelope.h"
#include "message/header.h"
#include "message/msgid.h"
#include "message/parcel.h"
#include "mime/writer.h"
#include "program/errors.h"
#include "program/startup.h"
#include "program/startup_notes.h"
#include "text/boundary.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr size_t kMaxName = 8;
constexpr uint16_t kReadBlock = 32768;

// ------------------------------------------------------------ the run

struct Options {
  std::optional<std::string> sender;   // -f
  std::optional<std::string> gateway;  // --gateway, else ZEBSEND_GATEWAY
  bool recipients_from_header = false;  // -t
  std::vector<std::string> recipients;
};

[[noreturn]] void fail(int code, const std::string& why) {
  note(why);
  program_exit(code);
}

// The sendmail options that transports and scripts pass and that mean
// nothing here: -i, -oi and every other -o option, -B and -N (with their
// value joined), -F (the full name, superseded by the From field).
bool ignored_option(std::string_view a) {
  return a == "-i" || a.rfind("-o", 0) == 0 || a.rfind("-B", 0) == 0 || a.rfind("-N", 0) == 0;
}

Options read_options(int argc, char** argv) {
  Options o;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (options_done || a.empty() || a[0] != '-') {
      o.recipients.push_back(dos::utf8_to_cp437_lenient(a));
    } else if (a == "--") {
      options_done = true;
    } else if (a == "-f" || a == "-r" || a == "-F") {
      if (i + 1 >= argc) fail(EX_USAGE, std::string(a) + " needs a value");
      if (a != "-F") o.sender = argv[i + 1];
      ++i;
    } else if (a.rfind("-f", 0) == 0 || a.rfind("-r", 0) == 0) {
      o.sender = std::string(a.substr(2));
    } else if (a.rfind("-F", 0) == 0) {
    } else if (a.rfind("--gateway=", 0) == 0) {
      o.gateway = std::string(a.substr(10));
    } else if (a == "-t") {
      o.recipients_from_header = true;
    } else if (!ignored_option(a)) {
      fail(EX_USAGE, "unknown option " + dos::utf8_to_cp437_lenient(a) + " (zebsend --help lists them)");
    }
  }
  if (!o.gateway) {
    std::optional<std::string> g = environment("ZEBSEND_GATEWAY");
    if (g && !g->empty()) o.gateway = g;
  }
  return o;
}

// The whole of standard input.
std::string read_input() {
  std::string input;
  std::vector<char> block(kReadBlock);
  for (;;) {
    uint16_t done = 0;
    if (dos::read(0, block.data(), kReadBlock, &done) != 0)
      fail(EX_IOERR, "cannot read the message from standard input");
    if (done == 0) return input;
    input.append(block.data(), done);
  }
}

// A "From " line in front (an mbox separator some transports add) is no
// header field.
std::string_view without_envelope_line(std::string_view message) {
  if (message.rfind("From ", 0) != 0) return message;
  const size_t end = message.find('\n');
  return end == std::string_view::npos ? std::string_view() : message.substr(end + 1);
}

// ------------------------------------------------------------ addresses

bool zeb_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxName) return false;
  for (char ch : name)
    if (!is_name_char(static_cast<uint8_t>(ch))) return false;
  return true;
}

std::vector<std::string> split_dots(std::string_view s) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = s.find('.', start);
    parts.emplace_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// What a ZEB comment cannot hold: parentheses (a comment of its own) and
// control characters.
std::string comment_text(std::string_view text) {
  std::string out;
  for (char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (ch == '(') out += '[';
    else if (ch == ')') out += ']';
    else if (b < 0x20 || b == 0x7F) out += ' ';
    else out += ch;
  }
  return trim(out);
}

// A file name for the Attachment-name field: its last component, nothing
// that would break the header line.
std::string attachment_name(std::string_view name) {
  const size_t slash = name.find_last_of("/\\:");
  std::string out;
  for (char ch : name.substr(slash == std::string_view::npos ? 0 : slash + 1)) {
    const auto b = static_cast<uint8_t>(ch);
    out += b < 0x20 || b == 0x7F ? '_' : ch;
  }
  trim(out);
  return out.empty() ? std::string("ATTACH") : out;
}

// ------------------------------------------------------------ delivery

struct Delivery {
  std::string argument;  // the recipient as given
  AddressRecord recipient;
  bool local = false;
  std::string destination;  // the application (empty for EMAIL in the queue)
  bool email = false;       // the queue's destination was EMAIL
};

std::string part(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The user record of a local user: kFound, kAbsent or kUnreadable.
NamesResult find_user(std::string_view user) {
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kRead);
  NamesResult r;
  r.status = NamesResult::kUnreadable;
  if (!names) return r;
  r = names->search(kTypeUser, user);
  if (!names->close()) r.status = NamesResult::kUnreadable;
  return r;
}

bool user_has_application(const UserRecord& user, std::string_view application) {
  for (int slot = 0; slot < UserRecord::kApplicationSlots; ++slot)
    if (!user.application(slot).empty() && equal_ignoring_case(user.application(slot), application)) return true;
  return false;
}

// Where the message for one recipient goes; ends the run when it cannot
// go anywhere.
Delivery place(const std::string& argument, const MailFields& fields, Conversion& c) {
  Delivery d;
  d.argument = argument;
  std::vector<MailAddress> given = address_list(argument, c);
  std::optional<AddressRecord> a = given.empty() ? std::nullopt : zeb_address(given[0]);
  if (!a) fail(EX_NOUSER, argument + ": no ZEB address (user.application@workgroup)");
  d.recipient = *a;
  // The display name the message gives the recipient, when it names it.
  for (const char* name : {"To", "Cc"}) {
    std::optional<std::string> v = field_value(fields, name);
    if (!v) continue;
    for (const MailAddress& m : address_list(*v, c))
      if (!d.recipient.comment && !m.display.empty() && equal_ignoring_case(m.local, given[0].local) &&
          equal_ignoring_case(m.domain, given[0].domain))
        d.recipient.comment = comment_text(m.display);
  }
  if (!is_installation_address(d.recipient)) {
    d.destination = part(d.recipient.application);
    d.email = equal_ignoring_case(d.destination, "EMAIL");
    if (d.email) d.destination.clear();
    return d;
  }
  const std::string user = part(d.recipient.user);
  NamesResult found = find_user(user);
  if (found.failed()) fail(EX_TEMPFAIL, "the routing directory cannot be read (" + argument + ")");
  if (found.absent()) fail(EX_NOUSER, argument + ": no such user in the routing directory");
  // As the envelope writer places a local recipient, from the record
  // read once: Admin of the workgroup (not the host) is the transport's,
  // EMAIL and no application mean the user's default application.
  const std::string workgroup = part(d.recipient.workgroup);
  if (equal_ignoring_case(user, "Admin") && equal_ignoring_case(workgroup, settings.workgroup) &&
      !equal_ignoring_case(workgroup, settings.host)) {
    d.destination = part(d.recipient.application);
    return d;
  }
  d.local = true;
  const UserRecord record(found.record);
  std::string application = part(d.recipient.application).substr(0, kMaxName);
  if (equal_ignoring_case(application, "EMAIL")) application.clear();
  if (application.empty()) application = record.application(0).substr(0, kMaxName);
  if (application.empty() || !user_has_application(record, application) || !mailbox_name(application) ||
      !mailbox_name(user))
    fail(EX_NOUSER, argument + ": the user has no application " +
                        (application.empty() ? std::string("(no default application)") : application));
  d.destination = application;
  return d;
}

// The sender: a ZEB address of this installation as it is, any other
// address carried by the gateway user with the address as the comment.
AddressRecord sender_of(const MailFields& fields, const Options& o, Conversion& c) {
  std::optional<std::string> from = field_value(fields, "From");
  if (!from && o.sender) from = dos::utf8_to_cp437_lenient(*o.sender);
  std::vector<MailAddress> addresses = from ? address_list(*from, c) : std::vector<MailAddress>();
  MailAddress original = addresses.empty() ? MailAddress{"", "MAILER-DAEMON", ""} : addresses[0];
  if (std::optional<AddressRecord> z = zeb_address(original); z && is_installation_address(*z)) {
    if (!original.display.empty()) z->comment = comment_text(original.display);
    return *z;
  }
  if (!o.gateway)
    fail(EX_CONFIG, "the sender " + original.local + "@" + original.domain +
                        " is no ZEB address and no gateway user carries it: set --gateway=USER or ZEBSEND_GATEWAY");
  const std::vector<std::string> names = split_dots(dos::utf8_to_cp437_lenient(*o.gateway));
  if (names.size() > 2 || !zeb_name(names[0]) || (names.size() == 2 && !zeb_name(names[1])))
    fail(EX_CONFIG, "the gateway user " + dos::utf8_to_cp437_lenient(*o.gateway) + " is no USER or USER.APPLICATION");
  NamesResult found = find_user(names[0]);
  if (found.failed()) fail(EX_TEMPFAIL, "the routing directory cannot be read");
  if (found.absent()) fail(EX_CONFIG, "the gateway user " + names[0] + " is not in the routing directory");
  AddressRecord gateway;
  gateway.user = names[0];
  if (names.size() == 2) gateway.application = names[1];
  gateway.workgroup = settings.workgroup.empty() ? settings.host : settings.workgroup;
  gateway.comment = sender_comment(original);
  return gateway;
}

// The message's date on the local clock, or now when it has none that
// the calendar holds.
Datetime date_of(const MailFields& fields) {
  std::optional<std::string> v = field_value(fields, "Date");
  std::optional<int64_t> utc = v ? mail_date_utc(*v) : std::nullopt;
  if (!utc) return Clocktime();
  int64_t local = *utc + dos::host_zone_offset(*utc);
  local = *utc + dos::host_zone_offset(local);
  const std::optional<Datetime> date = writable_date(local);
  return date ? *date : Clocktime();
}

struct Message {
  McbRecord record;      // everything but the recipient, the options and the identifier
  bool receipt = false;  // the sender asks for one
  std::string body;      // code page 437, CR LF
  std::optional<MailAttachment> attachment;
};

// The message record every recipient's file shares, with its body and
// attachment.
Message make_message(const MailFields& fields, const MailContent& content, const Options& o, Conversion& c) {
  Message m;
  McbRecord& r = m.record;
  r.version = "ZEB-1";
  r.size = 18;
  r.type = 0;
  r.sender = sender_of(fields, o, c);
  std::optional<std::string> subject = field_value(fields, "Subject");
  r.subject = subject ? to_cp437(decode_header_text(*subject, c), c) : "";
  r.date = date_of(fields);
  r.received = 0;
  r.body_position = -1;
  if (std::optional<std::string> irt = field_value(fields, "In-Reply-To")) {
    if (std::optional<std::string> id = reply_identifier(*irt)) r.reply_id = parse_message_id(*id);
  }
  m.receipt = field_value(fields, "Disposition-Notification-To").has_value();
  m.body = content.text;
  c.replaced += content.conversion.replaced;
  c.unknown_charset = c.unknown_charset || content.conversion.unknown_charset;
  if (!content.attachments.empty()) {
    m.attachment = content.attachments[0];
    r.attachment = attachment_name(m.attachment->name);
  }
  return m;
}

// The folders of one recipient's parcel and message file.
std::string parcel_folder(const Delivery& d) {
  return d.local ? format_text("USERS\\%s\\IPARCEL\\", {part(d.recipient.user)}) : std::string("PARCEL\\");
}
std::string message_folder(const Delivery& d) {
  return d.local ? format_text("USERS\\%s\\%s\\", {part(d.recipient.user), d.destination}) : std::string("OUT\\");
}

// The folder as a note names it: its DOS path and its host path.
std::string shown_folder(const std::string& folder) {
  const std::string path = mail_path(folder, "");
  return path + " (" + host_path_text(path) + ")";
}

// Writes the parcel: true, with its name and path, once it is durable.
bool write_parcel(const Delivery& d, const MailAttachment& a, std::string& name, std::string& path) {
  std::unique_ptr<OutputFile> out = create_unique_stream(path, parcel_folder(d), &name);
  if (!out) return false;
  out->write(a.bytes);
  if (!out->commit()) return false;
  path = out->path();
  name = path.substr(path.rfind('\\') + 1);
  return true;
}

// The message file of one recipient: 0 once it and its parcel are durable,
// otherwise the exit code (and nothing of it left behind).
int deliver(const Delivery& d, const Message& m, const MessageId& id, std::string* why) {
  McbRecord r = m.record;
  r.recipient = d.recipient;
  r.message_id = id;
  // The application is chosen at delivery when the address names none.
  r.options = std::string("N") + (m.receipt ? "Y" : "N") + "NN" + (d.recipient.application ? "P" : "A");
  if (d.local) r.application_name = d.destination;
  else if (r.application_name.empty()) r.application_name = part(d.recipient.application);
  std::string parcel, parcel_path;
  if (m.attachment) {
    if (!write_parcel(d, *m.attachment, parcel, parcel_path)) {
      *why = "the attachment could not be stored in " + shown_folder(parcel_folder(d));
      return EX_TEMPFAIL;
    }
  }
  std::string path;
  std::unique_ptr<OutputFile> out = create_unique_stream(path, message_folder(d));
  if (out) {
    if (!d.local) {
      const uint8_t flags = transport_flags(r.options, d.email, d.recipient.node.has_value());
      TransportRecord t = make_transport_record(r, d.destination, parcel, day_stamp_now(), flags);
      out->write(std::string_view(reinterpret_cast<const char*>(t.bytes), sizeof t.bytes));
    }
    out->write(envelope_header(r, d.local, parcel));
    out->write(m.body);
    if (out->commit()) return 0;
  }
  // The parcel would only take room: what failed is the message file.
  if (!parcel_path.empty()) (void)file_delete(parcel_path);
  *why = "the message file could not be written in " + shown_folder(message_folder(d));
  return EX_TEMPFAIL;
}

std::vector<std::string> header_recipients(const MailFields& fields, Conversion& c) {
  std::vector<std::string> out;
  for (const char* name : {"To", "Cc", "Bcc"})
    for (const MailField& f : fields)
      if (equal_ignoring_case(f.name, name))
        for (const MailAddress& a : address_list(f.value, c)) out.push_back(a.local + "@" + a.domain);
  return out;
}

std::string count_text(size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

// ------------------------------------------------------------ addresses

std::optional<AddressRecord> zeb_address(const MailAddress& address) {
  const std::vector<std::string> local = split_dots(address.local);
  const std::vector<std::string> domain = split_dots(address.domain);
  if (local.size() > 2 || address.domain.empty()) return std::nullopt;
  for (const std::string& n : local)
    if (!zeb_name(n)) return std::nullopt;
  if (!zeb_name(domain[0]) || (domain.size() > 1 && !zeb_name(domain[1]))) return std::nullopt;
  AddressRecord a;
  a.user = local[0];
  if (local.size() == 2) a.application = local[1];
  a.workgroup = domain[0];
  if (domain.size() > 1) a.node = domain[1];
  std::string further;
  for (size_t i = 2; i < domain.size(); ++i) {
    if (domain[i].empty()) return std::nullopt;
    for (char ch : domain[i])
      if (!is_name_char(static_cast<uint8_t>(ch))) return std::nullopt;
    further += "." + domain[i];
  }
  if (!further.empty()) a.further = further;
  if (!address.display.empty()) a.comment = comment_text(address.display);
  return a;
}

bool is_installation_address(const AddressRecord& a) {
  const std::string workgroup = part(a.workgroup);
  if (!equal_ignoring_case(workgroup, settings.host) && !equal_ignoring_case(workgroup, settings.workgroup))
    return false;
  return !a.node || compare_ignoring_case(*a.node, settings.address_host, 9) == 0;
}

std::string sender_comment(const MailAddress& address) {
  std::string spec = address.local;
  if (!address.domain.empty()) spec += "@" + address.domain;
  if (address.display.empty()) return comment_text(spec);
  return comment_text(address.display + " <" + spec + ">");
}

std::optional<std::string> reply_identifier(std::string_view value) {
  const size_t open = value.find('<');
  const size_t at = open == std::string_view::npos ? open : value.find('@', open);
  const size_t close = at == std::string_view::npos ? at : value.find('>', at);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view digits = value.substr(open + 1, at - open - 1);
  if (digits.size() != 16 || message_id_is_none(parse_message_id(digits))) return std::nullopt;
  return std::string(digits);
}

int zebsend_main(int argc, char** argv) {
  dos::set_arguments(1, argv);
  set_error_hook(zebuser_error_hook);  // the library's DOS texts stay silent; the notes say why
  Options o = read_options(argc, argv);
  const std::string input = read_input();
  const std::string_view message = without_envelope_line(input);
  std::string_view unused_body;
  const MailFields fields = split_entity(message, &unused_body);
  Conversion c;
  if (o.recipients_from_header)
    for (std::string& r : header_recipients(fields, c)) o.recipients.push_back(r);
  if (o.recipients.empty()) fail(EX_USAGE, "no recipient (zebsend [-f SENDER] [--] RECIPIENT...)");

  MailContent content = mail_content(message);
  if (content.attachments.size() > 1)
    fail(EX_DATAERR, "the message has " + std::to_string(content.attachments.size()) +
                         " attachments, and a ZEB message carries one");

  if (start_up(EX_CONFIG) != 0) program_exit(EX_CONFIG);  // the start-up's note says why

  Message m = make_message(fields, content, o, c);

  std::vector<Delivery> deliveries;
  for (const std::string& argument : o.recipients) deliveries.push_back(place(argument, fields, c));

  const MessageId id = make_message_id(kMessageIdKind, 0);
  size_t delivered = 0;
  for (const Delivery& d : deliveries) {
    std::string why;
    if (int code = deliver(d, m, id, &why)) {
      const std::string done =
          delivered ? " (" + count_text(delivered, "recipient was", "recipients were") + " served)" : "";
      fail(code, d.argument + ": " + why + done);
    }
    ++delivered;
  }
  if (c.replaced)
    note(count_text(c.replaced, "character", "characters") + " that code page 437 lacks became \"?\"");
  if (c.unknown_charset) note("a charset it does not know: its characters above 7Fh became \"?\"");
  program_exit(EX_OK);
}

}  // namespace zeb
