// Claims on open files: who else has a message open (dos/sole.h).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "dos/dos.h"
#include "dos/private/host.h"
#include "dos/sole.h"
#include "support/machine.h"

namespace {

using zebtest::Machine;

class Claims : public ::testing::Test {
 protected:
  void SetUp() override {
    m_.write_file("C/MSG", "message");
    ASSERT_EQ(dos::open("C:\\MSG", dos::kAccessRead | dos::kShareDenyAll, &handle_), dos::kOk);
  }
  void TearDown() override {
    dos::restore_host_calls();
    (void)dos::close(handle_);
  }
  Machine m_;
  dos::Handle handle_ = 0;
};

TEST_F(Claims, AFileNobodyElseHasIsClaimedAndStaysIntact) {
  ASSERT_EQ(dos::claim_sole(handle_, 5), dos::kOk);
  EXPECT_EQ(dos::claim_intact(handle_), dos::kOk);
  EXPECT_EQ(dos::blind_reason(), "");
}

TEST_F(Claims, AnotherOpenDescriptionMakesItASharingViolation) {
  const int other = ::open(m_.host("C/MSG").c_str(), O_RDONLY);
  ASSERT_GE(other, 0);
  EXPECT_EQ(dos::claim_sole(handle_, 5), dos::kSharingViolation);
  ::close(other);
  EXPECT_EQ(dos::claim_sole(handle_, 5), dos::kOk);
}

// An open that arrives after the claim and holds the file is seen; one
// that only tried (O_NONBLOCK, as a second program's deny-all open) and
// went away leaves the claim standing.
TEST_F(Claims, AnOpenThatHoldsTheFileBreaksTheClaimOneThatWentAwayDoesNot) {
  ASSERT_EQ(dos::claim_sole(handle_, 5), dos::kOk);
  errno = 0;
  EXPECT_LT(::open(m_.host("C/MSG").c_str(), O_RDONLY | O_NONBLOCK), 0);
  EXPECT_EQ(errno, EWOULDBLOCK);
  EXPECT_EQ(dos::claim_intact(handle_), dos::kOk);
  // A reader in another process that waits for the lease and keeps the
  // file open once it has it.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t reader = fork();
  if (reader == 0) {
    int fd = ::open(m_.host("C/MSG").c_str(), O_RDONLY);
    char c = fd >= 0 ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    sleep(5);
    _exit(0);
  }
  usleep(200000);  // the reader waits in its open
  dos::answer_lease_breaks();  // lets it in, and the claim is gone
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  EXPECT_EQ(dos::claim_intact(handle_), dos::kSharingViolation);
  kill(reader, SIGKILL);
  waitpid(reader, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
}

// Without leases a file changed within the settle time counts as held,
// and one that changes after the claim loses it.
TEST_F(Claims, WithoutALeaseTheSettleTimeAndTheFilesStateDecide) {
  dos::host_calls().fcntl_lease = [](int, int, int) {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(dos::claim_sole(handle_, 60), dos::kSharingViolation);  // written just now
  EXPECT_NE(dos::blind_reason().find("CAP_LEASE"), std::string::npos);
  ASSERT_EQ(dos::claim_sole(handle_, 0), dos::kOk);
  EXPECT_EQ(dos::claim_intact(handle_), dos::kOk);
  m_.write_file("C/MSG", "message, longer");
  EXPECT_EQ(dos::claim_intact(handle_), dos::kSharingViolation);
}

TEST_F(Claims, AnotherProgramsLeaseMakesADenyAllOpenASharingViolation) {
  ASSERT_EQ(dos::claim_sole(handle_, 5), dos::kOk);
  pid_t child = fork();
  if (child == 0) {
    dos::reset();
    dos::Handle h = 0;
    _exit(dos::open("C:\\MSG", dos::kAccessRead | dos::kShareDenyAll, &h) == dos::kSharingViolation ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(dos::claim_intact(handle_), dos::kOk);
}

}  // namespace
