#include "address/address.h"

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "text/text.h"

namespace zeb {
namespace {

constexpr size_t kJunkCopy = 10;         // characters kept in place of an empty name
constexpr size_t kFurtherDotLimit = 92;  // a "." is appended below this length
constexpr size_t kFurtherLimit = 94;     // a name character is appended below this
constexpr int kBracketDepth = 21;        // this nesting level stops a bracket walk
constexpr size_t kOpenBracketCopy = 79;  // characters kept of an unclosed part
constexpr size_t kBudget = 254;            // longest text of Fmtaddress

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
  void skip_white() {
    while (!at_end() && is_blank(peek())) ++pos_;
  }
  size_t pos() const { return pos_; }
  void set_pos(size_t pos) { pos_ = pos < text_.size() ? pos : text_.size(); }
  std::string_view text() const { return text_; }
  std::string_view rest(size_t n) const { return text_.substr(pos_, n); }

  std::string read_name() {
    size_t start = pos_;
    while (!at_end() && is_name_char(peek())) ++pos_;
    return std::string(text_.substr(start, pos_ - start));
  }

 private:
  std::string_view text_;
  size_t pos_;
};

// A name into field, or (empty) up to ten characters of what stands there.
void read_name_into(Cursor& in, std::optional<std::string>& field, int empty_flag, int& flags) {
  std::string name = in.read_name();
  if (name.empty()) {
    flags |= empty_flag;
    field = std::string(in.rest(kJunkCopy));
  } else {
    field = std::move(name);
  }
}

// The names after the second dot, each appended with its dot.
void read_further(Cursor& in, std::optional<std::string>& further, int overflow_flag, int& flags) {
  while (in.peek() == '.') {
    in.advance();
    if (!further) further.emplace();
    if (further->size() < kFurtherDotLimit) further->push_back('.');
    else flags |= overflow_flag;
    in.skip_white();
    for (char c : in.read_name()) {
      if (further->size() < kFurtherLimit) further->push_back(c);
      else flags |= overflow_flag;
    }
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

// Collapses every run of white space to its first character.
std::string collapse_white(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (i > 0 && is_blank(static_cast<uint8_t>(s[i])) && is_blank(static_cast<uint8_t>(s[i - 1])))
      continue;
    out.push_back(s[i]);
  }
  return out;
}

// One { }, ( ) or < > part, the cursor at its opening bracket.
void read_bracket(Cursor& in, uint8_t open, uint8_t close, std::optional<std::string>& field,
                  int open_flag, int& flags) {
  std::vector<size_t> open_at{in.pos()};  // the brackets still open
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
      open_at.push_back(q);
      if (static_cast<int>(open_at.size()) >= kBracketDepth) break;
    } else if (c == close) {
      open_at.pop_back();
      if (open_at.empty()) {
        closed = true;
        break;
      }
    }
  }
  if (closed) {
    std::string part(text.substr(content, q + 1 - content));
    trim(part);
    part = collapse_white(part);
    part.pop_back();  // the closing bracket, still last after the trim
    field = std::move(part);
    in.set_pos(q + 1);
  } else {
    flags |= open_flag;
    std::string_view part = text.substr(content, kOpenBracketCopy);
    field = std::string(part.substr(0, part.find(',')));
    size_t comma = text.find(',', open_at.back());
    in.set_pos(comma == std::string_view::npos ? text.size() : comma);
  }
  in.skip_white();
}

bool at_workgroup_sign(const Cursor& in) {
  if (in.peek() == '@') return true;
  return to_upper(in.peek()) == 'A' && to_upper(in.peek(1)) == 'T' && is_blank(in.peek(2));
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
