// UNSEAL's group commit: killed at random moments it loses nothing and
// leaves nothing partial under a final name; a folder commit that fails
// keeps every message of its batch; unique names never run out.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "dos/private/host.h"
#include "unseal/batch.h"
#include "unseal/mailbox.h"
#include "unseal/unseal.h"

namespace {

namespace fs = std::filesystem;
using unsealtest::header;
using unsealtest::line_starting;
using unsealtest::Mail;
using unsealtest::message;
using unsealtest::temporary_name;
using unsealtest::without_id;

std::string subject_line(int i) { return "subject " + std::to_string(i); }

// Every temporary file below the folder.
std::vector<std::string> temporaries(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (temporary_name(e.path().filename().string())) found.push_back(e.path().string());
  return found;
}

// ----------------------------------------------------------------- kills

// A mailbox of messages, every third asking for a receipt and every fifth
// with an attachment. In single-file mode each run unseals one message
// into REPORT.MSG (and REPORT.001), replacing the one before.
class Kills : public ::testing::TestWithParam<bool> {
 protected:
  bool single() const { return GetParam(); }
  int messages() const { return single() ? 30 : 300; }

  Kills() {
    for (int i = 0; i < messages(); ++i) {
      std::vector<std::string> more;
      if (i % 5 == 0) {
        const std::string parcel = "P" + std::to_string(i);
        m_.parcel(parcel, "parcel " + std::to_string(i));
        parcels_[name_of(i)] = parcel;
        more.push_back("Attachment: " + parcel);
      }
      const std::string bytes = message(header(i % 3 == 0 ? "NYNNP" : "NNNNP", subject_line(i), more),
                                        std::string(800, 'b') + name_of(i));
      m_.deliver(name_of(i), bytes);
      messages_[name_of(i)] = bytes;
    }
    if (single()) args_.push_back("-Freport");
    m_.save_drives();
    auto start = std::chrono::steady_clock::now();
    int runs = 0;
    do {
      ++runs;
      for (const std::string& name : m_.output())
        if (!fs::is_directory(m_.host("C/OUT/" + name))) reference_.insert(m_.output_file(name));
    } while (m_.run_unseal(args_).exit_code == 0);
    clean_run_ = (std::chrono::steady_clock::now() - start) / runs;
    for (const std::string& name : m_.list(m_.box_of("MARY")))
      receipts_.insert(without_id(m_.read_file(m_.box_of("MARY") + "/" + name)));
    m_.restore_drives();
  }

  static std::string name_of(int i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%04d", i);
    return name;
  }

  // Starts UNSEAL and kills it after the delay.
  void run_and_kill(std::chrono::microseconds delay) {
    // The child only makes async-signal-safe calls (the test program has
    // its watchdog's thread).
    std::vector<char*> argv;
    std::string program = zebtest::unseal_program();
    argv.push_back(program.data());
    for (std::string& a : args_) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = ::open("/dev/null", O_WRONLY);
      dup2(null, 1);
      dup2(null, 2);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    std::this_thread::sleep_for(delay);
    kill(pid, SIGKILL);
    zebtest::Step step("waiting for the killed unseal " + std::to_string(pid) + " to end", 15);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }

  // The messages still in the mailbox, intact; a stray or changed file
  // fails the test.
  std::set<std::string> kept() {
    std::set<std::string> box;
    for (const std::string& name : m_.list(m_.box_of("JOHN"))) {
      if (temporary_name(name)) continue;
      auto found = messages_.find(name);
      EXPECT_TRUE(found != messages_.end() && m_.read_file(m_.box_of("JOHN") + "/" + name) == found->second)
          << "stray or changed " << name;
      box.insert(name);
    }
    return box;
  }

  // The invariants after any run: every output and receipt under a final
  // name is complete, every message is in the mailbox or written out, the
  // attachments of messages in the mailbox are there. The result is the
  // messages gone from the mailbox and how often each was written; `extra`
  // (when asked for) is the number of outputs beyond the one each message
  // has once it is gone: every output of a message still in the mailbox
  // (it will be written again) and all but one of a message gone.
  std::map<std::string, int> check(int* extra = nullptr) {
    std::map<std::string, int> written;
    for (const std::string& name : m_.output()) {
      if (temporary_name(name)) continue;
      const std::string bytes = m_.output_file(name);
      EXPECT_TRUE(reference_.count(bytes)) << "partial output " << name;
      for (const auto& [msg, b] : messages_)
        if (bytes.size() > 4 && bytes.compare(bytes.size() - 5, 5, msg) == 0) ++written[msg];
    }
    for (const std::string& name : m_.list(m_.box_of("MARY"))) {
      if (temporary_name(name)) continue;
      EXPECT_TRUE(receipts_.count(without_id(m_.read_file(m_.box_of("MARY") + "/" + name))))
          << "partial receipt " << name;
    }
    const std::set<std::string> box = kept();
    for (const auto& [msg, parcel] : parcels_) {
      const bool there = m_.exists(m_.mail("USERS/JOHN/IPARCEL/" + parcel));
      if (box.count(msg) || !single()) {
        EXPECT_TRUE(there) << "attachment of " << msg << " lost";
      }
    }
    std::map<std::string, int> gone;
    for (const auto& [msg, b] : messages_)
      if (!box.count(msg)) gone[msg] = written.count(msg) ? written[msg] : 0;
    if (extra) {
      *extra = 0;
      for (const auto& [msg, n] : written) *extra += box.count(msg) ? n : n - 1;
    }
    return gone;
  }

  Mail m_;
  std::vector<std::string> args_{"-Ujohn", "-Amail", "-DC:\\OUT"};
  std::map<std::string, std::string> messages_, parcels_;
  std::set<std::string> reference_;  // complete outputs
  std::set<std::string> receipts_;
  std::chrono::steady_clock::duration clean_run_{};
};

TEST_P(Kills, NothingLostNothingPartial) {
  ASSERT_FALSE(reference_.empty());
  ASSERT_EQ(receipts_.size(), static_cast<size_t>((messages() + 2) / 3));
  std::mt19937 random(12345);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(clean_run_).count() + 500;
  std::uniform_int_distribution<long> moment(0, span);
  constexpr int kKills = 40;
  int extra_before = 0;
  size_t gone_before = 0;
  for (int k = 0; k < kKills; ++k) {
    run_and_kill(std::chrono::microseconds(moment(random)));
    int extra = 0;
    const std::map<std::string, int> gone = check(&extra);
    if (single()) {
      // One message per run: the one that left is in REPORT.MSG.
      ASSERT_LE(gone.size(), gone_before + 1);
      if (gone.size() == gone_before + 1) {
        const std::string last = name_of(static_cast<int>(gone_before));
        EXPECT_TRUE(gone.count(last));
        EXPECT_EQ(gone.at(last), 1) << last << " lost";
      }
    } else {
      for (const auto& [msg, n] : gone) EXPECT_GE(n, 1) << msg << " lost";
      // Each kill costs at most one batch written twice. The cost is counted
      // when the kill leaves it (outputs named, messages not yet deleted),
      // not when a later run deletes the messages: kills that catch several
      // runs in a row at the same batch each write it once more, and the
      // run that finally deletes it would otherwise seem to pay for them all.
      EXPECT_LE(extra - extra_before, static_cast<int>(zeb::kBatchMessages))
          << "kill " << k << " left more than one batch to be written twice";
      extra_before = extra;
    }
    gone_before = gone.size();
    if (HasFailure()) return;
  }
  // A run to the end takes what is left, and the leftovers with it.
  while (!m_.list(m_.box_of("JOHN")).empty() && m_.run_unseal(args_).exit_code == 0) {
  }
  EXPECT_TRUE(kept().empty());
  check();
  EXPECT_EQ(temporaries(m_.host("C/OUT")), std::vector<std::string>{});
  EXPECT_EQ(temporaries(m_.host(m_.box_of("MARY"))), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(UnsealKills, Kills, ::testing::Bool());

// ------------------------------------------------------------ crash model

int (*g_real_fsync)(int) = nullptr;
int fsync_but_not_folders(int fd) {
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EIO;
    return -1;
  }
  return g_real_fsync(fd);
}

// Files whose host path holds this text cannot be committed.
const char* g_refused_path = "";
int fsync_but_not_there(int fd) {
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n > 0 && std::string(target, static_cast<size_t>(n)).find(g_refused_path) != std::string::npos) {
    errno = EIO;
    return -1;
  }
  return g_real_fsync(fd);
}

// Runs UNSEAL in a child process with its own fsync in the host table;
// its exit code, standard output and standard error.
struct ChildRun {
  int code = -1;
  std::string out, err;
};
ChildRun run_with_fsync(Mail& m, std::vector<std::string> args, int (*fsync)(int)) {
  const std::string out = m.host("transcript"), err = m.host("errors");
  pid_t pid = fork();
  if (pid == 0) {
    dup2(::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 1);
    dup2(::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    dos::reset();
    g_real_fsync = dos::host_calls().fsync;
    dos::host_calls().fsync = fsync;
    args.insert(args.begin(), "unseal");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    zeb::unseal_main(static_cast<int>(args.size()), argv.data());
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, m.read_file("transcript"), m.read_file("errors")};
}

TEST(UnsealCrashModel, FailedFolderCommitKeepsTheBatch) {
  for (bool single : {false, true}) {
    SCOPED_TRACE(single ? "single file" : "every message");
    Mail m;
    std::map<std::string, std::string> box;
    for (int i = 0; i < 5; ++i) {
      const std::string name = "MSG" + std::to_string(i);
      box[name] = message(header("NYNNP", subject_line(i)), "body");
      m.deliver(name, box[name]);
    }
    std::vector<std::string> args{"-Ujohn", "-Amail", "-DC:\\OUT", "-V"};
    if (single) args.push_back("-Freport");
    ChildRun r = run_with_fsync(m, args, fsync_but_not_folders);
    EXPECT_EQ(r.code, 2);
    for (const auto& [name, bytes] : box) EXPECT_EQ(m.read_file(m.box_of("JOHN") + "/" + name), bytes);
    EXPECT_NE(r.out.find("Cant post to dir: C:\\OUT\\"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Could not seal: "), std::string::npos) << r.out;
  }
}

// A receipt whose commit fails is dropped as one that cannot be written
// is: the message leaves, and standard error says so.
TEST(UnsealCrashModel, FailedReceiptCommitIsNamed) {
  Mail m;
  m.deliver("MSG1", message(header("NYNNP", "receipt wanted"), "body"));
  m.deliver("MSG2", message(header("NNNNP", "none wanted"), "body"));
  g_refused_path = "/USERS/MARY/MAIL/";
  ChildRun r = run_with_fsync(m, {"-Ujohn", "-Amail", "-DC:\\OUT", "-V"}, fsync_but_not_there);
  EXPECT_EQ(r.code, 0);
  EXPECT_TRUE(m.list(m.box_of("JOHN")).empty());
  EXPECT_EQ(m.output().size(), 2u);
  EXPECT_TRUE(m.list(m.box_of("MARY")).empty());
  EXPECT_NE(r.out.find("Can't create ZEB transport envelope!"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("receipt for message 1A2B3C4D01000000"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("mailbox"), std::string::npos) << r.err;
}

// ----------------------------------------------------------- batches

// More messages than one batch holds: all go, in order, with their
// receipts, and the transcript keeps the order of the mailbox.
TEST(UnsealBatches, ManyMessagesInOrder) {
  Mail m;
  const int count = static_cast<int>(zeb::kBatchMessages) * 2 + 17;
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "M%04d", i);
    m.deliver(name, message(header(i % 50 == 0 ? "NYNNP" : "NNNNP", subject_line(i)), "body"));
  }
  zebtest::RunResult r = m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-V"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(m.list(m.box_of("JOHN")).empty());
  const std::vector<std::string> out = m.output();
  ASSERT_EQ(out.size(), static_cast<size_t>(count));
  // Names grow with the order of the messages.
  for (int i = 0; i < count; ++i)
    EXPECT_NE(m.output_file(out[static_cast<size_t>(i)]).find("\r\n" + subject_line(i) + "\r\n"), std::string::npos)
        << out[static_cast<size_t>(i)];
  EXPECT_EQ(m.list(m.box_of("MARY")).size(), static_cast<size_t>((count + 49) / 50));
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    char line[32];
    std::snprintf(line, sizeof line, "UnSealing: M%04d => ", i);
    size_t next = r.out.find(line, at);
    ASSERT_NE(next, std::string::npos) << line;
    at = next;
  }
}

// ------------------------------------------------------------ unique names

// The DOS clock of the Mail fixture, in seconds as the names count them.
uint32_t fixture_seconds() {
  struct tm t = {};
  t.tm_year = 2005 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 6;
  t.tm_hour = 10;
  return static_cast<uint32_t>(timegm(&t));
}

void fill_with_names(Mail& m, const std::string& folder, int count) {
  const uint32_t from = fixture_seconds();
  for (int i = 0; i < count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%08X", from + static_cast<uint32_t>(i));
    m.write_file(folder + "/" + name, "taken");
  }
}

// Folders that hold names from the current second on still take the
// next unsealed file, envelope and parcel at once, and no receipt is
// dropped.
TEST(UnsealUniqueNames, FoldersFullOfThisSecond) {
  constexpr int kTaken = 300;
  Mail m;
  m.mkdirs(m.mail("OUT"));
  fill_with_names(m, "C/OUT", kTaken);
  fill_with_names(m, m.box_of("MARY"), kTaken);
  fill_with_names(m, m.mail("OUT"), kTaken);
  fill_with_names(m, m.mail("USERS/MARY/IPARCEL"), kTaken);
  m.deliver("MSG1", message(header("NYNNP", "local receipt"), "one"));
  std::vector<std::string> remote = header("NYNNP", "remote receipt");
  remote[5] = "From: ann @ FARHOST";
  m.deliver("MSG2", message(remote, "two"));
  // An error report that returns the attachment: its parcel goes to the
  // sender's in-parcel folder.
  m.parcel("P1", "the attachment");
  m.deliver("MSG3", message(header("YNYNP", "returned", {"Attachment: P1"}), "three"));
  m.mkdirs("C/OUT/REPORT.MSG");  // the single-file output cannot take its name
  EXPECT_EQ(m.run_unseal().exit_code, 0);
  EXPECT_EQ(m.output().size(), static_cast<size_t>(kTaken + 4));  // REPORT.MSG included
  EXPECT_EQ(m.list(m.box_of("MARY")).size(), static_cast<size_t>(kTaken + 1));
  EXPECT_EQ(m.list(m.mail("OUT")).size(), static_cast<size_t>(kTaken + 1));
  EXPECT_EQ(m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-Freport"}).exit_code, 5);

  m.deliver("MSG4", message(header("YNYNP", "returned", {"Attachment: P1"}), "four"));
  EXPECT_EQ(m.run_unseal({"-Ujohn", "-Amail", "-DC:\\OUT", "-Freport"}).exit_code, 2);
  EXPECT_EQ(m.list(m.mail("USERS/MARY/IPARCEL")).size(), static_cast<size_t>(kTaken + 1));
  EXPECT_EQ(m.list(m.box_of("MARY")).size(), static_cast<size_t>(kTaken + 2));
}

}  // namespace
