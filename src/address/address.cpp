#include "address/address.h"

#include <array>
#include <cstdint>
#include <initializer_list>

#include "text/text.h"

namespace zeb {
namespace {

constexpr size_t kJunkCopy = 10;         // characters kept in place of an empty name
constexpr size_t kFurtherDotLimit = 92;  // a "." is appended below this length
constexpr size_t kFurtherLimit = 94;     // a name character is appended below this
constexpr int kBracketDepth = 21;        // this nesting level stops a bracket walk
constexpr size_t kOpenBracketCopy = 79;  // characters kept of an unclosed part
constexpr size_t kBudget = 254;            // longest text of Fmtaddress

// The character classes of text.h with their ASCII half decided here, as
// an address is read a character at a time.
struct AsciiClasses {
  bool name[128] = {};
  bool blank[128] = {};
};
constexpr AsciiClasses make_ascii_classes() {
  AsciiClasses t;
  for (int c = 0; c < 128; ++c) {
    t.name[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                c == '$' || c == '#';
    t.blank[c] = c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
  }
  return t;
}
constexpr AsciiClasses kAscii = make_ascii_classes();

bool name_char(uint8_t c) { return c < 0x80 ? kAscii.name[c] : is_name_char(c); }
bool blank(uint8_t c) { return c < 0x80 && kAscii.blank[c]; }  // no blank above 7Fh

// The field set to the text, its memory reused when it has one.
void assign(std::optional<std::string>& field, std::string_view text) {
  if (field) field->assign(text.data(), text.size());
  else field.emplace(text);
}

// The text being scanned: it ends at its end or at its first NUL, and
// reading at or past the end gives 0.
class Cursor {
 public:
  Cursor(std::string_view text, size_t pos) : text_(text), pos_(pos) {
    size_t nul = text_.find('\0');
    if (nul != std::string_view::npos) text_ = text_.substr(0, nul);
    if (pos_ > text_.size()) pos_ = text_.size();
  }
  uint8_t peek(size_t ahead = 0) const {
    return pos_ + ahead < text_.size() ? static_cast<uint8_t>(text_[pos_ + ahead]) : 0;
  }
  bool at_end() const { return pos_ >= text_.size(); }
  void advance(size_t n = 1) { pos_ = pos_ + n < text_.size() ? pos_ + n : text_.size(); }
  void skip_white() { pos_ = skip(pos_, blank); }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos < text_.size() ? pos : text_.size(); }
  std::string_view text() const { return text_; }
  std::string_view rest(size_t n) const { return text_.substr(pos_, n); }

  std::string_view read_name() {
    const size_t start = pos_;
    pos_ = skip(pos_, name_char);
    return text_.substr(start, pos_ - start);
  }

 private:
  // The position of the first byte from i on that is not of the class.
  template <typename Class>
  size_t skip(size_t i, Class of_class) const {
    const char* p = text_.data();
    const size_t n = text_.size();
    while (i < n && of_class(static_cast<uint8_t>(p[i]))) ++i;
    return i;
  }

  std::string_view text_;
  size_t pos_;
};

// A name into field, or (empty) up to ten characters of what stands there.
void read_name_into(Cursor& in, std::optional<std::string>& field, int empty_flag, int& flags) {
  std::string_view name = in.read_name();
  if (name.empty()) {
    flags |= empty_flag;
    name = in.rest(kJunkCopy);
  }
  assign(field, name);
}

// The names after the second dot, each appended with its dot.
void read_further(Cursor& in, std::optional<std::string>& further, int overflow_flag, int& flags) {
  while (in.peek() == '.') {
    in.advance();
    if (!further) further.emplace();
    if (further->size() < kFurtherDotLimit) further->push_back('.');
    else flags |= overflow_flag;
    in.skip_white();
    const std::string_view name = in.read_name();
    const size_t room = further->size() < kFurtherLimit ? kFurtherLimit - further->size() : 0;
    further->append(name.substr(0, room));
    if (name.size() > room) flags |= overflow_flag;
    in.skip_white();
  }
}

struct DottedFields {
  std::optional<std::string>& first;
  std::optional<std::string>& second;
  std::optional<std::string>& further;
  int empty_first;
  int empty_second;
  int overflow;
};

// name [. name [. name ...]]
void read_dotted(Cursor& in, const DottedFields& f, int& flags) {
  size_t start = in.pos();
  in.skip_white();
  read_name_into(in, f.first, f.empty_first, flags);
  in.skip_white();
  if (in.peek() == '.') {
    in.advance();
    in.skip_white();
    read_name_into(in, f.second, f.empty_second, flags);
    in.skip_white();
    read_further(in, f.further, f.overflow, flags);
  }
  // A list scan must always progress.
  if (in.pos() == start) in.advance();
}

// The field set to the text with every run of white space collapsed to
// its first character.
void assign_collapsed(std::optional<std::string>& field, std::string_view text) {
  // Whether the byte at i (from 1 on) is a blank after a blank: dropped.
  auto dropped = [text](size_t i) {
    return blank(static_cast<uint8_t>(text[i])) && blank(static_cast<uint8_t>(text[i - 1]));
  };
  size_t i = 1;
  while (i < text.size() && !dropped(i)) ++i;
  if (i >= text.size()) {  // nothing to collapse: the usual comment
    assign(field, text);
    return;
  }
  std::string& out = field ? *field : field.emplace();
  out.assign(text.data(), i);
  for (++i; i < text.size(); ++i)
    if (!dropped(i)) out.push_back(text[i]);
}

// One { }, ( ) or < > part, the cursor at its opening bracket.
void read_bracket(Cursor& in, uint8_t open, uint8_t close, std::optional<std::string>& field,
                  int open_flag, int& flags) {
  std::array<size_t, kBracketDepth> open_at;  // the brackets still open
  size_t depth = 0;
  open_at[depth++] = in.pos();
  in.advance();
  in.skip_white();
  const size_t content = in.pos();
  std::string_view text = in.text();
  size_t q = content;
  bool closed = false;
  for (; q < text.size(); ++q) {
    uint8_t c = static_cast<uint8_t>(text[q]);
    if (c == '\r' || c == '\n' || c == 26) break;
    if (c == open) {
      open_at[depth++] = q;
      if (static_cast<int>(depth) >= kBracketDepth) break;
    } else if (c == close) {
      if (--depth == 0) {
        closed = true;
        break;
      }
    }
  }
  if (closed) {
    // The part begins after white space and ends with its bracket: no
    // trimming is left to do.
    assign_collapsed(field, text.substr(content, q - content));
    in.set_pos(q + 1);
  } else {
    flags |= open_flag;
    std::string_view part = text.substr(content, kOpenBracketCopy);
    assign(field, part.substr(0, part.find(',')));
    size_t comma = text.find(',', open_at[depth - 1]);
    in.set_pos(comma == std::string_view::npos ? text.size() : comma);
  }
  in.skip_white();
}

bool at_workgroup_sign(const Cursor& in) {
  if (in.peek() == '@') return true;
  return to_upper(in.peek()) == 'A' && to_upper(in.peek(1)) == 'T' && blank(in.peek(2));
}

}  // namespace

int Scanaddress(std::string_view text, size_t& position, AddressRecord& record) {
  Cursor in(text, position);
  in.skip_white();
  if (in.at_end()) return kAddrNothingLeft;

  int flags = 0;
  std::optional<std::string> extra;
  read_dotted(in, {record.user, record.application, extra, kAddrNoUser, kAddrNoApplication,
                   kAddrExtraUserNames},
              flags);
  if (extra) flags |= kAddrExtraUserNames;

  if (at_workgroup_sign(in)) {
    in.advance(in.peek() == '@' ? 1 : 2);
    in.skip_white();
    read_dotted(in, {record.workgroup, record.node, record.further, kAddrNoWorkgroup, kAddrNoNode,
                     kAddrFurtherTooLong},
                flags);
  }

  for (;;) {
    uint8_t c = in.peek();
    if (c == '{') {
      read_bracket(in, '{', '}', record.braces, kAddrOpenBraces, flags);
    } else if (c == '(') {
      read_bracket(in, '(', ')', record.comment, kAddrOpenComment, flags);
    } else if (c == '<') {
      read_bracket(in, '<', '>', record.angle, kAddrOpenAngle, flags);
    } else if (c == ',' || c == ')' || c == '>' || c == '}') {
      in.advance();
      break;
    } else if (in.at_end()) {
      break;
    } else {
      flags |= kAddrUnexpected;
      break;
    }
  }
  position = in.pos();
  return flags;
}

namespace {

// Appends the pieces when their cost fits the budget left; the caller
// stops at the first part that does not fit.
class BudgetedText {
 public:
  explicit BudgetedText(std::string& out) : out_(out) {}
  bool add(std::initializer_list<std::string_view> pieces, size_t cost) {
    if (cost > left_) return false;
    left_ -= cost;
    for (std::string_view p : pieces) out_.append(p);
    return true;
  }

 private:
  std::string& out_;
  size_t left_ = kBudget;
};

bool add_separated(BudgetedText& t, std::string_view separator,
                   const std::optional<std::string>& part) {
  return !part || t.add({separator, *part}, part->size() + separator.size());
}

bool add_bracketed(BudgetedText& t, std::string_view open, std::string_view close,
                   const std::optional<std::string>& part) {
  return !part || t.add({open, *part, close}, part->size() + 3);
}

}  // namespace

void append_address(std::string& out, const AddressRecord& record, int form) {
  BudgetedText t(out);
  if (form != kAddrWorkgroupPart) {
    std::string_view user = record.user ? std::string_view(*record.user) : std::string_view();
    if (!t.add({user}, user.size()) || !add_separated(t, " . ", record.application)) return;
  }
  if (form == kAddrUserPart || !record.workgroup) return;
  // The workgroup of the workgroup form is charged too, so that no form
  // outgrows the budget.
  if (!add_separated(t, form == kAddrWorkgroupPart ? "" : " @ ", record.workgroup) ||
      !add_separated(t, " . ", record.node) || !add_separated(t, "", record.further))
    return;
  if (form == kAddrWorkgroupPart) return;
  if (add_bracketed(t, " (", ")", record.comment) && add_bracketed(t, " <", ">", record.angle))
    add_bracketed(t, " {", "}", record.braces);
}

std::string& Fmtaddress(std::string& out, const AddressRecord& record, int form) {
  out.clear();
  append_address(out, record, form);
  return out;
}

}  // namespace zeb
