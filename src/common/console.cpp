/*
 * Turns printf-like formats into text and sends bytes to the two standard output streams.
 * format_text parses one directive at a time, convert renders its argument and pad widens the
 * result; show_status and report_error pass their messages through it. Standard output goes
 * through one process-wide Console, whose buffer fills only when handle 1 is not a device, so
 * flush_console must run before the process ends or the buffered tail is lost. Notes bypass that
 * buffer and go straight to handle 2.
 */
#include "common/console.h"

#include <algorithm>

#include "dos/dos.h"
#include "text/text.h"

namespace zeb {

bool verbose = false;

namespace {

constexpr size_t kStringLimit = 200;      // "%s" without a precision
constexpr size_t kBufferSize = 64 * 1024; // output buffer when stdout is a file
constexpr dos::Handle kStdout = 1;

// ------------------------------------------------------------ formatting

struct Directive {
  bool left = false;
  bool zeros = false;
  size_t width = 0;
  // Kept apart from the value because "%.0s" must give an empty text while a plain "%s" falls back
  // to kStringLimit.
  bool has_precision = false;
  size_t precision = 0;
  bool is_long = false;
};

// A field wider than the width is never cut. Left alignment wins over zero padding, so "%-05d"
// fills with spaces. With zeros the sign stays in front: -5 at width 4 becomes "-005", not "00-5".
void pad(std::string& out, const std::string& field, const Directive& directive) {
  size_t fill = field.size() < directive.width ? directive.width - field.size() : 0;
  if (directive.left) {
    out += field;
    out.append(fill, ' ');
    return;
  }
  if (directive.zeros && !field.empty() && field[0] == '-') {
    out += '-';
    out.append(fill, '0');
    out.append(field, 1, std::string::npos);
    return;
  }
  out.append(fill, directive.zeros ? '0' : ' ');
  out += field;
}

// Digits come out lowest first and are reversed at the end. The do loop runs once even for 0,
// which therefore gives "0" and not an empty text.
std::string digits(unsigned long long value, unsigned base) {
  std::string text;
  do {
    text += kHexDigits[value % base];
    value /= base;
  } while (value);
  std::reverse(text.begin(), text.end());
  return text;
}

// A missing argument, or one of the wrong kind, counts as 0 for a number conversion and as an
// empty text for "%s".
std::string convert(char conversion, const Directive& directive, const FormatArg* arg) {
  long long n = arg && !arg->is_text() ? arg->number() : 0;
  std::string_view text = arg && arg->is_text() ? arg->text() : std::string_view();
  switch (conversion) {
    case 'c':
      if (arg && arg->is_text()) return std::string(text.substr(0, 1));
      return std::string(1, static_cast<char>(n));
    case 'd': {
      // Without "l" only the low 16 bits count: 65535 prints as -1 with "%d" and as 65535 with
      // "%ld". The value is widened again before the sign is dropped, so negating the lowest
      // 32-bit number cannot overflow.
      long long v = directive.is_long ? static_cast<int32_t>(n) : static_cast<int16_t>(n);
      return v < 0 ? "-" + digits(static_cast<unsigned long long>(-v), 10) : digits(v, 10);
    }
    case 'u':
    case 'o':
    case 'x': {
      unsigned long long v = directive.is_long ? static_cast<uint32_t>(n) : static_cast<uint16_t>(n);
      return digits(v, conversion == 'u' ? 10 : conversion == 'o' ? 8 : 16);
    }
    default:  // 's'
      return std::string(text.substr(0, directive.has_precision ? directive.precision : kStringLimit));
  }
}

// Leaves i on the first character that is not a digit and gives 0 when there is none. The cap of
// 65536 is applied after each digit, so a long run of digits cannot overflow.
size_t read_number(std::string_view format, size_t& i) {
  size_t value = 0;
  while (i < format.size() && format[i] >= '0' && format[i] <= '9')
    value = std::min<size_t>(value * 10 + static_cast<size_t>(format[i++] - '0'), 1 << 16);
  return value;
}

// ---------------------------------------------------------------- output

struct Console {
  int is_device = -1;  // not asked yet
  bool failed = false;
  std::string buffer;
};

Console& console() {
  static Console c;
  return c;
}

// The DOS count has 16 bits, so 70000 bytes go out as 65535 and then 4465. An error or a short
// write marks the stream as failed and drops the rest; the mark is not cleared afterwards.
void write_out(std::string_view bytes) {
  Console& c = console();
  while (!bytes.empty()) {
    uint16_t count = static_cast<uint16_t>(std::min<size_t>(bytes.size(), 0xFFFF));
    uint16_t done = 0;
    if (dos::write(kStdout, bytes.data(), count, &done) != 0 || done != count) {
      c.failed = true;
      return;
    }
    bytes.remove_prefix(count);
  }
}

bool stdout_is_device() {
  Console& c = console();
  if (c.is_device < 0) {
    uint16_t info = 0;
    // The answer is kept for the rest of the run. A failed query counts as "not a device", which
    // selects buffering.
    c.is_device = dos::device_info(kStdout, &info) == 0 && (info & dos::kDevIsDevice) ? 1 : 0;
  }
  return c.is_device == 1;
}

ErrorHook error_hook = nullptr;

}  // namespace

std::string format_text(std::string_view format, FormatArgs args) {
  std::string out;
  const FormatArg* next = args.begin();
  auto take = [&]() -> const FormatArg* { return next != args.end() ? next++ : nullptr; };
  size_t i = 0;
  while (i < format.size()) {
    char ch = format[i++];
    if (ch != '%') {
      out += ch;
      continue;
    }
    size_t start = i;
    Directive directive;
    if (i < format.size() && format[i] == '-') {
      directive.left = true;
      ++i;
    }
    // The zero is not consumed here: read_number takes it as a leading digit, so "08" sets the
    // flag and gives width 8.
    if (i < format.size() && format[i] == '0') directive.zeros = true;
    directive.width = read_number(format, i);
    if (i < format.size() && format[i] == '.') {
      ++i;
      directive.has_precision = true;
      directive.precision = read_number(format, i);
    }
    if (i < format.size() && format[i] == 'l') {
      directive.is_long = true;
      ++i;
    }
    char conversion = i < format.size() ? format[i] : '\0';
    // Only "%%" with nothing between gives a percent sign. In "%5%" the scan goes back to the 5,
    // which is copied, and the second "%" opens a new directive.
    if (conversion == '%' && i == start) {
      out += '%';
      ++i;
    } else if (conversion && std::string_view("cduoxs").find(conversion) != std::string_view::npos) {
      ++i;
      pad(out, convert(conversion, directive, take()), directive);
    } else {
      // An unknown conversion: the "%" goes, the rest stands as written.
      i = start;
    }
  }
  return out;
}

void console_write(std::string_view bytes) {
  Console& c = console();
  if (stdout_is_device()) {
    write_out(bytes);
    return;
  }
  // Flushing first keeps the order: when a block is large enough to be written directly below, the
  // buffer is already empty, so the block cannot overtake earlier text.
  if (c.buffer.size() + bytes.size() > kBufferSize) flush_console();
  if (bytes.size() >= kBufferSize) write_out(bytes);
  else c.buffer.append(bytes);
}

void flush_console() {
  Console& c = console();
  if (c.buffer.empty()) return;
  std::string pending;
  // The buffer is emptied before the write, so bytes that fail to go out are not sent again by a
  // later flush.
  pending.swap(c.buffer);
  write_out(pending);
}

bool console_failed() { return console().failed; }

int show_status(std::string_view format, FormatArgs args) {
  if (verbose) console_write(format_text(format, args));
  return 0;
}

void set_error_hook(ErrorHook hook) { error_hook = hook; }

void report_error(int number, std::string_view format, FormatArgs args) {
  // The text is formatted only when a hook is there to receive it.
  if (error_hook) error_hook(number, format_text(format, args));
}

namespace {

int g_notes = 0;

std::string program_base_name() {
  std::string name = dos::program_name();
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  return name.empty() ? std::string("zeb") : name;
}

}  // namespace

int notes_written() { return g_notes; }

namespace {

void write_note(std::string_view text) {
  // Counted before the write, so a note that could not be written still counts, as do the DOS
  // layer's notes.
  ++g_notes;
  const std::string line = program_base_name() + ": " + std::string(text) + "\n";
  uint16_t done = 0;
  for (size_t at = 0; at < line.size(); at += 0x4000) {
    const std::string part = line.substr(at, 0x4000);
    if (dos::write(2, part.data(), static_cast<uint16_t>(part.size()), &done) != 0) return;
  }
}

}  // namespace

void say_layer_notes() {
  for (const std::string& text : dos::take_notes()) write_note(text);
}

// What the DOS layer refused comes first: it is the cause of what follows.
void note(std::string_view text) {
  say_layer_notes();
  write_note(text);
}

void note(std::string_view what, std::string_view why, std::string_view remedy) {
  std::string text = std::string(what) + ": " + std::string(why);
  if (!remedy.empty()) text += "; " + std::string(remedy);
  note(text);
}

}  // namespace zeb
