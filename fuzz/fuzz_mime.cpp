// An Internet message taken apart as zebsend takes it: its fields, the
// addresses of From and To, the date, the subject and the content. What
// comes out is code page 437 text without line breaks in the header
// values, and the text body's line ends are all CR LF.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mime/mime.h"

namespace {

void check_crlf(const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) std::abort();
    if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) std::abort();
  }
}

void check_one_line(const std::string& text) {
  if (text.find_first_of("\r\n") != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view message(reinterpret_cast<const char*>(data), size);
  std::string_view body;
  zeb::MailFields fields = zeb::split_entity(message, &body);
  if (body.size() > message.size()) std::abort();
  zeb::Conversion c;
  for (const zeb::MailField& f : fields) {
    check_one_line(f.value);
    for (const zeb::MailAddress& a : zeb::address_list(f.value, c)) check_one_line(a.display);
    check_one_line(zeb::to_cp437(zeb::decode_header_text(f.value, c), c));
    std::optional<std::string> p = zeb::mime_parameter(f.value, "filename", c);
    (void)zeb::mail_date_utc(f.value);
    (void)p;
  }
  zeb::MailContent content = zeb::mail_content(message);
  check_crlf(content.text);
  size_t total = 0;
  for (const zeb::MailAttachment& a : content.attachments) total += a.bytes.size();
  // Decoding never makes more bytes than the message holds.
  if (total > size || content.text.size() > 2 * size + 2) std::abort();
  return 0;
}
