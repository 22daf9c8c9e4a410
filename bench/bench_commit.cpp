// UNSEAL's group commit against the minimal per-message loop.
//
//   bench_commit [ROUNDS] [SIZE...]      default: 3 rounds of 3000 and 20000
//
// For each size, each round fills a mailbox (2 KiB messages, a tenth with
// an attachment) and empties it once with UNSEAL (the real program's code,
// in a child process), once with the minimal loop that keeps the
// per-message promise by itself (open, read, create exclusively, write,
// fsync, close, unlink), once with the floor: the least a program does
// that keeps UNSEAL's promises (see run_floor), and once with the claimed
// floor, which keeps UNSEAL's claims on open messages too. The four take
// turns in an order that changes every round, so that the drift of the
// disk hits them alike. The figures are the medians in microseconds per message, and
// their ratios; then the median of each round's own ratios of UNSEAL to
// the floors, which the machine's drift from round to round moves less;
// beside them the user time of UNSEAL and of the claimed
// floor, which makes the same system calls, so that what the calls alone
// cost in user time is seen beside what UNSEAL's code adds.
//
// Two places: a folder on a real disk (ZEB_BENCH_DISK, default /var/tmp;
// refused when it is a tmpfs) and a tmpfs (ZEB_BENCH_TMPFS, default
// /dev/shm; skipped when it is none); ZEB_BENCH_PLACE=disk or =tmpfs runs
// one alone. Goals: on the disk UNSEAL at most half the loop's time, on
// tmpfs within 1.5 times.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "bench_support.h"
#include "directory/netdir.h"

#if __has_include(<liburing.h>)
#include <liburing.h>
#define ZEB_BENCH_URING 1
#endif

namespace {

namespace fs = std::filesystem;
using zebbench::is_tmpfs;
using zebbench::put;

// Drive C in a fresh folder below the base, with a mail root and the users
// JOHN and MARY.
class Place {
 public:
  explicit Place(const std::string& base) {
    std::string tmpl = base + "/zeb-commit-XXXXXX";
    if (!mkdtemp(tmpl.data())) {
      std::perror(base.c_str());
      std::exit(1);
    }
    root_ = tmpl + "/C";
    fs::create_directories(root_);
  }
  ~Place() {
    std::error_code ec;
    fs::remove_all(fs::path(root_).parent_path(), ec);
  }
  std::string host(const std::string& relative) const { return root_ + "/" + relative; }

  void setup(int n) const {
    fs::remove_all(host("ZEB"));
    fs::remove_all(host("OUT"));
    zebbench::write_installation(root_);
    const std::string box = host("ZEB/MAIL/USERS/JOHN/MAIL/");
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "M%07d", i);
      std::string header = zebbench::message_header("NNNNP", "Quarterly report, part " + std::to_string(i));
      if (i % 10 == 0) {
        header += std::string("Attachment: P") + (name + 1) + "\r\n";
        put(host("ZEB/MAIL/USERS/JOHN/IPARCEL/P") + (name + 1), std::string(4096, 'a'));
      }
      header += "\r\n";
      put(box + name, header + std::string(2048 - header.size(), 'b'));
    }
    ::sync();  // the filling's own writes are not the run's to flush
  }

  void point_environment() const {
    setenv("ZEB_DRIVE_C", root_.c_str(), 1);
    setenv("MV", "C:", 1);
    setenv("MAIL", "C:\\ZEB\\MAIL", 1);
    setenv("MAILBOX", "C:\\QOR\\BOX", 1);
  }

  size_t outputs() const { return zebbench::count_files(host("OUT")); }

 private:
  std::string root_;
};

void run_unseal(const Place& p) {
  p.point_environment();
  zebbench::run_unseal_child("-DC:\\OUT");
}

void run_minimal(const Place& p) {
  const std::string box = p.host("ZEB/MAIL/USERS/JOHN/MAIL/");
  const std::vector<std::string> names = zebbench::sorted_names(box);
  const std::string out = p.host("OUT/");
  char buffer[8192];
  int serial = 0;
  for (const std::string& name : names) {
    int in = ::open((box + name).c_str(), O_RDONLY);
    if (in < 0) continue;
    ssize_t n = ::read(in, buffer, sizeof buffer);
    ::close(in);
    if (n < 0) continue;
    int fd = ::open((out + std::to_string(++serial)).c_str(), O_CREAT | O_EXCL | O_WRONLY, 0644);
    if (fd < 0) continue;
    if (::write(fd, buffer, static_cast<size_t>(n)) < 0) std::perror("write");
    ::fsync(fd);
    ::close(fd);
    ::unlink((box + name).c_str());
  }
}


// The least a program keeping UNSEAL's promises does, with no parsing and
// no DOS paths: each message opened beneath its folder without following a
// link, read (which a folder refuses), its output made exclusively under a
// temporary name with the writer's lock on it, and written; per batch of
// 256 every output fsynced (together through io_uring on a disk), renamed
// to its final name never replacing, the folder fsynced once, and only then
// the batch's messages deleted. What UNSEAL costs beyond this is the
// program's own.
//
// The claimed floor keeps UNSEAL's claims as well, with the calls UNSEAL
// makes for them and no others: the message's type and identity taken
// from its descriptor and a write lease on it, held open until it is
// deleted (someone else's open is seen); each message checked still there
// before its output is named; and with the file-sharing support on
// (ZEB_DOS_SHARE unset or not "0", as installed) the deny-all lock on the
// message. It makes its outputs as UNSEAL does where the file system can:
// unnamed (O_TMPFILE), so that no one else can open them, and linked to
// their name at the commit, which takes neither the writer's lock nor a
// rename. That is UNSEAL's 13 calls per message (12 with sharing off).
int open_beneath(int folder, const char* name, int flags) {
  struct open_how how = {};
  how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
  how.mode = ((flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE) ? 0644 : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  return static_cast<int>(syscall(SYS_openat2, folder, name, &how, sizeof how));
}

void fsync_all(const std::vector<int>& fds, bool on_disk) {
#ifdef ZEB_BENCH_URING
  static struct io_uring ring;
  static bool ready = io_uring_queue_init(256, &ring, 0) == 0;
  if (on_disk && ready && fds.size() <= 256) {  // a batch fits the ring
    for (int fd : fds) io_uring_prep_fsync(io_uring_get_sqe(&ring), fd, 0);
    io_uring_submit(&ring);
    for (size_t i = 0; i < fds.size(); ++i) {
      struct io_uring_cqe* cqe = nullptr;
      if (io_uring_wait_cqe(&ring, &cqe) == 0) io_uring_cqe_seen(&ring, cqe);
    }
    return;
  }
#endif
  (void)on_disk;
  for (int fd : fds) ::fsync(fd);
}

bool sharing_on() {
  const char* share = std::getenv("ZEB_DOS_SHARE");
  return !share || std::string(share) != "0";
}

void check(int result, const char* what) {
  if (result != 0) std::perror(what);
}

// A message of the batch: its output's descriptor and number, and with
// claims its own descriptor, held until it is deleted.
struct Taken {
  int output;
  unsigned number;
  int message;
};

// Opens, checks and reads the message into buffer; -1 when it is not taken.
ssize_t take_message(int box, const std::string& name, bool claims, bool share, char* buffer, size_t size,
                     int* message) {
  int in = open_beneath(box, name.c_str(), O_RDONLY | O_NONBLOCK);
  if (in < 0) return -1;
  struct stat st;
  if (claims && (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(in);
    return -1;
  }
  if (claims && share) check(::flock(in, LOCK_EX | LOCK_NB), "flock");
  if (claims) check(::fcntl(in, F_SETLEASE, F_WRLCK), "F_SETLEASE");
  const ssize_t n = ::read(in, buffer, size);
  if (claims && n >= 0) {
    *message = in;
  } else {
    ::close(in);
    *message = -1;
  }
  return n;
}

// The output written, unnamed with claims, else under its temporary name
// with the writer's lock; -1 when not made.
int write_output(int out, unsigned number, bool claims, const char* bytes, size_t size) {
  int fd = -1;
  if (claims) {
    fd = open_beneath(out, ".", O_TMPFILE | O_RDWR);
  } else {
    char temporary[16];
    std::snprintf(temporary, sizeof temporary, "%08X.$$$", number);
    fd = open_beneath(out, temporary, O_CREAT | O_EXCL | O_RDWR);
    struct flock lock = {};
    lock.l_type = F_WRLCK;
    if (fd >= 0) check(::fcntl(fd, F_OFD_SETLK, &lock), "F_OFD_SETLK");
  }
  if (fd < 0) return -1;
  if (::write(fd, bytes, size) < 0) std::perror("write");
  return fd;
}

// The batch's outputs named (after their fsync): linked with claims, else
// renamed; then the folder committed.
void name_outputs(int out, const std::vector<Taken>& batch, bool on_disk, bool claims) {
  std::vector<int> fds;
  for (const Taken& t : batch) fds.push_back(t.output);
  fsync_all(fds, on_disk);
  for (const Taken& t : batch) {
    struct stat st;
    if (t.message >= 0 && (::fstat(t.message, &st) != 0 || st.st_nlink == 0)) std::fprintf(stderr, "message gone\n");
    char final_name[16];
    std::snprintf(final_name, sizeof final_name, "%08X", t.number);
    if (claims) {
      check(::linkat(t.output, "", out, final_name, AT_EMPTY_PATH), "linkat");
    } else {
      char temporary[16];
      std::snprintf(temporary, sizeof temporary, "%08X.$$$", t.number);
      syscall(SYS_renameat2, out, temporary, out, final_name, RENAME_NOREPLACE);
    }
    ::close(t.output);
  }
  ::fsync(out);
}

void run_floor(const Place& p, bool on_disk, bool claims) {
  const std::string box_path = p.host("ZEB/MAIL/USERS/JOHN/MAIL/");
  const std::vector<std::string> names = zebbench::sorted_names(box_path);
  const int box = ::open(box_path.c_str(), O_RDONLY | O_DIRECTORY);
  const int out = ::open(p.host("OUT").c_str(), O_RDONLY | O_DIRECTORY);
  const bool share = sharing_on();
  char buffer[16384];
  unsigned serial = 0;
  constexpr size_t kBatch = 256;
  for (size_t first = 0; first < names.size(); first += kBatch) {
    const size_t end = std::min(names.size(), first + kBatch);
    std::vector<Taken> batch;
    std::vector<size_t> taken;
    for (size_t i = first; i < end; ++i) {
      int message = -1;
      const ssize_t n = take_message(box, names[i], claims, share, buffer, sizeof buffer, &message);
      if (n < 0) continue;
      const int fd = write_output(out, ++serial, claims, buffer, static_cast<size_t>(n));
      if (fd < 0) {
        if (message >= 0) ::close(message);
        continue;
      }
      batch.push_back({fd, serial, message});
      taken.push_back(i);
    }
    name_outputs(out, batch, on_disk, claims);
    for (size_t k = 0; k < taken.size(); ++k) {
      ::unlinkat(box, names[taken[k]].c_str(), 0);
      if (batch[k].message >= 0) ::close(batch[k].message);
    }
  }
  ::close(box);
  ::close(out);
}

// User time so far of this process and of its waited-for children (the
// UNSEAL runs), in seconds.
double user_seconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    struct rusage u = {};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec) + static_cast<double>(u.ru_utime.tv_usec) / 1e6;
  }
  return total;
}

// The work's wall-clock and user seconds.
std::pair<double, double> seconds_of(const std::function<void()>& work) {
  const double user = user_seconds();
  auto start = std::chrono::steady_clock::now();
  work();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {wall, user_seconds() - user};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The median of the rounds' ratios a/b, each of two runs of one round: a
// drift of the machine from round to round then hits both sides of each
// ratio alike.
double median_of_ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t r = 0; r < a.size() && r < b.size(); ++r)
    if (b[r] > 0) ratios.push_back(a[r] / b[r]);
  return median(ratios);
}

// The four alternate in an order that turns each round, so that the
// drift of the disk hits them alike.
void compare(const char* where, const std::string& base, int rounds, int n, double goal) {
  Place p(base);
  const bool on_disk = !is_tmpfs(base);
  const char* names[4] = {"unseal", "loop", "floor", "claimed floor"};
  std::vector<double> times[4], users[4];
  for (int r = 0; r < rounds; ++r) {
    for (int turn = 0; turn < 4; ++turn) {
      const int which = (turn + r) % 4;
      if (which != 0 && std::getenv("ZEB_BENCH_UNSEAL_ONLY")) continue;
      p.setup(n);
      const auto [s, user] = seconds_of([&] {
        if (which == 0) run_unseal(p);
        else if (which == 1) run_minimal(p);
        else run_floor(p, on_disk, which == 3);
      });
      if (p.outputs() != static_cast<size_t>(n))
        std::fprintf(stderr, "%s: %zu outputs of %d\n", names[which], p.outputs(), n);
      times[which].push_back(s * 1e6 / n);
      users[which].push_back(user * 1e6 / n);
    }
  }
  const double u = median(times[0]), l = times[1].empty() ? 1 : median(times[1]), f = median(times[2]);
  const double c = median(times[3]);
  const double user_u = median(users[0]), user_c = median(users[3]);
  std::printf("%-6s %6d messages: unseal %8.1f us/msg, loop %8.1f us/msg, ratio %.2f (goal <= %.2f) %s;"
              " floor %8.1f us/msg (%.2f of the loop), unseal %.2f of the floor;"
              " claimed floor %8.1f us/msg, unseal %.2f of it; user time: unseal %.1f us/msg, claimed floor %.1f\n",
              where, n, u, l, u / l, goal, u / l <= goal ? "ok" : "MISSED", f, f / l, f > 0 ? u / f : 0, c,
              c > 0 ? u / c : 0, user_u, user_c);
  if (!times[2].empty())
    std::printf("%-6s %6d messages, round by round: unseal %.2f of the floor, %.2f of the claimed floor\n", where, n,
                median_of_ratios(times[0], times[2]), median_of_ratios(times[0], times[3]));
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<int> sizes;
  for (int i = 2; i < argc; ++i) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {3000, 20000};
  const char* disk = std::getenv("ZEB_BENCH_DISK");
  const char* tmpfs = std::getenv("ZEB_BENCH_TMPFS");
  const std::string disk_base = disk ? disk : "/var/tmp";
  const std::string tmpfs_base = tmpfs ? tmpfs : "/dev/shm";
  if (is_tmpfs(disk_base)) {
    std::fprintf(stderr, "%s is a tmpfs; set ZEB_BENCH_DISK to a folder on a disk\n", disk_base.c_str());
    return 1;
  }
  const char* only = std::getenv("ZEB_BENCH_PLACE");  // "disk" or "tmpfs": that one alone
  if (!only || std::string(only) == "disk")
    for (int n : sizes) compare("disk", disk_base, rounds, n, 0.5);
  if (only && std::string(only) == "disk") return 0;
  if (!is_tmpfs(tmpfs_base)) {
    std::fprintf(stderr, "%s is no tmpfs: the tmpfs comparison is skipped\n", tmpfs_base.c_str());
    return 0;
  }
  for (int n : sizes) compare("tmpfs", tmpfs_base, rounds, n, 1.5);
  return 0;
}
