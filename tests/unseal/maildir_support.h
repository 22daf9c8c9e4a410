// UNSEAL into a Maildir: the messages of the tests, what a mail client must
// find in them, and the reader (Python's email package, through a Maildir
// or through IMAP) that parses them back.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "unseal/mailbox.h"

namespace maildirtest {

// One message as the reader found it: header values, the text part (line
// breaks as CR LF) and the attachments (file name, bytes), all UTF-8.
struct ReadMessage {
  std::map<std::string, std::string> headers;
  bool has_body = false;
  std::string body;
  std::vector<std::pair<std::string, std::string>> attachments;
};

// A message of the tests: the file delivered into john's mailbox and what
// the reader must find.
struct Sample {
  std::string file;    // the message file's name in the mailbox
  std::string bytes;   // the message file
  std::string parcel;  // the parcel's name in john's IPARCEL, or ""
  std::string parcel_bytes;
  ReadMessage expected;
};

// The samples: accented text in code page 437, a long line, a lone line
// feed, 1Ah, trailing blanks, several addressees, a reply, an attachment
// of every byte value, a summer date, no date at all.
std::vector<Sample> samples();

// Delivers the samples (and their parcels) into john's mailbox.
void deliver(unsealtest::Mail& m, const std::vector<Sample>& list);

// The environment of every Maildir run: the clock and a time zone with
// daylight saving, so that the dates are known.
void prepare(unsealtest::Mail& m);

// Runs the reader ("maildir", DIR) or ("imap", PORT, USER, PASSWORD): the
// messages sorted by Message-ID, or a failure of the test.
std::vector<ReadMessage> read_back(const std::vector<std::string>& args, std::string* error);

// Compares what the reader found with the samples.
void expect_samples(const std::vector<ReadMessage>& found, const std::vector<Sample>& list);

// The names of the files of a folder (host path below the machine).
std::vector<std::string> names_in(const unsealtest::Mail& m, const std::string& folder);

}  // namespace maildirtest
