// A temporary emulated machine for tests.
//
// Machine creates a fresh folder, makes its subfolder "C" drive C (more
// drives on request), points the ZEB_ variables of this process at it and
// resets the DOS services layer, so that in-process tests and the programs
// they start (which inherit the environment) see the same machine. The
// process's working directory is moved to the folder itself, outside every
// drive, so the current drive is C at its root. Everything is undone and
// removed when the Machine goes.
#pragma once

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/watchdog.h"

namespace zebtest {

// The process's umask set for as long as the object lives.
class UmaskOf {
 public:
  explicit UmaskOf(mode_t mask) : old_(umask(mask)) {}
  ~UmaskOf() { umask(old_); }
  UmaskOf(const UmaskOf&) = delete;
  UmaskOf& operator=(const UmaskOf&) = delete;

 private:
  mode_t old_;
};

class Machine {
 public:
  Machine();
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // The host folder of the whole machine.
  const std::string& root() const { return root_; }

  // The host folder of local drive `letter`, created and configured on
  // first use (drive C always exists).
  std::string drive(char letter);

  // A host path below the machine's folder ("C/ZEB/MAIL").
  std::string host(std::string_view relative) const;

  // Sets or removes an environment variable and resets the DOS layer.
  void set(const std::string& name, const std::string& value);
  void unset(const std::string& name);

  // Host file helpers, paths below the machine's folder. mkdirs creates
  // the folders on the way.
  void write_file(std::string_view relative, std::string_view bytes);
  std::string read_file(std::string_view relative) const;
  bool exists(std::string_view relative) const;
  void mkdirs(std::string_view relative);
  std::vector<std::string> list(std::string_view relative) const;  // sorted names

 private:
  std::string root_;
  std::string old_cwd_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  void save_env(const std::string& name);
};

struct RunResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;     // standard output, bytes
  std::string err;     // standard error
};

// The longest a program run may take before the test's watchdog ends the
// test with the states of the run's processes (see watchdog.h).
constexpr int kRunSeconds = 60;

// Runs a program with arguments (and optional standard input) in the
// current environment and working directory, and waits for it (at most
// kRunSeconds).
RunResult run(const std::string& program, const std::vector<std::string>& args,
              std::string_view input = {});

// The paths of the built programs.
inline std::string unseal_program() { return ZEB_UNSEAL_PROGRAM; }
inline std::string zebuser_program() { return ZEB_ZEBUSER_PROGRAM; }
inline std::string zebinit_program() { return ZEB_ZEBINIT_PROGRAM; }
inline std::string zebsend_program() { return ZEB_ZEBSEND_PROGRAM; }
inline std::string helper_program() { return ZEB_TEST_HELPER; }

}  // namespace zebtest
