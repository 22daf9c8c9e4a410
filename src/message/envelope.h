// The envelope writer: receipts and error reports back to a sender.
//
// An envelope is a message file (message/header.h) that goes either
// straight into a local recipient's mailbox "USERS\<user>\<application>\"
// or into the outgoing queue "OUT\" for the transport. In the queue it
// begins with a 128-byte TransportRecord of routing data, before the start
// mark. Both get a unique name in their directory (message/parcel.h), a new
// message identifier, and the header lines:
//
//   03h 0Ah
//   20MCB: <version>                 22MCB-size: <size>
//   22MCB-type: <type>               20MCB-options: <options>
//   Application-name: <name>         (only when not empty)
//   From: <sender>   To: <recipient> (whole addresses)
//   Subject: <subject>
//   Attachment-name: <path>          (only with an attachment)
//   Attachment: <parcel file name>   (only with an attachment, local)
//   Message-id: <16 digits>
//   In-reply-to: <16 digits>         (only when set)
//   Date: <date>                     21Date-received: <date> (when set)
//   22Attachment-type: <n>           22Error-report: <n>
//   20Via-host: <Host>.<Workgroup>
//   (empty line), then the body copied from the source message
//
// every line ending in 0Dh 0Ah except the first. An envelope is complete on
// stable storage before it counts as written; whatever fails, no envelope
// file and no parcel of it is left behind.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "files/atomic.h"
#include "message/header.h"

namespace zeb {

// The DOS clock as the transport stamps it: a 16-bit day number (1 January
// 1978 is day 1), least significant byte first, then hour, minute and
// second in packed BCD.
struct DayStamp {
  uint8_t bytes[5];
};
static_assert(sizeof(DayStamp) == 5, "a day stamp is 5 bytes");

DayStamp make_day_stamp(int year, int month, int day, int hour, int minute, int second);

// The stamp of the DOS clock now.
DayStamp day_stamp_now();

// The routing record in front of an envelope in the outgoing queue. Texts
// are zero-terminated and cut to their field size less one; every byte not
// listed is zero.
struct TransportRecord {
  static constexpr size_t kSenderUser = 0, kSenderWorkgroup = 9, kRecipientWorkgroup = 18,
                          kRecipientUser = 27, kNameSize = 9;
  static constexpr size_t kParcel = 36, kParcelSize = 14;
  static constexpr size_t kDayStamp = 50;
  static constexpr size_t kFlags = 57;
  static constexpr size_t kNoParcel = 58;  // 1 without a parcel, 0 with one
  static constexpr size_t kMark1 = 61, kMark2 = 62;  // 38h, 40h
  static constexpr size_t kMessageId = 64, kMessageIdSize = 17;
  static constexpr size_t kApplication = 81, kRecipientNode = 90, kDestination = 99, kSenderNode = 110;

  uint8_t bytes[128] = {};

  void set_text(size_t offset, size_t size, std::string_view value);
  std::string text(size_t offset, size_t size) const;
};
static_assert(sizeof(TransportRecord) == 128, "a transport record is 128 bytes");

// Flags of the transport record.
enum : uint8_t {
  kTransportU = 0x01,               // fourth option "U"
  kTransportO = 0x02,               // fourth option "O"
  kTransportReturnBody = 0x04,      // first option "Y"
  kTransportReceipt = 0x08,         // second option "Y"
  kTransportErrorReport = 0x10,     // third option "Y"
  kTransportChoose = 0x40,          // fifth option "A", or the application is EMAIL
  kTransportRecipientNode = 0x80,   // the recipient has a node
};

// The flags for the options; email when the destination application is
// EMAIL, node when the recipient has a node.
uint8_t transport_flags(std::string_view options, bool email, bool node);

// The record of an envelope: the destination application (empty for
// EMAIL), the parcel name (empty without a parcel), the stamp and the flags.
TransportRecord make_transport_record(const McbRecord& record, std::string_view destination,
                                      std::string_view parcel, const DayStamp& stamp, uint8_t flags);

// The header lines of an envelope, from the start mark to the empty line.
// local adds the Attachment line with the parcel name.
std::string envelope_header(const McbRecord& record, bool local, std::string_view parcel);

// Sends the notice that the unsealed message asks for: a receipt when the
// outcome is 0 and its second option is "Y", an error report when the
// outcome is not 0 and the third option is "Y" (carrying the body and the
// attachment back when the first is "Y" too). Sets the message's
// error_report to the outcome. The notice is written as write_envelope
// writes it, into the batch when one is given. 0 when no notice was due or
// it was written; otherwise the result of write_envelope.
[[nodiscard]] int send_notice(McbRecord& message, int message_file, int outcome, CommitBatch* batch);

// Writes the record as an envelope, its body read from the source file at
// body_position (none when -1), and sets its message_id. Without a batch
// the envelope is committed at once; with one the complete envelope joins
// it, and the batch names it at its commit (its parcel is committed at
// once either way: the envelope names it). 0 when the envelope is complete
// (or joined the batch); otherwise the number of the error it reported
// (common/console.h): 102 " Inexistant application "%s" for user "%s"." for a local recipient
// without such an application (or a name that is no plain folder name, or
// a mailbox where no file can be made), 53 " Can't create ZEB transport
// envelope! " when the outgoing queue refuses it or an envelope begun in
// either place cannot be completed, 51 or 52 from store_parcel.
[[nodiscard]] int write_envelope(int source, McbRecord& record, CommitBatch* batch);

}  // namespace zeb
