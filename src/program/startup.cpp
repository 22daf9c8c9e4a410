#include "program/startup.h"

#include "common/console.h"
#include "directory/lock.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "program/startup_notes.h"
#include "text/text.h"

namespace zeb {

namespace {

// The DOS command line holds at most this many words, the program's place
// included.
constexpr size_t kMaxWords = 32;

bool is_separator(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

std::vector<std::string> split_command_tail(std::string_view tail, size_t max_words) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < tail.size() && words.size() < max_words) {
    while (i < tail.size() && is_separator(static_cast<uint8_t>(tail[i]))) ++i;
    size_t start = i;
    while (i < tail.size() && !is_separator(static_cast<uint8_t>(tail[i]))) ++i;
    if (i > start) words.emplace_back(tail.substr(start, i - start));
  }
  return words;
}

std::vector<std::string> command_words() {
  std::vector<std::string> words{dos::program_name()};
  for (auto& w : split_command_tail(dos::command_tail(), kMaxWords - 1)) words.push_back(std::move(w));
  return words;
}

std::string version_text() { return format_text("%s%c%s", {"ZEB 1.11", network_mode(), ""}); }

int start_up(int refusal_code) {
  // The calendar of the system runs from 1980 to 2037.
  dos::Date date;
  dos::get_date(&date);
  if (date.year <= 1980 || date.year > 2037) {
    explain_clock(date.year);
    report_error(kErrorUnnumbered, " Please set clock ");
    return kFailed;
  }

  std::optional<std::string> mv = environment("MV");
  if (mv) {
    trim(*mv);
    if (mv->size() > 76) mv->resize(76);
  }
  if (!open_mail_volume(mv)) {
    explain_mail_volume(mv);
    report_error(kErrorUnnumbered, " Can't run with invalid MV setting! ");
    return kFailed;
  }

  refuse_unwritable_lock_file(refusal_code);
  std::string refusal;
  int locks = lan_init(-1, &refusal);
  if (locks == kLanRefused) refuse_to_run(refusal, refusal_code);
  if (!locks) {
    explain_lock_file();
    report_error(kErrorUnnumbered, " Could not initialize Local Area Net. ");
    return kFailed;
  }

  const std::optional<DirectoryHeader> header = read_directory_header(NamesAccess::kRead);
  if (!header) {
    explain_routing_directory();
    report_error(kErrorUnnumbered, " Can't find Routing Directory. ");
    return kFailed;
  }

  // The copies live in fields of fixed size: a longer name in the header
  // is cut so that it cannot spill.
  std::string host = header->host().substr(0, 8);
  settings.host = upper_string(trim(host));
  settings.admin = header->admin().substr(0, 8);
  settings.workgroup = header->workgroup().substr(0, 8);
  settings.address_host = header->address_host().substr(0, 10);
  settings.site_code = header->site_code().substr(0, 10);
  settings.header_byte_127 = header->last_byte();

  // Letter 4 is the network mode; a code too short to hold it keeps the
  // mode of the built-in code.
  if (settings.site_code.size() > 3) settings.site_code[3] = 'M';
  return 0;
}

[[noreturn]] void refuse_to_run(const std::string& why, int code) {
  note(why);
  program_exit(code);
}

[[noreturn]] void program_exit(int code) {
  lan_shutdown(false);
  end_run(code);
}

}  // namespace zeb
