/*
 * Stores message files as uniquely named parcels and decides whether an address is delivered on
 * this installation. The source is opened first, then a unique output file is created, filled and
 * committed, and the caller gets the parcel's name and path back through references. Failures are
 * reported here and returned as error numbers. The recipient check also settles which application
 * receives the message.
 */
#include "message/parcel.h"

#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "datetime/calendar.h"
#include "directory/names.h"
#include "directory/netdir.h"
#include "dos/dos.h"
#include "files/fileops.h"
#include "files/paths.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr size_t kMaxApplication = 8;

// The local Host and Workgroup names, without regard to case.
bool is_host(std::string_view name) { return equal_ignoring_case(name, settings.host); }
bool is_workgroup(std::string_view name) { return equal_ignoring_case(name, settings.workgroup); }

// Copies the open source into the new parcel and commits it at once (the
// envelope names the parcel, so its name must be settled first): 0, 51 or
// 52 (reported).
int copy_parcel(int in, OutputFile& out, std::string_view source) {
  // The callback returns true for each block whatever the write did, so a false result is put down
  // to the source, and trouble with storing is left for the commit to show.
  bool read = copy_file_data(in, -1, [&out](std::string_view block) {
    out.write(block);
    return true;
  });
  if (!read) {
    out.discard();
    report_error(kErrorNoMessageFile, " Message file \"%s\" does not exist. ", {source});
    return kErrorNoMessageFile;
  }
  if (!out.commit()) {
    report_error(kErrorNoStorage, " No disk space left to store message. ");
    return kErrorNoStorage;
  }
  return 0;
}

// "C:\TEMP\" passes and is used as it stands; "PARCEL\" does not, and is placed by mail_path.
bool is_full_directory(std::string_view directory) { return directory.size() >= 2 && directory[1] == ':'; }

}  // namespace

// ----------------------------------------------------------- unique files

std::unique_ptr<OutputFile> create_unique_stream(std::string& path, std::string_view directory,
                                                 std::string* name, std::string* directory_part) {
  const bool full = is_full_directory(directory);
  const std::string below_root = full ? std::string() : mail_path(directory, "");
  std::unique_ptr<OutputFile> out = OutputFile::create_unique(full ? directory : std::string_view(below_root));
  if (!out) return nullptr;
  path = out->path();
  // Without a backslash rfind gives npos, and adding 1 wraps to 0: the whole path is then the name
  // and the directory part is empty.
  size_t start = path.rfind('\\') + 1;
  if (name) *name = path.substr(start);
  if (directory_part) *directory_part = path.substr(0, start);
  return out;
}

// ------------------------------------------------------------ recipients

bool is_local_recipient(std::string& application, bool& choose, std::string_view user,
                        std::string_view workgroup) {
  if (!is_host(workgroup) && !is_workgroup(workgroup)) return false;
  // With host PC1 and workgroup SALES, Admin at SALES is not local, while Admin at PC1 goes on to
  // the lookup.
  if (equal_ignoring_case(user, "Admin") && is_workgroup(workgroup) && !is_host(workgroup)) return false;
  const NamesResult found = names_lookup(kTypeUser, user);
  if (!found.found()) return false;
  const UserRecord record(found.record);
  // The refusals come before this, so a false result leaves application and choose untouched.
  if (application.size() > kMaxApplication) application.resize(kMaxApplication);
  if (equal_ignoring_case(application, "EMAIL")) application.clear();
  if (application.empty()) choose = true;
  // A given name is checked only when choose is set: without a mailbox directory of that name it
  // gives way to the user's first application.
  if (!application.empty() && choose) {
    std::string mailbox = mail_path(format_text("USERS\\%s\\", {user}), application);
    if (is_directory(mailbox) != 1) application.clear();
  }
  if (choose && application.empty()) application = record.application(0).substr(0, kMaxApplication);
  return true;
}

// --------------------------------------------------------------- parcels

int store_parcel(std::string_view source, std::string_view user, std::string& name, std::string& path,
                 bool local) {
  int in = Dosopen_one_name(source, kOpenRead);
  if (in < 0) {
    report_error(kErrorNoMessageFile, " Message file \"%s\" does not exist. ", {source});
    return kErrorNoMessageFile;
  }
  const std::string directory = local ? format_text("USERS\\%s\\IPARCEL\\", {user}) : std::string("PARCEL\\");
  std::unique_ptr<OutputFile> out = create_unique_stream(path, directory, &name);
  if (!out) {
    (void)file_close(in);  // only read from
    report_error(kErrorNoStorage, " Can't create ZEB storage file for message ");
    return kErrorNoStorage;
  }
  int result = copy_parcel(in, *out, source);
  (void)file_close(in);  // only read from
  // Set after a failed copy too, so only the result tells whether a parcel was stored.
  path = out->path();
  name = path.substr(path.rfind('\\') + 1);
  return result;
}

}  // namespace zeb
