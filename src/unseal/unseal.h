// The UNSEAL program: empties one user's mailbox for one application.
#pragma once

namespace zeb {

// Runs UNSEAL with the host's arguments; does not return (program_exit).
int unseal_main(int argc, char** argv);

}  // namespace zeb
