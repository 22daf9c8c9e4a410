#include "program/startup_notes.h"
#include "zebuser/zebuser.h"

namespace {

constexpr const char* kHelp =
    "Usage: zebuser -X<command> [-U<user>] [-A<application>] [-S<admin password>]\n"
    "               [-O<owner>] [-I<count>] [-P<password>] [-Q<old password>]\n"
    "               [-E<description>] [-M<user limit>] [-C<compatibility>] [-V]\n"
    "Administers the ZEB routing directory, its users and applications, and the\n"
    "mailbox tree; one command per run, its status code is the exit code.\n"
    "\n"
    "  -X00  show the configuration         -X01  define a user of an application\n"
    "  -X02  delete a user                  -X03  list the users\n"
    "  -X04  verify a user                  -X05  change a user's password\n"
    "  -X10  register an application        -X11  remove an application\n"
    "  -X21  make unique message identifiers\n"
    "  -V    print the status line          --help  this text;  --version  the version\n"
    "\n"
    "Status codes: 0 succeeded, 1 failed, 2 exists already, 3 bad user,\n"
    "4 bad application, 5 bad password, 6 user limit, 7 application limit,\n"
    "8 not modifiable, 9 wrong version, 12 no installation, 255 bad command line.\n"
    "Output lines end in CR LF. See zebuser(1).\n";

}  // namespace

int main(int argc, char** argv) {
  zeb::answer_help_and_version(argc, argv, "zebuser", kHelp);
  return zeb::zebuser_main(argc, argv);
}
