#include "message/header.h"

#include <array>
#include <cstring>
#include <new>

#include "common/console.h"
#include "common/dosfile.h"
#include "common/settings.h"
#include "datetime/parsedate.h"
#include "dos/dos.h"
#include "files/fileops.h"
#include "files/paths.h"
#include "text/text.h"

namespace zeb {
namespace {

constexpr int kEndOfFile = 0x1A;  // DOS end-of-file mark
constexpr uint8_t kStartMark = 0x03;
constexpr const char* kDamaged = "Damaged message file! ";

constexpr size_t kBlockSize = 16384;  // a message of some KiB comes in with one read, its body too

// Reads the message file byte by byte through blocks of memory, so that
// the file can then be put back to the first byte not taken. A block that
// a field's view shows is pinned: the next read goes into a new block,
// and the list of fields takes all of them over.
class ByteReader {
 public:
  // With a buffer the first block is the buffer's, and only the blocks
  // after it are given to the list.
  ByteReader(int handle, HeaderBuffer* buffer) : handle_(handle), buffer_(buffer) {}

  // Whether a seek or read of the file failed (or no memory was there for
  // a block), and the DOS error it gave.
  bool failed() const { return failed_; }
  uint16_t error() const { return error_; }

  // The next byte, or -1 at the end of the file or after a failed read.
  int next() {
    if (pos_ == size_ && !fill()) return -1;
    return static_cast<uint8_t>(block_[pos_++]);
  }

  // Gives back the byte that next() returned last.
  void put_back() { --pos_; }

  // The bytes at hand (read more when none are), empty at the end of the
  // file or after a failed read; skip() takes n of them.
  std::string_view at_hand() {
    if (pos_ == size_ && !fill()) return {};
    return rest();
  }
  void skip(size_t n) { pos_ += n; }

  // Whether the bytes at hand are all taken: next() reads (into the
  // current block unless it is pinned).
  bool exhausted() const { return pos_ == size_; }

  // Keeps the bytes of the current block for views of them.
  void pin() { pinned_ = true; }

  // Whether a 1Ah is among the bytes taken from the current block since
  // the last look (or look_from_here): the header lines are looked through
  // for it once per block, before it is read into again, and once at their
  // end, instead of line by line.
  bool took_end_mark() {
    const bool found = std::memchr(block_ + looked_, kEndOfFile, pos_ - looked_) != nullptr;
    looked_ = pos_;
    return found;
  }
  void look_from_here() { looked_ = pos_; }

  // The bytes read past the last one taken, and whether the read that
  // brought them was short: the file ends after them.
  std::string_view rest() const { return std::string_view(block_ + pos_, size_ - pos_); }
  bool rest_ends_file() const { return size_ < kBlockSize; }

  // Puts the file at the first byte not taken, back from where the reads
  // left it; false when DOS refuses.
  bool settle() {
    if (file_seek(handle_, -static_cast<int32_t>(size_ - pos_), 1) >= 0) return true;
    note_failure(dos_error);
    return false;
  }

  // Hands the blocks, with the bytes that views show, to the list.
  void give_blocks(HeaderFields& fields) {
    for (std::unique_ptr<char[]>& block : blocks_) fields.adopt(std::move(block));
    blocks_.clear();
  }

 private:
  // Right after a failed primitive, with the error it stored.
  void note_failure(uint16_t error) {
    failed_ = true;
    error_ = error;
  }

  // A block to read into: the current one unless it is pinned.
  bool make_room() {
    if (block_ && !pinned_) return true;
    if (!block_ && buffer_) {
      block_ = buffer_->block();
      if (block_) return true;
    }
    try {
      blocks_.push_back(std::unique_ptr<char[]>(new char[kBlockSize]));
    } catch (const std::bad_alloc&) {
      note_failure(dos::kInsufficientMemory);
      return false;
    }
    block_ = blocks_.back().get();
    pinned_ = false;
    return true;
  }

  bool fill() {
    if (!make_room()) return false;
    int n = file_read(handle_, block_, kBlockSize);
    if (n < 0) note_failure(dos_error);
    if (n <= 0) return false;
    size_ = static_cast<size_t>(n);
    pos_ = 0;
    looked_ = 0;
    return true;
  }

  int handle_;
  HeaderBuffer* buffer_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* block_ = nullptr;  // the last of blocks_
  bool pinned_ = false;
  size_t size_ = 0;
  size_t pos_ = 0;
  size_t looked_ = 0;  // the bytes before it are looked through for a 1Ah
  bool failed_ = false;
  uint16_t error_ = 0;
};

bool is_start_mark(int c) { return (c & 0x7F) == kStartMark; }

// The start of the file up to the line feed that ends the start marks.
// True when it is there; a wrong byte shows kDamaged, an end of file fails
// silently.
bool read_start(ByteReader& in) {
  int c = in.next();
  if (c == kEndOfFile) c = in.next();
  if (c < 0) return false;
  if (!is_start_mark(c)) {
    show_status(kDamaged);
    return false;
  }
  do c = in.next();
  while (c >= 0 && is_start_mark(c));
  if (c == kEndOfFile) c = in.next();
  if (c == '\r') c = in.next();
  if (c < 0) return false;
  if (c != '\n') {
    show_status(kDamaged);
    return false;
  }
  return true;
}

// Appends the bytes to the line; without memory for them they are dropped.
void append_bytes(std::string& line, std::string_view bytes) {
  try {
    line.append(bytes);
  } catch (const std::bad_alloc&) {
  }
}

// One header line as it comes in: a view of the block while it is one run
// of bytes there, else joined in memory of its own.
class LineBuilder {
 public:
  void add(std::string_view run) {
    if (!in_block_ && joined_.empty()) {
      view_ = run;
      in_block_ = true;
      return;
    }
    own();
    append_bytes(joined_, run);
  }

  // The line's bytes into its own memory, for a line that goes on or
  // whose block may be read into again.
  void own() {
    if (!in_block_) return;
    in_block_ = false;
    append_bytes(joined_, view_);
  }

  // Drops one carriage return at the end.
  void drop_return() {
    std::string_view line = text();
    if (line.empty() || line.back() != '\r') return;
    if (in_block_) view_.remove_suffix(1);
    else joined_.pop_back();
  }

  bool in_block() const { return in_block_; }
  std::string_view text() const { return in_block_ ? view_ : std::string_view(joined_); }

  void clear() {
    in_block_ = false;
    joined_.clear();
  }

 private:
  std::string_view view_;
  bool in_block_ = false;
  std::string joined_;
};

bool parse_line(std::string_view line, HeaderFields& fields, bool feeds);

// Appends the field of a finished line; a line without memory is ignored.
// A line in the block is shown there (the block is pinned for it); any
// other is kept by the list. The lines of a file hold no line feed: a
// continuation line comes without its line break.
void add_field(HeaderFields& fields, ByteReader& in, const LineBuilder& line) {
  try {
    const bool in_block = line.in_block();
    const std::string_view text = in_block ? line.text() : fields.keep(line.text());
    if (parse_line(text, fields, false) && in_block) in.pin();
  } catch (const std::bad_alloc&) {
  }
}

// The header lines up to the empty line: false at an end of file or a 1Ah
// before it.
bool read_lines(ByteReader& in, HeaderFields& fields) {
  LineBuilder line;
  try {  // room for a usual header at once; more grows as needed
    fields.reserve(16);
  } catch (const std::bad_alloc&) {
  }
  in.look_from_here();
  for (;;) {
    // The line's bytes up to its line feed, a run at a time.
    if (in.exhausted() && in.took_end_mark()) return false;
    const std::string_view bytes = in.at_hand();
    if (bytes.empty()) return false;
    const size_t feed = bytes.find('\n');
    const std::string_view run = bytes.substr(0, feed);
    line.add(run);
    if (feed == std::string_view::npos) {
      in.skip(run.size());
      line.own();  // the next run comes into the block
      continue;
    }
    in.skip(feed + 1);
    line.drop_return();
    if (line.text().empty()) return !in.took_end_mark();
    if (in.exhausted()) {  // the next byte comes into the block
      if (in.took_end_mark()) return false;
      line.own();
    }
    int following = in.next();
    if (following == ' ' || following == '\t') {  // a continuation line
      line.own();
      continue;
    }
    if (following >= 0) in.put_back();
    add_field(fields, in, line);
    line.clear();
  }
}

// The ASCII bytes of a field name, looked up in place for the bytes that
// are read one at a time. From 80h on the letters of code page 437.
constexpr std::array<bool, 128> kAsciiNameBytes = [] {
  std::array<bool, 128> name{};
  for (size_t c = 0; c < name.size(); ++c)
    name[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  return name;
}();

bool is_name_byte(uint8_t c) { return c < 0x80 ? kAsciiNameBytes[c] : is_letter(c); }

// N bytes of a text as one number, in the order of the machine.
template <size_t N>
uint64_t word_at(const char* p) {
  uint64_t word = 0;
  std::memcpy(&word, p, N);
  return word;
}

// Every header line begins with a name, which is read eight bytes at a
// time. at_least(v, c) sets the high bit of each byte of v (all below
// 80h) that is c or more; no sum carries into the next byte.
constexpr uint64_t kEachByte = 0x0101010101010101u;
constexpr uint64_t kHighBits = 0x8080808080808080u;
uint64_t at_least(uint64_t v, uint8_t c) { return (v + (0x80 - c) * kEachByte) & kHighBits; }
uint64_t in_range(uint64_t v, uint8_t low, uint8_t high) { return at_least(v, low) & ~at_least(v, high + 1); }

// The high bit of each byte of the word that is no ASCII name byte (a
// letter, a digit, "-"), and of each from 80h on: some of those are
// letters of code page 437, which the caller looks at one by one.
uint64_t stops_of(uint64_t word) {
  const uint64_t low = word & ~kHighBits;
  const uint64_t small = low | (0x20 * kEachByte);  // a capital as its small letter
  const uint64_t hyphen = ~at_least(low ^ ('-' * kEachByte), 1) & kHighBits;
  const uint64_t name = in_range(small, 'a', 'z') | in_range(low, '0', '9') | hyphen;
  return (~name | word) & kHighBits;
}

// The place among the word's eight bytes (in memory order) of the first
// whose high bit is set in stops, which is not 0.
size_t first_stop(uint64_t stops) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  return static_cast<size_t>(__builtin_clzll(stops)) / 8;
#else
  return static_cast<size_t>(__builtin_ctzll(stops)) / 8;
#endif
}

// The length of the name that the line begins with.
size_t name_length(std::string_view line) {
  size_t n = 0;
  while (line.size() - n >= 8) {
    const uint64_t stops = stops_of(word_at<8>(line.data() + n));
    if (stops != 0) {
      n += first_stop(stops);
      break;
    }
    n += 8;
  }
  // The bytes after the last eight, and from the first stop on.
  while (n < line.size() && is_name_byte(static_cast<uint8_t>(line[n]))) ++n;
  return n;
}

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// A line feed followed by blanks or tabs becomes one blank.
std::string join_segments(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (size_t feed; (feed = value.find('\n')) != std::string_view::npos;) {
    out.append(value.substr(0, feed));
    if (feed + 1 < value.size() && is_space_or_tab(value[feed + 1])) {
      out += ' ';
      value.remove_prefix(skip_spaces_and_tabs(value, feed + 1));
    } else {
      out += '\n';
      value.remove_prefix(feed + 1);
    }
  }
  out.append(value);
  return out;
}

// The fields' views show the line, a joined value the list's memory. Only
// a line that may hold line feeds (feeds) has its value looked through
// for them.
bool parse_line(std::string_view line, HeaderFields& fields, bool feeds) {
  // A line that begins with white space (or anything but a name byte)
  // has an empty name: it is ignored below.
  const size_t name_end = name_length(line);
  size_t i = skip_spaces_and_tabs(line, name_end);
  if (i == line.size() || line[i] != ':') return false;
  i = skip_spaces_and_tabs(line, i + 1);

  size_t digits = 0;
  while (digits < name_end && line[digits] >= '0' && line[digits] <= '9') ++digits;
  if (digits == name_end) return false;

  std::string_view value = line.substr(i);
  if (feeds && value.find('\n') != std::string_view::npos) value = fields.keep(join_segments(value));
  HeaderField& field = fields.append();
  field.name = line.substr(digits, name_end - digits);
  for (size_t d = 0; d < digits && d < 4; ++d) field.code_digits[d] = line[d];
  if (!value.empty()) field.value = value;
  return true;
}

// ------------------------------------------------------------- load_mcb

constexpr const char* kVersion = "ZEB-1";
constexpr int16_t kMcbSize = 18;
constexpr const char* kDefaultOptions = "NNNNP";
constexpr const char* kMailServer = "-MaiSer-";

// The fields that load_mcb reads, each looked for once: one pass over the
// list finds the first field of every wanted name.
namespace W {
enum Wanted : size_t {
  kMcb, kMcbSize, kMcbType, kMcbOptions, kErrorReport, kFrom, kTo, kApplicationName, kSubject, kNetAttachment,
  kAttachment, kMessageId, kInReplyTo, kRetMessage, kDateReceived, kDateDelivered, kDate, kAttachmentType, kCount
};
}  // namespace W
using W::Wanted;
constexpr std::string_view kWantedNames[W::kCount] = {
    "MCB",     "MCB-size",     "MCB-type",        "MCB-options",   "Error-report",   "From",
    "To",      "Application-name", "Subject",     "Net-attachment", "Attachment",    "Message-id",
    "In-reply-to", "Ret-message", "Date-received", "Date-delivered", "Date",         "Attachment-type"};

// The wanted names by their length, so that a field is compared with the
// few names as long as its own, each name in capitals.
constexpr size_t kShortestWanted = 2;
constexpr size_t kLongestWanted = 16;
struct WantedOfLength {
  uint8_t count = 0;
  uint8_t names[4] = {};
  char capitals[4][kLongestWanted] = {};
};
using WantedByLength = std::array<WantedOfLength, kLongestWanted + 1>;
constexpr WantedByLength wanted_by_length() {
  WantedByLength table{};
  for (size_t w = 0; w < W::kCount; ++w) {
    const std::string_view name = kWantedNames[w];
    WantedOfLength& of = table[name.size()];
    for (size_t i = 0; i < name.size(); ++i)
      of.capitals[of.count][i] = name[i] >= 'a' && name[i] <= 'z' ? static_cast<char>(name[i] - 'a' + 'A') : name[i];
    of.names[of.count++] = static_cast<uint8_t>(w);
  }
  return table;
}
constexpr WantedByLength kWantedByLength = wanted_by_length();

// to_upper of every byte, looked up in place. Made on first use, so that
// a load from another file's static initializer finds it made too.
const std::array<uint8_t, 256>& upper_bytes() {
  static const std::array<uint8_t, 256> table = [] {
    std::array<uint8_t, 256> upper{};
    for (size_t c = 0; c < upper.size(); ++c) upper[c] = to_upper(static_cast<uint8_t>(c));
    return upper;
  }();
  return table;
}

// equal_ignoring_case of a text and as many capitals.
bool equals_capitals(std::string_view text, const char* capitals) {
  const std::array<uint8_t, 256>& upper = upper_bytes();
  for (size_t i = 0; i < text.size(); ++i)
    if (upper[static_cast<uint8_t>(text[i])] != static_cast<uint8_t>(capitals[i])) return false;
  return true;
}

// Every field name of every message is compared with the wanted names: a
// name of 2 to 16 bytes is compared as two words, its first and its last
// 8 bytes (4 below 8, 2 below 4), which overlap in a shorter name and so
// hold, with the length, every byte of it.
struct NameWords {
  uint64_t head = 0, tail = 0;
  bool operator==(const NameWords& other) const { return head == other.head && tail == other.tail; }
};

NameWords words_of(std::string_view name) {
  const char* p = name.data();
  const size_t n = name.size();
  if (n >= 8) return {word_at<8>(p), word_at<8>(p + n - 8)};
  if (n >= 4) return {word_at<4>(p), word_at<4>(p + n - 4)};
  return {word_at<2>(p), word_at<2>(p + n - 2)};
}

// The case of a word of bytes below 80h: a byte with bit 6 set loses bit
// 5. That maps the small letters onto the capitals and no other byte onto
// a capital or a "-", so that folded words of a name equal those of a
// wanted name (capitals and "-") just when to_upper of the name does. A
// byte from 80h on may fold to a capital (a small e with accent to E):
// such a name is compared a byte at a time.
constexpr uint64_t kBit6 = 0x4040404040404040u;
bool is_ascii(const NameWords& words) { return ((words.head | words.tail) & kHighBits) == 0; }
uint64_t fold_case(uint64_t word) { return word & ~((word & kBit6) >> 1); }

// The words of the wanted names in capitals, by length as kWantedByLength.
// Made on first use, as above.
using WantedWords = std::array<std::array<NameWords, 4>, kLongestWanted + 1>;
const WantedWords& wanted_words() {
  static const WantedWords table = [] {
    WantedWords words{};
    for (size_t n = kShortestWanted; n <= kLongestWanted; ++n)
      for (size_t k = 0; k < kWantedByLength[n].count; ++k)
        words[n][k] = words_of(std::string_view(kWantedByLength[n].capitals[k], n));
    return words;
  }();
  return table;
}

// The wanted name (W) that a field name is, or W::kCount for none.
size_t wanted_index(std::string_view name) {
  const size_t n = name.size();
  if (n < kShortestWanted || n > kLongestWanted) return W::kCount;
  const WantedOfLength& of = kWantedByLength[n];
  const NameWords words = words_of(name);
  if (!is_ascii(words)) {
    for (size_t k = 0; k < of.count; ++k)
      if (equals_capitals(name, of.capitals[k])) return of.names[k];
    return W::kCount;
  }
  const NameWords folded{fold_case(words.head), fold_case(words.tail)};
  const std::array<NameWords, 4>& wanted = wanted_words()[n];
  for (size_t k = 0; k < of.count; ++k)
    if (folded == wanted[k]) return of.names[k];
  return W::kCount;
}

class McbFields {
 public:
  explicit McbFields(const HeaderFields& fields) {
    for (const HeaderField& field : fields) {
      const size_t w = wanted_index(field.name);
      if (w < W::kCount && !found_[w]) found_[w] = &field;
    }
  }

  // The first field of the name, or nullptr.
  const HeaderField* field(Wanted w) const { return found_[w]; }
  bool has_value(Wanted w) const { return !field_missing(found_[w]); }
  // The field's value, or the empty text when it is missing.
  std::string_view value_of(Wanted w) const {
    return has_value(w) ? *found_[w]->value : std::string_view();
  }

 private:
  const HeaderField* found_[W::kCount] = {};
};

// White space skipped, an optional minus sign, decimal digits; 16 bits.
int16_t number_of(const McbFields& fields, Wanted name) { return parse_int(fields.value_of(name)); }

// The text set to the value, its memory reused: cleared and appended to,
// which costs less than an assign (the library's general replace).
void assign(std::string& text, std::string_view value) {
  text.clear();
  text.append(value.data(), value.size());
}

void first_address(std::string_view text, AddressRecord& record) {
  size_t position = 0;
  (void)Scanaddress(text, position, record);  // the record takes what could be read, problems or not
}

MessageId message_id_of(const McbFields& fields, Wanted name) {
  if (!fields.has_value(name)) return parse_message_id(std::nullopt);
  return parse_message_id(fields.value_of(name));
}

// 0 when version and size are right, else kFailed (reported).
int check_version_and_size(const McbFields& fields, McbRecord& mcb) {
  std::string_view version = fields.has_value(W::kMcb) ? fields.value_of(W::kMcb) : kVersion;
  if (!equal_ignoring_case(version, kVersion)) {
    report_error(kErrorUnnumbered, "Wrong MCB version: %s", {version});
    return kFailed;
  }
  assign(mcb.version, version);
  std::string_view size = fields.has_value(W::kMcbSize) ? fields.value_of(W::kMcbSize) : "18";
  if (parse_int(size) != kMcbSize) {
    report_error(kErrorUnnumbered, "Wrong MCB size: %s", {size});
    return kFailed;
  }
  mcb.size = kMcbSize;
  return 0;
}

// Error reports and the mail server's notices are status reports whatever
// their MCB-type says.
void set_type(const McbFields& fields, McbRecord& mcb) {
  const bool from_server = mcb.sender.user && equal_ignoring_case(*mcb.sender.user, kMailServer);
  if (mcb.error_report == 0 && !from_server) {
    mcb.type = number_of(fields, W::kMcbType);
    return;
  }
  if (!fields.has_value(W::kMcbType) && mcb.error_report == 0) mcb.error_report = 255;
  mcb.type = 1;
}

void set_options(const McbFields& fields, McbRecord& mcb) {
  if (mcb.error_report == 0 && fields.has_value(W::kMcbOptions)) {
    assign(mcb.options, fields.value_of(W::kMcbOptions));
    return;
  }
  mcb.options = kDefaultOptions;
  if (mcb.application_name.empty()) mcb.options[kOptionApplication] = 'A';
}

bool is_name_text(std::string_view s) {
  for (char c : s)
    if (!is_name_char(static_cast<uint8_t>(c))) return false;
  return true;
}

// A name of the in-parcel directory itself: 1 to 8 name characters, an
// optional extension of up to 3, no drive, directory or device. Anything
// else could make the parcel copy and delete reach other files.
bool is_parcel_name(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3) return false;
  return is_name_text(base) && is_name_text(extension) && !Isdevice(name);
}

// Net-attachment counts whenever the field is there, even without a value.
int set_attachment(const McbFields& fields, McbRecord& mcb, std::string_view user) {
  const HeaderField* field = fields.field(W::kNetAttachment);
  if (!field) field = fields.field(W::kAttachment);
  if (field_missing(field)) return 0;
  std::string name(*field->value);
  trim(name);
  if (!is_parcel_name(name)) {
    report_error(kErrorUnnumbered, " Invalid attachment name: %s ", {name});
    return kFailed;
  }
  const std::string parcel = mail_path(format_text("USERS\\%s\\IPARCEL\\", {user}), name);
  // A mail root given as a relative path has no network form; the parcel
  // path itself then names the file.
  mcb.attachment = network_form(parcel).value_or(parcel);
  return 0;
}

// The first of the date fields with a value, or the empty text (now).
std::string_view received_text(const McbFields& fields) {
  for (Wanted name : {W::kDateReceived, W::kDateDelivered, W::kDate})
    if (fields.has_value(name)) return fields.value_of(name);
  return {};
}

// now is one instant for both dates.
void set_identifiers_and_dates(const McbFields& fields, McbRecord& mcb, Datetime now) {
  mcb.message_id = message_id_of(fields, W::kMessageId);
  mcb.reply_id = message_id_of(fields, fields.has_value(W::kInReplyTo) ? W::kInReplyTo : W::kRetMessage);
  mcb.date = Parsedate(fields.value_of(W::kDate), 0, now);
  mcb.received = Parsedate(mcb.type == 1 ? received_text(fields) : std::string_view(), 0, now);
}

bool is_drive_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The network name of the redirected drive with that letter (capital).
std::optional<std::string> share_of_drive(char letter) {
  for (uint32_t index = 0; index <= 0xFFFF; ++index) {
    std::string local, remote;
    uint8_t type = 0;
    uint16_t user_value = 0;
    if (dos::get_redirection(static_cast<uint16_t>(index), &local, &remote, &type, &user_value) != dos::kOk)
      break;
    if (type & 0x10) break;
    if (type == 4 && !local.empty() && to_upper(static_cast<uint8_t>(local[0])) == letter) return remote;
  }
  return std::nullopt;
}

void clear_address(AddressRecord& a) {
  a.user.reset();
  a.application.reset();
  a.workgroup.reset();
  a.node.reset();
  a.further.reset();
  a.braces.reset();
  a.comment.reset();
  a.angle.reset();
}

// The record as a new one, cleared in place: a new record made, moved in
// and destroyed would make and free its six texts and sixteen address
// parts once more for every message. Every member is named here.
void clear_record(McbRecord& mcb) {
  mcb.version.clear();
  mcb.size = 0;
  mcb.type = 0;
  mcb.options.clear();
  mcb.application_name.clear();
  clear_address(mcb.sender);
  clear_address(mcb.recipient);
  mcb.subject.clear();
  mcb.attachment.clear();
  mcb.message_id = MessageId{};
  mcb.reply_id = MessageId{};
  mcb.date = 0;
  mcb.received = 0;
  mcb.attachment_type = 0;
  mcb.error_report = 0;
  mcb.body_position = 0;
}

// The header read, its first block in the buffer when one is given.
HeaderRead read_with(int handle, HeaderBuffer* buffer) {
  ByteReader in(handle, buffer);
  HeaderRead result;
  HeaderFields fields;
  const bool read = read_start(in) && read_lines(in, fields);
  if (read && !fields.empty() && in.settle()) {
    try {
      in.give_blocks(fields);
    } catch (const std::bad_alloc&) {
      result.status = HeaderRead::kReadError;
      result.error = dos::kInsufficientMemory;
      return result;
    }
    result.status = HeaderRead::kFields;
    result.body_start = in.rest();
    result.body_complete = in.rest_ends_file();
    result.fields = std::move(fields);
    return result;
  }
  if (in.failed()) {
    result.status = HeaderRead::kReadError;
    result.error = in.error();
  }
  return result;
}

}  // namespace

HeaderRead read_header(int handle) { return read_with(handle, nullptr); }

HeaderRead read_header(int handle, HeaderBuffer& buffer) { return read_with(handle, &buffer); }

char* HeaderBuffer::block() {
  if (!block_) block_.reset(new (std::nothrow) char[kBlockSize]);
  return block_.get();
}

std::optional<HeaderFields> read_header_fields(int handle) {
  HeaderRead header = read_header(handle);
  if (header.status != HeaderRead::kFields) return std::nullopt;
  return std::move(header.fields);
}

bool parse_header_line(std::string_view line, HeaderFields& fields) {
  try {
    return parse_line(line, fields, true);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::string_view HeaderFields::keep(std::string_view bytes) {
  std::unique_ptr<char[]> block(new char[bytes.size() ? bytes.size() : 1]);
  bytes.copy(block.get(), bytes.size());
  const std::string_view kept(block.get(), bytes.size());
  adopt(std::move(block));
  return kept;
}

void HeaderFields::adopt(std::unique_ptr<char[]> block) { blocks_.push_back(std::move(block)); }

const HeaderField* find_field(const HeaderFields& fields, std::string_view name) {
  size_t digits = 0;
  while (digits < name.size() && is_digit(static_cast<uint8_t>(name[digits]))) ++digits;
  name.remove_prefix(digits);
  for (const HeaderField& field : fields)
    if (equal_ignoring_case(field.name, name)) return &field;
  return nullptr;
}

bool field_missing(const HeaderField* field) { return !field || !field->value || field->value->empty(); }

void release_header_fields(HeaderFields& fields) { fields = HeaderFields(); }

int load_mcb(const HeaderFields& fields, McbRecord& mcb, int handle, std::string_view user) {
  return load_mcb(fields, mcb, handle, user, Clocktime());
}

int load_mcb(const HeaderFields& list, McbRecord& mcb, int handle, std::string_view user, Datetime now) {
  const McbFields fields(list);
  clear_record(mcb);
  mcb.error_report = number_of(fields, W::kErrorReport);
  if (int result = check_version_and_size(fields, mcb)) return result;
  first_address(fields.value_of(W::kFrom), mcb.sender);
  set_type(fields, mcb);
  assign(mcb.application_name, fields.value_of(W::kApplicationName));
  set_options(fields, mcb);
  first_address(fields.value_of(W::kTo), mcb.recipient);
  assign(mcb.subject, fields.value_of(W::kSubject));
  if (int result = set_attachment(fields, mcb, user)) return result;
  set_identifiers_and_dates(fields, mcb, now);
  mcb.attachment_type = number_of(fields, W::kAttachmentType);
  mcb.body_position = file_seek(handle, 0, 1);
  return 0;
}

void release_mcb(McbRecord& mcb) { mcb = McbRecord(); }

std::optional<std::string> network_form(std::string_view path) {
  if (path.size() >= 2 && path[0] == '\\' && path[1] == '\\') return std::string(path);
  if (path.size() < 2 || !is_drive_letter(path[0]) || path[1] != ':') return std::nullopt;
  const char letter = static_cast<char>(to_upper(static_cast<uint8_t>(path[0])));
  std::string_view rest = path.substr(2);
  std::optional<std::string> share = share_of_drive(letter);
  if (!share) return std::string(1, letter) + std::string(path.substr(1));
  if (!share->empty() && share->back() == '\\') share->pop_back();
  if (!rest.empty() && rest[0] == '\\') rest.remove_prefix(1);
  return *share + "\\" + std::string(rest);
}

}  // namespace zeb
