// The UNSEAL program: empties one user's mailbox for one application.
//
//   UNSEAL -U<username> -A<ZEBapps> -D<directory> {-F<filename>} {-V}
//
// Every message file of "USERS\<user>\<application>\" under the mail root
// (a name without an extension) becomes a plain file in the destination:
// eighteen header lines and the body. A receipt or an error report goes
// back to the sender when the message asks for one; a file that is not a
// readable message is renamed to its name with ".BAD". Silent unless -V.
//
// Exit codes: 0 every opened message was written out (at least one); 1 the
// usage, or some but not all were; 2 none was; 5 no message file; 50 no
// such mailbox directory (or a -U/-A value that is no plain name); 51 the
// destination is no directory; 52 the start-up failed; 60 the -F name is
// no valid file name.
//
// No message is lost: a message leaves the mailbox only after its unsealed
// file (and in single-file mode the attachment copy) is complete on stable
// storage under its name, and in single-file mode its parcel leaves the
// in-parcel directory only then. Messages are committed in groups
// (unseal/batch.h): a crash may make the next run unseal the messages of
// one batch a second time, never lose one. Output that cannot be written completely is deleted
// and the message stays in the mailbox for a later run. A message that
// someone else holds open is left alone (unseal/claim.h).
#pragma once

#include <cstdint>
#include <string>

#include "common/console.h"
#include "dos/dos.h"
#include "files/output.h"
#include "message/header.h"
#include "message/parcel.h"
#include "unseal/claim.h"

namespace zeb {

// The exit codes (see above). Those that end a run after an error report
// are also the report's number.
enum UnsealExit : int {
  kExitAllUnsealed = 0,
  kExitUsage = 1,
  kExitSomeUnsealed = 1,
  kExitNoneUnsealed = 2,
  kExitNoMessageFile = 5,
  kExitBadMailbox = kFailed,  // an unnumbered report
  kExitBadDestination = 51,
  kExitStartUpFailed = 52,
  kExitBadFilename = 60,
};

// Entries of a scan that are no files: folders and volume labels.
constexpr uint8_t kSkippedAttributes = dos::kAttrDirectory | dos::kAttrVolume;

// The settings of one run, from the command line.
struct RunSettings {
  std::string user;         // -U, at most 9 characters, small letters
  std::string application;  // -A, at most 12, small letters
  std::string destination;  // -D, at most 76; then the full directory text
  std::string single_file;  // -F, at most 12, no extension, small letters
  std::string p_value;      // -P, kept but without effect
  std::string q_value;      // -Q, kept but without effect
  bool single_file_mode = false;
  std::string maildir;      // --maildir=DIR: the host path of a Maildir, untranslated
  bool maildir_mode = false;
  uint32_t settle_seconds = 0;  // ZEB_SETTLE_SECONDS (unseal/claim.h)
};
extern RunSettings run_settings;

// The state of the run.
struct RunState {
  std::string single_file_path;  // destination and single-file name
  // 32 bits: a mailbox of 65,536 damaged files must not read as empty.
  uint32_t messages_found = 0;     // message files that could be opened
  uint32_t messages_unsealed = 0;  // messages written out completely
  bool single_file_done = false;
  // Message files the scan listed that this user cannot open (for the line
  // on standard error): how many, the first one's path and DOS error.
  uint32_t messages_unopened = 0;
  std::string first_unopened;
  uint16_t first_unopened_error = 0;
  bool blind_noted = false;  // the note that open messages cannot be seen
  // The clock, read once when the run starts to unseal: the instant that
  // stands for "now" in every message's dates (0 until then).
  Datetime now = 0;
  // Every message's header is read into this one block.
  HeaderBuffer header_buffer;
};
extern RunState run_state;

// Runs UNSEAL with the host's arguments; does not return.
int unseal_main(int argc, char** argv);

// The driver over the command words (the program name first).
[[noreturn]] void unseal_run();

// The step for every entry of the scan: the message is opened, read,
// written out and handed to the run's batch, or passed over (a directory
// or volume label, a file that cannot be opened, a bad envelope,
// single-file mode done). In single-file mode the first message that
// reaches the writing step, whatever its outcome, is the run's one.
void unseal_one_file(const char* name, uint8_t attribute, uint32_t size, const Mailbox& mailbox);

// The end of the run's messages: every batch still open is finished (its
// commits, names, folder commits and deletions).
void finish_unsealing();

// Writes the unsealed file of the message completely into the destination
// (its full directory text) and hands it to the run's batch (unseal/batch.h)
// as the first file of the message's group: 0, and *output is its index
// there; otherwise kFailed (50), after an unnumbered report of "Cant post
// to dir: %s", and no output file is left. The body is the header read's
// body_start, then (unless that was all of it) the rest of the file from
// mcb.body_position on.
[[nodiscard]] int unseal_message(McbRecord& mcb, const std::string& destination, int message_file,
                   const HeaderRead& header, size_t* output);

// The eighteen header lines of the unsealed file, appended to text.
void append_unsealed_header(std::string& text, const McbRecord& mcb);
void write_unsealed_header(OutputFile& out, const McbRecord& mcb);

// The step that deletes earlier single-file output: 1 when the entry (a
// file, not a directory or volume label) was deleted.
[[nodiscard]] int remove_previous_output(const char* name, uint8_t attribute, uint32_t size, const std::string& directory);

}  // namespace zeb
