/*
 * Assembles small ICNS files in memory, checks which image is chosen from them, and then checks
 * the icon file names. The helper entry builds one block with its tag and length, and icns puts
 * the file header in front of the blocks.
 */
#include "modules/browser_extensions/icns.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// Most significant byte first, as the chooser reads it: 24 becomes 00 00 00 18.
std::string be32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// An entry whose data is a PNG signature followed by `tag_text`, so the
// chosen image tells which entry it was.
std::string entry(std::string_view type, std::string_view tag_text, bool png = true) {
  std::string data = (png ? std::string("\x89PNG") : std::string("JP2 ")) + std::string(tag_text);
  // Both signatures have four bytes, so with one letter after them the length is 4 + 1 + 8 = 13,
  // enough for the chooser's minimum of 12.
  return std::string(type) + be32(static_cast<uint32_t>(data.size() + 8)) + data;
}

std::string icns(std::initializer_list<std::string> entries) {
  std::string body;
  for (const auto& e : entries) body += e;
  return "icns" + be32(static_cast<uint32_t>(body.size() + 8)) + body;
}

TEST(Icns, ChoosesTheSmallestOfAtLeast64ElseTheLargest) {
  struct Case {
    const char* what;
    std::string data;
    std::optional<std::string> want;  // the tag text of the chosen entry
  } cases[] = {
      {"32, 256, 64 gives 64", icns({entry("ic11", "a"), entry("ic08", "b"), entry("icp6", "c")}), "c"},
      {"16 and 32 give 32", icns({entry("icp4", "a"), entry("icp5", "b")}), "b"},
      {"equal sizes: the first", icns({entry("ic12", "a"), entry("icp6", "b")}), "a"},
      {"large ones not PNG", icns({entry("ic10", "a", false), entry("icp4", "b"), entry("ic09", "c", false)}), "b"},
      {"only non-PNG", icns({entry("ic10", "a", false)}), std::nullopt},
      {"unknown types", icns({entry("TOC ", "a"), entry("is32", "b")}), std::nullopt},
      {"not icns", "abcd" + be32(16) + entry("ic07", "a"), std::nullopt},
      {"too short", "icns" + be32(8), std::nullopt},
      {"entry past the end", "icns" + be32(24) + "ic07" + be32(100) + "\x89PNGabcd", std::nullopt},
      {"zero length stops", icns({std::string("ic07") + be32(0) + "\x89PNG", entry("ic08", "b")}), std::nullopt},
  };
  // The entry past the end claims 100 bytes where 16 are left, which ends the walk. The zero
  // length ends it as well, before the good "ic08" entry behind it is reached.
  for (const auto& c : cases) {
    auto got = choose_icns_png(c.data);
    if (c.want) {
      // Must be an ASSERT, as the next check dereferences the result.
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(*got, "\x89PNG" + *c.want) << c.what;
    } else {
      EXPECT_FALSE(got) << c.what;
    }
  }
}

TEST(Icns, IconFileNames) {
  EXPECT_EQ(icns_file_name("app"), "app.icns");
  EXPECT_EQ(icns_file_name("app.icns"), "app.icns");
  EXPECT_EQ(icns_file_name("../../etc/x"), std::nullopt);
  EXPECT_EQ(icns_file_name("a/b"), std::nullopt);
}

}  // namespace
}  // namespace tw
