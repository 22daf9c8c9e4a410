// The conversions of Internet mail into code page 437: charsets, encoded
// words, transfer encodings, line ends, HTML, dates, addresses, and the
// content of whole messages.
#include <gtest/gtest.h>

#include <string>

#include "mime/decode.h"
#include "mime/mime.h"
#include "text/boundary.h"

namespace {

using zeb::Conversion;

// Code page 437 text shown as UTF-8, so that the tables read plainly.
std::string shown(const std::string& cp437) { return dos::cp437_to_utf8(cp437); }

struct CharsetCase {
  const char* charset;
  std::string bytes;
  std::string expected;  // UTF-8
  // How many characters ended up as "?", whether they could not be decoded or have no place in
  // code page 437.
  size_t replaced;
};

TEST(Charset, IntoCodePage437) {
  const CharsetCase cases[] = {
      {"utf-8", "Gr\xC3\xBC\xC3\x9F" "e", "Grüße", 0},
      {"UTF-8", "\xE2\x82\xAC 5", "? 5", 1},                  // the euro sign is not in code page 437
      {"utf-8", "a\xFF" "b", "a?b", 1},                       // no UTF-8: U+FFFD, then "?"
      {"utf-8", "\xC3", "?", 1},                              // a sequence cut short
      {"iso-8859-1", "caf\xE9 \xA3\xB1", "café £±", 0},
      {"ISO-8859-1", "\xD8", "?", 1},                         // Ø is not in code page 437
      {"windows-1252", "\x93" "q\x94 \x80 \xE9", "?q? ? é", 3}, // curly quotes and the euro lack
      {"windows-1252", "\x81", "?", 1},                       // undefined in Windows-1252
      {"cp1252", "\xFC", "ü", 0},
      {"iso-8859-15", "\xA4", "?", 1},                        // the euro again
      {"us-ascii", "plain\xE9", "plain?", 1},
      {"ibm437", "\x81\x9A", "üÜ", 0},
  };
  for (const CharsetCase& c : cases) {
    // Each case starts with its own counters. Both steps report into the same object, and a broken
    // byte that passes through U+FFFD must still count once, not once per step.
    Conversion conv;
    std::string out = zeb::to_cp437(zeb::decode_charset(c.bytes, c.charset, conv), conv);
    EXPECT_EQ(shown(out), c.expected) << c.charset << " " << c.bytes;
    EXPECT_EQ(conv.replaced, c.replaced) << c.charset << " " << c.bytes;
    EXPECT_FALSE(conv.unknown_charset) << c.charset;
  }
}

TEST(Charset, UnknownOneKeepsAsciiAndSaysSo) {
  Conversion conv;
  // 0xE9 must not be taken for ISO-8859-1: that would give é, which code page 437 has, and the
  // reader would see a wrong letter instead of "?".
  std::string out = zeb::to_cp437(zeb::decode_charset("ab\xE9", "koi8-r", conv), conv);
  EXPECT_EQ(out, "ab?");
  EXPECT_TRUE(conv.unknown_charset);
}

TEST(EncodedWords, HeaderText) {
  // The blank of "one two" survives only because it is coded as "_" inside the second word; the
  // blank and tab between the two words are dropped. Next to plain text the blanks stay. A word
  // that is not closed or names no known encoding is left as it stands, so nothing of the header
  // is lost.
  const struct {
    const char* value;
    const char* expected;  // UTF-8
  } cases[] = {
      {"plain subject", "plain subject"},
      {"=?utf-8?q?Gr=C3=BC=C3=9Fe?=", "Grüße"},
      {"=?UTF-8?Q?a_b?=", "a b"},
      {"=?iso-8859-1?b?Y2Fm6Q==?=", "café"},
      {"=?utf-8?q?one?= =?utf-8?q?two?=", "onetwo"},        // blanks between encoded words vanish
      {"=?utf-8?q?one?=  \t =?utf-8?q?_two?=", "one two"},
      {"=?utf-8?q?one?= plain =?utf-8?q?two?=", "one plain two"},
      {"=?windows-1252?q?=93hi=94?=", "?hi?"},
      {"=?utf-8*en?q?lang?=", "lang"},                       // RFC 2231 language
      {"=?utf-8?x?bad?=", "=?utf-8?x?bad?="},                // no such encoding: kept
      {"=?utf-8?q?not closed", "=?utf-8?q?not closed"},
      {"raw \xC3\xA9t\xC3\xA9", "raw été"},                  // 8-bit UTF-8 header
      {"raw \xE9t\xE9", "raw été"},                          // 8-bit, no UTF-8: ISO-8859-1
      {"tab\there", "tab here"},
  };
  for (const auto& c : cases) {
    Conversion conv;
    EXPECT_EQ(shown(zeb::to_cp437(zeb::decode_header_text(c.value, conv), conv)), c.expected) << c.value;
  }
}

TEST(TransferEncoding, QuotedPrintableAndBase64) {
  // The decoder is lenient: blanks after a soft break's "=" are skipped, "=G1" stays as text, a
  // lone "=" at the end is dropped and lower-case digits count. Base64 runs across line breaks.
  // Encoding names match in upper or lower case, and an unknown encoding leaves the text
  // unchanged. The expected "AAEC/w==" bytes need an explicit length because the first one is
  // zero.
  const struct {
    const char* encoding;
    std::string text;
    std::string expected;
  } cases[] = {
      {"quoted-printable", "a=3Db", "a=b"},
      {"quoted-printable", "soft=\r\nbreak", "softbreak"},
      {"quoted-printable", "soft=  \nbreak", "softbreak"},
      {"quoted-printable", "line\r\nnext=0D=0A", "line\r\nnext\r\n"},
      {"quoted-printable", "bad=G1 and =", "bad=G1 and "},
      {"quoted-printable", "lower=e9", std::string("lower\xE9")},
      {"Quoted-Printable", "=C3=BC", "\xC3\xBC"},
      {"base64", "aGVsbG8=", "hello"},
      {"base64", "aGVs\r\nbG8gd29y\nbGQ=", "hello world"},
      {"BASE64", "AAEC/w==", std::string("\x00\x01\x02\xFF", 4)},
      {"base64", "", ""},
      {"7bit", "as =3D is", "as =3D is"},
      {"8bit", "\xE9", "\xE9"},
      {"x-unknown", "kept", "kept"},
  };
  for (const auto& c : cases) EXPECT_EQ(zeb::decode_transfer(c.text, c.encoding), c.expected) << c.text;
}

TEST(LineEnds, BecomeCrLf) {
  // CR LF is one line end, while a CR or LF on its own is one too. So "a\r\r\n" has two, the lone
  // CR and then the pair, and "a\n\r\nb" has two and not three. The byte 0x1A passes through and
  // does not end the text.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\nb\n", "a\r\nb\r\n"},     {"a\r\nb", "a\r\nb"},     {"a\rb\r", "a\r\nb\r\n"},
      {"a\n\r\nb", "a\r\n\r\nb"},   {"a\r\r\n", "a\r\n\r\n"}, {"", ""},
      {std::string("\x1A\n", 2), std::string("\x1A\r\n", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(zeb::crlf_lines(c.in), c.out);
}

TEST(Html, BecomesText) {
  // Conversion works on Unicode, before anything is mapped to code page 437. The end of one
  // paragraph and the start of the next give a single line break, and text that is not empty ends
  // in one. Runs of blanks and newlines shrink to one blank, but a no-break space stays as U+00A0.
  // An entity that is not known is kept as written.
  const struct {
    const char32_t* html;
    const char32_t* text;
  } cases[] = {
      {U"<p>Hello <b>world</b></p><p>next</p>", U"Hello world\nnext\n"},
      {U"one<br>two<br/>three", U"one\ntwo\nthree\n"},
      {U"a&amp;b &lt;c&gt; &#233; &#xE9; &nbsp;x", U"a&b <c> \u00e9 \u00e9 \u00a0x\n"},
      {U"<style>p {color: red}</style>shown<script>hidden()</script>", U"shown\n"},
      {U"  many \n\n  blanks  ", U"many blanks\n"},
      {U"&unknown; & alone", U"&unknown; & alone\n"},
      {U"", U""},
  };
  for (const auto& c : cases) EXPECT_EQ(zeb::html_to_text(c.html), std::u32string(c.text));
}

TEST(MailDate, ToUtc) {
  // 1110029400 is 5 March 2005, 13:30:00 UTC. The zone is subtracted: 14:30 at +0100 and 08:30 at
  // -0500 both lead there. Weekday and seconds may be absent, and the two-digit year 05 means
  // 2005.
  const struct {
    const char* text;
    int64_t utc;  // -1: unreadable
  } cases[] = {
      {"Sat, 05 Mar 2005 14:30:00 +0100", 1110029400},
      {"5 Mar 2005 13:30:00 +0000", 1110029400},
      {"Sat, 5 Mar 2005 08:30 -0500", 1110029400},
      {"Sat, 05 Mar 2005 13:30:00 GMT", 1110029400},
      {"Sat, 05 Mar 2005 08:30:00 EST", 1110029400},
      {"Sat, 05 Mar 05 13:30:00 UT (comment)", 1110029400},
      {"Thu, 29 Feb 2024 23:59:59 +0000", 1709251199},
      {"Sat, 05 Xyz 2005 13:30:00 +0000", -1},
      {"Sat, 05 Mar 2005 25:30:00 +0000", -1},
      {"Sat, 05 Mar 99999999999999999 13:30:00 +0000", -1},  // no year of a calendar
      {"Sat, 05 Mar 2005 13:30:00 +01000", 1110029400},       // a zone that is none counts as UTC
      {"yesterday", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    std::optional<int64_t> t = zeb::mail_date_utc(c.text);
    // In the branch below, value_or makes a date that was not read show up as a failed comparison;
    // dereferencing the empty optional would be undefined.
    if (c.utc < 0) EXPECT_FALSE(t) << c.text;
    else EXPECT_EQ(t.value_or(-1), c.utc) << c.text;
  }
}

TEST(Addresses, OfAList) {
  Conversion conv;
  // The list mixes the forms an address can take. The comma inside the quotes of "Doe, Jane" does
  // not separate, a comment in parentheses serves as the display name, and a group gives its
  // members without its own name. The quotes around a local part are removed.
  std::vector<zeb::MailAddress> a = zeb::address_list(
      "John Smith <john.mail@office>, mary@sales.hq (Mary M), \"Doe, Jane\" <jane@x.y>, "
      "=?utf-8?q?J=C3=BCrgen?= <j@o>, team: ann@a, bob@b;, <bare@c>, \"quoted local\"@d",
      conv);
  const struct {
    const char *display, *local, *domain;
  } expected[] = {{"John Smith", "john.mail", "office"}, {"Mary M", "mary", "sales.hq"},
                  {"Doe, Jane", "jane", "x.y"},          {"Jürgen", "j", "o"},
                  {"", "ann", "a"},                      {"", "bob", "b"},
                  {"", "bare", "c"},                     {"", "quoted local", "d"}};
  // The loop runs to a.size() but also indexes expected, so a longer result would read past that
  // table; the test has to stop here.
  ASSERT_EQ(a.size(), std::size(expected));
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(shown(a[i].display), expected[i].display) << i;
    EXPECT_EQ(a[i].local, expected[i].local) << i;
    EXPECT_EQ(a[i].domain, expected[i].domain) << i;
  }
}

TEST(Fields, UnfoldedAndCleaned) {
  std::string_view body;
  // Each fold becomes one blank, also where the next line starts with a tab. The line without a
  // colon is dropped together with its continuation, which must not end up in X-Odd. A field
  // without a value is kept, and the first empty line ends the header.
  zeb::MailFields f = zeb::split_entity(
      "Subject: one\r\n two\r\n\tthree\r\nX-Odd: a\rb\r\nno colon here\r\n continued orphan\r\n"
      "Empty:\r\n\r\nthe body\r\n",
      &body);
  ASSERT_EQ(f.size(), 3u);
  EXPECT_EQ(f[0].name, "Subject");
  EXPECT_EQ(f[0].value, "one two three");
  EXPECT_EQ(f[1].value, "a b");  // a carriage return inside a line is no line end
  EXPECT_EQ(f[2].name, "Empty");
  EXPECT_EQ(f[2].value, "");
  EXPECT_EQ(body, "the body\r\n");
  // Names match regardless of case. The "-" would tell a field that was not found from one that is
  // empty.
  EXPECT_EQ(zeb::field_value(f, "SUBJECT").value_or("-"), "one two three");
  EXPECT_FALSE(zeb::field_value(f, "From"));
}

TEST(Parameters, QuotedAndRfc2231) {
  // A name ending in "*" carries charset, language and percent-coded bytes, parted by apostrophes.
  // Sections *0 and *1 are joined in order, and only those with a further "*" are percent-coded,
  // so "%C3%BC" and a plain "x" give "üx". A semicolon inside quotes does not end the value.
  const struct {
    const char *value, *name, *expected;  // expected nullptr: absent
  } cases[] = {
      {"attachment; filename=\"a b.txt\"", "filename", "a b.txt"},
      {"attachment; FILENAME=plain.txt; size=3", "filename", "plain.txt"},
      {"attachment; filename*=UTF-8''gr%C3%BC%C3%9F.txt", "filename", "grüß.txt"},
      {"attachment; filename*=iso-8859-1'de'caf%E9", "filename", "café"},
      {"attachment; filename*0=\"long\"; filename*1=\"name.txt\"", "filename", "longname.txt"},
      {"attachment; filename*0*=UTF-8''%C3%BC; filename*1=x", "filename", "üx"},
      {"application/pdf; name=\"=?utf-8?q?r=C3=A9sum=C3=A9.pdf?=\"", "name", "résumé.pdf"},
      {"multipart/mixed; boundary=\"=_b;1\"", "boundary", "=_b;1"},
      {"text/plain", "charset", nullptr},
  };
  for (const auto& c : cases) {
    Conversion conv;
    std::optional<std::string> v = zeb::mime_parameter(c.value, c.name, conv);
    // The null pointer has to be sorted out first, as comparing a std::string with it is
    // undefined.
    if (!c.expected) EXPECT_FALSE(v) << c.value;
    else EXPECT_EQ(shown(v.value_or("<none>")), c.expected) << c.value;
  }
}

// ------------------------------------------------------------ content

std::string multipart(const std::string& boundary, const std::vector<std::string>& parts) {
  // A part is passed with its own fields, an empty line and its content; one that starts with a
  // line break has no fields. The CR LF put after a part belongs to the delimiter that follows, so
  // "the plain one" comes back without a line end.
  std::string s;
  for (const std::string& p : parts) s += "--" + boundary + "\r\n" + p + "\r\n";
  return s + "--" + boundary + "--\r\n";
}

TEST(Content, TextBodies) {
  // In the base64 case the line feed appears only after decoding and still becomes CR LF, so line
  // ends are converted after the transfer encoding is undone. The plain version wins over HTML
  // although it comes second.
  const struct {
    const char* what;
    std::string message;
    std::string text;  // UTF-8 of the code page 437 text
    bool from_html;
  } cases[] = {
      {"no MIME at all", "Subject: x\n\nline one\nline two\n", "line one\r\nline two\r\n", false},
      {"quoted-printable latin-1",
       "Content-Type: text/plain; charset=iso-8859-1\nContent-Transfer-Encoding: quoted-printable\n\n"
       "caf=E9 au lait, a long line that=\n continues\n",
       "café au lait, a long line that continues\r\n", false},
      {"base64 UTF-8", "Content-Type: text/plain; charset=\"utf-8\"\nContent-Transfer-Encoding: base64\n\n"
                       "R3LDvMOfZQpaZWlsZQ==\n",
       "Grüße\r\nZeile", false},
      {"plain beside HTML",
       "Content-Type: multipart/alternative; boundary=ALT\n\n" +
           multipart("ALT", {"Content-Type: text/html\n\n<p>html</p>", "Content-Type: text/plain\n\nthe plain one"}),
       "the plain one", false},
      {"HTML alone", "Content-Type: text/html; charset=utf-8\n\n<html><body><p>Hi &amp; bye</p></body></html>",
       "Hi & bye\r\n", true},
      {"no body", "Subject: nothing\n\n", "", false},
      {"no empty line", "Subject: header only", "", false},
  };
  for (const auto& c : cases) {
    zeb::MailContent m = zeb::mail_content(c.message);
    // True even where the text is empty: a message without a body still has a text, unlike one
    // that is only an attachment.
    EXPECT_TRUE(m.has_text) << c.what;
    EXPECT_EQ(shown(m.text), c.text) << c.what;
    EXPECT_EQ(m.from_html, c.from_html) << c.what;
    EXPECT_TRUE(m.attachments.empty()) << c.what;
  }
}

TEST(Content, OneAttachmentTwoAttachmentsAndNested) {
  // The explicit length is needed because the first byte is zero.
  const std::string bytes("\x00\x01\xFFpayload", 10);
  const std::string one =
      "Content-Type: multipart/mixed; boundary=\"MIX\"\n\npreamble\n" +
      multipart("MIX", {"Content-Type: text/plain; charset=utf-8\n\nsee attached\n",
                        "Content-Type: application/octet-stream; name=data.bin\n"
                        "Content-Disposition: attachment; filename=\"report.bin\"\n"
                        "Content-Transfer-Encoding: base64\n\nAAH/cGF5bG9hZA==\n"}) +
      "epilogue\n";
  zeb::MailContent m = zeb::mail_content(one);
  // Only the CR LF in front of the delimiter is removed; the part's own "\n" stays and becomes CR
  // LF. Preamble and epilogue do not show up.
  EXPECT_EQ(m.text, "see attached\r\n");
  ASSERT_EQ(m.attachments.size(), 1u);
  // The filename of Content-Disposition goes before the name "data.bin" of Content-Type.
  EXPECT_EQ(m.attachments[0].name, "report.bin");
  EXPECT_EQ(m.attachments[0].bytes, bytes);
  EXPECT_EQ(m.attachments[0].type, "application/octet-stream");

  // A text part marked as an attachment is an attachment, a second text
  // part too: with the first one's attachment, two.
  const std::string two =
      "Content-Type: multipart/mixed; boundary=MIX\n\n" +
      multipart("MIX", {"\nbody", "Content-Type: text/plain\nContent-Disposition: attachment; filename=a.txt\n\nA",
                        "Content-Type: image/png\n\nPNG"});
  m = zeb::mail_content(two);
  EXPECT_EQ(m.text, "body");
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].name, "a.txt");
  EXPECT_EQ(m.attachments[1].bytes, "PNG");

  // multipart/mixed holding an alternative and a file: text plus one.
  const std::string nested =
      "Content-Type: multipart/mixed; boundary=OUT\n\n" +
      multipart("OUT", {"Content-Type: multipart/alternative; boundary=IN\n\n" +
                            multipart("IN", {"Content-Type: text/plain\n\nplain",
                                             "Content-Type: text/html\n\n<b>x</b>"}),
                        "Content-Type: application/pdf; name=\"x.pdf\"\n\n%PDF"});
  m = zeb::mail_content(nested);
  EXPECT_EQ(m.text, "plain");
  // The HTML version belongs to the alternative and must not turn into a second attachment.
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].name, "x.pdf");
  EXPECT_EQ(m.attachments[0].bytes, "%PDF");
}

TEST(Content, AttachmentOnlyAndUnclosedMultipart) {
  zeb::MailContent m = zeb::mail_content("Content-Type: application/zip; name=z.zip\n\nZIPBYTES");
  EXPECT_FALSE(m.has_text);
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].name, "z.zip");

  // There is no closing "--B--", so the last part runs to the end of the message and keeps its
  // final newline, which in an attachment is not changed to CR LF. The text part loses its newline
  // to the delimiter after it.
  m = zeb::mail_content("Content-Type: multipart/mixed; boundary=B\n\n--B\n\ntext\n--B\nContent-Type: x/y\n\nrest\n");
  EXPECT_EQ(m.text, "text");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].bytes, "rest\n");
}

TEST(Content, TenMegabyteAttachment) {
  std::string data(10 * 1024 * 1024, '\0');
  // A varied pattern, unlike a run of equal bytes, shows when bytes are lost or out of place.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 7919) >> 3);
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string b64;
  for (size_t i = 0; i < data.size(); i += 3) {
    uint32_t n = static_cast<uint8_t>(data[i]) << 16;
    // Without the cast a negative char would be sign-extended and overwrite the bits of the first
    // byte.
    if (i + 1 < data.size()) n |= static_cast<uint8_t>(data[i + 1]) << 8;
    if (i + 2 < data.size()) n |= static_cast<uint8_t>(data[i + 2]);
    b64 += kAlphabet[n >> 18 & 63];
    b64 += kAlphabet[n >> 12 & 63];
    b64 += i + 1 < data.size() ? kAlphabet[n >> 6 & 63] : '=';
    // The size leaves a remainder of 1 when divided by 3, so the last group ends in "==".
    b64 += i + 2 < data.size() ? kAlphabet[n & 63] : '=';
    // A full line is 76 characters plus CR LF, 78 in all. Groups of four hit 76 exactly, so the
    // remainder is 76 once per line: at 76, at 154 and so on.
    if (b64.size() % 78 == 76) b64 += "\r\n";
  }
  zeb::MailContent m = zeb::mail_content(
      "Content-Type: multipart/mixed; boundary=B\r\n\r\n" +
      multipart("B", {"\r\nbig one",
                      "Content-Transfer-Encoding: base64\r\nContent-Type: application/octet-stream\r\n\r\n" + b64}));
  ASSERT_EQ(m.attachments.size(), 1u);
  // EXPECT_EQ would print both ten-megabyte strings on a failure.
  EXPECT_TRUE(m.attachments[0].bytes == data);
}

}  // namespace
