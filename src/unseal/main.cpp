/*
 * The host entry of UNSEAL: the arguments go to the help and version step first, then to
 * unseal_main, which takes --maildir out of them, gives the rest to the DOS layer and ends the
 * process from within unseal_run, so no exit code comes back here.
 */
#include "program/startup_notes.h"
#include "unseal/unseal.h"

namespace {

// The exit codes are typed out by hand and must follow the kExit constants.
constexpr const char* kHelp =
    "Usage: unseal -U<user> -A<application> -D<directory> [-F<name>] [-V]\n"
    "       unseal -U<user> -A<application> --maildir=<folder> [-V]\n"
    "Unseals the messages of a user's ZEB mailbox for one application into plain\n"
    "files in a DOS directory, and removes them from the mailbox.\n"
    "\n"
    "  -U<user>         the user whose mailbox is emptied\n"
    "  -A<application>  the application of the mailbox\n"
    "  -D<directory>    the DOS path of the destination, quoted: '-DC:\\INBOX'\n"
    "  -F<name>         only the first message, as <name>.MSG (attachment <name>.001)\n"
    "  --maildir=<folder>  instead of -D: every message as an RFC 5322 message\n"
    "                   into the Maildir <folder>, a host path: --maildir ~/Maildir\n"
    "  -V               verbose: progress, errors and the exit code\n"
    "  --help           this text;  --version  the version\n"
    "\n"
    "Exit codes: 0 all written out, 1 usage or only some, 2 none, 5 no messages,\n"
    "50 no such mailbox, 51 bad destination, 52 start-up failed, 60 bad -F name,\n"
    "255 lock file not writable or out of file handles. Output lines end in CR LF.\n"
    "MV, MAIL and MAILBOX locate the installation; see unseal(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Has to come first: read_switches would refuse --help as an unknown switch.
  zeb::answer_help_and_version(argc, argv, "unseal", kHelp);
  return zeb::unseal_main(argc, argv);
}
