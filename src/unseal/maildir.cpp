#include "unseal/maildir.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "dos/dos.h"
#include "dos/hostdir.h"
#include "files/atomic.h"
#include "files/fileops.h"
#include "mime/encode.h"
#include "mime/writer.h"
#include "program/startup.h"
#include "text/boundary.h"
#include "unseal/batch.h"
#include "unseal/unseal.h"

namespace zeb {
namespace {

constexpr size_t kFlushAt = 65536;
constexpr unsigned kReadBlock = 16384;

std::unique_ptr<dos::HostMaildir> g_maildir;

// Collects the text and hands it to the Maildir file in large writes.
class MaildirSink {
 public:
  explicit MaildirSink(dos::HostMaildir& maildir) : maildir_(maildir) {}
  ~MaildirSink() { maildir_.discard(file_); }
  bool open() { return maildir_.create(&file_) == dos::kOk; }
  std::string& text() { return text_; }
  void flush_if_full() {
    if (text_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (!text_.empty()) maildir_.write(file_, text_);
    text_.clear();
  }
  // The complete file, closed, for the batch to commit; nothing when the
  // writing failed (the file is removed then).
  std::unique_ptr<PreparedFile> prepared();
  const std::string& name() const { return file_.name; }

 private:
  dos::HostMaildir& maildir_;
  dos::MaildirFile file_;
  std::string text_;
};

// A message of the Maildir in the run's group commit: its data is
// committed with the batch, then it moves into new/, then new/ is
// committed once for the whole batch. The batch asks every file for its
// data in turn before it names any: the first message asked commits the
// data of all messages waiting, side by side.
class MaildirMessage final : public PreparedFile {
 public:
  MaildirMessage(dos::HostMaildir& maildir, dos::MaildirFile file) : maildir_(maildir), file_(std::move(file)) {
    waiting().push_back(this);
  }
  // One that never reached new/ goes; one in new/ stays, complete.
  ~MaildirMessage() override {
    leave();
    maildir_.discard(file_);
  }
  bool sync() override {
    if (!synced_) sync_waiting();
    return result_ == dos::kOk;
  }
  bool take_name() override { return maildir_.move(file_) == dos::kOk; }
  // No DOS folder key has this form.
  std::string folder_key() const override { return "HOST:" + maildir_.path() + "/new"; }
  bool sync_folder() override { return maildir_.sync() == dos::kOk; }
  void discard() override {
    leave();
    maildir_.remove(file_);
  }

 private:
  static std::vector<MaildirMessage*>& waiting() {
    static std::vector<MaildirMessage*> list;
    return list;
  }
  void leave() {
    auto& w = waiting();
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
  }
  void sync_waiting() {
    std::vector<MaildirMessage*> group;
    group.swap(waiting());
    std::vector<dos::MaildirFile*> files;
    for (MaildirMessage* m : group) files.push_back(&m->file_);
    std::vector<uint16_t> results;
    maildir_.sync_files(files, &results);
    for (size_t i = 0; i < group.size(); ++i) {
      group[i]->synced_ = true;
      group[i]->result_ = results[i];
    }
  }

  dos::HostMaildir& maildir_;
  dos::MaildirFile file_;
  bool synced_ = false;
  uint16_t result_ = dos::kWriteFault;
};

std::unique_ptr<PreparedFile> MaildirSink::prepared() {
  flush();
  if (maildir_.close_written(file_) != dos::kOk) return nullptr;
  auto message = std::make_unique<MaildirMessage>(maildir_, std::move(file_));
  file_ = dos::MaildirFile();
  return message;
}

// The body from the first body byte to the end, as UTF-8 quoted-printable.
bool write_body(MaildirSink& sink, int message_file, int32_t position) {
  QuotedPrintable qp(sink.text());
  if (position >= 0 && !copy_file_data(message_file, position, [&](std::string_view block) {
        qp.add(dos::cp437_to_utf8(block));
        sink.flush_if_full();
        return true;
      }))
    return false;
  qp.end();
  return true;
}

// Whether the bytes of the open file from where it stands to its end are
// text in the DOS sense (mime/writer.h); a read that fails counts as no
// text.
bool parcel_is_text(int in) {
  char block[kReadBlock];
  DosText check;
  for (int n; (n = file_read(in, block, sizeof block)) != 0;) {
    if (n < 0) return false;
    if (!check.add(std::string_view(block, static_cast<size_t>(n)))) return false;
  }
  return check.text();
}

bool write_attachment(MaildirSink& sink, const std::string& parcel, const std::string& name) {
  int in = Openfile(parcel, kOpenRead | kOpenRaw);
  if (in < 0) return false;
  // The type comes before the bytes: one look through them, then the copy
  // from the start through the same handle.
  const std::string type = attachment_type(media_type_of(name), parcel_is_text(in));
  std::string& out = sink.text();
  out += attachment_part_head(type, name);
  Base64Lines b64(out);
  const bool ok = copy_file_data(in, 0, [&](std::string_view block) {
    b64.add(block);
    sink.flush_if_full();
    return true;
  });
  (void)file_close(in);  // only read from
  b64.end();

  return ok;
}

std::string shown_path() { return dos::utf8_to_cp437_lenient(g_maildir ? g_maildir->path() : ""); }

MailContext context_for(const McbRecord& mcb) {
  MailContext c;
  c.id_host = settings.address_host.empty() ? settings.host : settings.address_host;
  c.local_domain = settings.host;
  c.now = run_state.now;  // the run's clock, read once
  c.zone = dos::host_zone_offset(writable_date(mcb.date).value_or(c.now));  // at the date the header gives
  return c;
}

}  // namespace

// -------------------------------------------------------------- the run

uint16_t open_run_maildir(std::string_view host_path) {
  g_maildir.reset();
  return dos::HostMaildir::open(host_path, &g_maildir);
}

int unseal_into_maildir(const McbRecord& mcb, int message_file, const HeaderFields& fields, const std::string& parcel,
                        size_t* output) {
  if (!g_maildir) {
    report_error(kErrorUnnumbered, "Cant post to dir: %s", {shown_path()});
    return kFailed;
  }
  MaildirSink sink(*g_maildir);
  if (!sink.open()) {
    report_error(kErrorUnnumbered, "Cant post to dir: %s", {shown_path()});
    return kFailed;
  }
  const std::string name = parcel.empty() ? std::string() : attachment_name_of(fields, parcel);
  HeaderText header(sink.text(), [](void* to, std::string&) { static_cast<MaildirSink*>(to)->flush(); }, &sink);
  write_mail_header(header, mcb, fields, context_for(mcb), parcel.empty() ? nullptr : &name);
  bool ok = write_body(sink, message_file, mcb.body_position);
  if (ok && !parcel.empty()) {
    ok = write_attachment(sink, parcel, name);
    sink.text() += multipart_end();
  }
  const std::string shown = dos::utf8_to_cp437_lenient(sink.name());
  // The complete file waits in the run's batch, which commits it and new/
  // before the message may leave the mailbox; the sink removes an
  // incomplete one from tmp/.
  std::unique_ptr<PreparedFile> file = ok ? sink.prepared() : nullptr;
  if (!file) {
    report_error(kErrorUnnumbered, "Cant post to dir: %s", {shown_path()});
    return kFailed;
  }
  show_status("%s ", {shown});
  if (!mcb.attachment.empty()) show_status(" Att: %s", {mcb.attachment});
  show_status("\r\n");
  *output = run_batch().files().add(std::move(file));
  return 0;
}

}  // namespace zeb

