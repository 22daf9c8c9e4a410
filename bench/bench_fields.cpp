// The header fields that UNSEAL reads and writes for every message, each
// beside a floor of the same run:
//   Parsedate         the Date field ("5-Mar-05 14:30") and the empty text
//                     of a message without a received date; the floor reads
//                     the same fixed shape by hand.
//   Scanaddress       the first address of From and of To; the floor
//                     splits the same texts by hand into the same record.
//   Format            the six formatted lines of the unsealed header (four
//                     address parts, two dates) appended to one text; the
//                     floor appends the finished bytes.
//   HeaderLines       the header lines into a field list; the floor finds
//                     the same line ends and colons.
//   LoadMcb           the record from the field list; the floor copies the
//                     field values that the record keeps.
//   ReadHeader        the header read from the open message file; the floor
//                     reads the same bytes from the host file and finds the
//                     line ends.
//
//   build-bench/bench/bench_fields [--benchmark_filter=Parsedate]
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "address/address.h"
#include "bench_support.h"
#include "common/dosfile.h"
#include "datetime/calendar.h"
#include "datetime/parsedate.h"
#include "files/fileops.h"
#include "message/header.h"

namespace {

using namespace zeb;

const Datetime kNow = Makedate(3, 1, 2005) + 10 * 3600;  // before the message's date
constexpr std::string_view kDate = "5-Mar-05 14:30";
constexpr std::string_view kFrom = "mary . mail @ MYHOST (Mary Major)";
constexpr std::string_view kTo = "john . mail @ MYHOST";

// -------------------------------------------------------------- Parsedate

void Parsedate_Date(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view text = kDate;
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(Parsedate(text, 0, kNow));
  }
}

void Parsedate_Empty(benchmark::State& state) {
  for (auto _ : state) {
    std::string_view text;
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(Parsedate(text, 0, kNow));
  }
}

int two_digits(std::string_view s, size_t& i) {
  int v = 0;
  for (int k = 0; k < 2 && i < s.size() && s[i] >= '0' && s[i] <= '9'; ++k) v = v * 10 + (s[i++] - '0');
  return v;
}

// "d-Mon-yy hh:mm" and nothing else.
Datetime floor_date(std::string_view s) {
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  static const int kBefore[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  size_t i = 0;
  const int day = two_digits(s, i);
  if (i + 5 > s.size() || s[i] != '-') return 0;
  int month = 0;
  while (month < 12 && std::memcmp(kMonths + 3 * month, s.data() + i + 1, 3) != 0) ++month;
  i += 4;
  if (month == 12 || s[i++] != '-') return 0;
  const int year = 2000 + two_digits(s, i);
  ++i;
  const int hour = two_digits(s, i);
  ++i;
  const int minute = two_digits(s, i);
  int64_t days = (year - 1970) * 365 + (year - 1969) / 4 + kBefore[month] + (month > 1 && year % 4 == 0) + day - 1;
  return static_cast<Datetime>(((days * 24 + hour) * 60 + minute) * 60);
}

void Parsedate_Floor(benchmark::State& state) {
  if (floor_date(kDate) != Parsedate(kDate, 0, kNow)) state.SkipWithError("floor reads another date");
  for (auto _ : state) {
    std::string_view text = kDate;
    benchmark::DoNotOptimize(text);
    benchmark::DoNotOptimize(floor_date(text));
  }
}

// ------------------------------------------------------------ Scanaddress

void Scanaddress_FromAndTo(benchmark::State& state) {
  for (auto _ : state) {
    AddressRecord from, to;
    size_t p = 0, q = 0;
    benchmark::DoNotOptimize(Scanaddress(kFrom, p, from));
    benchmark::DoNotOptimize(Scanaddress(kTo, q, to));
    benchmark::DoNotOptimize(from);
    benchmark::DoNotOptimize(to);
  }
}

bool is_floor_name(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// "user . app @ group" with an optional "(comment)" and nothing else.
void floor_address(std::string_view s, AddressRecord& r) {
  size_t i = 0;
  auto name = [&]() {
    while (i < s.size() && s[i] == ' ') ++i;
    size_t start = i;
    while (i < s.size() && is_floor_name(s[i])) ++i;
    std::string_view n = s.substr(start, i - start);
    while (i < s.size() && s[i] == ' ') ++i;
    return n;
  };
  r.user.emplace(name());
  ++i;  // "."
  r.application.emplace(name());
  ++i;  // "@"
  r.workgroup.emplace(name());
  if (i < s.size() && s[i] == '(') {
    size_t close = s.find(')', i);
    r.comment.emplace(s.substr(i + 1, close - i - 1));
  }
}

void Scanaddress_Floor(benchmark::State& state) {
  {
    AddressRecord a, b;
    size_t p = 0;
    (void)Scanaddress(kFrom, p, a);
    floor_address(kFrom, b);
    if (a.user != b.user || a.application != b.application || a.workgroup != b.workgroup || a.comment != b.comment)
      state.SkipWithError("floor reads another address");
  }
  for (auto _ : state) {
    AddressRecord from, to;
    floor_address(kFrom, from);
    floor_address(kTo, to);
    benchmark::DoNotOptimize(from);
    benchmark::DoNotOptimize(to);
  }
}

// ----------------------------------------------------------------- Format

struct Formatted {
  AddressRecord from, to;
  Datetime date;
};

Formatted formatted_input() {
  Formatted f;
  size_t p = 0, q = 0;
  (void)Scanaddress(kFrom, p, f.from);
  (void)Scanaddress(kTo, q, f.to);
  f.date = Parsedate(kDate, 0, kNow);
  return f;
}

// The way the unsealed header is made: each part formatted, then appended
// with its line end.
void format_lines(std::string& h, std::string& part, const Formatted& f) {
  for (const AddressRecord* a : {&f.from, &f.to}) {
    h.append(Fmtaddress(part, *a, kAddrUserPart)).append("\r\n");
    h.append(Fmtaddress(part, *a, kAddrWorkgroupPart)).append("\r\n");
  }
  h.append(Fmtdate(f.date, kHeaderDateFlags)).append("\r\n");
  h.append(Fmtdate(f.date, kHeaderDateFlags)).append("\r\n");
}

// The same lines appended in place.
void append_lines(std::string& h, const Formatted& f) {
  for (const AddressRecord* a : {&f.from, &f.to}) {
    append_address(h, *a, kAddrUserPart);
    h.append("\r\n");
    append_address(h, *a, kAddrWorkgroupPart);
    h.append("\r\n");
  }
  append_date(h, f.date, kHeaderDateFlags);
  h.append("\r\n");
  append_date(h, f.date, kHeaderDateFlags);
  h.append("\r\n");
}

void Format_Lines(benchmark::State& state) {
  const Formatted f = formatted_input();
  std::string h, part;
  h.reserve(256);
  for (auto _ : state) {
    h.clear();
    format_lines(h, part, f);
    benchmark::DoNotOptimize(h.data());
  }
}

void Format_Appended(benchmark::State& state) {
  const Formatted f = formatted_input();
  std::string h, expected, part;
  format_lines(expected, part, f);
  append_lines(h, f);
  if (h != expected) state.SkipWithError("appended lines differ");
  h.reserve(256);
  for (auto _ : state) {
    h.clear();
    append_lines(h, f);
    benchmark::DoNotOptimize(h.data());
  }
}

void Format_Floor(benchmark::State& state) {
  const Formatted f = formatted_input();
  std::string expected, part, h;
  format_lines(expected, part, f);
  h.reserve(256);
  for (auto _ : state) {
    h.clear();
    std::string_view bytes = expected;
    benchmark::DoNotOptimize(bytes);
    h.append(bytes);
    benchmark::DoNotOptimize(h.data());
  }
}

// ----------------------------------------------------- header and record

std::string header_lines() { return zebbench::message_header("NNNNP", "Hello John").substr(3); }

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (size_t feed; (feed = text.find('\n')) != std::string_view::npos; text.remove_prefix(feed + 1))
    lines.push_back(text.substr(0, feed > 0 && text[feed - 1] == '\r' ? feed - 1 : feed));
  return lines;
}

void HeaderLines_Parse(benchmark::State& state) {
  const std::string text = header_lines();
  const std::vector<std::string_view> lines = split_lines(text);
  for (auto _ : state) {
    HeaderFields fields;
    fields.reserve(16);
    for (std::string_view line : lines) benchmark::DoNotOptimize(parse_header_line(line, fields));
    benchmark::DoNotOptimize(fields.size());
  }
}

void HeaderLines_Floor(benchmark::State& state) {
  const std::string text = header_lines();
  const std::vector<std::string_view> lines = split_lines(text);
  std::vector<HeaderField> fields;
  fields.reserve(16);
  for (auto _ : state) {
    fields.clear();
    for (std::string_view line : lines) {
      benchmark::DoNotOptimize(line);
      size_t colon = line.find(':');
      HeaderField f;
      f.name = line.substr(0, colon);
      f.value = line.substr(colon + 2);
      fields.push_back(f);
    }
    benchmark::DoNotOptimize(fields.data());
  }
}

// A message file on the emulated drive, open for the record's body
// position (a seek that makes no host call).
class MessageFile {
 public:
  MessageFile() {
    zebbench::make_installation(machine_);
    zebbench::put(machine_.host("MSG"), zebbench::message_header("NNNNP", "Hello John") + "\r\nBody\r\n");
    handle_ = Openfile("C:\\MSG", kOpenRead | kOpenRaw);
    if (handle_ >= 0) header_ = read_header(handle_);
  }
  ~MessageFile() {
    if (handle_ >= 0) (void)file_close(handle_);  // only read from
  }
  bool ok() const { return header_.status == HeaderRead::kFields; }
  std::string host_path() const { return machine_.host("MSG"); }
  int handle() const { return handle_; }
  const HeaderFields& fields() const { return header_.fields; }

 private:
  zebbench::Machine machine_;
  int handle_ = -1;
  HeaderRead header_;
};

void LoadMcb_Record(benchmark::State& state) {
  MessageFile file;
  if (!file.ok()) state.SkipWithError("no message");
  for (auto _ : state) {
    McbRecord mcb;
    benchmark::DoNotOptimize(load_mcb(file.fields(), mcb, file.handle(), "JOHN", kNow));
    benchmark::DoNotOptimize(mcb);
  }
}

void LoadMcb_Floor(benchmark::State& state) {
  MessageFile file;
  if (!file.ok()) state.SkipWithError("no message");
  for (auto _ : state) {
    McbRecord mcb;
    for (const HeaderField& f : file.fields()) {
      std::string_view value = f.value.value_or(std::string_view());
      benchmark::DoNotOptimize(value);
      switch (f.name.size()) {
        case 3: mcb.version.assign(value); break;
        case 11: mcb.options.assign(value); break;
        case 16: mcb.application_name.assign(value); break;
        case 7: mcb.subject.assign(value); break;
        default: break;
      }
    }
    benchmark::DoNotOptimize(mcb);
  }
}

// The header read from the open message file, from its first byte.
void ReadHeader_File(benchmark::State& state) {
  MessageFile file;
  if (!file.ok()) state.SkipWithError("no message");
  for (auto _ : state) {
    if (file_seek(file.handle(), 0, 0) != 0) state.SkipWithError("seek failed");
    HeaderRead header = read_header(file.handle());
    benchmark::DoNotOptimize(header.fields.size());
  }
}

// The same bytes read from the host file into one block, and their line
// ends found.
void ReadHeader_Floor(benchmark::State& state) {
  MessageFile file;
  const int fd = ::open(file.host_path().c_str(), O_RDONLY);
  if (fd < 0) state.SkipWithError("no message");
  char block[16384];
  for (auto _ : state) {
    const ssize_t n = ::pread(fd, block, sizeof block, 0);
    size_t lines = 0;
    for (const char* p = block; (p = static_cast<const char*>(std::memchr(p, '\n', block + n - p))); ++p) ++lines;
    benchmark::DoNotOptimize(lines);
  }
  if (fd >= 0) ::close(fd);
}

BENCHMARK(Parsedate_Date);
BENCHMARK(Parsedate_Empty);
BENCHMARK(Parsedate_Floor);
BENCHMARK(Scanaddress_FromAndTo);
BENCHMARK(Scanaddress_Floor);
BENCHMARK(Format_Lines);
BENCHMARK(Format_Appended);
BENCHMARK(Format_Floor);
BENCHMARK(HeaderLines_Parse);
BENCHMARK(HeaderLines_Floor);
BENCHMARK(LoadMcb_Record);
BENCHMARK(LoadMcb_Floor);
BENCHMARK(ReadHeader_File);
BENCHMARK(ReadHeader_Floor);

}  // namespace

BENCHMARK_MAIN();
