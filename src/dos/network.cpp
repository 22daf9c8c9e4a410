// Drive redirection to network shares below ZEB_NETROOT.
//
// A share \\SERVER\SHARE is the host folder SERVER/SHARE below the network
// root. A share may have a password: the file SHARE.password beside the
// share's folder holds one crypt(3) hash of it (made with `mkpasswd` or
// `openssl passwd -6`); the password is never stored in the clear. A share
// without such a file accepts any password; one whose file cannot be read
// accepts none.
#include <crypt.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "dos/private/internal.h"
#include "text/text.h"

namespace dos {
using namespace detail;

namespace {

// The hash from the password file, or nothing when the share has none.
// A password file that exists but cannot be read fails closed: *unreadable
// is set (with a note for the program), and no password fits.
std::optional<std::string> password_hash(const std::string& folder, bool* unreadable) {
  *unreadable = false;
  std::string file = folder + ".password";
  int fd = counted(H().openat, AT_FDCWD, file.c_str(), O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0 && errno == ENOENT) return std::nullopt;
  char buf[512];
  ssize_t n = fd < 0 ? -1 : counted(H().read, fd, buf, sizeof buf - 1);
  const int err = errno;
  if (fd >= 0) close_fd(fd);
  if (n < 0) {
    warn(file + ": the share's password file cannot be read (" + std::strerror(err) +
         "), so no password is taken for the share");
    *unreadable = true;
    return std::string();
  }
  std::string hash(buf, static_cast<size_t>(n));
  size_t end = hash.find_first_of("\r\n");
  if (end != std::string::npos) hash.erase(end);
  return hash;
}

bool password_fits(const std::string& hash, std::string_view password) {
  if (hash.empty()) return false;  // a password file without a hash admits nobody
  auto data = std::make_unique<struct crypt_data>();
  std::string given(password);
  const char* result = crypt_r(given.c_str(), hash.c_str(), data.get());
  return result && result[0] != '*' && hash == result;
}

int drive_index(std::string_view local) {
  if (local.size() != 2 || local[1] != ':') return -1;
  uint8_t letter = zeb::to_upper(static_cast<uint8_t>(local[0]));
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

}  // namespace

uint16_t redirect(uint8_t device_type, std::string_view local, std::string_view remote,
                  std::string_view password, uint16_t user_value) {
  Machine& m = enter();
  if (device_type != 4) return fail(kInvalidFunction);
  int index = drive_index(local);
  if (index < 0) return fail(kInvalidDrive);
  if (m.drives[index].exists || m.drives[index].network) return fail(kDuplicateRedirection);
  std::string name = zeb::upper_copy(remote);
  auto folder = share_folder(name);
  if (!folder) return fail(kNetworkNameNotFound);
  bool unreadable = false;
  if (auto hash = password_hash(*folder, &unreadable); unreadable || (hash && !password_fits(*hash, password)))
    return fail(kInvalidPassword);
  if (!mount_drive(index, *folder)) return fail(kNetworkNameNotFound);
  m.drives[index].network = true;
  m.drives[index].remote = name;
  m.drives[index].user_value = user_value;
  return kOk;
}

uint16_t cancel_redirection(std::string_view local) {
  Machine& m = enter();
  int index = drive_index(local);
  if (index < 0 || !m.drives[index].network) return fail(kInvalidDrive);
  unmount_drive(index);
  return kOk;
}

}  // namespace dos
