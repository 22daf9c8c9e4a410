// No half message: every host call of a ZEBSEND run (one message with an
// attachment, for a local and a remote recipient) is made to fail in turn,
// once and from then on. Whatever the exit code, every file under a final
// name is complete; exit code 0 only with every file there; and the next
// clean run delivers and leaves no temporary behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "zebsend/send.h"

namespace {

namespace fs = std::filesystem;
using zebsendtest::Send;

constexpr int kChunks = 4;
const std::vector<std::string> kFolders = {"USERS/JOHN/MAIL", "USERS/JOHN/IPARCEL", "OUT", "PARCEL"};
const std::string kParcel("the attachment's bytes\r\n\x00\x01", 26);

const std::string kMessage =
    "From: Bob <bob@example.com>\nSubject: faults\nDate: Sat, 05 Mar 2005 13:30:00 +0000\n"
    "Content-Type: multipart/mixed; boundary=B\n\n--B\nContent-Type: text/plain\n\n" + std::string(3000, 't') +
    "\n--B\nContent-Type: application/octet-stream; name=p.bin\nContent-Transfer-Encoding: base64\n\n"
    "dGhlIGF0dGFjaG1lbnQncyBieXRlcw0KAAE=\n--B--\n";

bool temporary_name(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".$$$"; }

// An envelope without what differs from run to run: the identifier and
// the parcel's name, and in the transport record the stamp too.
std::string normalised(std::string bytes) {
  if (!bytes.empty() && bytes[0] != '\x03' && bytes.size() > 128) {
    for (size_t i = 36; i < 55; ++i) bytes[i] = 0;
    for (size_t i = 64; i < 81; ++i) bytes[i] = 0;
  }
  for (const char* prefix : {"\nMessage-id: ", "\nAttachment: "}) {
    size_t at = bytes.find(prefix);
    if (at == std::string::npos) continue;
    at += std::string(prefix).size();
    bytes.erase(at, bytes.find("\r\n", at) - at);
  }
  return bytes;
}

class Faults : public ::testing::TestWithParam<std::tuple<bool, int>> {
 protected:
  void clean() {
    for (const std::string& folder : kFolders)
      for (const std::string& name : s_.files(folder)) fs::remove(s_.host(s_.mail(folder + "/" + name)));
  }

  zebsendtest::RunResult send(const std::string& fault) {
    if (!fault.empty()) s_.set("ZEB_FAULT", fault);
    zebsendtest::RunResult r = s_.send(kMessage, args_);
    s_.unset("ZEB_FAULT");
    return r;
  }

  // The files under final names, normalised; temporaries apart.
  std::map<std::string, std::vector<std::string>> finals() const {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& folder : kFolders)
      for (const std::string& name : s_.files(folder))
        if (!temporary_name(name)) out[folder].push_back(normalised(s_.read_file(s_.mail(folder + "/" + name))));
    return out;
  }

  Send s_;
  std::vector<std::string> args_{"john.mail@office", "ann.mail@far.hq"};
};

TEST_P(Faults, NoHalfMessage) {
  const bool persistent = std::get<0>(GetParam());
  const int chunk = std::get<1>(GetParam());
  zebsendtest::RunResult clean_run = send("");
  ASSERT_EQ(clean_run.exit_code, 0) << clean_run.err;
  const std::map<std::string, std::vector<std::string>> reference = finals();
  ASSERT_EQ(reference.size(), kFolders.size());
  ASSERT_EQ(reference.at("PARCEL"), std::vector<std::string>{kParcel});
  clean();
  zebsendtest::RunResult counted = send("count");
  const size_t at = counted.err.find("zeb-fault: ");
  ASSERT_NE(at, std::string::npos) << counted.err;
  const int calls = std::stoi(counted.err.substr(at + 11));
  ASSERT_GT(calls, 20);

  for (int n = 1 + chunk; n <= calls; n += kChunks) {
    clean();
    const std::string fault = std::to_string(n) + (persistent ? ":EIO:on" : ":EIO");
    SCOPED_TRACE(fault);
    zebsendtest::RunResult r = send(fault);
    const std::map<std::string, std::vector<std::string>> found = finals();
    for (const auto& [folder, files] : found)
      for (const std::string& bytes : files)
        EXPECT_EQ(bytes, reference.at(folder).at(0)) << "a half file in " << folder;
    if (r.exit_code == 0) {
      EXPECT_EQ(found, reference) << "exit code 0 without every file";
    } else {
      EXPECT_GT(r.exit_code, 0) << r.err;
      // From then on the line itself cannot be written: standard error is
      // a host call too.
      if (!persistent) {
        EXPECT_NE(r.err, "") << "a failure without its line";
      }
    }
    // The next run delivers, and sweeps the temporaries a failed run left.
    clean();
    zebsendtest::RunResult again = send("");
    EXPECT_EQ(again.exit_code, 0) << again.err;
    for (const auto& e : fs::recursive_directory_iterator(s_.host("T")))
      EXPECT_FALSE(temporary_name(e.path().filename().string())) << "left " << e.path();
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(ZebsendFaults, Faults, ::testing::Combine(::testing::Bool(), ::testing::Range(0, kChunks)));

}  // namespace
