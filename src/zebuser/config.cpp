// Commands 00 (the installation's settings) and 21 (message identifiers).
#include "common/console.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "message/msgid.h"
#include "program/startup.h"
#include "zebuser/zebuser.h"

namespace zeb {

int show_configuration() {
  std::optional<NamesSession> names = NamesSession::open(NamesAccess::kRead);
  if (!names) return kStatusNoSearch;
  // A header record that cannot be read is replaced by a default one, so the lines are still
  // printed and the status is still success; only a directory that cannot be opened gives status
  // 12.
  const NamesResult record = names->read(NamesFile::kMain, 0);
  const DirectoryHeader header = record.found() ? DirectoryHeader(record.record) : DirectoryHeader();
  // The session ends before the first line of output, as the header has been taken out of it.
  names.reset();
  // The marks of bytes 0 and 1 are not checked here: a damaged header is
  // still shown.
  console_write(format_text("Host: %s\r\n", {header.host()}));
  console_write(format_text("Admin: %s\r\n", {header.admin()}));
  console_write(format_text("Workgroup: %s\r\n", {header.workgroup()}));
  console_write(format_text("ZEB-version: %s\r\n", {version_text()}));
  console_write(format_text("ZEB-compatibility-version: %d\r\n", {static_cast<int>(header.compatibility_version())}));
  console_write(format_text("Preferred-hub: %s\r\n", {header.preferred_hub()}));
  return kStatusSucceeded;
}

// The count is not checked here: run_command admits 1 to 1024, and a count of 0 or less would
// print nothing and still succeed.
int create_message_ids(long count) {
  for (long i = 0; i < count; ++i) console_write(format_text("%s\r\n", {message_id_text(make_message_id(1, 0))}));
  return kStatusSucceeded;
}

}  // namespace zeb
