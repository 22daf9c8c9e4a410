// Console output and messages.
//
// Everything the programs tell their user goes to standard output as bytes,
// with no line-end translation: a line break is the "\r\n" that the text
// carries. When standard output is a character device (a terminal) every
// byte is written at once; when it is a file or a pipe the output is
// buffered and written out at the latest by program_exit (flush_console).
// Write failures are not reported: the stream marks its error state and the
// program goes on (console_failed() tells).
//
// The formatter knows the conversions c, d, u, o, x (capital digits), s, %%,
// an "l" before a number conversion (32-bit argument), the "-" flag, a width
// (zero padding when it starts with "0") and a precision (the characters
// taken from a string). "%s" without a precision writes at most 200
// characters. A "%" before any other character is dropped. Arguments are
// taken in order, at most two per message.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace zeb {

// One argument of a message: a number (taken as 16 or 32 bits by the
// conversion) or a text.
class FormatArg {
 public:
  FormatArg(int v) : number_(v), is_text_(false) {}
  FormatArg(unsigned v) : number_(static_cast<long long>(v)), is_text_(false) {}
  FormatArg(long v) : number_(v), is_text_(false) {}
  FormatArg(unsigned long v) : number_(static_cast<long long>(v)), is_text_(false) {}
  FormatArg(long long v) : number_(v), is_text_(false) {}
  FormatArg(char v) : number_(static_cast<unsigned char>(v)), is_text_(false) {}
  FormatArg(const char* v) : text_(v ? v : ""), is_text_(true) {}
  FormatArg(std::string_view v) : text_(v), is_text_(true) {}
  FormatArg(const std::string& v) : text_(v), is_text_(true) {}

  bool is_text() const { return is_text_; }
  long long number() const { return number_; }
  std::string_view text() const { return text_; }

 private:
  long long number_ = 0;
  std::string_view text_;
  bool is_text_;
};

using FormatArgs = std::initializer_list<FormatArg>;

// The formatted text.
std::string format_text(std::string_view format, FormatArgs args = {});

// Process-wide: the library's status lines, error lines and "Exiting: %d"
// appear only when it is on. UNSEAL sets it with -V; ZEBUSER never does.
extern bool verbose;

// Standard output. console_write() buffers or writes at once as described
// above; flush_console() writes out what is buffered.
void console_write(std::string_view bytes);
void flush_console();
[[nodiscard]] bool console_failed();

// The one form of every line a program writes on standard error for a
// Linux user: "<program>: <what failed>: <why>[; <what to do>]" ended by a
// line feed, the program's name taken from its command line ("zeb" when
// there is none). The text is code page 437 like all text of the programs;
// the DOS layer turns it to UTF-8. note() writes the text as it is (the
// caller has put it into that form); the three-part form joins the parts.
// Failures to write are ignored: there is nowhere left to report them.
void note(std::string_view text);
void note(std::string_view what, std::string_view why, std::string_view remedy = {});
// Says what the DOS layer refused and has not been said (dos::take_notes()),
// each as a line of its own; note() does it before its own line, and the
// end of a run before the program ends.
void say_layer_notes();
// How many lines note() has written in this process, so that a program
// that ends with a general line knows whether a precise one came before.
int notes_written();

// In verbose mode writes the formatted text, exactly; else nothing. 0.
int show_status(std::string_view format, FormatArgs args = {});

// The program's error hook: takes the error number (kErrorUnnumbered for
// none) and the formatted message, and prints what the program prints.
using ErrorHook = void (*)(int number, const std::string& message);
void set_error_hook(ErrorHook hook);

// Formats the message and hands it with its number to the program's hook;
// without a hook installed nothing is printed. It only reports: what the
// failure means (a result, an exit code) is the caller's to say, with the
// numbers below.
void report_error(int number, std::string_view format, FormatArgs args = {});

// The numbers of the library's error reports. UNSEAL shows a number in
// front of its message ("Error 51: ...") and the library's operations
// return it as their result, which UNSEAL may end with.
constexpr int kErrorUnnumbered = 0;       // a report without a number
constexpr int kFailed = 50;               // the result of a failure reported without a number
constexpr int kErrorNoMessageFile = 51;   // " Message file "%s" does not exist. "
constexpr int kErrorNoStorage = 52;       // no disk space, or no storage file, for a parcel
constexpr int kErrorNoEnvelope = 53;      // " Can't create ZEB transport envelope! "
constexpr int kErrorNoApplication = 102;  // " Inexistant application "%s" for user "%s"."

}  // namespace zeb
