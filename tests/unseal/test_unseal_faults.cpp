// No message is lost: every host call of an UNSEAL run is made to fail in
// turn (once, and from then on), and afterwards every message is still in
// the mailbox or completely written out (or both), and no partial output or
// notice is left anywhere. Also the destination on a really full disk.
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "unseal/mailbox.h"
#include "zebuser/netdir_check.h"

namespace {

namespace fs = std::filesystem;
using unsealtest::header;
using unsealtest::line_starting;
using unsealtest::Mail;
using unsealtest::message;
using unsealtest::temporary_name;
using unsealtest::without_id;

constexpr int kChunks = 8;
const std::string kBody(1500, 'b');
const std::string kParcel = "the parcel's bytes";

// A message from a sender of another host: its receipt goes to OUT\.
std::vector<std::string> from_afar(const std::string& options, const std::string& subject) {
  std::vector<std::string> lines = header(options, subject);
  lines[5] = "From: ann @ FARHOST";
  return lines;
}

// The messages of the run: the first with an attachment and a receipt,
// the fourth with a receipt for the transport.
std::map<std::string, std::string> messages() {
  return {{"MSG1", message(header("NYNNP", "first", {"Attachment: P1"}), kBody + "1")},
          {"MSG2", message(header("NNYNP", "second"), kBody + "2")},
          {"MSG3", message(header("NNNNP", "third"), kBody + "3")},
          {"MSG4", message(from_afar("NYNNP", "fourth"), kBody + "4")}};
}

// Files of a folder with their bytes.
std::map<std::string, std::string> files_of(const Mail& m, const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const std::string& name : m.list(folder)) files[name] = m.read_file(folder + "/" + name);
  return files;
}

// The names in a host folder, and a host file's bytes.
std::vector<std::string> fs_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) names.push_back(e.path().filename().string());
  return names;
}
std::string read_host(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The mail of the runs: the messages and the parcel of the first.
void deliver_messages(Mail& m) {
  for (const auto& [name, bytes] : messages()) m.deliver(name, bytes);
  m.parcel("P1", kParcel);
}

const std::vector<std::string> kArgs{"-Ujohn", "-Amail", "-DC:\\OUT"};

// What clean runs write, in both modes (in single-file mode a message that
// cannot be read lets the next one take the name): every complete output
// and every complete notice (without its identifier). The runs' clock is
// fixed, so one pair of clean runs serves every instance of the suite.
struct CleanRuns {
  std::map<std::string, std::string> outputs;  // output bytes -> name
  std::set<std::string> receipts;
};

CleanRuns clean_runs() {
  Mail m;
  deliver_messages(m);
  m.save_drives();
  CleanRuns clean;
  for (bool single : {false, true}) {
    std::vector<std::string> args = kArgs;
    if (single) args.push_back("-Freport");
    m.restore_drives();
    m.run_unseal(args);
    for (const auto& [name, bytes] : files_of(m, "C/OUT")) clean.outputs[bytes] = name;
    for (const auto& [name, bytes] : files_of(m, m.box_of("MARY"))) clean.receipts.insert(without_id(bytes));
    for (const auto& [name, bytes] : files_of(m, m.mail("OUT")))
      clean.receipts.insert(without_id(bytes.substr(128)));
  }
  return clean;
}

class Faults : public ::testing::TestWithParam<std::tuple<bool, bool, int>> {
 protected:
  static void SetUpTestSuite() { clean_ = new CleanRuns(clean_runs()); }
  static void TearDownTestSuite() {
    delete clean_;
    clean_ = nullptr;
  }

  Faults() : reference_(clean_->outputs), receipts_(clean_->receipts) {
    deliver_messages(m_);
    m_.save_drives();
    if (single_file()) args_.push_back("-Freport");
  }

  bool persistent() const { return std::get<1>(GetParam()); }

  // Files that never became complete keep the extension ".$$$"; they are
  // left only when the disk refused their deletion too.
  bool pending(const std::string& name) const { return persistent() && temporary_name(name); }

  bool single_file() const { return std::get<0>(GetParam()); }

  zebtest::RunResult run_with(const std::string& fault) {
    m_.set("ZEB_FAULT", fault);
    zebtest::RunResult r = m_.run_unseal(args_);
    m_.unset("ZEB_FAULT");
    return r;
  }

  int count_calls() {
    m_.restore_drives();
    zebtest::RunResult r = run_with("count");
    size_t at = r.err.find("zeb-fault: ");
    EXPECT_NE(at, std::string::npos) << r.err;
    return at == std::string::npos ? 0 : std::stoi(r.err.substr(at + 11));
  }

  // The subject line that tells the unsealed files apart.
  static std::string subject_of(const std::string& bytes) {
    for (const char* s : {"first", "second", "third", "fourth"})
      if (bytes.find(std::string("\r\n") + s + "\r\n") != std::string::npos) return s;
    return "";
  }

  void check(const std::string& fault) {
    SCOPED_TRACE(fault);
    std::set<std::string> written;
    bool attachment_copy = false;
    for (const auto& [name, bytes] : files_of(m_, "C/OUT")) {
      if (pending(name)) continue;
      auto found = reference_.find(bytes);
      ASSERT_NE(found, reference_.end()) << "partial output " << name;
      if (name == "REPORT.001")
        attachment_copy = true;
      else
        written.insert(subject_of(bytes));
    }
    const std::map<std::string, std::string> box = files_of(m_, m_.box_of("JOHN"));
    const std::map<std::string, const char*> subjects = {
        {"MSG1", "first"}, {"MSG2", "second"}, {"MSG3", "third"}, {"MSG4", "fourth"}};
    for (const auto& [name, bytes] : messages()) {
      auto kept = box.find(name);
      const bool in_box = kept != box.end() && kept->second == bytes;
      bool out = written.count(subjects.at(name)) != 0;
      if (single_file() && name == "MSG1") out = out && attachment_copy;
      EXPECT_TRUE(in_box || out) << name << " lost";
    }
    // Beside the messages: the notes that their error reports went out.
    auto note = [&](const std::string& name, const std::string& bytes) {
      return name.size() > 4 && name.substr(name.size() - 4) == ".ERR" &&
             messages().count(name.substr(0, name.size() - 4)) && bytes.size() == 16;
    };
    for (const auto& [name, bytes] : box)
      EXPECT_TRUE(messages().count(name) || pending(name) || note(name, bytes)) << "stray " << name;
    // The parcel leaves only with its message, completely copied.
    const std::map<std::string, std::string> parcels = files_of(m_, m_.mail("USERS/JOHN/IPARCEL"));
    if (parcels.empty())
      EXPECT_TRUE(single_file() && attachment_copy && !box.count("MSG1"));
    else
      EXPECT_EQ(parcels, (std::map<std::string, std::string>{{"P1", kParcel}}));
    for (const auto& [name, bytes] : files_of(m_, m_.box_of("MARY")))
      EXPECT_TRUE(pending(name) || complete_notice(bytes)) << "partial notice " << name;
    // Without the routing directory a local sender looks remote: the
    // notice goes to the queue, complete with its transport record.
    for (const auto& [name, bytes] : files_of(m_, m_.mail("OUT")))
      EXPECT_TRUE(pending(name) || (bytes.size() > 128 && complete_notice(bytes.substr(128))))
          << "partial envelope " << name;
    for (const std::string& name : m_.list(m_.mail("USERS/MARY/IPARCEL"))) EXPECT_TRUE(pending(name)) << name;
  }

  // A receipt as the clean run wrote it, or an error report of a message
  // whose output failed.
  bool complete_notice(const std::string& bytes) const {
    if (receipts_.count(without_id(bytes))) return true;
    const std::string end = "22Error-report: 50\r\n20Via-host: MYHOST.MYHOST\r\n\r\n";
    return bytes.size() >= end.size() && bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
  }

  static CleanRuns* clean_;
  Mail m_;
  std::vector<std::string> args_ = kArgs;
  const std::map<std::string, std::string>& reference_;  // output bytes -> name
  const std::set<std::string>& receipts_;
};

CleanRuns* Faults::clean_ = nullptr;

TEST_P(Faults, NoMessageIsLost) {
  ASSERT_FALSE(reference_.empty());
  ASSERT_EQ(receipts_.size(), 2u);
  const int chunk = std::get<2>(GetParam());
  const int calls = count_calls();
  ASSERT_GT(calls, 20);
  for (int n = 1 + chunk; n <= calls; n += kChunks) {
    m_.restore_drives();
    const std::string fault = std::to_string(n) + (persistent() ? ":EIO:on" : ":EIO");
    run_with(fault);
    check(fault);
    // The next run that writes into the folders removes what is left (in
    // single-file mode it replaces the output, so only that is checked).
    m_.run_unseal(args_);
    if (!single_file()) check(fault + " and a clean run");
    for (const char* drive : {"T", "C"})
      for (const auto& e : fs::recursive_directory_iterator(m_.host(drive)))
        EXPECT_FALSE(temporary_name(e.path().filename().string())) << fault << ": left " << e.path();
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(UnsealFaults, Faults,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool(), ::testing::Range(0, kChunks)));

// With the locks on (the id lock, taken for the identifier of a receipt):
// each host call failed in turn, once and from then on. Every run ends,
// also when a lock call fails, and every message is still in the mailbox
// or completely written out; what is written is complete. The runs go on
// side by side, each on its own copy of the drives.
TEST(UnsealLockFaults, EveryRunEndsAndLosesNothing) {
  constexpr int kLimitSeconds = 30;  // within the watchdog of a wait
  Mail m;
  m.unset("ZEB_DOS_SHARE");
  const std::map<std::string, std::string> box = {{"MSG1", message(header("NYNNP", "first"), kBody + "1")},
                                                  {"MSG2", message(header("NNNNP", "second"), kBody + "2")}};
  for (const auto& [name, bytes] : box) m.deliver(name, bytes);
  auto copy = [&](const std::string& run) {
    for (const char* drive : {"T", "C"}) {
      fs::create_directories(m.host("runs/" + run + "/" + drive));
      fs::copy(m.host(drive), m.host("runs/" + run + "/" + drive), fs::copy_options::recursive);
    }
    return m.host("runs/" + run);
  };
  auto drives = [](const std::string& root) {
    return std::map<std::string, std::string>{{"ZEB_DRIVE_T", root + "/T"}, {"ZEB_DRIVE_C", root + "/C"}};
  };
  const std::vector<std::string> args = {"-Ujohn", "-Amail", "-DC:\\OUT"};
  const std::string clean = copy("clean");
  ASSERT_EQ(zebtest::Child(zebtest::unseal_program(), args, drives(clean)).wait(), 0);
  std::set<std::string> outputs, receipts;
  for (const std::string& name : fs_names(clean + "/C/OUT")) outputs.insert(read_host(clean + "/C/OUT/" + name));
  for (const std::string& name : fs_names(clean + "/T/ZEB/MAIL/USERS/MARY/MAIL"))
    receipts.insert(without_id(read_host(clean + "/T/ZEB/MAIL/USERS/MARY/MAIL/" + name)));
  ASSERT_EQ(outputs.size(), 2u);
  ASSERT_EQ(receipts.size(), 1u);

  std::map<std::string, std::string> counting = drives(copy("count"));
  counting["ZEB_FAULT"] = "count";
  for (const auto& [name, value] : counting) m.set(name, value);
  const zebtest::RunResult counted = m.run_unseal(args);
  m.unset("ZEB_FAULT");
  for (const char* drive : {"T", "C"}) m.set(std::string("ZEB_DRIVE_") + drive, m.host(drive));
  const size_t at = counted.err.find("zeb-fault: ");
  ASSERT_NE(at, std::string::npos) << counted.err;
  const long calls = std::stol(counted.err.substr(at + 11));
  ASSERT_GT(calls, 20);

  struct Run {
    std::string fault, root;
    std::unique_ptr<zebtest::Child> child;
  };
  std::vector<Run> runs;
  for (long n = 1; n <= calls; ++n)
    for (const char* mode : {"", ":on"})
      runs.push_back({std::to_string(n) + ":EIO" + mode, copy(std::to_string(n) + (*mode ? "on" : "once")), nullptr});
  auto start = [&](Run& r) {
    std::map<std::string, std::string> env = drives(r.root);
    env["ZEB_FAULT"] = r.fault;
    std::vector<std::string> bounded{"-s", "KILL", std::to_string(kLimitSeconds), zebtest::unseal_program()};
    bounded.insert(bounded.end(), args.begin(), args.end());
    r.child = std::make_unique<zebtest::Child>("/usr/bin/timeout", bounded, env);
  };
  // Some runs at a time (each waits about a second for its identifier),
  // started ahead of the one checked.
  constexpr size_t kAtOnce = 16;
  for (size_t i = 0; i < std::min(kAtOnce, runs.size()); ++i) start(runs[i]);
  for (size_t i = 0; i < runs.size(); ++i) {
    Run& r = runs[i];
    if (i + kAtOnce < runs.size()) start(runs[i + kAtOnce]);
    SCOPED_TRACE(r.fault);
    // timeout ends itself with the signal it sent (or exits 137 or 124).
    const int code = r.child->wait();
    EXPECT_TRUE(code >= 0 && code != 124 && code != 128 + SIGKILL) << "still running after " << kLimitSeconds << " s";
    std::set<std::string> written;
    for (const std::string& name : fs_names(r.root + "/C/OUT")) {
      if (temporary_name(name)) continue;
      const std::string bytes = read_host(r.root + "/C/OUT/" + name);
      EXPECT_TRUE(outputs.count(bytes)) << "partial output " << name;
      written.insert(bytes);
    }
    for (const auto& [name, bytes] : box) {
      const std::string kept = r.root + "/T/ZEB/MAIL/USERS/JOHN/MAIL/" + name;
      const bool in_box = fs::exists(kept) && read_host(kept) == bytes;
      const bool out = std::any_of(written.begin(), written.end(), [&](const std::string& w) {
        return w.find(bytes.substr(bytes.size() - kBody.size() - 1)) != std::string::npos;
      });
      EXPECT_TRUE(in_box || out) << name << " lost";
    }
    for (const std::string& name : fs_names(r.root + "/T/ZEB/MAIL/USERS/MARY/MAIL"))
      EXPECT_TRUE(temporary_name(name) ||
                  receipts.count(without_id(read_host(r.root + "/T/ZEB/MAIL/USERS/MARY/MAIL/" + name))))
          << "partial receipt " << name;
    if (HasFailure()) break;
  }
  for (Run& r : runs)
    if (r.child) r.child->wait();
}

// A destination of 64 KiB: the message that does not fit stays in the
// mailbox, its error report goes back, and nothing partial is left.
TEST(UnsealFullDisk, NothingLostNothingPartial) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  Mail m;
  const std::string folder = m.host("C/OUT");
  unsealtest::SmallDisk disk(folder);
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted";

  const std::string big = message(header("NNYNP", "big"), std::string(200 * 1024, 'x'));
  const std::string small = message(header("NNNNP", "small"), kBody);
  m.deliver("MSG1", big);
  m.deliver("MSG2", small);
  EXPECT_EQ(m.run_unseal().exit_code, 1);
  // The message stays, with the note that its error report went out.
  EXPECT_EQ(m.list(m.box_of("JOHN")), (std::vector<std::string>{"MSG1", "MSG1.ERR"}));
  EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/MSG1"), big);
  const std::vector<std::string> out = m.output();
  ASSERT_EQ(out.size(), 1u);
  const std::string written = m.output_file(out[0]);
  EXPECT_EQ(written.substr(written.size() - kBody.size()), kBody);
  const std::vector<std::string> reports = m.list(m.box_of("MARY"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(line_starting(m.read_file(m.box_of("MARY") + "/" + reports[0]), "22Error-report"),
            "22Error-report: 50");
}

}  // namespace
