#include "unseal/unseal.h"

#include "common/console.h"
#include "common/startup.h"
#include "dos/dos.h"

namespace zeb {

// The driver comes with the unsealing of messages; until then the program
// only starts the machine and says that it cannot unseal yet.
int unseal_main(int argc, char** argv) {
  dos::set_arguments(argc, argv);
  set_error_hook(unseal_error_hook);
  console_write(version_text() + ": unsealing is not built yet\r\n");
  program_exit(1);
}

}  // namespace zeb
