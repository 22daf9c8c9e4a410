// The ZEBUSER program: administers the routing directory and mailboxes.
#pragma once

namespace zeb {

// Runs ZEBUSER with the host's arguments; does not return (program_exit).
int zebuser_main(int argc, char** argv);

}  // namespace zeb
