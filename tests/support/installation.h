// A mail installation on a temporary emulated machine: drive T holds the
// mail root made by the real zebinit, with MV set to T:.
#pragma once

#include <string>
#include <vector>

#include "support/machine.h"

namespace zebtest {

class Installation : public Machine {
 public:
  // Runs zebinit with the given switches; the test fails when it does.
  explicit Installation(const std::vector<std::string>& zebinit_switches = {"-HMYHOST", "-UADMIN"});

  // Host paths of the mail root and the mailbox root.
  std::string mail(const std::string& relative) const { return "T/ZEB/MAIL/" + relative; }
  std::string box(const std::string& relative) const { return "T/QOR/BOX/" + relative; }

  // The routing directory's bytes.
  std::string netdir() const { return read_file(mail("PUBLIC/NETDIR.TAB")); }
  void set_netdir(const std::string& bytes) { write_file(mail("PUBLIC/NETDIR.TAB"), bytes); }

  RunResult zebuser(const std::vector<std::string>& args) const { return run(zebuser_program(), args); }
  RunResult unseal(const std::vector<std::string>& args) const { return run(unseal_program(), args); }
};

}  // namespace zebtest
