/*
 * Checks the reading of assertion text, the file limits and the joining of the two optional flags,
 * all without a desktop or a bus. The fixture paths are relative, so the tests must run from the
 * folder that holds testdata.
 */
#include <gtest/gtest.h>


#include "platform/focus/focus_mode.h"

namespace tw {
namespace {

TEST(FocusAssertions, OnOnlyForANonEmptyRecordList) {
  struct Case {
    const char* text;
    bool on;
  };
  // What a record holds does not matter, only that there is one: {} and 0 both count. In the
  // second row 5 and "x" are skipped and the third entry switches it on.
  const Case cases[] = {
      {R"({"data":[{"storeAssertionRecords":[{}]}]})", true},
      {R"({"data":[5, "x", {"storeAssertionRecords":[0]}]})", true},
      {R"({"data":[{"storeAssertionRecords":[]}]})", false},
      {R"({"data":[{"storeAssertionRecords":{"a":1}}]})", false},
      {R"({"data":{"storeAssertionRecords":[1]}})", false},
      {R"({"data":[]})", false},
      {R"([{"storeAssertionRecords":[1]}])", false},
      {R"({})", false},
      {"", false},
      {"not json", false},
  };
  for (const Case& c : cases) EXPECT_EQ(focus_assertions_on(c.text), c.on) << c.text;
}

TEST(FocusAssertions, ReadsFixturesAndRefusesWhatIsNotASmallRegularFile) {
  EXPECT_TRUE(read_focus_assertions("testdata/focus_on.json"));
  EXPECT_FALSE(read_focus_assertions("testdata/focus_off.json"));
  EXPECT_FALSE(read_focus_assertions("testdata/not_json.json"));
  EXPECT_FALSE(read_focus_assertions("testdata/missing.json"));
  EXPECT_FALSE(read_focus_assertions("testdata"));
  // The fixture that counts as on under the default limit counts as off under 64 bytes.
  EXPECT_FALSE(read_focus_assertions("testdata/focus_on.json", 64)) << "over the size limit";
}

TEST(FocusMode, EitherSourceSwitchesItOn) {
  EXPECT_FALSE(focus_mode_from(std::nullopt, std::nullopt));
  EXPECT_FALSE(focus_mode_from(true, false));
  EXPECT_TRUE(focus_mode_from(false, std::nullopt));
  EXPECT_TRUE(focus_mode_from(true, true));
  EXPECT_TRUE(focus_mode_from(std::nullopt, true));
}

}  // namespace
}  // namespace tw
