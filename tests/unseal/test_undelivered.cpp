// A receipt that cannot be delivered is named on standard error; the exit
// code stays what it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "unseal/mailbox.h"

namespace {

using unsealtest::header;
using unsealtest::Mail;
using unsealtest::message;

// Each case takes away the one folder that the receipt would be written to: the sender's own
// mailbox for a local sender, the OUT queue for a sender on another host.
TEST(UnsealUndeliveredNotice, IsNamedOnStandardError) {
  struct Case {
    const char* what;
    const char* from;
    const char* removed;   // the folder whose absence stops the notice
    const char* reason;
  };
  const Case cases[] = {
      {"local sender without a mailbox", "mary @ MYHOST", "USERS/MARY/MAIL", "sender's mailbox"},
      {"remote sender, no outgoing queue", "mary @ FARHOST", "OUT", "OUT\\"},
  };
  for (const Case& c : cases) {
    Mail m;
    std::vector<std::string> lines = header("NYNNP", "Receipt please");
    lines[5] = std::string("From: ") + c.from;
    m.deliver("MSG1", message(lines, "Body.\r\n"));
    // The folder goes after the delivery and before the run, so the message is still found and
    // unsealed and just its receipt has nowhere to go.
    std::filesystem::remove_all(m.host(m.mail(c.removed)));
    zebtest::RunResult r = m.run_unseal();
    EXPECT_EQ(r.exit_code, 0) << c.what;  // the message itself was unsealed
    EXPECT_EQ(m.output().size(), 1u) << c.what;
    // A single newline means one notice line with no other error beside it. The loop below looks
    // for its parts one by one, so the wording between them stays free.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.what << ": " << r.err;
    for (const char* text : {"unseal: the receipt for message 1A2B3C4D01000000", "mary", "not delivered", c.reason})
      EXPECT_NE(r.err.find(text), std::string::npos) << c.what << ": " << text << " in " << r.err;
  }
}

TEST(UnsealUndeliveredNotice, DeliveredNoticeSaysNothing) {
  Mail m;
  m.deliver("MSG1", message(header("NYNNP", "Receipt please"), "Body.\r\n"));
  zebtest::RunResult r = m.run_unseal();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(m.list(m.box_of("MARY")).size(), 1u);
}

}  // namespace
