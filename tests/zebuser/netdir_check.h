// Helpers of the ZEBUSER tests: the routing directory's records as bytes,
// its validity, and programs run as separate processes at once.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/machine.h"
#include "text/text.h"

extern char** environ;

namespace zebtest {

inline std::string record_at(const std::string& netdir, size_t index) { return netdir.substr(index * 128, 128); }

// The record with the type and name (case ignored), or "".
inline std::string find_record_bytes(const std::string& netdir, int type, const std::string& name) {
  for (size_t i = 1; i * 128 + 128 <= netdir.size(); ++i) {
    std::string r = record_at(netdir, i);
    if (static_cast<uint8_t>(r[0]) == type &&
        zeb::compare_ignoring_case(r.substr(1, 9), name, 10) == 0)
      return r;
  }
  return "";
}

inline std::string text_at(const std::string& record, size_t offset, size_t size) {
  std::string t = record.substr(offset, size);
  return t.substr(0, t.find('\0'));
}

inline int word_at(const std::string& record, size_t offset) {
  return static_cast<uint8_t>(record[offset]) | static_cast<uint8_t>(record[offset + 1]) << 8;
}

// A valid directory: whole records, the header marks, keys strictly
// ascending. The reason when it is not, else "".
inline std::string directory_fault(const std::string& netdir) {
  if (netdir.size() < 128 || netdir.size() % 128 != 0) return "size " + std::to_string(netdir.size());
  if (netdir[0] != 0 || netdir[1] != 0x1A) return "header marks";
  for (size_t i = 2; i * 128 < netdir.size(); ++i) {
    std::string a = netdir.substr((i - 1) * 128, 10), b = netdir.substr(i * 128, 10);
    if (zeb::compare_ignoring_case(a, b, 10) >= 0) return "order at record " + std::to_string(i);
  }
  return "";
}

// A program started with extra environment values; wait() gives its exit
// code (-1 when a signal ended it).
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::string>& env = {}) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
      std::string v(*e);
      if (!env.count(v.substr(0, v.find('=')))) vars.push_back(v);
    }
    for (const auto& [k, v] : env) vars.push_back(k + "=" + v);
    // Made before the fork: the child makes only async-signal-safe calls.
    std::vector<char*> argv, envp;
    for (auto& w : words) argv.push_back(w.data());
    for (auto& v : vars) envp.push_back(v.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
    }
  }
  void kill_now() { kill(pid_, SIGKILL); }
  int wait() {
    Step step("waiting for child " + std::to_string(pid_), kRunSeconds);
    int status = 0;
    waitpid(pid_, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace zebtest
