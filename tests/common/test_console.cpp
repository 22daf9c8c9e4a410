/*
 * Checks text formatting, error reports and buffered output of the console layer against exact
 * bytes. Formatting and the error hook run in the test process, while tests that write to standard
 * output run in a child, because descriptor 1, the output buffer and the failure mark belong to
 * the whole process. The child answers through its exit code, and the parent can then read the
 * file it wrote. A body that leaves output for the parent must call flush_console itself, since
 * the child ends through _Exit, which runs no exit handlers.
 */
#include "common/console.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "program/errors.h"
#include "program/startup.h"
#include "support/machine.h"

namespace zeb {
namespace {

struct FormatCase {
  const char* format;
  std::vector<std::string> texts;  // string arguments, before the numbers
  std::vector<long long> numbers;
  const char* expected;
};

// Texts are added before numbers, so a format must use its strings first, as "%s=%d" does. The
// switch turns the run-time count into the braced list that format_text takes, so a row may hold
// two arguments at most.
std::string format_case(const FormatCase& c) {
  std::vector<FormatArg> args;
  for (const std::string& t : c.texts) args.emplace_back(t);
  for (long long n : c.numbers) args.emplace_back(n);
  switch (args.size()) {
    case 0: return format_text(c.format);
    case 1: return format_text(c.format, {args[0]});
    default: return format_text(c.format, {args[0], args[1]});
  }
}

TEST(Console, FormatConversions) {
  // Without "l" a number is cut to 16 bits before its sign is read: 65535 prints as -1 with %d,
  // and -1 as 65535 with %u. With "l" the cut is at 32 bits. The "-" flag overrides "0", and zeros
  // go between sign and digits, so -42 in width 5 gives -0042.
  const FormatCase cases[] = {
      {"%x", {}, {255}, "FF"},
      {"%lx", {}, {0xDEADBEEFLL}, "DEADBEEF"},
      {"%x", {}, {0x12345}, "2345"},  // 16 bits without "l"
      {"%o", {}, {8}, "10"},
      {"%d", {}, {-1}, "-1"},
      {"%d", {}, {65535}, "-1"},
      {"%u", {}, {-1}, "65535"},
      {"%ld", {}, {100000}, "100000"},
      {"%lu", {}, {-1}, "4294967295"},
      {"%ld", {}, {-2147483648LL}, "-2147483648"},
      {"%c%c", {}, {'O', 'K'}, "OK"},
      {"[%5d]", {}, {42}, "[   42]"},
      {"[%-5d]", {}, {42}, "[42   ]"},
      {"[%05d]", {}, {42}, "[00042]"},
      {"[%05d]", {}, {-42}, "[-0042]"},
      {"[%-05d]", {}, {42}, "[42   ]"},
      {"[%2d]", {}, {123}, "[123]"},
      {"[%.3s]", {"abcdef"}, {}, "[abc]"},
      {"[%6s]", {"ab"}, {}, "[    ab]"},
      {"[%-6.1s]", {"ab"}, {}, "[a     ]"},
      {"100%%", {}, {}, "100%"},
      {"a%qb", {}, {}, "aqb"},        // the "%" of an unknown conversion goes
      {"a%5qb", {}, {}, "a5qb"},
      {"end%", {}, {}, "end"},
      {"%s=%d", {"n"}, {7}, "n=7"},
      {"%d %s", {}, {}, "0 "},        // missing arguments
      {" open(%s,%x) !O_RAW ", {"C:\\A"}, {0x101}, " open(C:\\A,101) !O_RAW "},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(format_case(c), c.expected) << c.format;
}

TEST(Console, StringsAreCutAt200CharactersWithoutAPrecision) {
  const std::string long_text(250, 'x');
  EXPECT_EQ(format_text("%s", {long_text}), std::string(200, 'x'));
  // An explicit precision replaces the limit of 200 in both directions, so all 250 characters come
  // through.
  EXPECT_EQ(format_text("%.250s", {long_text}), long_text);
  EXPECT_EQ(format_text("%s", {"short"}), "short");
}

TEST(Console, VersionText) { EXPECT_EQ(version_text(), "ZEB 1.11M"); }

// record_report carries no context of its own, so the reports are collected in a global that the
// test must clear first.
std::vector<std::pair<int, std::string>> g_reports;
void record_report(int number, const std::string& message) { g_reports.emplace_back(number, message); }

TEST(Console, ReportErrorHandsNumberAndMessageToTheHook) {
  set_error_hook(record_report);
  g_reports.clear();
  report_error(kErrorUnnumbered, " x ");
  report_error(60, " Bad %s ", {"dir"});
  // Without a hook a report is dropped, so error 51 must be absent from the list. The reset also
  // keeps later tests from recording here.
  set_error_hook(nullptr);
  report_error(51, " nobody hears ");
  const std::vector<std::pair<int, std::string>> expected = {{0, " x "}, {60, " Bad dir "}};
  EXPECT_EQ(g_reports, expected);
}

// Runs body in a child process whose standard output is the host file
// `path` (or the pty slave `fd`), with a fresh DOS layer; body's result is
// the child's exit code.
void in_child(int out_fd, const std::function<int()>& body) {
  // The redirection and the DOS reset happen in the child only. A body must return 0 for success,
  // as any other exit code fails the test.
  EXPECT_EXIT(
      {
        dup2(out_fd, 1);
        dos::reset();
        std::_Exit(body());
      },
      ::testing::ExitedWithCode(0), "");
}

class ConsoleOutput : public ::testing::Test {
 protected:
  std::string run_to_file(const std::function<int()>& body) {
    const std::string path = m_.host("out.bin");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // The child inherits the open descriptor. in_child returns only after the child has ended, so
    // the file is complete when it is read back.
    in_child(fd, body);
    ::close(fd);
    return m_.read_file("out.bin");
  }
  zebtest::Machine m_;
};

// Tells from inside the child how many bytes have really left the buffer. A failed fstat gives -1,
// which no expected size matches.
off_t stdout_size() {
  struct stat st;
  return fstat(1, &st) == 0 ? st.st_size : -1;
}

TEST_F(ConsoleOutput, FileOutputIsBufferedUntilFlushed) {
  std::string out = run_to_file([] {
    console_write("one\r\n");
    console_write(std::string(70000, 'z'));  // more than the buffer holds
    // The 5 bytes of the first write and the 70000 of the second are already in the file, hence
    // 70005. The three bytes of "two" stay in memory until the flush, so the second size is the
    // same.
    off_t before = stdout_size();
    console_write("two");
    off_t middle = stdout_size();
    flush_console();
    return before == 70005 && middle == 70005 && !console_failed() ? 0 : 1;
  });
  EXPECT_EQ(out, "one\r\n" + std::string(70000, 'z') + "two");
}

TEST_F(ConsoleOutput, VerboseDecidesWhatIsShown) {
  std::string out = run_to_file([] {
    set_error_hook(unseal_error_hook);
    verbose = false;
    int quiet = show_status("hidden %s", {"x"});
    report_error(51, " hidden ");
    verbose = true;
    show_status("UnSealing: %s => ", {"MSG1"});
    // Only a positive number gets the "Error 60: " prefix; the unnumbered report and -2 show their
    // bare text. Each report stands between line breaks of its own.
    report_error(kErrorUnnumbered, " Please set clock ");
    report_error(60, " Bad %s ", {"dir"});
    report_error(-2, " neg ");
    flush_console();
    return quiet == 0 ? 0 : 1;
  });
  EXPECT_EQ(out,
            "UnSealing: MSG1 => \r\n Please set clock \r\n"
            "\r\nError 60:  Bad dir \r\n\r\n neg \r\n");
}

TEST_F(ConsoleOutput, WriteFailuresAreOnlyMarked) {
  // Writing to a descriptor opened read-only fails even for root, which makes the failure certain.
  // The flush comes before the question because text still in the buffer has not met the
  // descriptor yet.
  int fd = ::open("/dev/null", O_RDONLY);
  in_child(fd, [] {
    console_write("lost");
    flush_console();
    return console_failed() ? 0 : 1;
  });
  ::close(fd);
}

TEST(ConsoleDevice, TerminalOutputIsWrittenAtOnce) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = ::open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  struct termios raw;
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  // Raw mode stops the terminal from adding a carriage return before "\n", which would change the
  // nine bytes compared below.
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  in_child(slave, [master] {
    console_write("at once\r\n");
    std::string got;
    struct pollfd p = {master, POLLIN, 0};
    // No flush is called, so the text has to arrive by itself. One read may bring only a part,
    // hence the loop, and the ten-second limit turns a missing write into a failure instead of a
    // hang.
    while (got.size() < 9 && poll(&p, 1, 10000) == 1) {
      char buf[64];
      ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    return got == "at once\r\n" ? 0 : 1;
  });
  ::close(slave);
  ::close(master);
}

}  // namespace
}  // namespace zeb
