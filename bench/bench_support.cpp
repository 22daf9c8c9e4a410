/*
 * Builds a throwaway DOS drive on the host file system, fills it with a small mail installation
 * and runs UNSEAL against it. A Machine makes the folder and points ZEB_DRIVE_C at it;
 * make_installation then writes the files there and sets the mail variables. Environment and
 * working directory belong to the whole process, so they are state shared by everything here, and
 * run_unseal_child passes them on through fork. Hence the Machine comes first, then the
 * installation, then the messages, then the run.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "dos/dos.h"
#include "unseal/unseal.h"

namespace zebbench {

Machine::Machine() {
  // ZEB_BENCH_DIR chooses the file system (e.g. /dev/shm for tmpfs).
  const char* parent = std::getenv("ZEB_BENCH_DIR");
  // An empty ZEB_BENCH_DIR counts as unset and gives /tmp.
  std::string tmpl = std::string(parent && *parent ? parent : "/tmp") + "/zeb-bench-XXXXXX";
  // mkdtemp replaces the X's in the string itself, so root_ can take the name only afterwards.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
  root_ = tmpl;
  std::filesystem::create_directories(root_ + "/C");
  setenv("ZEB_DRIVE_C", (root_ + "/C").c_str(), 1);
  if (chdir(root_.c_str()) != 0) throw std::runtime_error("chdir");
  dos::reset();
}

Machine::~Machine() {
  dos::reset();
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ec);
}

void Machine::fill(const std::string& folder, int count) const {
  std::string dir = host(folder);
  std::filesystem::create_directories(dir);
  for (int i = 1; i <= count; ++i) {
    char name[16];
    // Seven digits keep the name at eight characters up to 9,999,999; the slash is part of it
    // because dir ends without one.
    std::snprintf(name, sizeof name, "/F%07d", i);
    int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
}

void put(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return;
  if (::write(fd, bytes.data(), bytes.size()) < 0) std::perror("write");
  ::close(fd);
}

std::string record_bytes(const zeb::DirectoryRecord& r) {
  // The explicit size keeps zero bytes inside the record.
  return std::string(reinterpret_cast<const char*>(r.bytes), zeb::kRecordSize);
}

void write_installation(const std::string& drive) {
  auto host = [&](const std::string& relative) { return drive + "/" + relative; };
  for (const char* dir : {"ZEB/MAIL/PUBLIC", "ZEB/MAIL/OUT", "ZEB/MAIL/PARCEL", "ZEB/MAIL/USERS/JOHN/MAIL",
                          "ZEB/MAIL/USERS/JOHN/IPARCEL", "ZEB/MAIL/USERS/MARY/MAIL", "ZEB/MAIL/USERS/MARY/IPARCEL",
                          "QOR/BOX", "OUT"})
    std::filesystem::create_directories(host(dir));
  zeb::DirectoryHeader h;
  h.set_marks();
  h.set_host("MYHOST");
  h.set_admin("ADMIN");
  h.set_address_host("MYHOST");
  h.set_site_code("AAAMAAAAAA");
  h.set_workgroup("MYHOST");
  h.set_compatibility_version(64);
  std::string netdir = record_bytes(h);
  for (const char* name : {"JOHN", "MARY"}) {
    zeb::UserRecord u;
    u.set_name(name);
    u.set_password("SECRET");
    u.set_application(0, "MAIL");
    netdir += record_bytes(u);
  }
  // The header record comes first, then the two users: 3 * 128 = 384 bytes.
  put(host("ZEB/MAIL/PUBLIC/NETDIR.TAB"), netdir);
  put(host("ZEB/MAIL/PUBLIC/ZEB.LCK"), std::string(128, '\0'));
}

void make_installation(const zebbench::Machine& m) {
  std::string drive = m.host("");
  // "/tmp/x/C/" becomes "/tmp/x/C", since write_installation adds its own slash.
  drive.pop_back();  // the slash before the empty relative path
  write_installation(drive);
  setenv("MV", "C:", 1);
  setenv("MAIL", "C:\\ZEB\\MAIL", 1);
  setenv("MAILBOX", "C:\\QOR\\BOX", 1);
}

std::string message_header(const std::string& options, const std::string& subject) {
  return "\x03\r\nMCB: ZEB-1\r\nMCB-size: 18\r\nMCB-type: 0\r\nMCB-options: " + options +
         "\r\nApplication-name: MAIL\r\nFrom: mary . mail @ MYHOST (Mary Major)\r\nTo: john . mail @ MYHOST\r\n"
         "Subject: " +
         subject + "\r\nMessage-id: 1A2B3C4D01000000\r\nDate: 5-Mar-05 14:30\r\n";
}

std::vector<std::string> sorted_names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

size_t count_files(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

bool is_tmpfs(const std::string& path) {
  struct statfs s;
  return statfs(path.c_str(), &s) == 0 && s.f_type == TMPFS_MAGIC;
}

void run_unseal_child(const std::string& destination) {
  pid_t pid = fork();
  if (pid == 0) {
    dos::reset();
    // argv needs writable characters, and destination is const.
    std::string d = destination;
    char* argv[] = {const_cast<char*>("unseal"), const_cast<char*>("-Ujohn"), const_cast<char*>("-Amail"), d.data(),
                    nullptr};
    zeb::unseal_main(4, argv);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
}

}  // namespace zebbench
