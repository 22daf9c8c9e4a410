#include "support/machine.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "dos/dos.h"

extern char** environ;

namespace zebtest {
namespace fs = std::filesystem;

namespace {

const char* kManagedVariables[] = {"ZEB_NETROOT", "ZEB_CLOCK",  "ZEB_DOS_VERSION", "ZEB_DOS_SHARE",
                                   "ZEB_DOS_FILES", "ZEB_FAULT", "ZEB_LOCK_SCOPE", "MV", "MAIL", "MAILBOX"};

}  // namespace

Machine::Machine() {
  char tmpl[] = "/tmp/zeb-machine-XXXXXX";
  if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  char cwd[4096];
  old_cwd_ = getcwd(cwd, sizeof cwd) ? cwd : "/";
  // Only this machine's drives exist.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "ZEB_DRIVE_", 10) == 0) {
      std::string name(*e, std::strchr(*e, '=') - *e);
      save_env(name);
    }
  }
  for (auto& [name, value] : saved_env_) unsetenv(name.c_str());
  for (const char* name : kManagedVariables) {
    save_env(name);
    unsetenv(name);
  }
  if (chdir(root_.c_str()) != 0) throw std::runtime_error("chdir failed");
  drive('C');
}

Machine::~Machine() {
  for (auto& [name, value] : saved_env_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
  if (chdir(old_cwd_.c_str()) != 0) { /* nothing better to do */ }
  std::error_code ec;
  // Read-only files and folders must not stop the clean-up.
  for (auto it = fs::recursive_directory_iterator(root_, ec); !ec && it != fs::end(it); it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
  dos::reset();
}

void Machine::save_env(const std::string& name) {
  if (saved_env_.count(name)) return;
  const char* v = getenv(name.c_str());
  saved_env_[name] = v ? std::optional<std::string>(v) : std::nullopt;
}

std::string Machine::drive(char letter) {
  std::string dir = root_ + "/" + std::string(1, letter);
  fs::create_directories(dir);
  std::string name = std::string("ZEB_DRIVE_") + letter;
  save_env(name);
  setenv(name.c_str(), dir.c_str(), 1);
  dos::reset();
  return dir;
}

std::string Machine::host(std::string_view relative) const { return root_ + "/" + std::string(relative); }

void Machine::set(const std::string& name, const std::string& value) {
  save_env(name);
  setenv(name.c_str(), value.c_str(), 1);
  dos::reset();
}

void Machine::unset(const std::string& name) {
  save_env(name);
  unsetenv(name.c_str());
  dos::reset();
}

void Machine::write_file(std::string_view relative, std::string_view bytes) {
  fs::path p = host(relative);
  fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string Machine::read_file(std::string_view relative) const {
  std::ifstream f(host(relative), std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool Machine::exists(std::string_view relative) const {
  struct stat st;
  return lstat(host(relative).c_str(), &st) == 0;
}

void Machine::mkdirs(std::string_view relative) { fs::create_directories(host(relative)); }

std::vector<std::string> Machine::list(std::string_view relative) const {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(host(relative), ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Drains both pipes of a child until they close.
void collect(int out_fd, int err_fd, RunResult& r) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  int open_count = 2;
  char buf[65536];
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, std::string_view input) {
  std::string command = program;
  for (const auto& a : args) command += " " + a;
  Step step("running " + command, kRunSeconds);
  // Close-on-exec: a program another thread of the test starts at the same
  // moment must not hold these pipes open (and so keep this run waiting
  // for their end) for as long as it runs.
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) || pipe2(err_pipe, O_CLOEXEC) || pipe2(in_pipe, O_CLOEXEC))
    throw std::runtime_error("pipe failed");
  // Everything the child needs is made before the fork: between fork and
  // exec the child of a process with other threads may only make
  // async-signal-safe calls. An allocation there waits for ever on a lock
  // that another thread held at the moment of the fork (seen under
  // AddressSanitizer beside a thread that renames in a loop), and the run
  // then waits for ever on the child's pipes.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  // The input is small; a child that does not read it must not block us.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) {
    ssize_t n = ::write(in_pipe[1], input.data(), input.size());
    (void)n;
  }
  close(in_pipe[1]);
  RunResult r;
  collect(out_pipe[0], err_pipe[0], r);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

}  // namespace zebtest
