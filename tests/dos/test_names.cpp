// The layer's quick test for names that DOS takes as they are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/private/internal.h"
#include "text/boundary.h"

namespace {

// The rule spelled out byte by byte: capitals, digits and the marks DOS
// takes, a base of 1-8 and an extension of 1-3 after one dot, or no dot.
bool taken_as_it_is(const std::string& s) {
  const std::string marks = "!#$%&'()-@^_`{}~";
  size_t dot = std::string::npos;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || marks.find(c) != std::string::npos) continue;
    if (c != '.' || dot != std::string::npos) return false;
    dot = i;
  }
  if (dot == std::string::npos) return !s.empty() && s.size() <= 8;
  const size_t ext = s.size() - dot - 1;
  return dot >= 1 && dot <= 8 && ext >= 1 && ext <= 3;
}

// Names of every size up to 13 with the dot at every place (or none),
// each once as it is and once with one byte at each place replaced.
std::vector<std::string> names_to_try() {
  const std::string replacements = std::string("azAZ09.!~@`{}_-[]/\\: |\x7f\x80\xe9\xff") + std::string(1, '\0');
  std::vector<std::string> names;
  for (size_t size = 1; size <= 13; ++size) {
    for (size_t dot = 0; dot <= size; ++dot) {  // dot == size: none
      std::string base = std::string("Q7W3E0R9T1Y5U").substr(0, size);
      if (dot < size) base[dot] = '.';
      names.push_back(base);
      for (size_t at = 0; at < size; ++at)
        for (char r : replacements) {
          std::string name = base;
          name[at] = r;
          names.push_back(name);
        }
    }
  }
  return names;
}

TEST(DosNames, CanonicalAsTheyAreByTheRule) {
  size_t taken = 0;
  for (const std::string& name : names_to_try()) {
    const bool expected = taken_as_it_is(name);
    taken += expected;
    EXPECT_EQ(dos::detail::already_canonical(name), expected) << '"' << name << '"';
    dos::detail::NameKey key;
    EXPECT_EQ(dos::detail::already_canonical_key(name, &key), expected) << '"' << name << '"';
    if (expected) {
      EXPECT_EQ(key, dos::detail::name_key(name)) << '"' << name << '"';
    }
  }
  EXPECT_GT(taken, 1000u);  // the sweep reaches both answers in numbers
}

// A byte beyond ASCII anywhere in a name of any size makes the host
// spelling UTF-8; without one the name stays as it is.
TEST(DosNames, HostSpellingTurnsEveryByteBeyondAscii) {
  for (size_t size = 1; size <= 20; ++size) {
    const std::string ascii = std::string("ABCDEFGH.XYZ01234567").substr(0, size);
    std::string same = ascii;
    dos::detail::spell_for_host(&same);
    EXPECT_EQ(same, ascii);
    for (size_t at = 0; at < size; ++at) {
      std::string name = ascii;
      name[at] = '\x8e';  // the capital A with diaeresis
      std::string spelled = name;
      dos::detail::spell_for_host(&spelled);
      EXPECT_EQ(spelled, dos::cp437_to_utf8(name)) << size << " " << at;
      EXPECT_NE(spelled, name) << size << " " << at;
    }
  }
}

}  // namespace
