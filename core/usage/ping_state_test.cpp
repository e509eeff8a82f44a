/*
 * Checks the id's text, the reading and writing of the state file, and the ping's body. The text
 * tests work on strings alone, while each file test gets a fresh temporary folder. Results are
 * largely compared as whole PingState values or exact text, so a lost field or a changed member
 * order shows up.
 */
#include "core/usage/ping_state.h"

#include <gtest/gtest.h>

#include <regex>

#include "core/atomic_file.h"
#include "core/testing/odd_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// All-ones input shows which bits are cleared and zero input which are set: byte 6 goes from ff to
// 4f and from 00 to 40, byte 8 from ff to bf and from 00 to 80. The rising sequence shows that
// bytes keep their places, with 06 turned into 46 and 08 into 88.
TEST(PingId, Version4Text) {
  std::array<uint8_t, 16> ones;
  ones.fill(0xff);
  EXPECT_EQ(uuid_v4_text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(uuid_v4_text({}), kPlaceholderPingId);
  std::array<uint8_t, 16> seq;
  for (uint8_t i = 0; i < 16; ++i) seq[i] = i;
  EXPECT_EQ(uuid_v4_text(seq), "00010203-0405-4607-8809-0a0b0c0d0e0f");

  std::array<uint8_t, 16> random{};
  ASSERT_TRUE(system_entropy(random.data(), random.size()));
  EXPECT_TRUE(std::regex_match(uuid_v4_text(random),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
}

// Member order and unknown members do not matter, and a null id, since or last_day equals an
// absent one. One bad member discards the good ones too: 5.0 is refused because it is not stored
// as an unsigned integer, and null is refused for unsent though the other fields accept it.
TEST(PingStateRead, Rules) {
  PingState full{"abc", 5, 7, {{"a.b", 1}}};
  struct Case {
    const char* text;
    PingState want;
  } cases[] = {
      {R"({"id":"abc","since":5,"last_day":7,"unsent":{"a.b":1}})", full},
      {R"({"unsent":{"a.b":1},"extra":[1],"last_day":7,"since":5,"id":"abc"})", full},
      {R"({"id":null,"since":null,"last_day":null})", {}},
      {R"({})", {}},
      {R"({"id":"abc","since":"5"})", {}},       // a wrong type makes the whole file unreadable
      {R"({"id":"abc","since":-5})", {}},
      {R"({"id":"abc","since":5.0})", {}},
      {R"({"id":"abc","unsent":null})", {}},
      {R"({"id":"abc","unsent":{"a.b":-1}})", {}},
      {R"({"id":"abc","id":"def"})", {}},
      {R"({"id":"abc"} x)", {}},
      {R"(["abc",5,7,{}])", {}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(PingState::parse(c.text), c.want) << c.text;
  EXPECT_EQ(PingState::read("/nonexistent/ping.json"), PingState{});
}

// The counts go in as b.x, a.y and come out sorted by key, while the state's own members keep the
// order in which to_text adds them. Empty fields are written as null, not left out.
TEST(PingStateText, PrettyInFieldOrder) {
  PingState s{"abc", 5, std::nullopt, {{"b.x", 2}, {"a.y", 1}}};
  EXPECT_EQ(s.to_text(),
            "{\n  \"id\": \"abc\",\n  \"since\": 5,\n  \"last_day\": null,\n  \"unsent\": {\n"
            "    \"a.y\": 1,\n    \"b.x\": 2\n  }\n}");
  EXPECT_EQ(PingState{}.to_text(), "{\n  \"id\": null,\n  \"since\": null,\n  \"last_day\": null,\n  \"unsent\": {}\n}");
}

class PingStateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array, not a pointer
    // to a literal.
    char tmpl[] = "/tmp/tw-ping-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The folder "sub" is not made here; tests that write to path_ rely on the write to create it.
    path_ = dir_ / "sub" / "ping.json";
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, path_;
};

// The time 1000 is used only where since is missing, so the file with since 3 keeps it. As the
// first call writes nothing, the second finds no file either and has no id to fall back on.
TEST_F(PingStateFileTest, LoadOrNewCompletesWithoutWriting) {
  auto made = PingState::load_or_new(path_, 1000, [](uint8_t* out, size_t n) {
    std::fill(out, out + n, 0xff);
    return true;
  });
  EXPECT_EQ(made.id, "ffffffff-ffff-4fff-bfff-ffffffffffff");
  EXPECT_EQ(made.since, 1000u);
  EXPECT_FALSE(fs::exists(path_));

  auto no_entropy = PingState::load_or_new(path_, 1000, [](uint8_t*, size_t) { return false; });
  EXPECT_FALSE(no_entropy.id);

  ASSERT_TRUE(write_file_atomic(path_, R"({"id":"kept","since":3,"last_day":9})").ok());
  auto kept = PingState::load_or_new(path_, 1000);
  EXPECT_EQ(kept, (PingState{"kept", 3, 9, {}}));
}

TEST_F(PingStateFileTest, SaveStoresLiveCountsAndDropsUnknownMembers) {
  ASSERT_TRUE(write_file_atomic(path_, R"({"id":"x","since":1,"unsent":{"old.key":9},"extra":true})").ok());
  UsageStore store;
  // Switched on with a different file, because set_enabled would otherwise merge old.key from
  // path_ into the store, and save would write it back.
  store.set_enabled(true, dir_ / "other.json");
  store.count("app.window_open", 2);
  PingState::save(path_, PingState::read(path_), store);
  auto text = read_file(path_);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, (PingState{"x", 1, std::nullopt, {{"app.window_open", 2}}}).to_text());
  EXPECT_FALSE(fs::exists(dir_ / "sub" / "ping.tmp"));
}

// A FIFO, a link or a file larger than memory at "ping.json" or "ping.tmp":
// reading neither blocks, nor follows the link, nor allocates for the size (a
// fresh state), and saving replaces it with a file of
// its own and leaves what a link points at alone.
TEST_F(PingStateFileTest, WhatIsNotARegularFileIsNeitherReadNorWrittenThrough) {
  for (testing::Odd kind : {testing::Odd::fifo, testing::Odd::link_to_file, testing::Odd::dangling_link,
                            testing::Odd::huge}) {
    SCOPED_TRACE(testing::odd_name(kind));
    // The link's target holds a well-formed state, so following the link would give an id instead
    // of the empty state.
    auto at_file = testing::plant_odd(path_, kind, R"({"id":"through a link","since":1})");
    auto at_temp = testing::plant_odd(dir_ / "sub" / "ping.tmp", kind, "temp victim");
    EXPECT_EQ(PingState::read(path_), PingState{});
    UsageStore store;
    PingState::save(path_, PingState{"mine", 2, std::nullopt, {}}, store);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(path_)));
    EXPECT_EQ(PingState::read(path_).id, "mine");
    EXPECT_TRUE(testing::victim_untouched(at_file));
    EXPECT_TRUE(testing::victim_untouched(at_temp));
  }
}

// A plain file named "sub" leaves no folder for ping.json. save returns nothing, so the test looks
// for the failure in the log: the text must start with the area, and a single line feed means a
// single line.
TEST_F(PingStateFileTest, AFailedSaveIsLoggedOnceUnderItsArea) {
  ASSERT_TRUE(write_file_atomic(dir_ / "sub", "a file where the folder should be").ok());
  UsageStore store;
  ::testing::internal::CaptureStderr();
  PingState::save(path_, PingState{"x", 1, std::nullopt, {}}, store);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.rfind("[telemetry] could not write ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(PingBody, DaysAndMemberOrder) {
  PingIdentity who{"0.4.0", "official", "linux-12"};
  UsageSnapshot snap{{{"b.x", 2}, {"a.y", 1}}, {{"settings.mode", "pro"}}};
  // Day 10 to day 12 gives 2, although the span is two seconds short of 48 hours: days are counted
  // by date, not by elapsed time.
  auto ping = Ping::make("id1", 86400 * 10 + 5, 86400 * 12 + 3, snap, who);
  EXPECT_EQ(ping.days, 2u);
  EXPECT_EQ(ping.to_text(),
            R"({"id":"id1","version":"0.4.0","os":"linux-12","channel":"official","days":2,)"
            R"("counts":{"a.y":1,"b.x":2},"state":{"settings.mode":"pro"}})");
  EXPECT_EQ(Ping::make("i", 86400 * 3, 86400 * 3 + 86399, {}, who).days, 0u);
  EXPECT_EQ(Ping::make("i", 86400 * 5, 86400 * 2, {}, who).days, 0u);  // since lies ahead
  EXPECT_EQ(Ping::make("i", 1, 2, {}, who).to_text(),
            R"({"id":"i","version":"0.4.0","os":"linux-12","channel":"official","days":0,"counts":{},"state":{}})");
}

TEST(PingBody, EndpointIsHttps) {
  EXPECT_EQ(usage_endpoint().rfind("https://", 0), 0u);
  EXPECT_TRUE(usage_endpoint().ends_with("/v2/ping"));
}

}  // namespace
}  // namespace tw
