// The encoders of the writing side: the two body encodings and the
// unstructured header fields, plain, folded or in encoded words.
#include "mime/encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "mime/writer.h"

namespace {

// The chunks go through one encoder, so state held between two add calls is under test as well.
// end() has to follow the last add: it settles what was held back, as with "end\r", where the
// final carriage return could still have been half of a line end.
std::string qp(const std::vector<std::string>& chunks) {
  std::string out;
  zeb::QuotedPrintable q(out);
  for (const std::string& c : chunks) q.add(c);
  q.end();
  return out;
}

std::string b64(const std::vector<std::string>& chunks) {
  std::string out;
  zeb::Base64Lines b(out);
  for (const std::string& c : chunks) b.add(c);
  b.end();
  return out;
}

// Quoted-printable decoding with the line breaks as CR LF (the canonical
// form of text).
std::string qp_decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The encoder writes CR LF as a bare "\n" and a lone line feed as "=0A", so a newline met here
    // can only stand for CR LF.
    if (text[i] == '\n') {
      out += "\r\n";
    } else if (text[i] == '=' && i + 1 < text.size() && text[i + 1] == '\n') {
      // A soft break adds nothing to the result. Without the extra step its newline would be read
      // on the next turn as a real line end.
      ++i;
    } else if (text[i] == '=') {
      // std::stoi throws when no hex digit follows, so this decoder suits the encoder's own output
      // and not damaged mail.
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

size_t longest_line(const std::string& text) {
  size_t longest = 0, start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    longest = std::max(longest, end - start);
  // The rest after the last newline counts as a line too; it is empty when the text ends in one.
  return std::max(longest, text.size() - start);
}

TEST(MimeQuotedPrintable, KeepsEveryByteAndBreaksOnlyAtCrLf) {
  struct Case {
    std::vector<std::string> in;
    std::string out;
  };
  // Text without a closing CR LF ends in a soft break, so that decoding adds no line end. A line
  // holds 76 characters with its "=": 80 letters split into 75 and 5, and after 74 letters "=3D"
  // would reach column 77, so it moves whole to the next line. A blank is coded only before a line
  // break or at the end of the input.
  const Case cases[] = {
      {{""}, ""},
      {{"abc\r\ndef"}, "abc\ndef=\n"},
      {{"abc\r\n"}, "abc\n"},
      {{"a \r\n"}, "a=20\n"},
      {{"tab\t"}, "tab=09=\n"},
      {{"a b"}, "a b=\n"},
      {{"lone\nfeed"}, "lone=0Afeed=\n"},
      {{"cr\ronly"}, "cr=0Donly=\n"},
      {{"end\r"}, "end=0D=\n"},
      {{"blank \r"}, "blank =0D=\n"},
      {{"x=y"}, "x=3Dy=\n"},
      {{"\x1a\x7f"}, "=1A=7F=\n"},
      {{"\xC3\xA9"}, "=C3=A9=\n"},
      {{"a\r", "\nb"}, "a\nb=\n"},
      {{"a ", "\r\n"}, "a=20\n"},
      {{std::string(80, 'a')}, std::string(75, 'a') + "=\n" + std::string(5, 'a') + "=\n"},
      {{std::string(74, 'a') + "="}, std::string(74, 'a') + "=\n=3D=\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in[0]);
    EXPECT_EQ(qp(c.in), c.out);
  }
}

TEST(MimeQuotedPrintable, RandomBytesInRandomChunksComeBack) {
  // A fixed seed and plain remainders give the same inputs on each run and with each standard
  // library, so a failure can be repeated.
  std::mt19937 random(17);
  // The literal has ten characters; the length of 11 takes in its closing zero byte, so NUL is
  // drawn as well.
  const std::string alphabet = std::string("ab =\t\r\n\x1a\xC3\xA9", 11);
  for (int round = 0; round < 300; ++round) {
    std::string input;
    const int n = static_cast<int>(random() % 400);
    for (int i = 0; i < n; ++i) input += alphabet[random() % alphabet.size()];
    std::vector<std::string> chunks;
    for (size_t at = 0; at < input.size();) {
      // At least 1, or the loop would not advance. The last chunk may ask for more than is left:
      // substr cuts it short and the overshoot of "at" ends the loop.
      size_t len = 1 + random() % 50;
      chunks.push_back(input.substr(at, len));
      at += len;
    }
    const std::string text = qp(chunks);
    EXPECT_EQ(qp_decode(text), input);
    EXPECT_LE(longest_line(text), 76u);
    // Where the input was cut must not show in the output.
    EXPECT_EQ(text, qp({input}));
    EXPECT_TRUE(text.empty() || text.back() == '\n');
    // No blank before a line break: readers may drop it.
    EXPECT_EQ(text.find(" \n"), std::string::npos);
    EXPECT_EQ(text.find("\t\n"), std::string::npos);
    // The boundary of a multipart message cannot occur in the text.
    EXPECT_EQ(text.find(zeb::kMailBoundary), std::string::npos);
    if (HasFailure()) return;
  }
}

TEST(MimeBase64, KnownVectorsLinesAndChunks) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},           {"f", "Zg==\n"},         {"fo", "Zm8=\n"},         {"foo", "Zm9v\n"},
      {"foob", "Zm9vYg==\n"}, {"fooba", "Zm9vYmE=\n"}, {"foobar", "Zm9vYmFy\n"},
  };
  for (const auto& [in, out] : vectors) {
    EXPECT_EQ(b64({in}), out) << in;
    // The cut after the first byte makes a group of three span two chunks. The size is tested
    // because substr(1) throws on an empty string.
    EXPECT_EQ(b64({in.substr(0, 1), in.size() > 1 ? in.substr(1) : ""}), out) << in;
  }
  // 512 bytes make 171 groups, the last one padded, which is 684 characters or exactly nine lines
  // of 76.
  std::string all;
  for (int round = 0; round < 2; ++round)
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  const std::string text = b64({all});
  EXPECT_EQ(longest_line(text), 76u);
  std::vector<std::string> odd;
  // Seven is no multiple of three, so the bytes carried over at a chunk's end run through 1, 2 and
  // 0.
  for (size_t at = 0; at < all.size(); at += 7) odd.push_back(all.substr(at, 7));
  EXPECT_EQ(b64(odd), text);
}

TEST(MimeUnstructuredField, PlainFoldedOrEncoded) {
  struct Case {
    std::string value;
    std::string out;
  };
  // Values are in code page 437, where 0x81 is ü and 0xE1 is ß. A trailing blank is encoded
  // because it could get lost at the line's end, and a value that looks like an encoded word is
  // encoded itself, or a reader would turn it into "x".
  const Case cases[] = {
      {"", "Subject:\n"},
      {"Lunch on Friday?", "Subject: Lunch on Friday?\n"},
      {"Gr\x81\xE1" "e", "Subject: =?utf-8?q?Gr=C3=BC=C3=9Fe?=\n"},
      {"two words", "Subject: two words\n"},
      {"trailing ", "Subject: =?utf-8?q?trailing_?=\n"},
      {"=?utf-8?q?x?=", "Subject: =?utf-8?q?=3D=3Futf-8=3Fq=3Fx=3F=3D?=\n"},
      {"tab\there", "Subject: =?utf-8?q?tab=09here?=\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(zeb::unstructured_field("Subject", c.value), c.out) << c.value;
}

// Long values keep to the line lengths and unfold to what they were.
TEST(MimeUnstructuredField, LongValuesFoldAndUnfold) {
  auto unfold = [](std::string field) {
    // Only the newline goes; the blank after it belongs to the value. The field's last newline has
    // no blank behind it and stays.
    for (size_t at; (at = field.find("\n ")) != std::string::npos;) field.erase(at, 1);
    return field;
  };
  std::string words;
  while (words.size() < 500) words += "word ";
  // The value must not end in a blank, or it would be encoded instead of folded.
  words += "end";
  const std::string plain = zeb::unstructured_field("X-ZEB-Subject", words);
  EXPECT_LE(longest_line(plain), 78u);
  EXPECT_EQ(unfold(plain), "X-ZEB-Subject: " + words + "\n");

  const std::string solid(2000, 'y');  // no blank to fold at
  const std::string encoded = zeb::unstructured_field("Subject", solid);
  EXPECT_LE(longest_line(encoded), 76u);
  EXPECT_EQ(encoded.rfind("Subject: =?utf-8?q?", 0), 0u);

  const std::string accents(300, '\x82');
  // Name and colon take 71 columns. The frame of an encoded word alone needs 12, so the first word
  // has to start on a continuation line.
  const std::string many = zeb::unstructured_field(std::string(70, 'N'), accents);
  EXPECT_LE(longest_line(many), 76u);
}

}  // namespace
