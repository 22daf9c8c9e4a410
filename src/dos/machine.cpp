// The emulated machine: configuration from the environment, the clock, the
// DOS version, the process's command line and environment, and the end of
// the process.
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dos/private/internal.h"
#include "text/boundary.h"
#include "text/text.h"

// Keeps the state of one emulated DOS machine per process in a single global and answers clock,
// environment and version questions from it. The first call that goes through enter() builds the
// machine: numbers and network root first, then drives, the current folder, the clock and the
// standard handles, since later steps read what earlier ones set. A bad setting does not stop
// this; it leaves a note and a fallback. Local time travels as a count of seconds that already
// includes the zone offset, so it is split with gmtime_r. reset() empties the machine, and the
// next enter() reads the environment again.
extern char** environ;

namespace dos {
namespace detail {

namespace {

Machine g_machine;

// A function's static, so it exists at the first use whatever the order of static construction. It
// lies outside Machine, so reset() does not empty it.
std::vector<std::string>& pending_notes() {
  static std::vector<std::string> notes;
  return notes;
}

}  // namespace

// Queues a note for take_notes(); the four-argument warn() below writes to the machine's
// configuration notes instead.
void warn(const std::string& text) { pending_notes().push_back(utf8_to_cp437_lenient(text)); }

namespace {

// Keeps a configuration note (see dos::configuration_notes()).
void warn(const std::string& variable, const char* value, const std::string& why, const std::string& remedy) {
  // With ZEB_DOS_FILES=300 the note begins "ZEB_DOS_FILES=300: not a number from 5 to 255", then
  // gives the fallback and, after the semicolon, the remedy.
  g_machine.configuration_notes.push_back(utf8_to_cp437_lenient(variable + "=" + value + ": " + why + "; " + remedy));
}

// Finds an entry of a host folder by name without regard to case (for the
// server and share folders of the network root).
std::optional<std::string> find_host_folder(const std::string& parent, const std::string& name) {
  int fd = H().openat(AT_FDCWD, parent.c_str(), O_RDONLY | O_DIRECTORY, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> found;
  // The records are read in place as dirent64, whose first fields are 64 bits wide, hence the
  // alignment.
  alignas(8) char buf[8192];
  for (;;) {
    ssize_t n = counted(H().getdents, fd, buf, sizeof buf);
    // Zero is the end of the folder and a negative result an error; both end the scan with
    // whatever was found so far.
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      auto* d = reinterpret_cast<struct dirent64*>(buf + off);
      // Moved on before the checks below, so that a skipped entry cannot be met again.
      off += d->d_reclen;
      std::string host = d->d_name;
      if (host == "." || host == "..") continue;
      // Some file systems report no type. Such an entry may pass here, because the O_DIRECTORY
      // open that follows for a server or share refuses anything but a folder.
      if (d->d_type != DT_DIR && d->d_type != DT_UNKNOWN) continue;
      std::string a, b;
      if (!utf8_to_cp437(host, &a) || !utf8_to_cp437(name, &b)) continue;
      // Folders that differ only in case all match; the lowest in byte order wins, so "Data" is
      // taken before "data" whatever order the host lists them in.
      if (zeb::equal_ignoring_case(a, b) && (!found || host < *found)) found = host;
    }
  }
  close_fd(fd);
  return found;
}

}  // namespace

Machine& machine() { return g_machine; }

// Returns the code it records, so a caller can write "return fail(e)". Success does not pass
// through here, so extended_error() still gives the last failure after later calls that succeed.
uint16_t fail(uint16_t code) {
  g_machine.last_error = code;
  return code;
}

// Not retried on EINTR: Linux has closed the descriptor then already, and
// a second close could hit a descriptor opened meanwhile.
int close_host(int fd) {
  if (fault::due()) {
    H().close(fd);  // an injected failure must not leak the descriptor
    return -1;
  }
  int r = H().close(fd);
  return r != 0 && errno == EINTR ? 0 : r;
}

// Takes a negative descriptor as "none open". The close may change errno, so callers that still
// need it save it first.
void close_fd(int fd) {
  if (fd >= 0) close_host(fd);
}

// ENOENT alone cannot say whether the file or a folder on the way is missing, so the caller
// chooses its code through not_found.
uint16_t error_from_errno(int err, uint16_t not_found) {
  switch (err) {
    case ENOENT: return not_found;
    case ENOTDIR: return kPathNotFound;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case EROFS:
    case ELOOP:
    // Reached when one drive spans two host file systems; two different drive letters are told
    // apart earlier, from the parsed paths.
    case EXDEV: return kAccessDenied;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EBADF: return kInvalidHandle;
    case ENOSPC:
    case EDQUOT: return kDiskFull;
    case ENOMEM: return kInsufficientMemory;
    case EAGAIN: return kLockViolation;
    case ENAMETOOLONG: return kPathNotFound;
    default: return kGeneralFailure;
  }
}

// Finds the share folder of "\\SERVER\SHARE" below the network root.
std::optional<std::string> share_folder(std::string_view remote) {
  const Machine& m = g_machine;
  // The shortest name that can pass has five characters, as in \\A\B.
  if (m.netroot.empty() || remote.size() < 5 || remote[0] != '\\' || remote[1] != '\\') return std::nullopt;
  std::string_view rest = remote.substr(2);
  size_t slash = rest.find('\\');
  if (slash == std::string_view::npos || slash == 0) return std::nullopt;
  std::string server(rest.substr(0, slash));
  std::string share(rest.substr(slash + 1));
  if (share.empty() || share.find('\\') != std::string::npos) return std::nullopt;
  auto s = find_host_folder(m.netroot, cp437_to_utf8(server));
  if (!s) return std::nullopt;
  std::string server_dir = m.netroot + "/" + *s;
  auto f = find_host_folder(server_dir, cp437_to_utf8(share));
  if (!f) return std::nullopt;
  return server_dir + "/" + *f;
}

// Makes drive `letter` a drive whose root is host folder `folder`.
bool mount_drive(int index, const std::string& folder) {
  Drive& d = g_machine.drives[index];
  // Symbolic links are resolved here because configure_current() compares this root with getcwd(),
  // which also gives a resolved path.
  char* real = H().realpath(folder.c_str(), nullptr);
  if (!real) return false;
  std::string root = real;
  std::free(real);
  int fd = H().openat(AT_FDCWD, root.c_str(), O_PATH | O_DIRECTORY, 0);
  if (fd < 0) return false;
  // The drive is changed only once both host calls have succeeded. Its earlier root_fd is
  // overwritten without a close, so a mounted drive has to go through unmount_drive() first.
  d.exists = true;
  d.host_root = root;
  d.root_fd = fd;
  d.cwd.clear();
  return true;
}

void unmount_drive(int index) {
  // The drive's folders go before the root descriptor is closed and the entry put back to its
  // defaults.
  drop_drive_folders(index);
  release_retired();
  Drive& d = g_machine.drives[index];
  if (d.root_fd >= 0) close_fd(d.root_fd);
  d = Drive();
}

namespace {

void configure_drives() {
  Machine& m = g_machine;
  bool any = false;
  for (int i = 0; i < 26; ++i) {
    std::string name = std::string("ZEB_DRIVE_") + static_cast<char>('A' + i);
    const char* v = std::getenv(name.c_str());
    if (!v) continue;
    // Set even when the mount then fails, so a mistyped folder does not bring in the default C:
    // below.
    any = true;
    std::string value = v;
    if (value.rfind("\\\\", 0) == 0) {
      std::string remote = utf8_to_cp437_lenient(value);
      zeb::upper_string(remote);
      m.drives[i].network = true;
      m.drives[i].remote = remote;
      auto folder = share_folder(remote);
      if (!folder || !mount_drive(i, *folder)) {
        warn(name, v, "ZEB_NETROOT holds no folder SERVER/SHARE for this share, so drive " +
                          std::string(1, static_cast<char>('A' + i)) + ": does not answer",
             "set ZEB_NETROOT to the host folder that holds the share's folder, or correct " + name);
        m.drives[i] = Drive();
        m.drives[i].network = true;
        m.drives[i].remote = remote;  // listed, but the drive does not answer
        continue;
      }
      m.drives[i].network = true;
      m.drives[i].remote = remote;
      continue;
    }
    if (!mount_drive(i, value))
      warn(name, v, "there is no such host folder, so drive " + std::string(1, static_cast<char>('A' + i)) +
                        ": does not exist",
           "make the folder (mkdir -p), or set " + name + " to the host folder of the drive");
  }
  // With no ZEB_DRIVE_ variable at all, C: is the host's whole file system.
  if (!any) mount_drive(2, "/");
}

// The current drive and folder come from the host's working folder when it
// lies inside a local drive and every step below the drive's root is a DOS
// name; otherwise drive C, or the lowest drive, at its root.
void configure_current() {
  Machine& m = g_machine;
  // 0xFF stands for "none chosen yet" until the end of this function, which always leaves a real
  // drive index.
  m.current_drive = 0xFF;
  char* cwd = H().getcwd(nullptr, 0);
  std::string here = cwd ? cwd : "";
  std::free(cwd);
  size_t best = 0;
  for (int i = 0; i < 26 && !here.empty(); ++i) {
    Drive& d = m.drives[i];
    if (!d.exists || d.network) continue;
    std::string root = d.host_root == "/" ? "" : d.host_root;
    // The added slash keeps a root of /srv/a from claiming /srv/ab.
    if (here != d.host_root && here.rfind(root + "/", 0) != 0) continue;
    // The longest root wins: with C: at /srv and D: at /srv/data, a start in /srv/data/x selects
    // D: with the folder X. Between equal roots the later letter wins.
    if (m.current_drive != 0xFF && root.size() < best) continue;
    std::vector<std::string> parts;
    bool ok = true;
    std::string rest = here.size() > root.size() ? here.substr(root.size() + 1) : "";
    if (d.host_root == "/") rest = here.size() > 1 ? here.substr(1) : "";
    size_t start = 0;
    while (ok && start < rest.size()) {
      size_t slash = rest.find('/', start);
      std::string host = rest.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      start = slash == std::string::npos ? rest.size() : slash + 1;
      if (host.empty()) continue;
      std::string cp;
      std::optional<std::string> name;
      if (utf8_to_cp437(host, &cp)) name = canonical_name(cp, false);
      // Eleven is the padded 8.3 length. Comparing the lengths also turns away a name that
      // canonical_name() made shorter or longer, as it would no longer name this host folder.
      if (!name || padded(*name).size() != 11 || cp.size() != name->size()) ok = false;
      else parts.push_back(*name);
    }
    if (!ok) continue;
    best = root.size();
    m.current_drive = static_cast<uint8_t>(i);
    // A drive that a longer root beats later still keeps the folder set here as its own current
    // folder.
    d.cwd = parts;
  }
  if (m.current_drive != 0xFF) return;
  if (m.drives[2].exists) {
    m.current_drive = 2;
    return;
  }
  for (int i = 0; i < 26; ++i)
    if (m.drives[i].exists) {
      m.current_drive = static_cast<uint8_t>(i);
      return;
    }
  m.current_drive = 2;
}

void configure_clock() {
  Machine& m = g_machine;
  const char* v = std::getenv("ZEB_CLOCK");
  if (!v) return;
  struct tm t;
  std::memset(&t, 0, sizeof t);
  int y, mo, d, h, mi, s;
  if (std::sscanf(v, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 || y < 1970 || mo < 1 || mo > 12 ||
      d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    warn("ZEB_CLOCK", v, "not YYYY-MM-DD HH:MM:SS, so the host's clock is used",
         "give it as ZEB_CLOCK=\"2005-03-05 14:30:00\", or unset it");
    return;
  }
  t.tm_year = y - 1900;
  t.tm_mon = mo - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = s;
  m.clock_set = true;
  // timegm takes the fields as if they were UTC, which gives the zone-shifted seconds that
  // local_now() returns.
  m.clock_base = static_cast<int64_t>(timegm(&t));
  // Paired with clock_base: the set clock runs on from this instant, untouched by changes to the
  // host's clock.
  H().clock_gettime(CLOCK_MONOTONIC, &m.clock_mono);
}

void configure_numbers() {
  Machine& m = g_machine;
  if (const char* v = std::getenv("ZEB_DOS_VERSION")) {
    int major = 0, minor = 0;
    // One number is enough: "6" means 6.0. The minor part is read as a whole number, so "6.2"
    // gives minor 2 and "6.20" gives 20.
    if (std::sscanf(v, "%d.%d", &major, &minor) >= 1 && major >= 0 && major < 256 && minor >= 0 && minor < 100) {
      m.version_major = static_cast<uint8_t>(major);
      m.version_minor = static_cast<uint8_t>(minor);
    } else {
      warn("ZEB_DOS_VERSION", v, "not M.m, so DOS 5.0 is emulated", "give it as ZEB_DOS_VERSION=5.0, or unset it");
    }
  }
  // Any value other than exactly "0" turns sharing on.
  if (const char* v = std::getenv("ZEB_DOS_SHARE")) m.share = std::strcmp(v, "0") != 0;
  if (const char* v = std::getenv("ZEB_DOS_FILES")) {
    long n = std::atol(v);
    // atol gives 0 for text that is no number, which this range refuses too. The lower bound
    // leaves room for the five standard handles.
    if (n >= 5 && n <= 255) m.max_files = static_cast<unsigned>(n);
    else
      warn("ZEB_DOS_FILES", v, "not a number from 5 to 255, so a program may hold 20 DOS handles",
           "give it as ZEB_DOS_FILES=20, or unset it");
  }
  if (const char* v = std::getenv("ZEB_NETROOT")) {
    char* real = H().realpath(v, nullptr);
    if (real) {
      m.netroot = real;
      std::free(real);
    } else {
      warn("ZEB_NETROOT", v, "there is no such host folder, so no network path can be connected",
           "set ZEB_NETROOT to the host folder that holds the network's SERVER/SHARE folders");
    }
  }
}

void open_standard_handles() {
  Machine& m = g_machine;
  m.files.assign(5, OpenFile());
  // Handles 0 to 2 use the host descriptors of the same number: 0 for reading, 1 and 2 for
  // writing. Handles 3 and 4 have no host descriptor, hence -1.
  for (int i = 0; i < 3; ++i) {
    m.files[i].used = true;
    m.files[i].fd = i;
    m.files[i].access = i == 0 ? 0 : 1;
    m.files[i].console = i != 0;
  }
  m.files[0].device = Device::Con;
  m.files[1].device = Device::Con;
  m.files[2].device = Device::Con;
  m.files[3] = {true, -1, Device::Aux, false, 2, false, {}};
  m.files[4] = {true, -1, Device::Prn, false, 1, false, {}};
}

}  // namespace

void init_machine() {
  Machine& m = g_machine;
  if (m.initialized) return;
  m.initialized = true;
  // Comes first so that the counted host calls made while configuring already fall under the fault
  // plan.
  fault::configure_from_environment();
  // Has to precede the drives, because share_folder() needs the network root it sets.
  configure_numbers();
  configure_drives();
  configure_current();
  configure_clock();
  open_standard_handles();
  // Points into the machine itself, so it has to be set again after reset() replaces the contents.
  m.dta = &m.default_dta;
}

Machine& enter() {
  init_machine();
  // Folders retired during one call are let go at the start of the next.
  if (!g_machine.retired.empty()) release_retired();
  ++g_machine.seq;
  return g_machine;
}

namespace {

// The local time's offset from UTC at a second. A program asks for the
// time many times a second, and the time zone's rules cost more than the
// clock: the offset of the last second asked for is kept, with the TZ it
// was worked out under.
long local_offset(time_t second) {
  static time_t kept_second = -1;
  static long kept_offset = 0;
  static std::string kept_zone;
  static bool kept_zone_set = false;
  const char* zone = std::getenv("TZ");
  // An unset TZ and one set to nothing can mean different zones, so whether it was set is compared
  // apart from its text.
  if (second == kept_second && (zone != nullptr) == kept_zone_set && (!zone || kept_zone == zone))
    return kept_offset;
  struct tm local;
  localtime_r(&second, &local);
  kept_second = second;
  kept_offset = local.tm_gmtoff;
  kept_zone_set = zone != nullptr;
  kept_zone = zone ? zone : "";
  return kept_offset;
}

}  // namespace

// Returns seconds since 1970 as the local wall clock shows them, not UTC; hundredths may be null.
// With a set clock, 2.5 seconds after the start gives clock_base + 2 and 50 hundredths.
int64_t local_now(int* hundredths) {
  Machine& m = g_machine;
  struct timespec ts;
  if (m.clock_set) {
    H().clock_gettime(CLOCK_MONOTONIC, &ts);
    int64_t ns = ns_of(ts) - ns_of(m.clock_mono);
    if (hundredths) *hundredths = static_cast<int>((ns % kNsPerSecond) / 10000000LL);
    return m.clock_base + ns / kNsPerSecond;
  }
  H().clock_gettime(CLOCK_REALTIME, &ts);
  if (hundredths) *hundredths = static_cast<int>(ts.tv_nsec / 10000000L);
  return static_cast<int64_t>(ts.tv_sec) + local_offset(ts.tv_sec);
}

// Turns the DOS wall clock into a true host time: the local seconds are split into fields, and
// mktime takes the zone offset off again. With ZEB_CLOCK set, the result follows that clock.
time_t host_time_of_dos_now() {
  int64_t local = local_now(nullptr);
  time_t t = static_cast<time_t>(local);
  struct tm fields;
  gmtime_r(&t, &fields);
  // -1 leaves it to mktime to work out whether summer time applies.
  fields.tm_isdst = -1;
  return mktime(&fields);
}

// The date word holds years since 1980, month and day from bits 9, 5 and 0; the time word holds
// hour, minute and half seconds from bits 11, 5 and 0. Local 2005-03-05 14:30:00 becomes 0x3265
// and 0x73C0. An odd second is rounded down.
void host_to_dos_time(time_t t, uint16_t* time_word, uint16_t* date_word) {
  struct tm l;
  localtime_r(&t, &l);
  int year = l.tm_year + 1900;
  if (year < 1980) {  // DOS cannot say earlier: 1980-01-01 00:00
    *date_word = (0 << 9) | (1 << 5) | 1;
    *time_word = 0;
    return;
  }
  // Seven bits of year end at 1980 + 127. Only the year is capped; month, day and time stay.
  if (year > 2107) year = 2107;
  *date_word = static_cast<uint16_t>(((year - 1980) << 9) | ((l.tm_mon + 1) << 5) | l.tm_mday);
  *time_word = static_cast<uint16_t>((l.tm_hour << 11) | (l.tm_min << 5) | (l.tm_sec / 2));
}

time_t dos_to_host_time(uint16_t time_word, uint16_t date_word) {
  struct tm l;
  std::memset(&l, 0, sizeof l);
  // tm_year counts from 1900, so DOS year 0 is 80.
  l.tm_year = ((date_word >> 9) & 0x7F) + 80;
  // A zero month or day is not refused: mktime carries it back, so a date word of 0 becomes
  // 1979-11-30.
  l.tm_mon = ((date_word >> 5) & 0x0F) - 1;
  l.tm_mday = date_word & 0x1F;
  l.tm_hour = (time_word >> 11) & 0x1F;
  l.tm_min = (time_word >> 5) & 0x3F;
  l.tm_sec = (time_word & 0x1F) * 2;
  l.tm_isdst = -1;
  return mktime(&l);
}

}  // namespace detail

using namespace detail;

void init() { init_machine(); }

// Handles are closed while their drives are still mounted. Handles 0 to 4 are left out, since the
// first three are the process's own standard streams.
void reset() {
  Machine& m = machine();
  if (m.initialized) {
    // Forgetting everything: a close that fails has no one left to tell.
    for (size_t h = 5; h < m.files.size(); ++h)
      if (m.files[h].used) (void)close(static_cast<Handle>(h));
    for (int i = 0; i < 26; ++i) unmount_drive(i);
  }
  forget_claims();
  m.folders.clear();
  m.retired.clear();
  // These come from set_arguments(), not from the environment, so the next start could not restore
  // them.
  std::string tail = m.command_tail, name = m.program_name;
  m = Machine();
  m.command_tail = tail;
  m.program_name = name;
}

void get_version(uint8_t* major, uint8_t* minor) {
  Machine& m = enter();
  *major = m.version_major;
  *minor = m.version_minor;
}

bool share_loaded() { return enter().share; }

void get_date(Date* date) {
  enter();
  time_t t = static_cast<time_t>(local_now(nullptr));
  struct tm f;
  // gmtime_r because the zone offset is already in the value; localtime_r would add it twice.
  gmtime_r(&t, &f);
  date->year = static_cast<uint16_t>(f.tm_year + 1900);
  date->month = static_cast<uint8_t>(f.tm_mon + 1);
  date->day = static_cast<uint8_t>(f.tm_mday);
  date->weekday = static_cast<uint8_t>(f.tm_wday);
}

void get_time(Time* time) {
  enter();
  int hundredths = 0;
  // Seconds and hundredths come from one reading, so they cannot straddle a change of second.
  time_t t = static_cast<time_t>(local_now(&hundredths));
  struct tm f;
  gmtime_r(&t, &f);
  time->hour = static_cast<uint8_t>(f.tm_hour);
  time->minute = static_cast<uint8_t>(f.tm_min);
  time->second = static_cast<uint8_t>(f.tm_sec);
  time->hundredths = static_cast<uint8_t>(hundredths);
}

int64_t detail::monotonic_ns() {
  struct timespec ts;
  H().clock_gettime(CLOCK_MONOTONIC, &ts);
  return ns_of(ts);
}

int64_t detail::realtime_ns() {
  struct timespec ts;
  H().clock_gettime(CLOCK_REALTIME, &ts);
  return ns_of(ts);
}

namespace {
// The PC timer runs at 1193182 / 65536 Hz.
constexpr int64_t kTickNumerator = 1193182;
constexpr int64_t kTickDenominator = 65536;

// Ticks completed at a monotonic time: one second gives 18. The product needs 128 bits, as 64
// would overflow after a little over two hours of nanoseconds.
int64_t ticks_at(int64_t ns) {
  return static_cast<int64_t>((static_cast<__int128>(ns) * kTickNumerator) / (kTickDenominator * kNsPerSecond));
}
}  // namespace

// Counts from the start of the monotonic clock, not from midnight, and wraps at 32 bits.
uint32_t timer_ticks() { return static_cast<uint32_t>(ticks_at(monotonic_ns())); }

void wait_ticks(uint32_t ticks) {
  if (ticks == 0) return;
  // Waits for tick boundaries, not full tick lengths: one tick ends at the next boundary, at most
  // about 55 ms away. The target stays in 64 bits, so the wrap of timer_ticks() does not matter.
  // The deadline is rounded up, because a nanosecond early would still lie in the tick before.
  int64_t target = ticks_at(monotonic_ns()) + ticks;
  // The first tick boundary after target ticks have passed.
  int64_t deadline = static_cast<int64_t>(
      (static_cast<__int128>(target) * kTickDenominator * kNsPerSecond + kTickNumerator - 1) / kTickNumerator);
  struct timespec ts = {static_cast<time_t>(deadline / kNsPerSecond), static_cast<long>(deadline % kNsPerSecond)};
  // The deadline is absolute, so sleeping again after a signal does not lengthen the wait.
  while (H().clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

uint16_t extended_error() { return enter().last_error; }

// Uses machine() rather than enter(), so it may run before the machine is configured. Arguments
// are joined by single blanks and their bounds are lost: "a b" and "c" give the tail "a b c".
void set_arguments(int argc, char** argv) {
  Machine& m = machine();
  m.program_name = argc > 0 ? argv[0] : "";
  std::string tail;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) tail += ' ';
    tail += utf8_to_cp437_lenient(argv[i]);
  }
  m.command_tail = tail;
}

const std::string& command_tail() { return machine().command_tail; }

uint16_t read_first_line(std::string_view host_path, std::string* line) {
  enter();
  const std::string path = cp437_to_utf8(host_path);
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOCTTY keeps a
  // terminal from becoming the controlling one; the check below then refuses both.
  int fd = counted(H().openat, AT_FDCWD, path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY, 0);
  if (fd < 0) return fail(error_from_errno(errno));
  struct stat st;
  if (counted(H().fstat, fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close_fd(fd);
    return fail(kFileNotFound);
  }
  char buf[512];
  // One read of at most 512 bytes: a longer line is cut there, and an empty file gives an empty
  // line and kOk.
  ssize_t n = counted(H().read, fd, buf, sizeof buf);
  close_fd(fd);
  if (n < 0) return fail(kReadFault);
  std::string text(buf, static_cast<size_t>(n));
  // With no line end the search gives npos, on which erase would throw; the size makes it erase
  // nothing.
  text.erase(std::min(text.find_first_of("\r\n"), text.size()));
  *line = utf8_to_cp437_lenient(text);
  return kOk;
}
const std::string& program_name() { return machine().program_name; }
const std::vector<std::string>& configuration_notes() { return enter().configuration_notes; }

std::vector<std::string> take_notes() {
  std::vector<std::string> notes;
  // The swap leaves the queue empty, so a note is handed out once.
  notes.swap(detail::pending_notes());
  return notes;
}

unsigned set_creation_mode(unsigned mode) {
  Machine& m = enter();
  const unsigned previous = m.creation_mode;
  // Keeps the nine permission bits: 01644 is stored as 0644. The previous mode is returned so that
  // a caller can put it back.
  m.creation_mode = static_cast<mode_t>(mode & 0777);
  return previous;
}

// The name is compared byte for byte, case included, and the first match wins. When nothing
// matches, *value is left as it was.
bool get_environment(std::string_view name, std::string* value) {
  for (char** e = environ; e && *e; ++e) {
    const char* eq = std::strchr(*e, '=');
    if (!eq) continue;
    if (std::string_view(*e, static_cast<size_t>(eq - *e)) != name) continue;
    *value = utf8_to_cp437_lenient(eq + 1);
    return true;
  }
  return false;
}

[[noreturn]] void terminate(int code) {
  Machine& m = machine();
  // The process ends: buffering lives above this layer, so a close that
  // fails here loses nothing the program still holds.
  for (size_t h = 5; h < m.files.size(); ++h)
    if (m.files[h].used) (void)close(static_cast<Handle>(h));
  // After the closes, so that the report can take them in.
  fault::report_at_exit();

  // _exit skips the stdio flush and the exit handlers, so stderr is flushed by hand. The exit code
  // keeps its low byte: 256 becomes 0.
  std::fflush(stderr);
  _exit(code & 0xFF);
}

}  // namespace dos
