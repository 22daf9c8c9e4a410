#include <cstring>

#include "program/startup_notes.h"
#include "zebuser/zebuser.h"

int main(int argc, char** argv) {
  zeb::answer_help_and_version(argc, argv, "zebuser", zeb::zebuser_help());
  // -h and -? are no switches of ZEBUSER: a Linux user asks for help.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "-?") == 0) {
      char help[] = "--help";
      char* args[] = {argv[0], help, nullptr};
      zeb::answer_help_and_version(2, args, "zebuser", zeb::zebuser_help());
    }
  return zeb::zebuser_main(argc, argv);
}
