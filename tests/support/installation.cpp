/*
 * Maps drive T and sets MV before zebinit runs, because the child inherits both.
 */
#include "support/installation.h"

#include <gtest/gtest.h>

namespace zebtest {

Installation::Installation(const std::vector<std::string>& zebinit_switches) {
  drive('T');
  set("MV", "T:\\");
  RunResult r = run(zebinit_program(), zebinit_switches);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace zebtest
