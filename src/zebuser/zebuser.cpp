#include "zebuser/zebuser.h"

#include "common/console.h"
#include "common/startup.h"
#include "dos/dos.h"

namespace zeb {

// The driver comes with the routing directory; until then the program only
// starts the machine and says that it has no commands yet.
int zebuser_main(int argc, char** argv) {
  dos::set_arguments(argc, argv);
  set_error_hook(zebuser_error_hook);
  console_write(version_text() + ": no commands are built yet\r\n");
  program_exit(255);
}

}  // namespace zeb
