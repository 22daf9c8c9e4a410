/*
 * Entry point of zebinit: requests for help or the version are dealt with first, then the
 * arguments go unchanged to zebinit_main, which ends the process itself through program_exit.
 */
#include "program/startup_notes.h"
#include "zebinit/zebinit.h"

namespace {

// A changed switch must also be changed in kUsage, shown after a bad value, and in
// parse_installation_request.
constexpr const char* kHelp =
    "Usage: zebinit [-H<host>] [-U<admin>] [-N<address host>] [-B<preferred hub>]\n"
    "               [-K<site code>] [-C<compatibility>] [-W<workgroup>] [-G<group>] [-V]\n"
    "Creates a new ZEB mail installation where MV, MAIL and MAILBOX point: the\n"
    "mail root with PUBLIC\\NETDIR.TAB, PUBLIC\\ZEB.LCK, USERS, PARCEL and OUT, and\n"
    "the mailbox root. An existing routing directory is never touched.\n"
    "\n"
    "  -G<group>  a Linux group shares the installation: folders 2770 and\n"
    "             set-group-id, files 0660, all owned by the group\n"
    "  -V         print what was made\n"
    "  --help     this text;  --version  the version\n"
    "\n"
    "Exit codes: 0 created, 1 a routing directory exists already, 2 a bad switch\n"
    "or value, 3 the installation could not be made. See zebinit(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: parse_installation_request knows no switch "-", so "--help" would end there
  // as an unknown switch with exit code 2.
  zeb::answer_help_and_version(argc, argv, "zebinit", kHelp);
  return zeb::zebinit_main(argc, argv);
}
