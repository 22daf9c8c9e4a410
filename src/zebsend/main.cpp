/*
 * Entry point of the mail submission program: it holds the usage text, lets the help and version
 * switches be answered first, and leaves the remaining work and the exit code to zebsend_main.
 */
#include "program/startup_notes.h"
#include "zebsend/zebsend.h"

namespace {

// The unknown-option error in read_options sends users to this text, so a switch added or dropped
// there must change here too.
constexpr const char* kHelp =
    "Usage: zebsend [-f <sender>] [-t] [--gateway=<user>[.<application>]] [--] <recipient>...\n"
    "Reads one Internet message (RFC 5322, MIME) from standard input and writes it\n"
    "into the ZEB mail root: for a user of this installation into the mailbox\n"
    "USERS\\<user>\\<application>\\, for any other ZEB address into OUT\\ for the\n"
    "transport. A recipient is user.application@workgroup[.node...]; without the\n"
    "application the user's default application takes the message.\n"
    "\n"
    "  -f <sender>      the envelope sender, used when the message has no From\n"
    "  -t               the recipients of the To, Cc and Bcc fields as well\n"
    "  --gateway=<user> the local user that carries senders from outside ZEB\n"
    "                   (default: the ZEBSEND_GATEWAY variable)\n"
    "  -i, -o<x>, -B<x>, -N<x>, -F <name>  sendmail options, accepted and ignored\n"
    "  --help           this text;  --version  the version\n"
    "\n"
    "Exit codes (sysexits.h): 0 every message durable, 64 usage, 65 a message the\n"
    "format cannot carry, 67 unknown user or application, 74 input unreadable,\n"
    "75 try again later (full disk, lock, I/O), 78 broken installation or no\n"
    "gateway user. MV, MAIL and MAILBOX locate the installation; see zebsend(1).\n";

}  // namespace

int main(int argc, char** argv) {
  // Must run before zebsend_main: read_options knows neither switch, so "zebsend --help" would end
  // there as an unknown option with code 64.
  zeb::answer_help_and_version(argc, argv, "zebsend", kHelp);
  // Runs end inside this call through program_exit, with 0 or a sysexits code.
  return zeb::zebsend_main(argc, argv);
}
