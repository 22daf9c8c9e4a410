#include "unseal/reported.h"

#include <memory>

#include "common/dosfile.h"
#include "files/fileops.h"
#include "files/paths.h"
#include "message/msgid.h"
#include "files/output.h"
#include "unseal/undelivered.h"

namespace zeb {
namespace {

std::string note_path(const std::string& path) { return replace_extension(path, ".ERR"); }

bool report_went_out(const std::string& path, const McbRecord& m) {
  int handle = Openfile(note_path(path), kOpenRead | kOpenRaw);
  if (handle < 0) return false;
  char text[16];
  const int n = file_read(handle, text, sizeof text);
  (void)file_close(handle);  // only read from
  return n == static_cast<int>(sizeof text) && std::string(text, sizeof text) == message_id_text(m.message_id);
}

// A note that cannot be written only costs a second report later.
void note_report(const std::string& path, const McbRecord& m) {
  std::unique_ptr<OutputFile> out = OutputFile::create(note_path(path));
  if (!out) return;
  out->write(message_id_text(m.message_id));
  static_cast<void>(out->commit());
}

bool report_due(const McbRecord& m) {
  return m.options.size() > kOptionErrorReport && m.options[kOptionErrorReport] == 'Y';
}

}  // namespace

int send_error_report_once(McbRecord& m, int message_file, const std::string& path, int outcome) {
  if (report_due(m) && report_went_out(path, m)) {
    m.error_report = static_cast<int16_t>(outcome);
    return 0;
  }
  // Nothing waits for a report: it is committed at once.
  const int result = send_notice_or_note(m, message_file, outcome, nullptr);
  if (result == 0 && report_due(m)) note_report(path, m);
  return result;
}

// Only a message that asks for error reports can have a note.
void forget_error_report(const std::string& path, const McbRecord& m) {
  // A note that stays names this message's identifier only: no other
  // message is taken for reported by it.
  if (report_due(m)) (void)file_delete(note_path(path));
}

}  // namespace zeb
