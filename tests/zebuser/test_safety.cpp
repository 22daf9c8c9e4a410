// The routing directory under failures, killed processes and concurrent
// administrators: it is always a valid sorted directory, and a change is
// made completely or not at all.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "netdir_check.h"
#include "support/installation.h"

namespace {

namespace fs = std::filesystem;
using zebtest::Child;
using zebtest::directory_fault;
using zebtest::find_record_bytes;
using zebtest::Installation;
using zebtest::word_at;

// Far beyond the longest run, and within the tests' watchdog of a wait.
constexpr int kRunLimitSeconds = 30;

// A copy of drive T for one run.
std::string copy_drive(const Installation& m, const std::string& name) {
  std::string to = m.root() + "/runs/" + name;
  fs::create_directories(to);
  fs::copy(m.host("T"), to, fs::copy_options::recursive);
  return to;
}

std::string netdir_of(const std::string& drive) {
  std::ifstream in(drive + "/ZEB/MAIL/PUBLIC/NETDIR.TAB", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

long fault_count(Installation& m, const std::vector<std::string>& args) {
  m.set("ZEB_DRIVE_T", copy_drive(m, "count"));
  m.set("ZEB_FAULT", "count");
  auto r = m.zebuser(args);
  m.unset("ZEB_FAULT");
  m.set("ZEB_DRIVE_T", m.host("T"));
  size_t at = r.err.find("zeb-fault: ");
  return at == std::string::npos ? 0 : std::stol(r.err.substr(at + 11));
}

// The directory with the user record of `from` put in place of the one in
// `netdir`: what a change in place leaves when it stops after the user
// record, before the counts.
std::string with_user_record_of(const std::string& netdir, const std::string& from, const std::string& user) {
  std::string out = netdir;
  const std::string old_record = find_record_bytes(netdir, 2, user), new_record = find_record_bytes(from, 2, user);
  size_t at = out.find(old_record);
  if (old_record.empty() || new_record.empty() || at == std::string::npos) return netdir;
  out.replace(at, 128, new_record);
  return out;
}

// Fails each counted host call of the run in turn, once and from then on,
// with the locks on: every run ends (a lock call that fails otherwise than
// by a holder is not waited for). The directory ends as it was or
// completely changed; a change in place (in_place_user names its user) may
// also stop between the user record and the counts that follow it.
void sweep(const std::vector<std::string>& args, const std::vector<std::string>& setup = {},
           const std::string& in_place_user = "") {
  Installation m;
  ASSERT_EQ(m.zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  ASSERT_EQ(m.zebuser({"-X01", "-UOLD", "-AMAIL", "-S"}).exit_code, 0);
  if (!setup.empty()) {
    ASSERT_EQ(m.zebuser(setup).exit_code, 0);
  }
  const std::string before = m.netdir();
  std::string clean = copy_drive(m, "clean");
  ASSERT_EQ(Child(zebtest::zebuser_program(), args, {{"ZEB_DRIVE_T", clean}}).wait(), 0);
  const std::string expected = netdir_of(clean);
  ASSERT_NE(expected, before);
  const std::string partial = in_place_user.empty() ? before : with_user_record_of(before, expected, in_place_user);
  const long calls = fault_count(m, args);
  ASSERT_GT(calls, 20);

  struct Run {
    std::string fault, drive;
    std::unique_ptr<Child> child;
  };
  std::vector<Run> runs;
  for (long n = 1; n <= calls; ++n)
    for (const char* mode : {"", ":on"})
      runs.push_back({std::to_string(n) + ":EIO" + mode, copy_drive(m, std::to_string(n) + (*mode ? "on" : "once")), nullptr});
  int changed = 0;
  // A few runs at a time: hundreds of children at once would crowd out the
  // rest of a parallel test run.
  constexpr size_t kAtOnce = 8;
  for (size_t first = 0; first < runs.size(); first += kAtOnce) {
    const size_t end = std::min(runs.size(), first + kAtOnce);
    for (size_t i = first; i < end; ++i) {
      // Killed when still running after a while: a run that waits for ever.
      std::vector<std::string> bounded{"-s", "KILL", std::to_string(kRunLimitSeconds), zebtest::zebuser_program()};
      bounded.insert(bounded.end(), args.begin(), args.end());
      runs[i].child = std::make_unique<Child>(
          "/usr/bin/timeout", bounded,
          std::map<std::string, std::string>{{"ZEB_DRIVE_T", runs[i].drive}, {"ZEB_FAULT", runs[i].fault}});
    }
    for (size_t i = first; i < end; ++i) {
      Run& r = runs[i];
      int code = r.child->wait();
      // timeout ends itself with the signal it sent (or exits 137 or 124).
      EXPECT_TRUE(code >= 0 && code != 124 && code != 128 + SIGKILL)
          << r.fault << ": still running after " << kRunLimitSeconds << " s";
      std::string after = netdir_of(r.drive);
      EXPECT_EQ(directory_fault(after), "") << r.fault;
      if (after == partial && partial != before) {
        // The membership changed; the count waits for the next recount.
      } else if (code == 0) {
        EXPECT_EQ(after, expected) << r.fault;
        ++changed;
      } else {
        EXPECT_EQ(after, before) << r.fault << " status " << code;
      }
    }
  }
  EXPECT_GT(changed, 0);
}

TEST(ZebuserFaults, Define) { sweep({"-X01", "-UNEW", "-AMAIL", "-S"}); }
TEST(ZebuserFaults, Delete) { sweep({"-X02", "-UOLD", "-A*", "-S"}); }
TEST(ZebuserFaults, Register) { sweep({"-X10", "-AFAX", "-S", "-Efax"}); }
TEST(ZebuserFaults, JoinInPlace) { sweep({"-X01", "-UOLD", "-AFAX", "-S"}, {"-X10", "-AFAX", "-S", "-Efax"}, "OLD"); }
TEST(ZebuserFaults, LeaveInPlace) { sweep({"-X02", "-UOLD", "-AMAIL", "-S"}, {}, "OLD"); }

// A full disk under the rewrite of the directory is said as what it is,
// whichever host call meets it: a short write carries no DOS error of its
// own, and the line must not take an older code (or none) for the cause.
TEST(ZebuserFaults, AFullDiskIsSaidAsOne) {
  Installation m;
  ASSERT_EQ(m.zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  const std::vector<std::string> args{"-X01", "-UNEW", "-AMAIL", "-S"};
  const long calls = fault_count(m, args);
  ASSERT_GT(calls, 20);
  int writes_refused = 0;
  for (long n = 1; n <= calls; ++n) {
    const std::string fault = std::to_string(n) + ":ENOSPC";
    m.set("ZEB_DRIVE_T", copy_drive(m, "full" + std::to_string(n)));
    m.set("ZEB_FAULT", fault);
    const zebtest::RunResult r = m.zebuser(args);  // the status is the sweeps' to check
    if (r.err.find("writing the new copy") == std::string::npos) continue;
    ++writes_refused;
    // A write says the disk is full; a commit that the disk refuses is
    // error 29, as the DOS commit gives it.
    const bool said = r.err.find("the disk is full") != std::string::npos ||
                      r.err.find("failed: DOS error 29") != std::string::npos;
    EXPECT_TRUE(said) << fault << ": " << r.err;
  }
  m.unset("ZEB_FAULT");
  m.set("ZEB_DRIVE_T", m.host("T"));
  EXPECT_GT(writes_refused, 0);
}

TEST(ZebuserCrash, KilledDuringRewrites) {
  Installation m;
  ASSERT_EQ(m.zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  // Enough records that a rewrite takes a while.
  std::string netdir = m.netdir();
  for (int i = 0; i < 3000; ++i) {
    std::string r(128, '\0');
    r[0] = 2;
    std::string name = "A" + std::to_string(10000 + i);
    r.replace(1, name.size(), name);
    netdir.insert(128 * (1 + i), r);
  }
  m.set_netdir(netdir);
  ASSERT_EQ(directory_fault(netdir), "");
  std::mt19937 random(12345);
  for (int i = 0; i < 40; ++i) {
    std::string user = "-UK" + std::to_string(i % 5);
    Child c(zebtest::zebuser_program(), {i % 2 ? "-X02" : "-X01", user, i % 2 ? "-A*" : "-AMAIL", "-S"});
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 30000));
    c.kill_now();
    c.wait();
    ASSERT_EQ(directory_fault(m.netdir()), "") << "run " << i;
  }
  // A leftover new copy is cleared by the next rewrite.
  EXPECT_EQ(m.zebuser({"-X01", "-UAFTER", "-AMAIL", "-S"}).exit_code, 0);
  EXPECT_FALSE(m.exists(m.mail("PUBLIC/NETDIR.$$$")));
  EXPECT_EQ(directory_fault(m.netdir()), "");
}

TEST(ZebuserConcurrency, DefineAndDeleteAtOnce) {
  Installation m;
  ASSERT_EQ(m.zebuser({"-X10", "-AMAIL", "-S", "-Email"}).exit_code, 0);
  const std::string z = zebtest::zebuser_program();
  std::vector<std::unique_ptr<Child>> workers;
  for (int k = 0; k < 3; ++k) {
    std::string w = "W" + std::to_string(k) + "U";
    std::string script = "set -e; for i in 1 2 3 4; do \"$0\" -X01 -U" + w + "$i -AMAIL -S; done; " +
                         "\"$0\" -X02 -U" + w + "1 -A* -S; \"$0\" -X02 -U" + w + "2 -AMAIL -S";
    workers.push_back(std::make_unique<Child>("/bin/sh", std::vector<std::string>{"-c", script, z}));
  }
  for (auto& w : workers) EXPECT_EQ(w->wait(), 0);
  const std::string netdir = m.netdir();
  ASSERT_EQ(directory_fault(netdir), "");
  int members = 0;
  for (size_t i = 1; i * 128 < netdir.size(); ++i) {
    std::string r = zebtest::record_at(netdir, i);
    if (r[0] != 2) continue;
    for (int s = 0; s < 5; ++s)
      if (zeb::equal_ignoring_case(zebtest::text_at(r, 46 + 9 * s, 9), "MAIL")) ++members;
  }
  for (int k = 0; k < 3; ++k) {
    std::string w = "W" + std::to_string(k) + "U";
    EXPECT_EQ(find_record_bytes(netdir, 2, w + "1"), "");
    EXPECT_NE(find_record_bytes(netdir, 2, w + "3"), "");
    EXPECT_NE(find_record_bytes(netdir, 2, w + "4"), "");
    // Deleted from MAIL only: the record stays, without the application.
    EXPECT_NE(find_record_bytes(netdir, 2, w + "2"), "");
  }
  EXPECT_EQ(members, 6);
  EXPECT_EQ(word_at(find_record_bytes(netdir, 9, "MAIL"), 45), members);
}

}  // namespace
