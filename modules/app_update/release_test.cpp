/*
 * Pins down the version rule, the faults reported for a release document, and the exact text of
 * the state file. The document tests work on strings alone, while the state tests write real files
 * in a directory of their own and read them back through the same functions the module code
 * offers. Expected texts are compared whole, so a change in key order, indentation or wording
 * fails here.
 */
#include "modules/app_update/release.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/atomic_file.h"
#include "modules/app_update/update_state.h"

namespace tw {
namespace {

// The final slash matters: it ends the host name, so a host that merely begins with the site's
// name does not match.
constexpr const char* kRoot = "https://tidewell.app/";

TEST(VersionRule, NewerThanTheApp) {
  struct Case {
    const char* version;
    bool newer;
  } cases[] = {
      {"0.4.1", true},   {"0.5", true},         {"0.10.0", true},      {"1", true},       {"0.10", true},
      {"0.4", false},    {"0.4.0", false},      {"0.4.0-rc.1", false}, {"0.4.0+7", false}, {"0.3.9", false},
      {"0.4.0-beta", false}, {"v1.0", false},   {"0.4.0.1", true},     {"", false},       {"0..5", false},
      {"99999999999999999999", false},  // too large for 64 bits: 0
      {"18446744073709551615", true},
  };
  // "0.4.0-rc.1" is cut to "0.4.0" and so counts as equal, not older or newer; "v1.0" reads as {0,
  // 0} because its first piece is not all digits.
  for (const auto& c : cases) EXPECT_EQ(is_newer_version(c.version, "0.4.0"), c.newer) << c.version;
  EXPECT_EQ(parse_version("1.x.3-4.5"), (std::vector<uint64_t>{1, 0, 3}));
}

TEST(ReleaseDocument, ReadsOneReleaseOnTheSiteOrSaysWhyNot) {
  // The unknown key "x" must be ignored, and the notes come in reverse order to show that the
  // output is sorted by language tag.
  auto ok = parse_release(R"({"notes":{"zh":"新","en":"New"},"x":[1],"version":"0.5.0","url":"https://tidewell.app/d"})",
                          kRoot);
  ASSERT_TRUE(ok.ok()) << ok.error().text();
  EXPECT_EQ(*ok, (Release{"0.5.0", "https://tidewell.app/d", {{"en", "New"}, {"zh", "新"}}}));
  EXPECT_EQ(ok->to_json().dump(), R"({"notes":{"en":"New","zh":"新"},"url":"https://tidewell.app/d","version":"0.5.0"})");
  // Notes may be left out, and a version below the running one is still a valid document.
  EXPECT_TRUE(parse_release(R"({"version":"0.1","url":"https://tidewell.app/"})", kRoot)->notes.empty());

  // Positions in the details are those of the input text: for the missing url, column 19 is the
  // closing brace, and for the numeric version, column 12 is the 5 itself.
  struct Case {
    std::string text;
    std::string detail;
  } cases[] = {
      {R"({"version":"0.5.0"})", "missing field `url` at line 1 column 19"},
      {R"({"version":"0.5.0","url":"http://tidewell.app/d"})", "unexpected download address"},
      {R"({"version":"0.3.0","url":"https://evil.example/tidewell.app/"})", "unexpected download address"},
      {R"({"version":"0.5.0","url":"https://tidewell.app.evil.example/"})", "unexpected download address"},
      {R"({"version":"0.5.0","url":"https://tidewell.app"})", "unexpected download address"},
      {R"({"version":"0.5.0","url":"https://tidewell.app/","notes":{"en":5}})",
       "invalid type: integer `5`, expected a string at line 1 column 65"},
      {R"({"version":"0.5.0","url":"https://tidewell.app/","notes":["en"]})",
       "invalid type: sequence, expected a map at line 1 column 63"},
      {R"({"version":5,"url":"https://tidewell.app/"})", "invalid type: integer `5`, expected a string at line 1 column 12"},
      {R"({"version":"0.5.0","url":"https://tidewell.app/"} x)", "trailing characters at line 1 column 51"},
      {R"({"version":"0.5.0","version":"0.6.0","url":"https://tidewell.app/"})",
       "duplicate field `version` at line 1 column 28"},
      {"<html>", "expected value at line 1 column 1"},
      {"[]", "invalid type: sequence, expected struct Release at line 1 column 2"},
  };
  for (const auto& c : cases) {
    auto r = parse_release(c.text, kRoot);
    // Must stop the test on success, since the next line reads the error.
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().text(), bad_manifest(c.detail).text()) << c.text;
  }
}

class StateFileTest : public ::testing::Test {
 protected:
  // Clears what an earlier run with the same process id may have left, and does not create the
  // directory: the first test relies on the writer to make the missing parents.
  void SetUp() override {
    dir_ = std::filesystem::path(::testing::TempDir()) / ("update-state-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(StateFileTest, WritesTheExactTextAndReadsItBack) {
  auto path = dir_ / "data" / "update.json";
  // "zh" is given before "en", yet the file lists "en" first, because the notes live in a sorted
  // map.
  UpdateState state{1700000000, Release{"0.5.0", "https://tidewell.app/d", {{"zh", "新"}, {"en", "New"}}}};
  write_update_state(path, state);
  EXPECT_EQ(*read_file(path),
            "{\n"
            "  \"last_check\": 1700000000,\n"
            "  \"latest\": {\n"
            "    \"version\": \"0.5.0\",\n"
            "    \"url\": \"https://tidewell.app/d\",\n"
            "    \"notes\": {\n"
            "      \"en\": \"New\",\n"
            "      \"zh\": \"新\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(read_update_state(path), state);
  // The temporary file must be gone once the write has finished.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data" / "update.tmp"));

  // A missing release is written as an explicit null rather than left out, and the shorter text
  // fully replaces the longer one before it.
  write_update_state(path, UpdateState{5, std::nullopt});
  EXPECT_EQ(*read_file(path), "{\n  \"last_check\": 5,\n  \"latest\": null\n}");
  write_update_state(path, UpdateState{6, Release{"1", "https://tidewell.app/", {}}});
  EXPECT_NE(read_file(path)->find("\"notes\": {}"), std::string::npos);
}

TEST_F(StateFileTest, AnythingUnreadableCountsAsNeverChecked) {
  std::filesystem::create_directories(dir_);
  auto path = dir_ / "update.json";
  // Nothing has been written yet, so this covers the missing file.
  EXPECT_EQ(read_update_state(path), UpdateState{});
  // Each text breaks one rule: cut-off JSON, no last_check, a key twice, a negative number, a
  // fraction, text after the document, a release without url, and an array at the top.
  for (const char* text : {"{", R"({"latest":null})", R"({"last_check":1,"last_check":2})", R"({"last_check":-1})",
                           R"({"last_check":1.5})", R"({"last_check":1} {})", R"({"last_check":1,"latest":{"version":"1"}})",
                           R"([1])"}) {
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // read.
    std::ofstream(path) << text;
    EXPECT_EQ(read_update_state(path), UpdateState{}) << text;
  }
  std::ofstream(path) << R"({"extra":true,"last_check":7})";
  EXPECT_EQ(read_update_state(path), (UpdateState{7, std::nullopt}));
  // A link is not followed.
  auto real = dir_ / "real.json";
  // The target holds a valid state, so getting the default back shows that the link itself was
  // refused. The old file is removed first because a link cannot be created over an existing path.
  std::ofstream(real) << R"({"last_check":9})";
  std::filesystem::remove(path);
  std::filesystem::create_symlink(real, path);
  EXPECT_EQ(read_update_state(path), UpdateState{});
}

}  // namespace
}  // namespace tw
