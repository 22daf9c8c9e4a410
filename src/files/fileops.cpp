#include "files/fileops.h"

#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "dos/dos.h"
#include "files/paths.h"

namespace zeb {
namespace {

constexpr size_t kMaxName = 76;

const char* const kMessages[2] = {
    (" Program needs more files: increase FILES by 20 in CONFIG.SYS,\r\n"
     " or, if a LAN, to over 500. Then re-boot and re-start. "),
    " open(%s,%x) !O_RAW ",
};

// A network redirector's code for a station out of handles.
constexpr uint16_t kRedirectorOutOfHandles = 129;

// DOS error codes that mean the handles ran out.
bool handle_shortage(uint16_t error) {
  return error == dos::kTooManyOpenFiles || error == kRedirectorOutOfHandles;
}

// The handle, or -1 with dos_error set; a shortage of handles ends the
// program.
int checked(uint16_t error, dos::Handle handle) {
  if (error == dos::kOk) return handle;
  if (handle_shortage(error)) {
    show_status(kMessages[0]);
    note("out of DOS file handles: the program may hold no more files at once; raise ZEB_DOS_FILES (at most "
         "255), or unset it for the default of 20");
    end_run(-1);
  }
  store_dos_error(error);
  return -1;
}

}  // namespace

int Createfile(std::string_view name) {
  dos::Handle handle = 0;
  uint16_t error = dos::create(name, 0, &handle);
  return checked(error, handle);
}

int Createnew(std::string_view name) {
  dos::Handle handle = 0;
  uint16_t error = dos::create_new(name, 0, &handle);
  return checked(error, handle);
}

int Createnew_made_up_in(const dos::HeldFolder& folder, std::string_view name) {
  dos::Handle handle = 0;
  uint16_t error = folder.create_new_made_up(name, 0, &handle);
  return checked(error, handle);
}

int Dosopen(std::string_view name, int mode) {
  dos::Handle handle = 0;
  uint16_t error = dos::open(name, static_cast<uint8_t>(mode), &handle);
  return checked(error, handle);
}

int Dosopen_in(const dos::HeldFolder& folder, std::string_view name, int mode) {
  dos::Handle handle = 0;
  uint16_t error = folder.open_file(name, static_cast<uint8_t>(mode), &handle);
  return checked(error, handle);
}

int Dosopen_one_name(std::string_view name, int mode) {
  dos::Handle handle = 0;
  uint16_t error = dos::open_one_name(name, static_cast<uint8_t>(mode), &handle);
  return checked(error, handle);
}

int open_shared(std::string_view name, int access) { return Dosopen(name, access + dos::kShareDenyNone); }

int Openfile(std::string_view name, int flags) {
  std::string path(name.substr(0, kMaxName));
  if (!(flags & kOpenRaw)) {
    show_status(kMessages[1], {path, flags});
    return -1;
  }
  if (!path.empty() && path.back() == ':') path.pop_back();
  const bool exclusive = flags & kOpenExclusive;
  int mode = (flags & kOpenAccessMask) + (exclusive ? dos::kShareDenyAll : 0);
  int handle = Dosopen(path, mode);
  if (flags & kOpenTruncate) flags |= kOpenCreate;
  if (!(flags & kOpenCreate)) return handle;
  if (handle < 0) {
    if (!exclusive) return Createfile(path);
    // Create-new, never replacing: another process may create the same
    // name between the failed open and this call.
    dos::Handle created = 0;
    uint16_t error = dos::create_new(path, 0, &created);
    return checked(error, created);
  }
  // The closes below give up a file only opened, nothing written through
  // it: a failure there changes nothing.
  if (exclusive) {
    (void)file_close(handle);
    store_dos_error(dos::kFileExists);
    return -1;
  }
  if (flags & kOpenTruncate) {
    (void)file_close(handle);
    return Createfile(path);
  }
  if ((flags & kOpenAppend) && file_seek(handle, 0, 2) < 0) {
    (void)file_close(handle);
    return -1;
  }
  return handle;
}

Datetime Modfile(std::string_view name) {
  dos::Handle handle = 0;
  uint16_t error = dos::open(name, dos::kAccessRead, &handle);
  if (error != dos::kOk) {
    store_dos_error(error);
    return -1;
  }
  uint16_t time_word = 0, date_word = 0;
  error = dos::get_file_time(handle, &time_word, &date_word);
  (void)dos::close(handle);  // only read from: the time is had
  if (error != dos::kOk) {
    store_dos_error(error);
    return -1;
  }
  return Dostime(date_word, time_word);
}

int Timefile(std::string_view name, Datetime value) {
  dos::Handle handle = 0;
  uint16_t error = dos::open(name, dos::kAccessRead, &handle);
  if (error != dos::kOk) {
    store_dos_error(error);
    return 0;
  }
  uint16_t date_word = 0, time_word = 0;
  Dosstamp(value == 0 ? Clocktime() : value, &date_word, &time_word);
  error = dos::set_file_time(handle, time_word, date_word);
  (void)dos::close(handle);  // the time is set through the handle, no data written

  if (error != dos::kOk) {
    store_dos_error(error);
    return 0;
  }
  return 1;
}

}  // namespace zeb
