// Message identifiers: layout, text, reading and the increasing time.
#include "message/msgid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "directory/lock.h"
#include "program/startup.h"
#include "support/machine.h"

namespace zeb {
namespace {

MessageId id_of(std::initializer_list<uint8_t> bytes) {
  // Bytes that are not given stay zero; more than eight would run past the array.
  MessageId id{};
  size_t i = 0;
  for (uint8_t b : bytes) id.bytes[i++] = b;
  return id;
}

bool same(const MessageId& a, const MessageId& b) { return std::memcmp(a.bytes, b.bytes, 8) == 0; }

class MessageIds : public ::testing::Test {
 protected:
  void SetUp() override {
    // The site code is a global setting that one of the tests changes, so it is kept here and put
    // back in TearDown.
    saved_ = settings.site_code;
    m_.set("MAIL", "C:\\ZEB\\MAIL");
    m_.write_file("C/ZEB/MAIL/PUBLIC/ZEB.LCK", std::string(7, '\0'));
  }
  void TearDown() override {
    settings.site_code = saved_;
    lan_shutdown(false);
  }
  std::string saved_;
  zebtest::Machine m_;
};

TEST_F(MessageIds, SiteNumberFromLettersFiveOn) {
  // Each letter from the fifth on adds four bits, its value being its code less 65: "BA" at the
  // end gives 1 * 16 + 0 = 16. A small letter is not folded, so "a" adds 32, more than four bits
  // hold.
  const std::pair<const char*, uint32_t> cases[] = {
      {"AAAMAAAAAA", 0},        {"AAAMAAAABA", 16},  {"AAAMPPPPPP", 0xFFFFFF},
      {"AAAMAB", 1},            {"AAAM", 0},         {"AAAMAAAAAa", 32},  // 'a' is 97 - 65
      {"AAAMBAAAAAA", 0},       // a seventh letter pushes the first out of 24 bits
  };
  for (const auto& [code, number] : cases) EXPECT_EQ(site_number(code), number) << code;
}

TEST_F(MessageIds, LayoutAndTextOfAGivenTime) {
  settings.site_code = "AAAMAAAABA";
  const MessageId id = make_message_id(1, 0x12345678);
  // The time stands lowest byte first, then the kind, then the site number in three bytes, also
  // lowest first: site 16 gives 10 00 00.
  EXPECT_TRUE(same(id, id_of({0x78, 0x56, 0x34, 0x12, 0x01, 0x10, 0x00, 0x00})));
  EXPECT_EQ(message_id_text(id), "7856341201100000");
  EXPECT_EQ(message_id_time(id), 0x12345678);
  EXPECT_EQ(message_id_kind(id), 1);
  // A given time is kept as it is, also when it is earlier.
  EXPECT_EQ(message_id_time(make_message_id(1, 1000)), 1000);
  EXPECT_EQ(message_id_text(MessageId{}), "0000000000000000");
}

TEST_F(MessageIds, TextIsReadWithItsRules) {
  const MessageId valid = id_of({0x01, 0x23, 0x45, 0x67, 0x02, 0xAB, 0xCD, 0xEF});
  // Exactly sixteen hexadecimal digits are needed, in either case, and text before "<" or after
  // ">" does no harm. The fifth byte is the kind, and 0, 5 and 89h are refused.
  const std::pair<const char*, bool> cases[] = {
      {"0123456702ABCDEF", true},
      {"<0123456702ABCDEF>", true},
      {"0123456702abcdef", true},
      {"  <0123456702ABCDEF> and more", true},
      {"x<0123456702ABCDEF", true},
      {"12<0123456702ABCDEF>", true},       // "<" starts over
      {"1 0123456702ABCDEF", true},          // so does a lone digit
      {"<0123456789ABCDEF>", false},         // kind 89h
      {"0123456705ABCDEF", false},           // kind 5
      {"0123456700ABCDEF", false},           // kind 0
      {"0123456702ABCDEF0", false},          // 17 digits
      {"0123456702ABCDE", false},            // 15 digits
      {"01234567 02ABCDEF", false},
      {"0123456702ABCDEF)", false},
      {"", false},
  };
  for (const auto& [text, ok] : cases) {
    SCOPED_TRACE(text);
    const MessageId id = parse_message_id(std::string_view(text));
    // A text that cannot be read gives the identifier of zeros, which message_id_is_none
    // recognises.
    EXPECT_TRUE(same(id, ok ? valid : MessageId{}));
    EXPECT_EQ(message_id_is_none(id), !ok);
  }
  EXPECT_TRUE(message_id_is_none(parse_message_id(std::nullopt)));
  // Kind 4 and the largest positive 32-bit time must come back unchanged from their text.
  const MessageId made = make_message_id(4, 0x7FFFFFFF);
  EXPECT_TRUE(same(parse_message_id(message_id_text(made)), made));
}

TEST_F(MessageIds, TimesOfARunIncreaseWhenTheClockDoesNot) {
  m_.set("ZEB_DOS_SHARE", "0");
  ASSERT_EQ(lan_init(-1), 1);
  ASSERT_FALSE(locking_enabled());
  m_.set("ZEB_CLOCK", "2036-01-01 00:00:00");
  // A time of 0 asks for the current one. The check allows a later time, since an identifier made
  // earlier in the run may already have moved it on.
  const Datetime first = message_id_time(make_message_id(1, 0));
  EXPECT_GE(first, Makedate(1, 1, 2036));
  // The clock goes back: the times run on from the last one.
  m_.set("ZEB_CLOCK", "2021-06-01 12:00:00");
  // Each identifier is one second after the last, although the clock now stands years earlier.
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(message_id_time(make_message_id(1, 0)), first + i);
}

TEST_F(MessageIds, WithLockingTheIdLockIsTakenAndGivenBack) {
  ASSERT_EQ(lan_init(-1), 1);
  ASSERT_TRUE(locking_enabled());
  const MessageId a = make_message_id(1, 0);
  const MessageId b = make_message_id(1, 0);
  EXPECT_GT(message_id_time(b), message_id_time(a));
  // Making an identifier must leave the lock free: the count is back at 0, and the lock can be
  // taken and released once more.
  EXPECT_EQ(lock_count(kIdLock), 0);
  EXPECT_EQ(lock_acquire(kIdLock), 1);  // free again
  EXPECT_EQ(lock_release(kIdLock), 1);
}

}  // namespace
}  // namespace zeb
