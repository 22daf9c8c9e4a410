/*
 * Turns a message record into an envelope file, either in a local mailbox or in the outgoing
 * queue, and builds the receipts and error reports that go back to a sender. send_notice decides
 * whether an outcome calls for a notice, swaps the addresses and hands the new record to
 * write_envelope. That function first settles the place and creates the file, since storing the
 * parcel depends on whether the recipient is local. It then makes the message identifier, because
 * the routing record and the header lines both carry it. Output goes in file order: routing record
 * (queue only), header, body, and finally the finish that decides success.
 */
#include "message/envelope.h"

#include <cstring>

#include "address/address.h"
#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "datetime/calendar.h"
#include "dos/dos.h"
#include "files/paths.h"
#include "message/msgid.h"
#include "message/parcel.h"
#include "text/text.h"

namespace zeb {
namespace {

// With its ending zero, such a name just fills a 9-byte text field of the transport record.
constexpr size_t kMaxDestination = 8;

// Holds for 0 to 99, one decimal digit to each half byte: 59 gives 5 << 4 | 9, which is 59h.
uint8_t bcd(int value) { return static_cast<uint8_t>((value / 10) << 4 | value % 10); }

// The option character at the position, or a blank for a missing one.
char option(const McbRecord& record, size_t position) {
  return position < record.options.size() ? record.options[position] : ' ';
}

std::string part(const std::optional<std::string>& value) { return value.value_or(std::string()); }

// The address without its angle part, which a notice does not carry.
AddressRecord notice_address(const AddressRecord& a) {
  AddressRecord copy = a;
  copy.angle.reset();
  return copy;
}

std::string number_line(std::string_view name, int16_t value) {
  return std::string(name) + ": " + std::to_string(value) + "\r\n";
}

std::string address_line(std::string_view name, const AddressRecord& address) {
  std::string text;
  return std::string(name) + ": " + one_line(Fmtaddress(text, address, kAddrWhole)) + "\r\n";
}

// The application the envelope goes to, before the local test.
std::string destination_of(const McbRecord& record) {
  std::string destination;
  // With "A" only the recipient's own application counts, and the result is empty when there is
  // none. Otherwise the record's application name stands in for a missing one.
  if (option(record, kOptionApplication) == 'A')
    destination = part(record.recipient.application);
  else
    destination = record.recipient.application.value_or(record.application_name);
  // Cut here, before the name is used for the local test, the mailbox folder and the comparison
  // with "EMAIL", so that they all see the same text.
  if (destination.size() > kMaxDestination) destination.resize(kMaxDestination);
  return destination;
}

// A recipient without a node counts as being on this host.
bool is_remote_node(const AddressRecord& recipient) {
  return recipient.node && compare_ignoring_case(*recipient.node, settings.address_host, 9) != 0;
}

// Reports the error and returns its number, so that a caller can leave with the call itself.
int no_application(std::string_view destination, std::string_view user) {
  report_error(kErrorNoApplication, " Inexistant application \"%s\" for user \"%s\".", {destination, user});
  return kErrorNoApplication;
}

int no_envelope() {
  report_error(kErrorNoEnvelope, " Can't create ZEB transport envelope! ");
  return kErrorNoEnvelope;
}

// Where the envelope goes and the file it is written to.
struct Placement {
  // Decides more than the folder: a local envelope gets an Attachment line and no transport
  // record, a queued one the reverse.
  bool local = false;
  std::string destination;  // the application
  std::unique_ptr<OutputFile> file;
};

// Creates the envelope file: 0, or the reported failure.
int place_envelope(const McbRecord& record, Placement& p) {
  const std::string user = part(record.recipient.user);
  p.destination = destination_of(record);
  bool choose = option(record, kOptionApplication) == 'A';
  // The node is tested first: a recipient on another node goes to the queue even if a user and
  // application of the same names exist here.
  p.local = !is_remote_node(record.recipient) &&
            is_local_recipient(p.destination, choose, user, part(record.recipient.workgroup));
  std::string path;
  if (!p.local) {
    p.file = create_unique_stream(path, "OUT\\");
    return p.file ? 0 : no_envelope();
  }
  // The names become folders of the path.
  if (!mailbox_name(user) || !mailbox_name(p.destination)) return no_application(p.destination, user);
  // A file that can't be created here is reported as a missing application, unlike in the queue,
  // where it is a transport failure.
  p.file = create_unique_stream(path, format_text("USERS\\%s\\%s\\", {user, p.destination}));
  return p.file ? 0 : no_application(p.destination, user);
}

}  // namespace

// ---------------------------------------------------------------- stamps

DayStamp make_day_stamp(int year, int month, int day, int hour, int minute, int second) {
  int days = 0;
  // 337 is the length of a year without February, so each full year adds 365 or 366. For 1 March
  // 1980: 730 for two years, 31 + 29 for the months and 1 for the day give 791, or 317h, stored as
  // 17h 03h.
  for (int y = 1978; y < year; ++y) days += 337 + month_length(2, y);
  for (int m = 1; m < month; ++m) days += month_length(m, year);
  days += day;
  return DayStamp{{static_cast<uint8_t>(days & 0xFF), static_cast<uint8_t>(days >> 8 & 0xFF), bcd(hour),
                   bcd(minute), bcd(second)}};
}

// One reading of the clock, which never straddles midnight.
DayStamp day_stamp_now() {
  Datetime now = Clocktime();
  CalendarDate d = Splitdate(now);
  // Seconds since the epoch; the remainders below drop whole days and hours. 90061 gives 25 % 24 =
  // 1 hour, 1501 % 60 = 1 minute and 1 second.
  int32_t s = now - kEpoch1980;
  return make_day_stamp(d.year, d.month, d.day, s / 3600 % 24, s / 60 % 60, s % 60);
}

void TransportRecord::set_text(size_t offset, size_t size, std::string_view value) {
  // The whole field is cleared first, so that a shorter value leaves nothing of a former one
  // behind it.
  std::memset(bytes + offset, 0, size);
  copy_bounded(reinterpret_cast<char*>(bytes + offset), value, size);
}

std::string TransportRecord::text(size_t offset, size_t size) const {
  const char* start = reinterpret_cast<const char*>(bytes + offset);
  // The search for the zero stops at the field's end, so a field filled to its last byte doesn't
  // run into the next.
  return std::string(start, strnlen(start, size));
}

uint8_t transport_flags(std::string_view options, bool email, bool node) {
  // A position past the end reads as a blank, which matches none of the letters below, so short
  // option texts are allowed.
  auto at = [&](size_t i) { return i < options.size() ? options[i] : ' '; };
  uint8_t flags = 0;
  if (at(kOptionTransport) == 'U') flags |= kTransportU;
  if (at(kOptionTransport) == 'O') flags |= kTransportO;
  if (at(kOptionReturnBody) == 'Y') flags |= kTransportReturnBody;
  if (at(kOptionReceipt) == 'Y') flags |= kTransportReceipt;
  if (at(kOptionErrorReport) == 'Y') flags |= kTransportErrorReport;
  // "YYNUA" without a node gives 04h + 08h + 01h + 40h = 4Dh; a recipient node adds 80h.
  if (at(kOptionApplication) == 'A' || email) flags |= kTransportChoose;
  if (node) flags |= kTransportRecipientNode;
  return flags;
}

TransportRecord make_transport_record(const McbRecord& record, std::string_view destination,
                                      std::string_view parcel, const DayStamp& stamp, uint8_t flags) {
  using T = TransportRecord;
  // The bytes start as zero, so the gaps between the fields need no filling.
  T t;
  t.set_text(T::kSenderUser, T::kNameSize, part(record.sender.user));
  t.set_text(T::kSenderWorkgroup, T::kNameSize, part(record.sender.workgroup));
  t.set_text(T::kRecipientWorkgroup, T::kNameSize, part(record.recipient.workgroup));
  t.set_text(T::kRecipientUser, T::kNameSize, part(record.recipient.user));
  t.set_text(T::kParcel, T::kParcelSize, parcel);
  std::memcpy(t.bytes + T::kDayStamp, stamp.bytes, sizeof stamp.bytes);
  t.bytes[T::kFlags] = flags;
  t.bytes[T::kNoParcel] = parcel.empty() ? 1 : 0;
  t.bytes[T::kMark1] = 0x38;
  t.bytes[T::kMark2] = 0x40;
  // The identifier must be set in the record before this call; its 16 digits and a zero fill the
  // 17 bytes.
  t.set_text(T::kMessageId, T::kMessageIdSize, message_id_text(record.message_id));
  t.set_text(T::kApplication, T::kNameSize, record.application_name);
  t.set_text(T::kRecipientNode, T::kNameSize, part(record.recipient.node));
  t.set_text(T::kDestination, T::kNameSize, destination);
  t.set_text(T::kSenderNode, T::kNameSize, part(record.sender.node));
  return t;
}

// ---------------------------------------------------------------- header

// The lines whose value is formatted with "%s" go through the formatter,
// which writes at most 200 characters of such a value; the values that
// follow a "%s: " line head are written as they are held. A carriage
// return or line feed in a value is written as a blank: it would end the
// line and start a forged one.
std::string envelope_header(const McbRecord& r, bool local, std::string_view parcel) {
  // The start mark line ends in a bare line feed. The digits in front of some names below are
  // split off by parse_line when the header is read back, so "20MCB" is found as "MCB".
  std::string h = "\x03\n";
  h += format_text("20%s: %s\r\n", {"MCB", one_line(r.version)});
  h += number_line("22MCB-size", r.size);
  h += number_line("22MCB-type", r.type);
  h += format_text("20%s: %s\r\n", {"MCB-options", one_line(r.options)});
  if (!r.application_name.empty())
    h += format_text("%s: %s\r\n", {"Application-name", one_line(r.application_name)});
  h += address_line("From", r.sender);
  h += address_line("To", r.recipient);
  h += "Subject: " + one_line(r.subject) + "\r\n";
  if (!r.attachment.empty()) {
    h += "Attachment-name: " + one_line(r.attachment) + "\r\n";
    // A queued envelope names its parcel in the transport record instead.
    if (local) h += "Attachment: " + one_line(parcel) + "\r\n";
  }
  h += format_text("%s: %s\r\n", {"Message-id", message_id_text(r.message_id)});
  if (!message_id_is_none(r.reply_id)) h += format_text("%s: %s\r\n", {"In-reply-to", message_id_text(r.reply_id)});
  h += format_text("%s: %s\r\n", {"Date", Fmtdate(r.date, kHeaderDateFlags)});
  if (r.received != 0) h += format_text("21%s: %s\r\n", {"Date-received", Fmtdate(r.received, kHeaderDateFlags)});
  h += number_line("22Attachment-type", r.attachment_type);
  h += number_line("22Error-report", r.error_report);
  h += format_text("20%s: %s.%s\r\n", {"Via-host", settings.host, settings.workgroup});
  // The empty line ends the header for read_lines; what follows it is the body.
  h += "\r\n";
  return h;
}

// ---------------------------------------------------------------- notices

int send_notice(McbRecord& m, int message_file, int outcome, CommitBatch* batch) {
  // Set before the test below, so the message holds its outcome even when no notice is due.
  m.error_report = static_cast<int16_t>(outcome);
  const bool due = outcome == 0 ? option(m, kOptionReceipt) == 'Y' : option(m, kOptionErrorReport) == 'Y';
  if (!due) return 0;
  McbRecord notice;
  notice.version = m.version;
  notice.size = m.size;
  notice.type = 1;
  // The first three options are "N", so a notice asks for neither a receipt nor an error report
  // and can't set off another notice.
  notice.options = "NNNNP";
  notice.application_name = m.application_name;
  // The message's recipient becomes the sender and its sender the recipient, which takes the
  // notice back.
  notice.sender = notice_address(m.recipient);
  notice.recipient = notice_address(m.sender);
  notice.subject = m.subject;
  notice.reply_id = m.message_id;
  notice.date = m.date;
  notice.received = Clocktime();
  notice.error_report = static_cast<int16_t>(outcome);
  // No body, unless an error report is to return it; then the position refers to message_file,
  // which write_envelope gets as its source.
  notice.body_position = -1;
  if (outcome != 0 && option(m, kOptionReturnBody) == 'Y') {
    notice.attachment = m.attachment;
    notice.attachment_type = m.attachment_type;
    notice.body_position = m.body_position;
  }
  int result = write_envelope(message_file, notice, batch);
  release_mcb(notice);
  return result;
}

int write_envelope(int source, McbRecord& r, CommitBatch* batch) {
  Placement p;
  if (int result = place_envelope(r, p)) return result;
  std::string parcel, parcel_path;
  if (!r.attachment.empty()) {
    // The envelope file already exists at this point and must be discarded when the parcel fails.
    if (int result = store_parcel(r.attachment, part(r.recipient.user), parcel, parcel_path, p.local)) {
      p.file->discard();
      return result;
    }
  }
  // Made before the record and the header are built, so both show the same identifier, which also
  // stays in the caller's record.
  r.message_id = make_message_id(kMessageIdKind, 0);
  if (!p.local) {
    const bool email = equal_ignoring_case(p.destination, "EMAIL");
    // The transport record carries an empty destination for EMAIL; the kTransportChoose flag, set
    // through email, goes with it. The comparison has to come before the clearing.
    if (email) p.destination.clear();
    const uint8_t flags = transport_flags(r.options, email, r.recipient.node.has_value());
    TransportRecord t = make_transport_record(r, p.destination, parcel, day_stamp_now(), flags);
    p.file->write(std::string_view(reinterpret_cast<const char*>(t.bytes), sizeof t.bytes));
  }
  p.file->write(envelope_header(r, p.local, parcel));
  if (r.body_position != -1) p.file->copy_from(source, r.body_position);
  // The results of the writes above are not looked at one by one; this result alone decides
  // between success and the cleanup below.
  if (p.file->finish(batch)) return 0;
  // The parcel would only take room: the failure to report is the envelope's.
  if (!parcel_path.empty()) (void)file_delete(parcel_path);

  // The mailbox was there (its file was made): what failed is the
  // envelope, local or not, never the application.
  return no_envelope();
}

}  // namespace zeb
