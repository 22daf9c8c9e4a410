// Messages that someone else holds open are left alone.
//
// A DOS station writes a message into the mailbox through Samba, and a
// station's UNSEAL reads one: on DOS the open of such a file failed with a
// sharing violation, and UNSEAL passed it over. Here every message is
// opened deny-all (which keeps two runs on this host apart) and claimed
// (dos/sole.h): a message that another open holds is not counted, not
// read, not renamed and not deleted; -V says " Can't find file to
// unseal: %s ", and a later run takes it whole. The claim is kept until
// the message leaves the mailbox: one that somebody opens before its
// output has its name loses the output (and its notices) and stays; one
// that somebody opens after that stays, and the run says so on standard
// error (twice rather than lost).
//
// Where no lease can be had, a message changed within the last
// ZEB_SETTLE_SECONDS seconds (default kSettleSeconds, 0: none) is left
// for a later run, and one line on standard error per run says that open
// messages cannot be seen and how to get the full protection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dos/folder.h"

namespace zeb {

constexpr uint32_t kSettleSeconds = 5;

// The settle time of the run: ZEB_SETTLE_SECONDS, or kSettleSeconds when
// it is not set or no number of seconds.
uint32_t settle_seconds();

// The run's mailbox: its directory text (ending in a backslash) and the
// folder, held for the run, in which its messages are opened, checked and
// removed by their names. Without a held folder (none could be opened)
// the paths serve.
struct Mailbox {
  std::string directory;
  std::shared_ptr<const dos::HeldFolder> folder;
};

// The mailbox of the directory text, its folder held when it can be.
Mailbox hold_mailbox(const std::string& directory);

// Opens the message `name` of the mailbox (path is its full path, for the
// reports) for reading, alone, and claims it: its handle, or -1 when it
// cannot be opened or somebody else holds it (then reported, and nothing
// is open); *refused is then the DOS error of the open, 32 for a message
// somebody else holds.
[[nodiscard]] int open_message(const Mailbox& mailbox, const std::string& name, const std::string& path,
                               uint16_t* refused);

// Whether the message opened by open_message() is still this run's alone
// (nobody opened it since). False after it was reported as held.
[[nodiscard]] bool message_still_alone(int handle, const std::string& path);

// -V's " Can't find file to unseal: %s ": the message is left for a later
// run (somebody holds it, or it cannot be opened or read).
void held_elsewhere(const std::string& path);

// The note on standard error when the message was opened by someone
// between the naming of its output and its removal (it stays), or while
// it was removed (whoever opened it has it as it was).
void note_opened_meanwhile(const std::string& path, bool removed);

}  // namespace zeb
