#include "unseal/maildir.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <sstream>
#include <memory>
#include <vector>

#include "address/address.h"
#include "common/console.h"
#include "common/dosfile.h"
#include "dos/dos.h"
#include "dos/hostdir.h"
#include "files/atomic.h"
#include "files/fileops.h"
#include "message/msgid.h"
#include "program/startup.h"
#include "text/boundary.h"
#include "text/text.h"
#include "unseal/batch.h"

namespace zeb {

const char* const kMailBoundary = "=_ZEB_part_boundary";

namespace {

constexpr size_t kSoftLine = 78;     // header lines are folded to this
constexpr size_t kHardLine = 998;    // and may never exceed this
constexpr size_t kEncodedLine = 76;  // a line holding encoded words
constexpr size_t kQpLine = 75;       // quoted-printable text before "="
constexpr size_t kFlushAt = 65536;
constexpr unsigned kReadBlock = 16384;
const char kHex[] = "0123456789ABCDEF";

std::unique_ptr<dos::HostMaildir> g_maildir;

bool is_atext(uint8_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_control(uint8_t c) { return c < 0x20 || c == 0x7F; }

bool is_plain_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<uint8_t>(c) < 0x20 || static_cast<uint8_t>(c) > 0x7E) return false;
  return true;
}

// The UTF-8 form of every code page 437 byte, made once.
const std::string& utf8_of(uint8_t c) {
  static const std::vector<std::string> table = [] {
    std::vector<std::string> t(256);
    for (int i = 0; i < 256; ++i) {
      const char byte = static_cast<char>(i);
      t[static_cast<size_t>(i)] = dos::cp437_to_utf8(std::string_view(&byte, 1));
    }
    return t;
  }();
  return table[c];
}

// A text given in two pieces, read as one: a field's name and value go
// into the value of X-ZEB-Field without being copied together.
struct Joined {
  std::string_view lead, rest;
  size_t size() const { return lead.size() + rest.size(); }
  uint8_t operator[](size_t i) const {
    return static_cast<uint8_t>(i < lead.size() ? lead[i] : rest[i - lead.size()]);
  }
  bool empty() const { return size() == 0; }
};

bool plain_ascii(const Joined& t) { return is_plain_ascii(t.lead) && is_plain_ascii(t.rest); }

bool has_encoded_word_start(const Joined& t) {
  for (size_t i = 0; i + 1 < t.size(); ++i)
    if (t[i] == '=' && t[i + 1] == '?') return true;
  return false;
}

// Characters that stand for themselves inside an encoded word anywhere,
// a display name included.
bool q_safe(uint8_t c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' || c == '*' ||
         c == '+' || c == '-' || c == '/';
}

const std::string kWordOpen = "=?utf-8?q?";
const std::string kWordClose = "?=";
constexpr size_t kShortestWord = 10 + 2 + 9;  // room for one character of three UTF-8 bytes

// Encoded words (RFC 2047, "Q", UTF-8) for the code page 437 text of an
// unstructured field from the current column on, each line within
// kEncodedLine; a character is never split between words, and control
// characters are encoded as they are.
void encoded_words(HeaderText& out, const Joined& text) {
  if (out.column() + kShortestWord > kEncodedLine) out.add("\n ");
  // The words are made in a buffer of their own and handed on in pieces;
  // the column is counted here meanwhile.
  std::string words = kWordOpen;
  size_t column = out.column() + kWordOpen.size();
  char piece[9];
  for (size_t i = 0; i < text.size(); ++i) {
    size_t n = 0;
    for (char u : utf8_of(text[i])) {
      const uint8_t b = static_cast<uint8_t>(u);
      if (b == ' ') piece[n++] = '_';
      else if (q_safe(b)) piece[n++] = u;
      else {
        piece[n++] = '=';
        piece[n++] = kHex[b >> 4];
        piece[n++] = kHex[b & 15];
      }
    }
    if (column + n + kWordClose.size() > kEncodedLine) {
      words += kWordClose + "\n " + kWordOpen;
      column = 1 + kWordOpen.size();
    }
    words.append(piece, n);
    column += n;
    if (words.size() >= 4096) {
      out.add(words);
      words.clear();
    }
  }
  words += kWordClose;
  out.add(words);
}

// The lengths of the first run without a blank, and of the longest.
size_t first_word(const Joined& t) {
  size_t n = 0;
  while (n < t.size() && t[n] != ' ') ++n;
  return n;
}

size_t longest_word(const Joined& t) {
  size_t longest = 0, run = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    run = t[i] == ' ' ? 0 : run + 1;
    longest = std::max(longest, run);
  }
  return longest;
}

// Plain text folds at blanks when no line would exceed kHardLine: the first
// word stands behind the field's name, every other at most behind a fold.
bool folds_within(const Joined& t, size_t first_column) {
  return first_column + first_word(t) <= kHardLine && 1 + longest_word(t) <= kHardLine;
}

// The plain value folded at blanks so that lines keep to kSoftLine where
// they can; unfolding (removing the line breaks) gives the value back.
void folded(HeaderText& out, const Joined& value) {
  // The words in pieces of the two texts, as they stand.
  auto add_range = [&](size_t from, size_t to) {
    const size_t split = value.lead.size();
    if (from < split) out.add(value.lead.substr(from, std::min(to, split) - from));
    if (to > split) out.add(value.rest.substr(std::max(from, split) - split, to - std::max(from, split)));
  };
  size_t i = 0;
  bool first = true;
  while (true) {
    size_t end = i;
    while (end < value.size() && value[end] != ' ') ++end;
    if (!first) {
      const bool fold = out.column() + 1 + (end - i) > kSoftLine && out.column() > 1;
      out.add(fold ? "\n " : " ");
    }
    if (end > i) add_range(i, end);
    first = false;
    if (end >= value.size()) break;
    i = end + 1;
  }
}

// Plain text needs no encoding: printable ASCII, no blank at either end
// (readers would drop it) and nothing that reads as an encoded word.
bool stays_plain(const Joined& value) {
  if (!plain_ascii(value) || has_encoded_word_start(value)) return false;
  return value.empty() || (value[0] != ' ' && value[value.size() - 1] != ' ');
}

std::string quoted_string(std::string_view utf8) {
  std::string out = "\"";
  for (char c : utf8) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

constexpr size_t kMaxDisplayName = 100;

// A display name that may stay as it is: atoms, or a quoted string, of
// printable ASCII that reads as no encoded word.
std::optional<std::string> plain_phrase(std::string_view cp437) {
  const Joined t{cp437, {}};
  if (cp437.empty() || !plain_ascii(t) || has_encoded_word_start(t)) return std::nullopt;
  bool atoms = cp437.front() != ' ' && cp437.back() != ' ' && cp437.find("  ") == std::string_view::npos;
  for (char c : cp437) atoms = atoms && (c == ' ' || is_atext(static_cast<uint8_t>(c)));
  return atoms ? std::string(cp437) : quoted_string(cp437);
}

// The display name: its first kMaxDisplayName characters, control
// characters shown as "?". Plain text goes as it is, folded before its
// blanks; anything else as one encoded word. One, because readers
// disagree on the blank between two encoded words of a phrase (Python's
// email package keeps it, RFC 2047 drops it), so no split could read the
// same everywhere; the cut keeps that word within the line limit.
void write_phrase(HeaderText& out, std::string_view comment) {
  std::string shown(comment.substr(0, kMaxDisplayName));
  std::optional<std::string> plain = plain_phrase(shown);
  if (!plain) {
    if (out.column() + kWordOpen.size() + 3 * shown.size() > kSoftLine && out.column() > 1) out.add("\n ");
    std::string word = kWordOpen;
    for (char c : shown) {
      const uint8_t b = is_control(static_cast<uint8_t>(c)) ? '?' : static_cast<uint8_t>(c);
      for (char u : utf8_of(b)) {
        const uint8_t octet = static_cast<uint8_t>(u);
        if (octet == ' ') word += '_';
        else if (q_safe(octet)) word += u;
        else word += {'=', kHex[octet >> 4], kHex[octet & 15]};
      }
    }
    out.add(word + kWordClose);
    return;
  }
  for (size_t i = 0; i < plain->size(); ++i) {
    const char c = (*plain)[i];
    if (c == ' ') {
      size_t next = plain->find(' ', i + 1);
      if (next == std::string::npos) next = plain->size();
      if (out.column() + (next - i) > kSoftLine && out.column() > 1) out.add("\n");
    }
    out.add(c);
  }
}

// A dot-atom: atext (or UTF-8) runs joined by single dots, and no "=?",
// which a reader would take for the start of an encoded word.
bool dot_atom(std::string_view utf8) {
  if (utf8.empty() || utf8.front() == '.' || utf8.back() == '.' || utf8.find("..") != std::string_view::npos ||
      utf8.find("=?") != std::string_view::npos)
    return false;
  for (char c : utf8) {
    uint8_t b = static_cast<uint8_t>(c);
    if (b != '.' && b < 0x80 && !is_atext(b)) return false;
  }
  return true;
}

// The UTF-8 form of the code page 437 text, at most `room` bytes of it
// (whole characters); control characters become `control`.
std::string utf8_prefix(std::string_view cp437, size_t room, char control) {
  std::string out;
  for (char c : cp437) {
    const uint8_t b = static_cast<uint8_t>(c);
    const std::string& u = is_control(b) ? std::string(1, control) : utf8_of(b);
    if (out.size() + u.size() > room) break;
    out += u;
  }
  return out;
}

std::string part(const std::optional<std::string>& text, size_t room, char control) {
  return text ? utf8_prefix(*text, room, control) : "";
}

constexpr size_t kMaxLocalPart = 64;
constexpr size_t kMaxDomain = 255;

// The local part as a dot-atom or else a quoted string; in the quoted
// string a "?" after "=" is written as a quoted pair, so that nothing in
// it reads as an encoded word.
std::string local_part(const AddressRecord& a) {
  std::string local = part(a.user, kMaxLocalPart, '?');
  if (a.application && local.size() + 1 < kMaxLocalPart)
    local += "." + part(a.application, kMaxLocalPart - local.size() - 1, '?');
  if (dot_atom(local)) return local;
  std::string out = "\"";
  for (size_t i = 0; i < local.size(); ++i) {
    const char c = local[i];
    if (c == '"' || c == '\\' || (c == '?' && i > 0 && local[i - 1] == '=')) out += '\\';
    out += c;
  }
  return out + "\"";
}

// A domain keeps its dot-atom form: what a damaged address holds beyond
// name characters becomes "-" (the exact text is in the X-ZEB- fields);
// "?" too, so that nothing reads as an encoded word.
std::string domain(const AddressRecord& a, std::string_view local_domain) {
  if (!a.workgroup) return dos::cp437_to_utf8(local_domain);
  std::string d = part(a.workgroup, kMaxDomain, '-');
  if (a.node && d.size() + 1 < kMaxDomain) d += "." + part(a.node, kMaxDomain - d.size() - 1, '-');
  if (a.further && d.size() < kMaxDomain) d += part(a.further, kMaxDomain - d.size(), '-');
  std::string out;
  for (char c : d) {
    uint8_t b = static_cast<uint8_t>(c);
    char kept = b == '.' || b >= 0x80 || (is_atext(b) && b != '?') ? c : '-';
    if (kept == '.' && (out.empty() || out.back() == '.')) continue;
    out += kept;
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out.empty() ? dos::cp437_to_utf8(local_domain) : out;
}

// The addresses of a field after the first `skip` of them.
std::vector<AddressRecord> addresses_of(const HeaderField* field, size_t skip) {
  std::vector<AddressRecord> list;
  if (field_missing(field)) return list;
  const std::string& text = *field->value;
  size_t position = 0;
  for (size_t n = 0;; ++n) {
    AddressRecord a;
    if (Scanaddress(text, position, a) & kAddrNothingLeft) break;
    if (n >= skip && (a.user || a.workgroup)) list.push_back(std::move(a));
  }
  return list;
}

void address_field(HeaderText& out, std::string_view name, const std::vector<const AddressRecord*>& addresses,
                   std::string_view local_domain) {
  out.add(name);
  out.add(":");
  for (size_t i = 0; i < addresses.size(); ++i) {
    out.add(i ? ",\n " : " ");
    write_mail_address(out, *addresses[i], local_domain);
  }
  out.add("\n");
}

std::string identifier(const MessageId& id, const std::string& host) {
  return "<" + message_id_text(id) + "@" + host + ">";
}

// The last component of a DOS or host path.
std::string file_name_of(std::string_view path) {
  size_t cut = path.find_last_of("\\/:");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// A MIME parameter: quoted when it is plain (and holds nothing that reads
// as an encoded word), else RFC 2231 (UTF-8), where only the attribute
// characters stand for themselves.
std::string parameter(std::string_view name, std::string_view cp437) {
  if (is_plain_ascii(cp437) && cp437.find("=?") == std::string_view::npos)
    return std::string(name) + "=" + quoted_string(cp437);
  std::string out = std::string(name) + "*=utf-8''";
  for (char c : dos::cp437_to_utf8(cp437)) {
    const uint8_t b = static_cast<uint8_t>(c);
    const bool attribute_char = b < 0x80 && (std::isalnum(b) || std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos);
    if (attribute_char) out += c;
    else out += {'%', kHex[b >> 4], kHex[b & 15]};
  }
  return out;
}

std::string text_part_head() {
  return "Content-Type: text/plain; charset=utf-8\nContent-Transfer-Encoding: quoted-printable\n";
}

constexpr size_t kMaxAttachmentName = 64;

// The file name the attachment is shown with.
std::string attachment_name_of(const HeaderFields& fields, const std::string& parcel) {
  const HeaderField* named = find_field(fields, "Attachment-name");
  std::string name = field_missing(named) ? std::string() : file_name_of(*named->value);
  trim(name);
  if (name.empty()) name = file_name_of(parcel);
  // The name goes into two header lines, percent-encoded where it is not
  // plain: its first 64 characters keep them within the line limit.
  if (name.size() > kMaxAttachmentName) name.resize(kMaxAttachmentName);
  return name;
}

// ------------------------------------------------------------- the writer

// Collects the text and hands it to the Maildir file in large writes.
class MaildirSink {
 public:
  explicit MaildirSink(dos::HostMaildir& maildir) : maildir_(maildir) {}
  ~MaildirSink() { maildir_.discard(file_); }
  bool open() { return maildir_.create(&file_) == dos::kOk; }
  std::string& text() { return text_; }
  void flush_if_full() {
    if (text_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (!text_.empty()) maildir_.write(file_, text_);
    text_.clear();
  }
  // The complete file, closed, for the batch to commit; nothing when the
  // writing failed (the file is removed then).
  std::unique_ptr<PreparedFile> prepared();
  const std::string& name() const { return file_.name; }

 private:
  dos::HostMaildir& maildir_;
  dos::MaildirFile file_;
  std::string text_;
};

// A message of the Maildir in the run's group commit: its data is
// committed with the batch, then it moves into new/, then new/ is
// committed once for the whole batch. The batch asks every file for its
// data in turn before it names any: the first message asked commits the
// data of all messages waiting, side by side.
class MaildirMessage final : public PreparedFile {
 public:
  MaildirMessage(dos::HostMaildir& maildir, dos::MaildirFile file) : maildir_(maildir), file_(std::move(file)) {
    waiting().push_back(this);
  }
  // One that never reached new/ goes; one in new/ stays, complete.
  ~MaildirMessage() override {
    leave();
    maildir_.discard(file_);
  }
  bool sync() override {
    if (!synced_) sync_waiting();
    return result_ == dos::kOk;
  }
  bool take_name() override { return maildir_.move(file_) == dos::kOk; }
  // No DOS folder key has this form.
  std::string folder_key() const override { return "HOST:" + maildir_.path() + "/new"; }
  bool sync_folder() override { return maildir_.sync() == dos::kOk; }
  void discard() override {
    leave();
    maildir_.remove(file_);
  }

 private:
  static std::vector<MaildirMessage*>& waiting() {
    static std::vector<MaildirMessage*> list;
    return list;
  }
  void leave() {
    auto& w = waiting();
    w.erase(std::remove(w.begin(), w.end(), this), w.end());
  }
  void sync_waiting() {
    std::vector<MaildirMessage*> group;
    group.swap(waiting());
    std::vector<dos::MaildirFile*> files;
    for (MaildirMessage* m : group) files.push_back(&m->file_);
    std::vector<uint16_t> results;
    maildir_.sync_files(files, &results);
    for (size_t i = 0; i < group.size(); ++i) {
      group[i]->synced_ = true;
      group[i]->result_ = results[i];
    }
  }

  dos::HostMaildir& maildir_;
  dos::MaildirFile file_;
  bool synced_ = false;
  uint16_t result_ = dos::kWriteFault;
};

std::unique_ptr<PreparedFile> MaildirSink::prepared() {
  flush();
  if (maildir_.close_written(file_) != dos::kOk) return nullptr;
  auto message = std::make_unique<MaildirMessage>(maildir_, std::move(file_));
  file_ = dos::MaildirFile();
  return message;
}

// The body from the first body byte to the end, as UTF-8 quoted-printable.
bool write_body(MaildirSink& sink, int message_file, int32_t position) {
  QuotedPrintable qp(sink.text());
  if (position >= 0 && !copy_file_data(message_file, position, [&](std::string_view block) {
        qp.add(dos::cp437_to_utf8(block));
        sink.flush_if_full();
        return true;
      }))
    return false;
  qp.end();
  return true;
}

// ------------------------------------------------------- attachment types

constexpr const char* kMimeTypes = "/etc/mime.types";
constexpr size_t kMimeTypesLimit = 1 << 20;

bool media_type_char(char c) {
  const uint8_t b = static_cast<uint8_t>(c);
  return (b < 0x80 && std::isalnum(b)) || std::string_view("!#$&-^_.+").find(c) != std::string_view::npos;
}

// "type/subtype" of token characters only: what stands in the file goes
// into a header line.
bool valid_media_type(std::string_view type) {
  const size_t slash = type.find('/');
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == type.size()) return false;
  for (size_t i = 0; i < type.size(); ++i)
    if (i != slash && !media_type_char(type[i])) return false;
  return true;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<uint8_t>(c)));
  return out;
}

// The host's table of extensions and their media types, read once; empty
// where the host has none.
const std::map<std::string, std::string>& host_media_types() {
  static const std::map<std::string, std::string> table = [] {
    std::map<std::string, std::string> types;
    std::string text;
    if (dos::read_host_file(kMimeTypes, kMimeTypesLimit, &text) != dos::kOk) return types;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string type, extension;
      if (!(words >> type) || !valid_media_type(type)) continue;
      while (words >> extension) types.emplace(lower_ascii(extension), lower_ascii(type));
    }
    return types;
  }();
  return table;
}

std::string media_type_of(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 1 == name.size()) return "";
  const auto& types = host_media_types();
  auto found = types.find(lower_ascii(name.substr(dot + 1)));
  return found == types.end() ? "" : found->second;
}

// Text in the DOS sense: printable code page 437 characters, tabs, line
// and page breaks, and 1Ah only as the last byte (the end mark of DOS): the
// bytes of the open file from where it stands to its end.
bool parcel_is_text(int in) {
  char block[kReadBlock];
  bool text = true, marked = false;
  for (int n; text && (n = file_read(in, block, sizeof block)) != 0;) {
    if (n < 0) text = false;
    for (int i = 0; text && i < n; ++i) {
      const uint8_t b = static_cast<uint8_t>(block[i]);
      if (marked) text = false;
      else if (b == 0x1A) marked = true;
      else text = b >= 0x20 ? b != 0x7F : (b == '\t' || b == '\n' || b == '\r' || b == '\f');
    }
  }
  return text;
}

}  // namespace

std::string attachment_type(std::string_view extension_type, bool text) {
  if (extension_type.rfind("text/", 0) == 0)
    return text ? std::string(extension_type) + "; charset=IBM437" : "application/octet-stream";
  if (!extension_type.empty()) return std::string(extension_type);
  return text ? "text/plain; charset=IBM437" : "application/octet-stream";
}

namespace {

bool write_attachment(MaildirSink& sink, const std::string& parcel, const std::string& name) {
  int in = Openfile(parcel, kOpenRead | kOpenRaw);
  if (in < 0) return false;
  // The type comes before the bytes: one look through them, then the copy
  // from the start through the same handle.
  const std::string type = attachment_type(media_type_of(name), parcel_is_text(in));
  std::string& out = sink.text();
  out += std::string("\n--") + kMailBoundary + "\n";
  out += "Content-Type: " + type + ";\n " + parameter("name", name) + "\n";
  out += "Content-Disposition: attachment;\n " + parameter("filename", name) + "\n";
  out += "Content-Transfer-Encoding: base64\n\n";
  Base64Lines b64(out);
  const bool ok = copy_file_data(in, 0, [&](std::string_view block) {
    b64.add(block);
    sink.flush_if_full();
    return true;
  });
  file_close(in);
  b64.end();
  return ok;
}

std::string shown_path() { return dos::utf8_to_cp437_lenient(g_maildir ? g_maildir->path() : ""); }

MailContext context_for(const McbRecord& mcb) {
  MailContext c;
  c.id_host = settings.address_host.empty() ? settings.host : settings.address_host;
  c.local_domain = settings.host;
  c.now = Clocktime();
  Datetime when = mcb.date;
  if (when < kEpoch1980 || when >= kNoDateThreshold) when = c.now;
  c.zone = dos::host_zone_offset(when);
  return c;
}

}  // namespace

// ---------------------------------------------------------------- encoders

void QuotedPrintable::literal(char c) {
  if (line_ + 1 > kQpLine) {
    out_ += "=\n";
    line_ = 0;
  }
  out_ += c;
  ++line_;
}

void QuotedPrintable::encoded(uint8_t octet) {
  if (line_ + 3 > kQpLine) {
    out_ += "=\n";
    line_ = 0;
  }
  out_ += {'=', kHex[octet >> 4], kHex[octet & 15]};
  line_ += 3;
}

// A blank before a line break would be lost: it is encoded there.
void QuotedPrintable::flush_blank(bool at_line_end) {
  if (!blank_) return;
  if (at_line_end) encoded(static_cast<uint8_t>(blank_));
  else literal(blank_);
  blank_ = 0;
}

void QuotedPrintable::add(std::string_view bytes) {
  for (char c : bytes) {
    const uint8_t b = static_cast<uint8_t>(c);
    if (return_) {
      return_ = false;
      if (b == '\n') {
        flush_blank(true);
        out_ += '\n';
        line_ = 0;
        continue;
      }
      flush_blank(false);
      encoded('\r');
    }
    if (b == '\r') {
      return_ = true;
    } else if (b == ' ' || b == '\t') {
      flush_blank(false);
      blank_ = c;
    } else {
      flush_blank(false);
      if (b >= 33 && b <= 126 && b != '=') literal(c);
      else encoded(b);
    }
  }
}

void QuotedPrintable::end() {
  if (return_) {
    flush_blank(false);
    encoded('\r');
    return_ = false;
  }
  flush_blank(true);
  // A soft break ends the text with a line feed and adds nothing to it.
  if (line_ > 0) out_ += "=\n";
  line_ = 0;
}

void Base64Lines::group(const uint8_t* in, size_t n) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  uint32_t v = static_cast<uint32_t>(in[0]) << 16 | (n > 1 ? static_cast<uint32_t>(in[1]) << 8 : 0) |
               (n > 2 ? in[2] : 0);
  out_ += kAlphabet[(v >> 18) & 63];
  out_ += kAlphabet[(v >> 12) & 63];
  out_ += n > 1 ? kAlphabet[(v >> 6) & 63] : '=';
  out_ += n > 2 ? kAlphabet[v & 63] : '=';
  line_ += 4;
  if (line_ >= 76) {
    out_ += '\n';
    line_ = 0;
  }
}

void Base64Lines::add(std::string_view bytes) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  while (carried_ > 0 && carried_ < 3 && n > 0) {
    carry_[carried_++] = *p++;
    --n;
  }
  if (carried_ == 3) {
    group(carry_, 3);
    carried_ = 0;
  }
  for (; n >= 3; n -= 3, p += 3) group(p, 3);
  for (; n > 0; --n) carry_[carried_++] = *p++;
}

void Base64Lines::end() {
  if (carried_ > 0) group(carry_, carried_);
  carried_ = 0;
  if (line_ > 0) out_ += '\n';
  line_ = 0;
}

// ------------------------------------------------------------- the parts

void HeaderText::add(std::string_view bytes) {
  text_ += bytes;
  const size_t feed = bytes.rfind('\n');
  column_ = feed == std::string_view::npos ? column_ + bytes.size() : bytes.size() - feed - 1;
  if (spill_ && text_.size() >= kHeaderSpill) spill_(context_, text_);
}

void HeaderText::add(char c) { add(std::string_view(&c, 1)); }

void write_mail_address(HeaderText& out, const AddressRecord& a, std::string_view local_domain) {
  const std::string addr_spec = local_part(a) + "@" + domain(a, local_domain);
  if (!a.comment || a.comment->empty()) {
    if (out.column() + addr_spec.size() > kSoftLine && out.column() > 1) out.add("\n ");
    out.add(addr_spec);
    return;
  }
  // The address follows on its own line when it does not fit after the name.
  write_phrase(out, *a.comment);
  out.add(out.column() + 2 + addr_spec.size() + 1 > kSoftLine ? "\n <" : " <");
  out.add(addr_spec);
  out.add(">");
}

std::string mail_address(const AddressRecord& a, std::string_view local_domain) {
  std::string text;
  HeaderText out(text);
  write_mail_address(out, a, local_domain);
  return text;
}

std::string mail_date(Datetime local, long zone) {
  static const char* const kDays[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
  const int64_t seconds = local;
  const int64_t days = seconds / 86400;
  const CalendarDate d = Splitdate(local);
  const long s = static_cast<long>(seconds % 86400);
  const long minutes = (zone < 0 ? -zone : zone) / 60;
  char text[48];
  std::snprintf(text, sizeof text, "%s, %02d %s %d %02ld:%02ld:%02ld %c%02ld%02ld", kDays[days % 7], d.day,
                kMonthNames[d.month - 1], d.year, s / 3600, s / 60 % 60, s % 60, zone < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return text;
}

void write_unstructured_field(HeaderText& out, std::string_view name, std::string_view lead,
                              std::string_view cp437) {
  const Joined value{lead, cp437};
  out.add(name);
  out.add(":");
  if (!value.empty() && stays_plain(value) && folds_within(value, out.column() + 1)) {
    out.add(" ");
    folded(out, value);
  } else if (!value.empty()) {
    // A long name leaves too little room: the value starts on the next line.
    out.add(out.column() + 1 + kShortestWord > kEncodedLine ? "\n " : " ");
    encoded_words(out, value);
  }
  out.add("\n");
}

std::string unstructured_field(std::string_view name, std::string_view cp437) {
  std::string text;
  HeaderText out(text);
  write_unstructured_field(out, name, {}, cp437);
  return text;
}

std::optional<std::string> zeb_field_name(std::string_view name) {
  const std::string field = "X-ZEB-" + std::string(name.substr(0, kMaxFieldName));
  if (!is_plain_ascii(name) || field.size() + 1 > kMaxFieldName || name.empty()) return std::nullopt;
  for (char c : name)
    if (!is_atext(static_cast<uint8_t>(c)) && c != '-') return std::nullopt;
  return field;
}

void write_mail_header(HeaderText& out, const McbRecord& mcb, const HeaderFields& fields, const MailContext& c,
                       const std::string* attachment_name) {
  Datetime when = mcb.date;
  if (when < kEpoch1980 || when >= kNoDateThreshold) when = c.now;
  out.add("Date: " + mail_date(when, c.zone) + "\n");
  address_field(out, "From", {&mcb.sender}, c.local_domain);
  // A message must name its sender, not its recipient: an empty To field
  // gives no To line.
  if (mcb.recipient.user || mcb.recipient.workgroup) address_field(out, "To", {&mcb.recipient}, c.local_domain);
  std::vector<AddressRecord> copies = addresses_of(find_field(fields, "To"), 1);
  for (const char* name : {"cc", "Copies-to"})
    for (AddressRecord& a : addresses_of(find_field(fields, name), 0)) copies.push_back(std::move(a));
  std::vector<const AddressRecord*> shown;
  for (const AddressRecord& a : copies) shown.push_back(&a);
  if (!shown.empty()) address_field(out, "Cc", shown, c.local_domain);
  write_unstructured_field(out, "Subject", {}, mcb.subject);
  if (!message_id_is_none(mcb.message_id)) out.add("Message-ID: " + identifier(mcb.message_id, c.id_host) + "\n");
  if (!message_id_is_none(mcb.reply_id)) {
    const std::string parent = identifier(mcb.reply_id, c.id_host);
    out.add("In-Reply-To: " + parent + "\nReferences: " + parent + "\n");
  }
  for (const HeaderField& f : fields) {
    const std::string_view value = f.value ? std::string_view(*f.value) : std::string_view();
    if (std::optional<std::string> name = zeb_field_name(f.name)) {
      write_unstructured_field(out, *name, {}, value);
    } else {
      const std::string lead = f.name + ": ";
      write_unstructured_field(out, "X-ZEB-Field", lead, value);
    }
  }
  out.add("MIME-Version: 1.0\n");
  if (!attachment_name) {
    out.add(text_part_head() + "\n");
    return;
  }
  out.add(std::string("Content-Type: multipart/mixed; boundary=\"") + kMailBoundary + "\"\n\n");
  out.add("This is a message in MIME format: the text, then its attachment.\n");
  out.add(std::string("--") + kMailBoundary + "\n" + text_part_head() + "\n");
}

std::string mail_header(const McbRecord& mcb, const HeaderFields& fields, const MailContext& c,
                        const std::string* attachment_name) {
  std::string text;
  HeaderText out(text);
  write_mail_header(out, mcb, fields, c, attachment_name);
  return text;
}

// -------------------------------------------------------------- the run

uint16_t open_run_maildir(std::string_view host_path) {
  g_maildir.reset();
  return dos::HostMaildir::open(host_path, &g_maildir);
}

int unseal_into_maildir(const McbRecord& mcb, int message_file, const HeaderFields& fields, const std::string& parcel,
                        size_t* output) {
  if (!g_maildir) {
    report_error(kErrorUnnumbered, "Cant post to dir: %s", {shown_path()});
    return kFailed;
  }
  MaildirSink sink(*g_maildir);
  if (!sink.open()) {
    report_error(kErrorUnnumbered, "Cant post to dir: %s", {shown_path()});
    return kFailed;
  }
  const std::string name = parcel.empty() ? std::string() : attachment_name_of(fields, parcel);
  HeaderText header(sink.text(), [](void* to, std::string&) { static_cast<MaildirSink*>(to)->flush(); }, &sink);
  write_mail_header(header, mcb, fields, context_for(mcb), parcel.empty() ? nullptr : &name);
  bool ok = write_body(sink, message_file, mcb.body_position);
  if (ok && !parcel.empty()) {
    ok = write_attachment(sink, parcel, name);
    sink.text() += std::string("\n--") + kMailBoundary + "--\n";
  }
  const std::string shown = dos::utf8_to_cp437_lenient(sink.name());
  // The complete file waits in the run's batch, which commits it and new/
  // before the message may leave the mailbox; the sink removes an
  // incomplete one from tmp/.
  std::unique_ptr<PreparedFile> file = ok ? sink.prepared() : nullptr;
  if (!file) {
    report_error(kErrorUnnumbered, "Cant post to dir: %s", {shown_path()});
    return kFailed;
  }
  show_status("%s ", {shown});
  if (!mcb.attachment.empty()) show_status(" Att: %s", {mcb.attachment});
  show_status("\r\n");
  *output = run_batch().files().add(std::move(file));
  return 0;
}

}  // namespace zeb
