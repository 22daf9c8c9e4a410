// UNSEAL --maildir loses nothing: every host call of a run is made to fail
// in turn (once, and from then on), and the run is killed at random
// moments. Afterwards every message is still in the mailbox or complete in
// new/ (or both: at most a duplicate), new/ holds nothing partial, and the
// notices are complete.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "unseal/maildir_support.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using maildirtest::names_in;
using unsealtest::header;
using unsealtest::line_starting;
using unsealtest::Mail;
using unsealtest::message;

const std::string kParcel = "the parcel's bytes \x01\x02\xff";

// Messages with dates, so that their Maildir files are the same in every
// run; the first with an attachment and a receipt, the second asking for
// an error report.
std::map<std::string, std::string> messages(int count) {
  std::map<std::string, std::string> list;
  for (int i = 1; i <= count; ++i) {
    const std::string options = i == 1 ? "NYNNP" : i == 2 ? "NNYNP" : "NNNNP";
    std::vector<std::string> more;
    if (i == 1) more.push_back("Attachment: P1");
    char name[16];
    std::snprintf(name, sizeof name, "MSG%04d", i);
    list[name] = message(header(options, std::string("subject ") + name, more),
                         std::string(1200, 'b') + "\r\nK\x94ln " + name + "\r\n");
  }
  return list;
}

class MaildirRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    maildirtest::prepare(m_);
    for (const auto& [name, bytes] : messages_) m_.deliver(name, bytes);
    m_.parcel("P1", kParcel);
    m_.save_drives();
    zebtest::RunResult r = m_.unseal(args_);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const std::string& name : names_in(m_, "Maildir/new")) reference_.insert(m_.read_file("Maildir/new/" + name));
    ASSERT_EQ(reference_.size(), messages_.size());
    for (const std::string& name : m_.list(m_.box_of("MARY"))) receipts_.insert(without_id(m_.read_file(m_.box_of("MARY") + "/" + name)));
    ASSERT_EQ(receipts_.size(), 1u);
  }

  void restore() {
    m_.restore_drives();
    fs::remove_all(m_.host("Maildir"));
    if (!maildir_missing_) m_.mkdirs("Maildir");
  }

  static std::string without_id(const std::string& bytes) {
    const std::string line = line_starting(bytes, "Message-id: ");
    std::string copy = bytes;
    if (!line.empty()) copy.erase(copy.find(line), line.size());
    return copy;
  }

  bool complete_notice(const std::string& bytes) const {
    if (receipts_.count(without_id(bytes))) return true;
    const std::string end = "22Error-report: 50\r\n20Via-host: MYHOST.MYHOST\r\n\r\n";
    return bytes.size() >= end.size() && bytes.compare(bytes.size() - end.size(), end.size(), end) == 0;
  }

  static bool pending(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".$$$"; }

  // The promise of the run; partial files may stay only in tmp/, and
  // unfinished notices only under ".$$$" when the disk refused their
  // removal (persistent faults) or the run was killed.
  void check(const std::string& what, bool leftovers_allowed) {
    SCOPED_TRACE(what);
    std::set<std::string> delivered;
    for (const std::string& name : names_in(m_, "Maildir/new")) {
      const std::string bytes = m_.read_file("Maildir/new/" + name);
      ASSERT_TRUE(reference_.count(bytes)) << "partial message in new/: " << name;
      delivered.insert(bytes);
    }
    const std::string box = m_.box_of("JOHN");
    size_t in_box = 0;
    for (const std::string& name : m_.list(box)) {
      if (leftovers_allowed && pending(name)) continue;
      // The note that a message's error report went out (it may outlive
      // the message when its removal failed).
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ERR" && messages_.count(name.substr(0, name.size() - 4))) {
        EXPECT_EQ(m_.read_file(box + "/" + name).size(), 16u) << name;
        continue;
      }
      ASSERT_TRUE(messages_.count(name)) << "stray " << name;
      ASSERT_EQ(m_.read_file(box + "/" + name), messages_.at(name)) << name;
      ++in_box;
    }
    // Every message is in the box or in new/; a message leaves the box only
    // once its file is in new/.
    EXPECT_GE(in_box + delivered.size(), messages_.size());
    EXPECT_GE(delivered.size(), messages_.size() - in_box);
    const bool first_out = !m_.exists(box + "/MSG0001");
    if (!first_out) {
      EXPECT_EQ(m_.read_file(m_.mail("USERS/JOHN/IPARCEL/P1")), kParcel);
    }
    for (const std::string& name : m_.list(m_.box_of("MARY")))
      EXPECT_TRUE((leftovers_allowed && pending(name)) || complete_notice(m_.read_file(m_.box_of("MARY") + "/" + name)))
          << "partial notice " << name;
    for (const std::string& name : m_.list(m_.mail("OUT")))
      EXPECT_TRUE((leftovers_allowed && pending(name)) || complete_notice(m_.read_file(m_.mail("OUT/" + name)).substr(128)))
          << "partial envelope " << name;
    EXPECT_TRUE(m_.output().empty());
  }

  // Fails each of the run's host calls in turn, once and from then on, and
  // checks what is left; with `then_clean`, every seventh fault is followed
  // by a run without faults, which delivers what is left.
  void sweep(int calls, bool then_clean) {
    for (bool persistent : {false, true}) {
      for (int n = 1; n <= calls; ++n) {
        restore();
        const std::string fault = std::to_string(n) + (persistent ? ":EIO:on" : ":EIO");
        m_.set("ZEB_FAULT", fault);
        m_.unseal(args_);
        m_.unset("ZEB_FAULT");
        check(fault, persistent);
        if (HasFailure()) return;
        if (then_clean && n % 7 == 0) {
          m_.unseal(args_);
          check(fault + " then a clean run", persistent);
          EXPECT_GE(names_in(m_, "Maildir/new").size(), messages_.size());
        }
      }
    }
  }

  int count_calls() {
    restore();
    m_.set("ZEB_FAULT", "count");
    zebtest::RunResult r = m_.unseal(args_);
    m_.unset("ZEB_FAULT");
    size_t at = r.err.find("zeb-fault: ");
    EXPECT_NE(at, std::string::npos) << r.err;
    return at == std::string::npos ? 0 : std::stoi(r.err.substr(at + 11));
  }

  Mail m_;
  std::map<std::string, std::string> messages_ = messages(3);
  std::vector<std::string> args_{"-Ujohn", "-Amail", "--maildir=" + m_.host("Maildir")};
  std::set<std::string> reference_;
  std::set<std::string> receipts_;
  bool maildir_missing_ = false;  // each run starts without the Maildir, which it makes
};

TEST_F(MaildirRuns, EveryHostCallFailingLosesNothing) {
  const int calls = count_calls();
  ASSERT_GT(calls, 30);
  sweep(calls, true);
}

// The same when the run makes the Maildir itself.
class MaildirMadeRuns : public MaildirRuns {
 protected:
  MaildirMadeRuns() { maildir_missing_ = true; }
};

TEST_F(MaildirMadeRuns, EveryHostCallFailingLosesNothing) {
  const int calls = count_calls();
  ASSERT_GT(calls, 30);
  ASSERT_EQ(names_in(m_, "Maildir/new").size(), messages_.size());
  sweep(calls, false);
}

class MaildirKills : public MaildirRuns {
 protected:
  MaildirKills() { messages_ = messages(40); }
};

// A run killed at a random moment; the next run finishes the work.
TEST_F(MaildirKills, KilledRunsLoseNothingAndLeaveNothingPartialInNew) {
  auto clean_start = std::chrono::steady_clock::now();
  restore();
  m_.unseal(args_);
  const auto clean = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - clean_start);
  std::mt19937 random(17);
  std::uniform_int_distribution<long> moment(0, std::max<long>(1000, clean.count()));
  std::vector<char*> argv{const_cast<char*>("unseal")};
  for (std::string& a : args_) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string program = zebtest::unseal_program();
  int interrupted = 0;
  for (int round = 0; round < 25; ++round) {
    restore();
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!m_.list(m_.box_of("JOHN")).empty()) ++interrupted;
    // A kill leaves the notice it was writing under its pending ".$$$"
    // name, which no scan takes for a message.
    check("killed in round " + std::to_string(round), true);
    m_.unseal(args_);
    check("finished after round " + std::to_string(round), true);
    EXPECT_TRUE(m_.list(m_.box_of("JOHN")).empty());
    std::set<std::string> delivered;
    for (const std::string& name : names_in(m_, "Maildir/new")) delivered.insert(m_.read_file("Maildir/new/" + name));
    EXPECT_EQ(delivered, reference_);
    if (HasFailure()) return;
  }
  EXPECT_GT(interrupted, 0);
}

}  // namespace
