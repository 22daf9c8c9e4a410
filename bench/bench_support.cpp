#include "bench_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "dos/dos.h"

namespace zebbench {

Machine::Machine() {
  // ZEB_BENCH_DIR chooses the file system (e.g. /dev/shm for tmpfs).
  const char* parent = std::getenv("ZEB_BENCH_DIR");
  std::string tmpl = std::string(parent && *parent ? parent : "/tmp") + "/zeb-bench-XXXXXX";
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
  std::filesystem::remove_all(root_, ec);
}

void Machine::fill(const std::string& folder, int count) const {
  std::string dir = host(folder);
  std::filesystem::create_directories(dir);
  for (int i = 1; i <= count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/F%07d", i);
    int fd = ::open((dir + name).c_str(), O_CREAT | O_WRONLY, 0644);
    if (fd >= 0) ::close(fd);
  }
}

}  // namespace zebbench
