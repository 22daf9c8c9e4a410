// An installation for the tests of ZEBSEND through the real program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/installation.h"

namespace zebsendtest {

using zebtest::RunResult;

// An installation whose Host (OFFICE), Workgroup (SALES) and address host
// name (ZEBHOST) differ, with the application MAIL and the users JOHN
// and the gateway GATE.
class Send : public zebtest::Installation {
 public:
  Send() : Installation({"-HOFFICE", "-UADMIN", "-WSALES", "-NZEBHOST", "-KAAAMAAAABA"}) {
    set("ZEB_DOS_SHARE", "0");  // identifiers without the 0.9 s pause of the id lock
    set("ZEB_CLOCK", "2005-03-06 10:00:00");
    set("TZ", "UTC");
    set("ZEBSEND_GATEWAY", "GATE");
    EXPECT_EQ(zebuser({"-X10", "-AMAIL", "-EMail", "-S"}).exit_code, 0);
    EXPECT_EQ(zebuser({"-X10", "-ANEWS", "-ENews", "-S"}).exit_code, 0);
    for (const char* user : {"JOHN", "GATE"})
      EXPECT_EQ(zebuser({"-X01", std::string("-U") + user, "-AMAIL", "-S"}).exit_code, 0);
  }

  RunResult send(const std::string& message, std::vector<std::string> args) const {
    return zebtest::run(zebtest::zebsend_program(), args, message);
  }

  // The files of a folder of the mail root, without the FLG.FLG marker.
  std::vector<std::string> files(const std::string& folder) const {
    std::vector<std::string> out;
    for (const std::string& name : list(mail(folder)))
      if (name != "FLG.FLG") out.push_back(name);
    return out;
  }
  std::string only_file(const std::string& folder) const {
    std::vector<std::string> f = files(folder);
    EXPECT_EQ(f.size(), 1u) << folder;
    return f.empty() ? "" : read_file(mail(folder + "/" + f[0]));
  }
  size_t files_written() const {
    return files("USERS/JOHN/MAIL").size() + files("USERS/JOHN/IPARCEL").size() + files("OUT").size() +
           files("PARCEL").size() + files("USERS/GATE/MAIL").size();
  }
};

// The value of the header line that starts with the prefix.
inline std::string line_value(const std::string& bytes, const std::string& prefix) {
  size_t at = bytes.find("\n" + prefix);
  if (at == std::string::npos) return "";
  at += 1 + prefix.size();
  return bytes.substr(at, bytes.find("\r\n", at) - at);
}

}  // namespace zebsendtest
