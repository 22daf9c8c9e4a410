/*
 * Runs zeb::Scandir over a small emulated C: drive and checks what its callback receives and what
 * it returns. The fixture builds the same folders for each test, and its recorder turns callback
 * calls into Call records that the tests compare afterwards. A scan reports the entries first and
 * then makes one closing call with a null name; the callback's results add up to the return value.
 * The DOS transfer area (DTA) is shared state, so two tests also check that the caller's own area
 * is current again after a scan.
 */
#include "files/scandir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dos/dos.h"
#include "support/machine.h"

namespace {

struct Call {
  bool end;
  std::string name;
  uint8_t attribute;
  uint32_t size;
  std::string directory;
};

class ScandirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m.write_file("C/BOX/MSG1", "12345");
    m.write_file("C/BOX/MSG2", "");
    m.write_file("C/BOX/MSG3", "abc");
    m.write_file("C/OTHER/A.TXT", "x");
    m.write_file("C/OTHER/B.TXT", "y");
  }

  // A callback that records every call and counts regular files.
  zeb::ScanCallback recorder(std::vector<Call>& calls) {
    // The vector is captured by reference, so it must outlive the scan. A null name is stored as
    // an empty string because std::string cannot be built from a null pointer.
    return [&calls](const char* name, uint8_t attribute, uint32_t size, const std::string& directory) {
      calls.push_back({name == nullptr, name ? name : "", attribute, size, directory});
      return name != nullptr && (attribute & dos::kAttrDirectory) == 0 ? 1 : 0;
    };
  }

  zebtest::Machine m;
};

TEST_F(ScandirTest, EveryEntryThenTheEndCall) {
  std::vector<Call> calls;
  EXPECT_EQ(zeb::Scandir("C:\\BOX\\*.*", recorder(calls)), 3);
  ASSERT_EQ(calls.size(), 6u);
  const char* names[] = {".", "..", "MSG1", "MSG2", "MSG3"};
  const uint32_t sizes[] = {0, 0, 5, 0, 3};
  for (size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(calls[i].end);
    EXPECT_EQ(calls[i].name, names[i]);
    EXPECT_EQ(calls[i].directory, "C:\\BOX\\");
    EXPECT_EQ((calls[i].attribute & dos::kAttrDirectory) != 0, i < 2) << names[i];
    // Sizes are compared for the files only; the two zeros for "." and ".." just keep the indexes
    // aligned.
    if (i >= 2) {
      EXPECT_EQ(calls[i].size, sizes[i]) << names[i];
    }
  }
  EXPECT_TRUE(calls[5].end);
  EXPECT_EQ(calls[5].directory, "C:\\BOX\\");
}

TEST_F(ScandirTest, NothingFoundGivesOnlyTheEndCall) {
  const char* patterns[] = {"C:\\BOX\\*.XYZ", "C:\\NOPE\\*.*", "Q:\\BOX\\*.*"};
  for (const char* pattern : patterns) {
    std::vector<Call> calls;
    EXPECT_EQ(zeb::Scandir(pattern, recorder(calls)), 0) << pattern;
    ASSERT_EQ(calls.size(), 1u) << pattern;
    EXPECT_TRUE(calls[0].end) << pattern;
  }
}

TEST_F(ScandirTest, WithoutCallbackTellsWhetherAnythingMatches) {
  dos::Dta mine{};
  dos::set_dta(&mine);
  // MSG? matches three files, yet the result is 1: without a callback it is a yes or no, not a
  // count.
  EXPECT_EQ(zeb::Scandir("C:\\BOX\\MSG?", nullptr), 1);
  EXPECT_EQ(dos::get_dta(), &mine);
  EXPECT_EQ(zeb::Scandir("C:\\BOX\\*.XYZ", zeb::ScanCallback()), 0);
  EXPECT_EQ(dos::get_dta(), &mine);
}

TEST_F(ScandirTest, DirectoryTextIsWhatPrecedesTheName) {
  // The patterns without a full path resolve against this current directory.
  ASSERT_EQ(dos::chdir("C:\\BOX"), dos::kOk);
  struct Case {
    const char* pattern;
    const char* directory;
  } cases[] = {
      {"C:\\BOX\\MSG1", "C:\\BOX\\"},
      {"MSG1", ""},
      {"C:MSG1", "C:"},
  };
  for (const Case& c : cases) {
    std::vector<Call> calls;
    EXPECT_EQ(zeb::Scandir(c.pattern, recorder(calls)), 1) << c.pattern;
    ASSERT_EQ(calls.size(), 2u) << c.pattern;
    EXPECT_EQ(calls[0].name, "MSG1");
    EXPECT_EQ(calls[0].directory, c.directory) << c.pattern;
  }
}

TEST_F(ScandirTest, NestedScanDoesNotDisturbTheOuterOne) {
  dos::Dta mine{};
  dos::set_dta(&mine);
  std::vector<std::string> outer;
  int inner_total = 0;
  bool caller_area_seen = true;
  auto callback = [&](const char* name, uint8_t attribute, uint32_t, const std::string&) {
    caller_area_seen = caller_area_seen && dos::get_dta() == &mine;
    // The end call leaves before the inner scan, so five named entries times two .TXT files give
    // 10.
    if (name == nullptr) return 0;
    outer.push_back(name);
    std::vector<Call> inner;
    inner_total += zeb::Scandir("C:\\OTHER\\*.TXT", recorder(inner));
    caller_area_seen = caller_area_seen && dos::get_dta() == &mine;
    return (attribute & dos::kAttrDirectory) == 0 ? 1 : 0;
  };
  EXPECT_EQ(zeb::Scandir("C:\\BOX\\*.*", callback), 3);
  EXPECT_EQ(outer, (std::vector<std::string>{".", "..", "MSG1", "MSG2", "MSG3"}));
  EXPECT_EQ(inner_total, 5 * 2);
  EXPECT_TRUE(caller_area_seen);
  EXPECT_EQ(dos::get_dta(), &mine);
}

}  // namespace
