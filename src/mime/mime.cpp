/*
 * Takes a message apart from the outside in: an entity is split into header fields and a body, a
 * multipart body is cut at its boundary lines, and the walk sorts the leaves into inline texts and
 * others. From these mail_content picks one text, decodes it to code page 437 and turns the rest
 * into attachments. Bodies stay views into the caller's message until they are decoded, so the
 * message must outlive the walk. The same Conversion object is handed down to each charset step.
 * The readers of address lists and dates work on single field values and share only the small
 * scanners at the top.
 */
#include "mime/mime.h"

#include <cstdlib>
#include <map>

#include "mime/chars.h"
#include "text/text.h"

namespace zeb {
namespace {

// The walk starts at depth 0, so a multipart at depth 16 is no longer opened but kept whole as an
// attachment. This bounds the recursion, whatever the message nests.
constexpr int kMaxDepth = 16;  // nested multiparts followed at most

bool same_name(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string trimmed(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// The line at pos (without its line end) and the position after its end.
std::string_view line_at(std::string_view text, size_t pos, size_t* next) {
  // Searching from pos keeps the walk through a text linear, as each caller goes on from *next.
  size_t end = text.find('\n', pos);
  // The last line may lack its line feed; *next is then the size of the text, which ends the
  // callers' loops.
  if (end == std::string_view::npos) {
    *next = text.size();
    end = text.size();
  } else {
    *next = end + 1;
  }
  // One carriage return at most is taken off, so "a\r\r\n" gives "a\r". The test against pos keeps
  // an empty line from looking at the byte before it.
  size_t stop = end;
  if (stop > pos && text[stop - 1] == '\r') --stop;
  return text.substr(pos, stop - pos);
}

// Skips a comment "( ... )" with nesting and quoted pairs, from s[i] == '('.
size_t skip_comment(std::string_view s, size_t i, std::string* content) {
  // Counts the open parentheses. The outermost pair is left out of the content and inner ones are
  // kept: "(a (b) c)" gives "a (b) c".
  int depth = 0;
  for (; i < s.size(); ++i) {
    const char ch = s[i];
    // A quoted pair is taken whole, so that "\)" neither closes the comment nor counts for the
    // nesting.
    if (ch == '\\' && i + 1 < s.size()) {
      if (content && depth > 0) *content += s[i + 1];
      ++i;
      continue;
    }
    if (ch == '(') {
      if (depth++ > 0 && content) *content += ch;
      continue;
    }
    if (ch == ')') {
      if (--depth == 0) return i + 1;
      if (content) *content += ch;
      continue;
    }
    if (content) *content += ch;
  }
  // A comment that is never closed takes the rest of the text.
  return s.size();
}

// A quoted string from s[i] == '"': its content and the position after it.
size_t quoted(std::string_view s, size_t i, std::string* content) {
  for (++i; i < s.size(); ++i) {
    // The character after a backslash is copied untested, so a quoted quote does not end the
    // string. A backslash at the very end has nothing to quote and is kept itself.
    if (s[i] == '\\' && i + 1 < s.size()) {
      *content += s[++i];
      continue;
    }
    if (s[i] == '"') return i + 1;
    *content += s[i];
  }
  // Without a closing quote the content runs to the end of the text.
  return s.size();
}

// The parameters of a structured value after its first ";" as pairs of
// names (small letters) and values (unquoted, still encoded).
std::vector<std::pair<std::string, std::string>> parameters(std::string_view value) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    ++i;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    // Whichever comes first decides: with "; x; a=b" the search from "x" meets the ";" first, so
    // "x" has no value and is passed over.
    const size_t eq = value.find_first_of("=;", i);
    if (eq == std::string_view::npos) break;
    if (value[eq] == ';') {
      // Left standing on the ";", which the step at the top of the loop skips.
      i = eq;
      continue;
    }
    std::string name = ascii_lower(trimmed(value.substr(i, eq - i)));
    size_t j = eq + 1;
    while (j < value.size() && (value[j] == ' ' || value[j] == '\t')) ++j;
    std::string v;
    // A quoted value may itself hold ";", so it must be read to its closing quote before the next
    // separator is looked for.
    if (j < value.size() && value[j] == '"') {
      j = quoted(value, j, &v);
    } else {
      const size_t end = value.find(';', j);
      v = trimmed(value.substr(j, end == std::string_view::npos ? std::string_view::npos : end - j));
      j = end == std::string_view::npos ? value.size() : end;
    }
    out.emplace_back(std::move(name), std::move(v));
    // What stands between a closing quote and the next ";" is dropped.
    i = value.find(';', j);
  }
  return out;
}

// The %XX escapes of an RFC 2231 value.
std::string percent_decoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A "%" without two hex digits after it stays as it is. For "a%20b" the pair at index 2 gives
    // a blank, and the loop goes on at the "b".
    if (const int byte = s[i] == '%' ? hex_pair(s, i + 1) : -1; byte >= 0) {
      out += static_cast<char>(byte);
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// --------------------------------------------------------------- content

struct Part {
  MailFields fields;
  // A view into the entity it was split from, valid only as long as that text is.
  std::string_view body;
};

Part part_of(std::string_view entity) {
  Part p;
  p.fields = split_entity(entity, &p.body);
  return p;
}

// A missing Content-Type, or one without a "/", counts as text/plain, so a part without headers is
// still taken for text.
std::string type_of(const Part& p) {
  std::optional<std::string> v = field_value(p.fields, "Content-Type");
  std::string t = v ? media_type(*v) : "";
  return t.empty() ? "text/plain" : t;
}

// Only the word "attachment" counts, in any case. A text part marked "inline", or with a word not
// known here, stays a candidate for the message text even when it has a file name.
bool is_attachment_disposition(const Part& p) {
  std::optional<std::string> v = field_value(p.fields, "Content-Disposition");
  if (!v) return false;
  return ascii_lower(trimmed(v->substr(0, v->find(';')))) == "attachment";
}

// The body parts between the boundaries of a multipart body. The text
// before the first boundary and after the closing one is no part.
std::vector<std::string_view> body_parts(std::string_view body, const std::string& boundary) {
  std::vector<std::string_view> parts;
  const std::string dash = "--" + boundary;
  // While start is npos no boundary has been met, which is how the text before the first one is
  // left out.
  size_t pos = 0, start = std::string_view::npos;
  while (pos < body.size()) {
    size_t next;
    std::string_view line = line_at(body, pos, &next);
    if (line.substr(0, dash.size()) == dash) {
      std::string_view rest = line.substr(dash.size());
      const bool closing = rest.substr(0, 2) == "--";
      // The prefix alone is not enough: with the boundary "ab" the line "--abc" is ordinary text,
      // while "--ab" followed by blanks is a boundary.
      if (closing || trimmed(rest).empty()) {
        if (start != std::string_view::npos) {
          // The line end before the boundary belongs to the boundary.
          size_t end = pos;
          // The tests against start matter when two boundary lines follow each other: start equals
          // pos there, and the part is empty instead of reaching back into the boundary line
          // before it.
          if (end > start && body[end - 1] == '\n') --end;
          if (end > start && body[end - 1] == '\r') --end;
          parts.push_back(body.substr(start, end - start));
        }
        if (closing) return parts;
        start = next;
      }
    }
    pos = next;
  }
  // No closing boundary was met: the last part runs to the end of the body, its final line end
  // included.
  if (start != std::string_view::npos && start <= body.size()) parts.push_back(body.substr(start));
  return parts;
}

// Each leaf the walk reaches goes into exactly one of the two lists.
struct Walk {
  std::vector<Part> texts;   // inline text parts, in order (plain or HTML)
  std::vector<Part> others;  // every other leaf
};

void walk(const Part& p, Walk& w, int depth, Conversion& c);

// Of the alternatives, the plain text one, else the HTML one, else the
// last (the richest, by RFC 2046's order).
void walk_alternative(const std::vector<Part>& alternatives, Walk& w, int depth, Conversion& c) {
  if (alternatives.empty()) return;
  // The whole list is searched for one type before the next, so plain text wins even where the
  // HTML stands first. The alternatives not chosen are dropped; they do not become attachments.
  for (const char* wanted : {"text/plain", "text/html"})
    for (const Part& a : alternatives)
      if (type_of(a) == wanted && !is_attachment_disposition(a)) return walk(a, w, depth, c);
  // The last one may be a multipart itself, such as multipart/related with HTML and its pictures,
  // and is then opened in turn.
  walk(alternatives.back(), w, depth, c);
}

void walk(const Part& p, Walk& w, int depth, Conversion& c) {
  const std::string type = type_of(p);
  if (type.rfind("multipart/", 0) == 0 && depth < kMaxDepth) {
    std::optional<std::string> ct = field_value(p.fields, "Content-Type");
    std::optional<std::string> boundary = ct ? mime_parameter(*ct, "boundary", c) : std::nullopt;
    // A multipart without a usable boundary cannot be cut; it falls through to the leaf case below
    // and is kept whole as an attachment.
    if (boundary && !boundary->empty()) {
      std::vector<Part> parts;
      for (std::string_view body : body_parts(p.body, *boundary)) parts.push_back(part_of(body));
      // Must come before the loop over all parts, which would take every version of the same text.
      if (type == "multipart/alternative") return walk_alternative(parts, w, depth + 1, c);
      for (const Part& sub : parts) walk(sub, w, depth + 1, c);
      return;
    }
  }
  const bool text = type == "text/plain" || type == "text/html";
  if (text && !is_attachment_disposition(p)) w.texts.push_back(p);
  else w.others.push_back(p);
}

std::string decoded_body(const Part& p) {
  std::optional<std::string> e = field_value(p.fields, "Content-Transfer-Encoding");
  return decode_transfer(p.body, e ? *e : "");
}

// The filename of Content-Disposition goes first, the name of Content-Type second. An empty name
// counts as missing, so the second is still tried.
std::string attachment_name(const Part& p, Conversion& c) {
  for (const auto& [field, parameter] : {std::pair{"Content-Disposition", "filename"}, {"Content-Type", "name"}}) {
    std::optional<std::string> v = field_value(p.fields, field);
    if (!v) continue;
    std::optional<std::string> name = mime_parameter(*v, parameter, c);
    if (name && !name->empty()) return *name;
  }
  return "";
}

}  // namespace

MailFields split_entity(std::string_view entity, std::string_view* body) {
  MailFields fields;
  size_t pos = 0;
  bool open = false;  // the last line was a field's: a continuation belongs to it
  *body = std::string_view();
  while (pos < entity.size()) {
    size_t next;
    std::string_view line = line_at(entity, pos, &next);
    // The first empty line ends the header, so an entity that begins with one has no fields and is
    // all body.
    if (line.empty()) {
      *body = entity.substr(next);
      return fields;
    }
    // A carriage return inside a line is no line end: a blank.
    std::string text(line);
    for (char& ch : text)
      if (ch == '\r') ch = ' ';
    const bool continues = text[0] == ' ' || text[0] == '\t';
    if (continues) {
      // Folded lines are joined with a single blank, however deep the indent: "a" and "   b"
      // become "a b". A continuation with no field before it is dropped.
      if (open) fields.back().value += " " + trimmed(text);
    } else {
      const size_t colon = text.find(':');
      // A line without a colon, or with nothing before it, is no field. Clearing open makes its
      // continuation lines go with it, so that they are not added to the field before.
      open = colon != std::string::npos && colon > 0;
      if (open) fields.push_back(MailField{trimmed(text.substr(0, colon)), trimmed(text.substr(colon + 1))});
    }
    pos = next;
  }
  return fields;
}

std::optional<std::string> field_value(const MailFields& fields, std::string_view name) {
  for (const MailField& f : fields)
    if (same_name(f.name, name)) return f.value;
  return std::nullopt;
}

// "Text/HTML; charset=x" gives "text/html"; a bare "text" gives "", which type_of turns into
// text/plain.
std::string media_type(std::string_view content_type) {
  std::string t = ascii_lower(trimmed(content_type.substr(0, content_type.find(';'))));
  return t.find('/') == std::string::npos ? "" : t;
}

std::optional<std::string> mime_parameter(std::string_view value, std::string_view name, Conversion& c) {
  const std::string wanted = ascii_lower(name);
  // The forms may stand side by side in one value. The name* form is preferred, then the numbered
  // sections, then the plain one; of a form given twice the first counts.
  std::optional<std::string> plain, extended;
  // RFC 2231 sections by number: whether encoded, the value.
  std::map<long, std::pair<bool, std::string>> sections;
  for (const auto& [n, v] : parameters(value)) {
    if (n == wanted) {
      if (!plain) plain = v;
    } else if (n == wanted + "*") {
      if (!extended) extended = v;
    } else if (n.rfind(wanted + "*", 0) == 0 && n.size() > wanted.size() + 1 &&
               is_digit(static_cast<uint8_t>(n[wanted.size() + 1]))) {
      const bool encoded = n.back() == '*';
      // The number ends at the first character that is no digit, so a closing "*" does no harm.
      // The map sorts by it: name*1 before name*0 in the header still joins in the right order.
      const long index = std::strtol(n.c_str() + wanted.size() + 1, nullptr, 10);
      sections.emplace(index, std::pair{encoded, v});
    }
  }
  // charset'language'text, the text's escapes decoded already.
  auto charset_form = [&](const std::string& text) {
    // In "utf-8''a.txt" the quotes are at 5 and 6: the charset is the first five characters, the
    // text starts at 7, and a language between the quotes is ignored. With fewer than two quotes
    // the whole text is read as US-ASCII.
    const size_t q1 = text.find('\'');
    const size_t q2 = q1 == std::string::npos ? std::string::npos : text.find('\'', q1 + 1);
    if (q2 == std::string::npos) return to_cp437(decode_charset(text, "us-ascii", c), c);
    return to_cp437(decode_charset(text.substr(q2 + 1), text.substr(0, q1), c), c);
  };
  if (extended) return charset_form(percent_decoded(*extended));
  if (!sections.empty()) {
    std::string joined;
    // The escapes are decoded section by section but the charset only after joining, as a
    // character of several bytes may be split between two sections.
    for (const auto& [index, section] : sections)
      joined += section.first ? percent_decoded(section.second) : section.second;
    // The charset stands in the first section alone, so that section decides how the joined text
    // is read.
    if (sections.begin()->second.first) return charset_form(joined);
    return to_cp437(decode_header_text(joined, c), c);
  }
  if (plain) return to_cp437(decode_header_text(*plain, c), c);
  return std::nullopt;
}

std::vector<MailAddress> address_list(std::string_view value, Conversion& c) {
  std::vector<MailAddress> out;
  size_t i = 0;
  while (i < value.size()) {
    // Text outside brackets is collected twice, as phrase (a name) and as spec (an address), since
    // only a later "<" tells which of them it was.
    std::string phrase, comment, spec, angle;
    bool has_angle = false;
    bool ended = false;
    while (i < value.size() && !ended) {
      const char ch = value[i];
      if (ch == ',') {
        ++i;
        ended = true;
      } else if (ch == '"') {
        std::string q;
        i = quoted(value, i, &q);
        (has_angle ? angle : spec) += "\"" + q + "\"";
        // The name gets the content without quotes, the address keeps them, so that an "@" or
        // blank within stays part of the local part.
        phrase += (phrase.empty() ? "" : " ") + q;
      } else if (ch == '(') {
        std::string content;
        i = skip_comment(value, i, &content);
        if (comment.empty()) comment = content;
      } else if (ch == '<') {
        const size_t end = value.find('>', i);
        angle = std::string(value.substr(i + 1, (end == std::string_view::npos ? value.size() : end) - i - 1));
        has_angle = true;
        i = end == std::string_view::npos ? value.size() : end + 1;
      } else if (ch == ':') {  // a group's name
        // What was collected so far was a group's name: in "Team: a@b, c@d;" the "Team" must reach
        // neither the first address nor its display name.
        spec.clear();
        phrase.clear();
        ++i;
      } else if (ch == ';') {
        ++i;
        ended = true;
      } else {
        // The characters that stop the word have each been handled above, so it is at least one
        // character long and the loop always moves on.
        size_t j = i;
        while (j < value.size() && std::string_view("\",(<:;").find(value[j]) == std::string_view::npos) ++j;
        std::string word(value.substr(i, j - i));
        spec += trimmed(word).empty() ? "" : word;
        if (!trimmed(word).empty()) phrase += (phrase.empty() ? "" : " ") + trimmed(word);
        i = j;
      }
    }
    std::string address = trimmed(has_angle ? angle : spec);
    // Nothing between two commas, or after the ";" of a group, is no address.
    if (address.empty()) continue;
    MailAddress a;
    // The last "@" divides, as a quoted local part may hold one: "a@b"@c has the local part a@b
    // and the domain c.
    const size_t at = address.rfind('@');
    std::string local = trimmed(at == std::string::npos ? address : address.substr(0, at));
    if (local.size() >= 2 && local.front() == '"' && local.back() == '"') local = local.substr(1, local.size() - 2);
    a.local = local;
    a.domain = at == std::string::npos ? "" : trimmed(address.substr(at + 1));
    const std::string shown = has_angle ? trimmed(phrase) : trimmed(comment);
    a.display = to_cp437(decode_header_text(shown, c), c);
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<int64_t> mail_date_utc(std::string_view value) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                        "jul", "aug", "sep", "oct", "nov", "dec"};
  std::string s = ascii_lower(value);
  for (char& ch : s)
    if (ch == ',' || ch == '\t') ch = ' ';
  if (s.find('(') != std::string::npos) s = s.substr(0, s.find('('));  // a trailing comment
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t j = s.find(' ', i);
    if (j == std::string::npos) j = s.size();
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  // A weekday in front.
  if (!words.empty() && words[0].size() >= 3 && !is_digit(static_cast<uint8_t>(words[0][0])))
    words.erase(words.begin());
  // Day, month, year and time are needed; the zone may be missing.
  if (words.size() < 4) return std::nullopt;
  auto number = [](const std::string& w, long* out) {
    if (w.empty() || w.size() > 4) return false;  // no field of a date has more digits
    for (char ch : w)
      if (!is_digit(static_cast<uint8_t>(ch))) return false;
    *out = std::strtol(w.c_str(), nullptr, 10);
    return true;
  };
  long day, year, month = -1, hour, minute, second = 0;
  if (!number(words[0], &day) || day < 1 || day > 31) return std::nullopt;
  for (int m = 0; m < 12; ++m)
    if (words[1].substr(0, 3) == kMonths[m]) month = m + 1;
  if (month < 0 || !number(words[2], &year)) return std::nullopt;
  // Short years: 05 is 2005, 99 is 1999, and the three digits 105 are 2005.
  if (words[2].size() <= 2) year += year < 50 ? 2000 : 1900;
  else if (words[2].size() == 3) year += 1900;
  const std::string& t = words[3];
  if (t.size() < 4 || !number(t.substr(0, t.find(':')), &hour)) return std::nullopt;
  const size_t c1 = t.find(':');
  const size_t c2 = c1 == std::string::npos ? std::string::npos : t.find(':', c1 + 1);
  if (c1 == std::string::npos) return std::nullopt;
  // Without seconds the length is npos, and the minutes are all that follows the first colon.
  const size_t minute_length = c2 == std::string::npos ? std::string::npos : c2 - c1 - 1;
  if (!number(t.substr(c1 + 1, minute_length), &minute)) return std::nullopt;
  if (c2 != std::string::npos && !number(t.substr(c2 + 1), &second)) return std::nullopt;
  // A leap second, 60, is let through and counts as the first second of the next minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  long zone = 0;  // minutes east of UTC
  if (words.size() > 4) {
    const std::string& z = words[4];
    long hhmm;
    if ((z[0] == '+' || z[0] == '-') && z.size() == 5 && number(z.substr(1), &hhmm)) {
      // "+0130" is read as 130, which gives 1 * 60 + 30 = 90 minutes. A zone that is neither of
      // this form nor in the table leaves 0, that is UTC.
      zone = (hhmm / 100 * 60 + hhmm % 100) * (z[0] == '-' ? -1 : 1);
    } else {
      static const struct {
        const char* name;
        long minutes;
      } kZones[] = {{"ut", 0}, {"gmt", 0}, {"z", 0}, {"utc", 0}, {"est", -300}, {"edt", -240},
                    {"cst", -360}, {"cdt", -300}, {"mst", -420}, {"mdt", -360}, {"pst", -480}, {"pdt", -420}};
      for (const auto& k : kZones)
        if (z == k.name) zone = k.minutes;
    }
  }
  // Days since 1970 of the civil date (the proleptic Gregorian calendar).
  const long y = month <= 2 ? year - 1 : year;
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  const long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  const int64_t days = static_cast<int64_t>(era) * 146097 + doe - 719468;
  // A zone east of UTC is ahead of it, so its minutes are taken off: 14:30 +0100 is 13:30 UTC.
  return days * 86400 + hour * 3600 + minute * 60 + second - zone * 60;
}

MailContent mail_content(std::string_view message) {
  MailContent content;
  Walk w;
  walk(part_of(message), w, 0, content.conversion);
  // Points into w.texts, which must not change from here on; the loop below adds to w.others only.
  const Part* text = nullptr;
  for (const Part& p : w.texts)
    if (type_of(p) == "text/plain") {
      text = &p;
      break;
    }
  // No plain text: the walk lets only plain and HTML into the list, so the first one is HTML.
  if (!text && !w.texts.empty()) text = &w.texts.front();
  // Texts not chosen become attachments. They come after the leaves that were never texts, so the
  // attachments need not be in message order.
  for (const Part& p : w.texts)
    if (&p != text) w.others.push_back(p);
  if (text) {
    std::optional<std::string> ct = field_value(text->fields, "Content-Type");
    std::optional<std::string> charset = ct ? mime_parameter(*ct, "charset", content.conversion) : std::nullopt;
    std::u32string t = decode_charset(decoded_body(*text), charset.value_or("us-ascii"), content.conversion);
    content.from_html = type_of(*text) == "text/html";
    // The markup goes while the text is still Unicode, before the conversion to code page 437 and
    // to CR LF line ends.
    if (content.from_html) t = html_to_text(t);
    content.text = crlf_lines(to_cp437(t, content.conversion));
    content.has_text = true;
  }
  for (const Part& p : w.others)
    content.attachments.push_back(
        MailAttachment{attachment_name(p, content.conversion), decoded_body(p), type_of(p)});
  return content;
}

}  // namespace zeb
