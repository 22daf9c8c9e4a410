// UNSEAL on a mail root shared with a hostile local user: a mailbox folder
// swapped for a symbolic link to an outside folder while the run goes on
// never leads a delete out of the drive, and no message is lost; FIFOs and
// sockets in the places of files never block a run, they are missing files.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/hostile.h"
#include "unseal/mailbox.h"

namespace {

namespace fs = std::filesystem;
using unsealtest::header;
using unsealtest::Mail;
using unsealtest::message;
using zebtest::Exchanger;
using zebtest::hung;

zebtest::RunResult bounded_unseal(std::vector<std::string> args = {"-Ujohn", "-Amail", "-DC:\\OUT"}) {
  return zebtest::bounded_run(zebtest::unseal_program(), args);
}

// The outside folder: files with the names of the messages, which nothing
// may touch.
std::map<std::string, std::string> outside_files(int count) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < count; ++i) files["MSG" + std::to_string(i)] = "outside " + std::to_string(i);
  files["FLG.FLG"] = "outside flag";
  return files;
}

std::map<std::string, std::string> read_folder(const std::string& path) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(path)) {
    std::string bytes;
    int fd = ::open(e.path().c_str(), O_RDONLY | O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;) bytes.append(buf, static_cast<size_t>(n));
    if (fd >= 0) ::close(fd);
    files[e.path().filename().string()] = bytes;
  }
  return files;
}

// The body of message i of round r: unique across the test.
std::string body_of(int round, int i) { return "body of round " + std::to_string(round) + " message " + std::to_string(i); }

TEST(UnsealHostile, AMailboxSwappedForALinkNeverLeadsOutsideAndLosesNothing) {
  Mail m;
  constexpr int kMessages = 4;
  const std::string outside = m.host("outside");
  fs::create_directories(outside);
  for (const auto& [name, bytes] : outside_files(kMessages)) m.write_file("outside/" + name, bytes);
  const std::string box = m.host(m.box_of("JOHN"));
  const std::string link = m.host(m.mail("USERS/JOHN/LINK"));
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);

  long swaps = 0;
  std::string written;  // every unsealed file so far; each taken out of C:\OUT when read
  auto collect = [&] {
    for (const auto& [name, bytes] : read_folder(m.host("C/OUT"))) {
      written += bytes + "\n";
      fs::remove(m.host("C/OUT/" + name));
    }
  };
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < kMessages; ++i)
      m.deliver("MSG" + std::to_string(i), message(header("NNNNP", "swap"), body_of(round, i)));
    Exchanger swapper(box, link);
    auto r = bounded_unseal();
    swaps += swapper.stop();
    ASSERT_FALSE(hung(r)) << "the run hung";
    zebtest::Step step("round " + std::to_string(round) + ": checking what the run left", 40);
    ASSERT_EQ(read_folder(outside), outside_files(kMessages)) << "round " << round << " touched the outside";
    ASSERT_TRUE(fs::is_directory(fs::symlink_status(box)));
    // Each message is still in the mailbox or written out.
    collect();
    std::string left;
    for (const auto& [name, bytes] : read_folder(box)) left += bytes + "\n";
    for (int i = 0; i < kMessages; ++i) {
      const std::string b = body_of(round, i);
      ASSERT_TRUE(written.find(b) != std::string::npos || left.find(b) != std::string::npos) << b << " is lost";
    }
    // What stayed in the mailbox goes out now, with nothing swapping.
    if (!left.empty()) {
      auto again = bounded_unseal();
      ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
      collect();
    }
    ASSERT_EQ(m.list(m.box_of("JOHN")), std::vector<std::string>{});
    for (int i = 0; i < kMessages; ++i) ASSERT_NE(written.find(body_of(round, i)), std::string::npos);
  }
  EXPECT_GT(swaps, 0);
}

// A FIFO and a socket in the mailbox beside a message.
void make_fifo(const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path; }

void make_socket(const std::string& relative) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  struct sockaddr_un addr = {};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(relative.size(), sizeof addr.sun_path);
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", relative.c_str());
  // The working folder is the machine's folder: the path is relative to it.
  ASSERT_EQ(bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0) << relative;
  ::close(fd);
}

TEST(UnsealSpecialFiles, AFifoOrASocketInTheMailboxIsNoMessage) {
  Mail m;
  m.deliver("MSG1", message(header("NNNNP", "plain"), "the body"));
  make_fifo(m.host(m.box_of("JOHN") + "/FIFO"));
  make_socket(m.box_of("JOHN") + "/SOCK");
  auto r = bounded_unseal();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(m.output().size(), 1u);
  EXPECT_EQ(m.list(m.box_of("JOHN")), (std::vector<std::string>{"FIFO", "SOCK"}));
}

TEST(UnsealSpecialFiles, OnlyFifosInTheMailboxIsAnEmptyMailbox) {
  Mail m;
  make_fifo(m.host(m.box_of("JOHN") + "/MSG1"));
  auto r = bounded_unseal();
  EXPECT_EQ(r.exit_code, 5) << r.err;
}

// A FIFO where a file should be is a missing file: the run ends as it
// does without the file (same exit code, transcript, outputs and mailbox),
// and never waits on the FIFO. The attachment in both modes, the routing
// directory and the lock file; without either of the last two the start-up
// fails and the message stays as it is.
TEST(UnsealSpecialFiles, AFifoInThePlaceOfAFileIsAMissingFile) {
  struct Case {
    const char* file;  // beneath the mail root
    bool single;
    bool message_stays;
  };
  const Case cases[] = {{"USERS/JOHN/IPARCEL/P1", false, false},
                        {"USERS/JOHN/IPARCEL/P1", true, false},
                        {"PUBLIC/NETDIR.TAB", false, true},
                        {"PUBLIC/ZEB.LCK", false, true}};
  for (const Case& c : cases) {
    const std::string what = std::string(c.file) + (c.single ? " (single file)" : "");
    std::vector<std::string> args{"-Ujohn", "-Amail", "-DC:\\OUT"};
    if (c.single) args.push_back("-Freport");
    const std::string msg = message(header("NNNNP", "with parcel", {"Attachment: P1"}), "the body");
    // Each machine is the current one (its drives in the environment) from
    // its making on: the run without the file comes first.
    Mail missing;
    missing.deliver("MSG1", msg);
    fs::remove(missing.host(missing.mail(c.file)));  // a parcel that was never there stays so
    const auto expected = bounded_unseal(args);
    Mail m;
    m.deliver("MSG1", msg);
    fs::remove(m.host(m.mail(c.file)));
    make_fifo(m.host(m.mail(c.file)));
    const auto r = bounded_unseal(args);
    EXPECT_FALSE(hung(r)) << what;
    EXPECT_EQ(r.exit_code, expected.exit_code) << what << ": " << r.err;
    EXPECT_EQ(r.out, expected.out) << what;
    EXPECT_EQ(m.output(), missing.output()) << what;
    EXPECT_EQ(m.list(m.box_of("JOHN")), missing.list(missing.box_of("JOHN"))) << what;
    if (c.message_stays) {
      EXPECT_EQ(m.list(m.box_of("JOHN")), std::vector<std::string>{"MSG1"}) << what;
    }
  }
}

}  // namespace
