// Unsealing one message file of the mailbox.
#include <charconv>
#include <memory>
#include <new>
#include <utility>

#include "address/address.h"
#include "common/console.h"
#include "common/dosfile.h"
#include "datetime/calendar.h"
#include "dos/dos.h"
#include "dos/sole.h"
#include "files/fileops.h"
#include "files/paths.h"
#include "message/envelope.h"
#include "message/msgid.h"
#include "program/startup.h"
#include "program/startup_notes.h"
#include "text/text.h"
#include "unseal/batch.h"
#include "unseal/claim.h"
#include "unseal/maildir.h"
#include "unseal/removable.h"
#include "unseal/reported.h"
#include "unseal/undelivered.h"
#include "unseal/unseal.h"

namespace zeb {
namespace {

// A message file of the mailbox: its name there and its full path.
struct MessageFile {
  const Mailbox& mailbox;
  std::string name;
  std::string path;
};

// The line end, put in place: the text has its room after the first
// message, and an append of two bytes would be a call each time.
void crlf(std::string& h) {
  h.push_back('\r');
  h.push_back('\n');
}

// A line break inside a value would shift every later line of the
// fixed-line format: it is written as a blank. Ends the line that began at
// `start`.
void end_line(std::string& h, size_t start) {
  make_one_line(h, start);
  crlf(h);
}

// Appends the text and its line end to the unsealed header.
void add_line(std::string& h, std::string_view text) {
  const size_t start = h.size();
  h.append(text);
  end_line(h, start);
}

void add_text_or_dot(std::string& h, std::string_view text) { add_line(h, text.empty() ? "." : text); }

// The lines made here (numbers, dates, identifiers, dots) hold no line
// break of their own.
void add_dot(std::string& h) {
  h.push_back('.');
  crlf(h);
}

void add_number(std::string& h, int value) {
  char digits[16];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits - 2, value);
  char* p = end.ptr;
  *p++ = '\r';
  *p++ = '\n';
  h.append(digits, static_cast<size_t>(p - digits));
}

// The address and date lines are formatted in place.
void add_address(std::string& h, const AddressRecord& a, int form) {
  const size_t start = h.size();
  append_address(h, a, form);
  end_line(h, start);
}

void add_date(std::string& h, Datetime date) {
  append_date(h, date, kHeaderDateFlags);
  crlf(h);
}

// The received line of most messages is the run's one clock reading: its
// text is kept with the value it was made for.
void add_received(std::string& h, Datetime date) {
  static Datetime kept_value = 0;
  static std::string kept_text;
  if (date == 0 || date != kept_value) {  // 0 formats the clock of the moment
    kept_text.clear();
    append_date(kept_text, date, kHeaderDateFlags);
    kept_value = date;
  }
  h.append(kept_text);
  crlf(h);
}

void add_id_or_dot(std::string& h, const MessageId& id) {
  if (message_id_is_none(id)) return add_dot(h);
  append_message_id(h, id);
  crlf(h);
}

const char* extension_of(int16_t type) {
  if (type == 0) return ".msg";
  return type == 1 ? ".sta" : ".unk";
}

enum class CopyResult { kNone, kCopied, kMissing, kFailed };

// The parcel's path as the loader finds it: the trimmed value of
// Net-attachment (or Attachment) in the run's in-parcel directory.
// Unsealed files hold mail: whatever the umask, they are the user's alone
// (and the sharing group's in a set-group-id folder) from the moment they
// exist. Receipts and envelopes for others keep the usual bits.
class PrivateFiles {
 public:
  PrivateFiles() : previous_(dos::set_creation_mode(0600)) {}
  ~PrivateFiles() { dos::set_creation_mode(previous_); }
  PrivateFiles(const PrivateFiles&) = delete;
  PrivateFiles& operator=(const PrivateFiles&) = delete;

 private:
  unsigned previous_;
};

std::string parcel_path(const HeaderFields& fields) {
  const HeaderField* field = find_field(fields, "Net-attachment");
  if (!field) field = find_field(fields, "Attachment");
  std::string name = field_missing(field) ? std::string() : std::string(*field->value);
  trim(name);
  return mail_path(format_text("USERS\\%s\\IPARCEL\\", {run_settings.user}), name);
}

bool copy_complete(int source, const std::string& destination) {
  std::unique_ptr<OutputFile> out;
  {
    PrivateFiles private_files;
    out = OutputFile::create(destination);
  }
  if (!out) return false;
  out->copy_from(source, 0);
  return out->commit();  // complete before the message refers to it
}

// Maildir mode puts the parcel into the message: it has to be there, as
// for a copy, and leaves the in-parcel directory with the message.
CopyResult embed_attachment(const HeaderFields& fields, const McbRecord& mcb, AttachmentCopy& a) {
  a.parcel = parcel_path(fields);
  int in = Openfile(a.parcel, kOpenRead | kOpenRaw);
  if (in < 0) {
    report_error(kErrorUnnumbered, "Could not copy attachment %s", {mcb.attachment});
    const bool missing = dos_error == dos::kFileNotFound || dos_error == dos::kPathNotFound;
    return missing ? CopyResult::kMissing : CopyResult::kFailed;
  }
  (void)file_close(in);  // opened only to see that it is there
  a.embedded = true;
  return CopyResult::kCopied;
}

CopyResult copy_attachment(const HeaderFields& fields, McbRecord& mcb, AttachmentCopy& a) {
  if (run_settings.maildir_mode && !mcb.attachment.empty()) return embed_attachment(fields, mcb, a);
  if (!run_settings.single_file_mode || mcb.attachment.empty()) return CopyResult::kNone;
  a.parcel = parcel_path(fields);
  const std::string shown = mcb.attachment;
  const std::string copy = replace_extension(run_state.single_file_path, ".001");
  int in = Openfile(a.parcel, kOpenRead | kOpenRaw);
  if (in < 0) {
    report_error(kErrorUnnumbered, "Could not copy attachment %s", {shown});
    // Only a parcel that is not there makes the message a bad envelope;
    // one that cannot be read now is tried again by a later run.
    const bool missing = dos_error == dos::kFileNotFound || dos_error == dos::kPathNotFound;
    return missing ? CopyResult::kMissing : CopyResult::kFailed;
  }
  bool complete = copy_complete(in, copy);
  (void)file_close(in);  // only read from
  if (!complete) {
    report_error(kErrorUnnumbered, "Could not copy attachment %s", {shown});
    return CopyResult::kFailed;
  }
  Datetime stamp = Modfile(a.parcel);
  if (stamp != -1) (void)Timefile(copy, stamp);  // the copy is complete; only its time would differ
  a.copy = copy;
  mcb.attachment = copy;
  return CopyResult::kCopied;
}

// Closes the message file once: the handle becomes -1, so that a step
// cut short (no memory) knows what it still has to close.
void close_message(int& handle) {
  if (handle >= 0) (void)file_close(handle);  // only read from
  handle = -1;
}

// A message that somebody opened after it was claimed is left as it is
// and not counted, as one held at the claim.
int held_meanwhile(int& handle) {
  close_message(handle);
  --run_state.messages_found;
  return 0;
}

// Sets the file aside under its name with ".BAD"; later scans pass it over.
// A file that is still being written is no bad envelope: one that somebody
// opens before the rename, or during it, keeps its name.
int bad_envelope(int& handle, const std::string& path) {
  if (!message_still_alone(handle, path)) return held_meanwhile(handle);
  const std::string bad = replace_extension(path, ".BAD");
  // An earlier .BAD that cannot go makes the rename below fail, which is
  // reported.
  (void)file_delete(bad);
  bool renamed = Rename(path, bad) == 1;
  if (renamed && !message_still_alone(handle, path)) {
    if (Rename(bad, path) == 1) return held_meanwhile(handle);
  }
  close_message(handle);
  report_error(kErrorUnnumbered, " Bad Envelope file: %s ", {path});
  if (renamed) report_error(kErrorUnnumbered, " Renamed it to: %s ", {bad});
  else report_error(kErrorUnnumbered, " Cannot rename it to: %s ", {bad});
  return 0;
}

int unreadable(int& handle, const std::string& path) {
  close_message(handle);
  held_elsewhere(path);
  return 0;
}

// The named output is written under a passing name and takes its own name
// when it is finished. A name that DOS would not let a file be created
// under (a folder's, a read-only file's) makes the output one that cannot
// be opened, found before its name is shown.
bool output_name_refused(const std::string& path) {
  uint8_t attributes = 0;
  if (dos::get_attributes(path, &attributes) != dos::kOk) return false;
  return (attributes & (dos::kAttrDirectory | dos::kAttrReadOnly)) != 0;
}

}  // namespace

void append_unsealed_header(std::string& h, const McbRecord& m) {
  add_text_or_dot(h, m.version);
  add_number(h, m.size);
  add_number(h, m.type);
  add_text_or_dot(h, m.options);
  add_text_or_dot(h, m.application_name);
  add_address(h, m.sender, kAddrUserPart);
  add_address(h, m.sender, kAddrWorkgroupPart);
  add_address(h, m.recipient, kAddrUserPart);
  add_address(h, m.recipient, kAddrWorkgroupPart);
  add_text_or_dot(h, m.subject);
  add_text_or_dot(h, m.attachment);
  add_id_or_dot(h, m.message_id);
  add_id_or_dot(h, m.reply_id);
  add_date(h, m.date);
  if (m.received == 0) add_dot(h);
  else add_received(h, m.received);
  add_number(h, m.attachment_type);
  add_number(h, m.error_report);
  add_dot(h);
}

// The header is made in one text kept from message to message.
void write_unsealed_header(OutputFile& out, const McbRecord& mcb) {
  static std::string h;
  h.clear();
  append_unsealed_header(h, mcb);
  out.write(h);
}

int unseal_message(McbRecord& mcb, const std::string& destination, int message_file, const HeaderRead& header,
                   size_t* output) {
  const HeaderFields& fields = header.fields;
  if (run_settings.maildir_mode)
    return unseal_into_maildir(mcb, message_file, fields, mcb.attachment.empty() ? "" : parcel_path(fields), output);
  std::unique_ptr<OutputFile> out;
  std::string shown;
  {
    PrivateFiles private_files;
    if (run_settings.single_file_mode) {
      // The single file's extension is the message's type.
      std::string& single = run_state.single_file_path;
      single = replace_extension(single, extension_of(mcb.type));
      if (!output_name_refused(single)) out = OutputFile::create(single);
      shown = single;
    } else {
      std::string path;
      out = create_unique_stream(path, destination, &shown);
    }
  }
  if (!out) {
    report_error(kErrorUnnumbered, "Cant post to dir: %s", {destination});
    return kFailed;
  }
  show_status("%s ", {shown});
  if (!mcb.attachment.empty()) show_status(" Att: %s", {mcb.attachment});
  show_status("\r\n");
  write_unsealed_header(*out, mcb);
  if (mcb.body_position != -1) {
    // The body's first bytes came with the header: the file is read once.
    out->write(header.body_start);
    if (!header.body_complete)
      out->copy_from(message_file, mcb.body_position + static_cast<int32_t>(header.body_start.size()));
  }
  // The complete file waits in the run's batch, which commits it before
  // the message may leave the mailbox; an incomplete one is deleted.
  std::optional<size_t> index = out->finish_into(run_batch().files());
  if (!index) {
    report_error(kErrorUnnumbered, "Cant post to dir: %s", {destination});
    return kFailed;
  }
  *output = *index;
  return 0;
}

namespace {

// The output is written: its receipt joins the message's group of the
// batch, and the message waits there for the commit, its descriptor held
// open with its claim until it leaves the mailbox.
void hand_over(std::unique_ptr<McbRecord> mcb, int& handle, MessageFile& message, AttachmentCopy& attachment,
               size_t output) {
  (void)send_notice_or_note(*mcb, handle, 0, &run_batch().files());  // a failed receipt is noted there
  uint32_t ticket = PendingMessage::kNoClaim;
  if (dos::hold(static_cast<dos::Handle>(handle), &ticket) != dos::kOk) {
    ticket = PendingMessage::kNoClaim;
    (void)file_close(handle);  // only read from
  }
  handle = -1;
  PendingMessage& m = run_batch().add();
  m.mcb = std::move(mcb);
  m.attachment = std::move(attachment);
  m.output = output;
  m.claim = ticket;
  m.mailbox = message.mailbox.folder;
  m.path = std::move(message.path);  // last: nothing after it can fail
}

// The output failed in its step: the error report goes now, the message
// stays.
void keep_message(McbRecord& mcb, int& handle, const std::string& path, const AttachmentCopy& attachment,
                  int result) {
  report_error(kErrorUnnumbered, "Could not seal: %s [%d]", {path, result});
  (void)send_error_report_once(mcb, handle, path, result);  // a failed report is noted there
  close_message(handle);
  // Best effort: a later run writes the copy again.
  if (!attachment.copy.empty()) (void)file_delete(attachment.copy);
}

// The message file, open and counted: read, converted, handed over or
// kept. Closes the handle (and sets it to -1) on every way out.
int unseal_opened(MessageFile& message, int& handle) {
  const std::string& path = message.path;
  if (!message_removable(message.mailbox, path, handle)) {
    handle = -1;  // message_removable closed it
    return 0;
  }

  // A read that fails is no sign of a bad envelope: the message stays as
  // it is for a later run.
  HeaderRead header = read_header(handle, run_state.header_buffer);
  if (header.status == HeaderRead::kReadError) return unreadable(handle, path);
  if (header.status == HeaderRead::kNotAMessage) return bad_envelope(handle, path);
  const HeaderFields* fields = &header.fields;
  // The record goes to the batch as it is: it holds some twenty texts,
  // whose moves one by one would be a long run of code for each message.
  std::unique_ptr<McbRecord> record = std::make_unique<McbRecord>();
  McbRecord& mcb = *record;
  if (run_state.now == 0) run_state.now = Clocktime();
  int loaded = load_mcb(*fields, mcb, handle, run_settings.user, run_state.now);
  if (loaded == 0 && mcb.body_position < 0) return unreadable(handle, path);
  AttachmentCopy attachment;
  CopyResult copied = loaded == 0 ? copy_attachment(*fields, mcb, attachment) : CopyResult::kNone;
  if (copied == CopyResult::kMissing) loaded = kFailed;
  if (loaded != 0) {
    report_error(kErrorUnnumbered, "Could set MCB for: %s [%d]", {path, loaded});
    return bad_envelope(handle, path);
  }

  show_status("UnSealing: %s => ", {message.name});
  MessageBatch& batch = run_batch();
  batch.begin_message();
  size_t output = 0;
  int result = copied == CopyResult::kFailed ? kFailed
                                             : unseal_message(mcb, run_settings.destination, handle, header, &output);
  if (result == 0)
    hand_over(std::move(record), handle, message, attachment, output);
  else
    keep_message(mcb, handle, path, attachment, result);
  return 1;
}

}  // namespace

void finish_unsealing() { run_batch().finish(); }

void unseal_one_file(const char* name, uint8_t attribute, uint32_t, const Mailbox& mailbox) {
  MessageBatch& batch = run_batch();
  if (run_state.single_file_done) return;
  if (attribute & kSkippedAttributes) return;
  MessageFile message{mailbox, name, mailbox.directory + name};
  const std::string& path = message.path;
  dos::answer_lease_breaks();  // opens that wait for a message of the batch
  uint16_t refused = 0;
  int handle = open_message(mailbox, message.name, path, &refused);
  if (handle < 0) {
    // One that somebody else holds, or took meanwhile (another run), is
    // no failure of this user's: a later run takes it, or it is gone.
    const bool taken = refused == dos::kSharingViolation || refused == dos::kFileNotFound;
    if (!taken && run_state.messages_unopened++ == 0) {
      run_state.first_unopened = path;
      run_state.first_unopened_error = refused;
    }
    return;
  }
  ++run_state.messages_found;
  const size_t files_before = batch.files().size();
  const size_t messages_before = batch.messages();
  int reached = 0;
  try {
    reached = unseal_opened(message, handle);
  } catch (const std::bad_alloc&) {
    // A message too large for the memory there is (a header line of
    // hundreds of megabytes) stays in the mailbox, unwritten, and the run
    // goes on with the next one: nothing of its output is kept.
    close_message(handle);
    if (batch.messages() == messages_before) batch.files().discard_from(files_before);
    report_error(kErrorUnnumbered, "Could not seal: %s [%d]", {path, kFailed});
    note(format_text("message %s could not be unsealed: not enough memory; it stays in the mailbox", {path}));
    reached = 1;
  }
  if (reached && run_settings.single_file_mode) run_state.single_file_done = true;
  if (batch.due()) batch.commit();
}

}  // namespace zeb
