/*
 * Checks the argument readers through their exact fault texts, since the page receives these word
 * for word. The fault helper reads a record from JSON text and returns the fault, or an empty
 * string when the record was accepted.
 */
#include "modules/disk_usage/disk_args.h"

#include <cmath>

#include <gtest/gtest.h>

namespace tw {
namespace {

// The parse result is used unchecked, so the text must be valid JSON.
Json j(const char* text) { return *parse_json(text); }

template <class R>
std::string fault(const char* args) {
  R r{};
  auto e = read_args(j(args), r);
  return e ? *e : "";
}

TEST(DiskArgs, NodeArgs) {
  NodeArgs a;
  // The array form fills fields in their declared order, and optional ones at the end may be
  // missing: here offset and limit.
  ASSERT_FALSE(read_args(j("[5, 2]"), a));
  EXPECT_EQ(a.node, 5u);
  EXPECT_EQ(a.depth, 2);
  EXPECT_FALSE(a.limit.has_value());

  EXPECT_EQ(fault<NodeArgs>("null"), "invalid type: null, expected struct NodeArgs");
  EXPECT_EQ(fault<NodeArgs>("[]"), "invalid length 0, expected struct NodeArgs with 4 elements");
  EXPECT_EQ(fault<NodeArgs>(R"({"node": 1, "limit": -3})"), "invalid value: integer `-3`, expected usize");
}

TEST(DiskArgs, OtherRecords) {
  struct Case {
    std::string fault;
    std::string want;
  } cases[] = {
      {fault<TreemapArgs>(R"({"node": 0, "width": 800, "height": 600})"), ""},
      {fault<TreemapArgs>(R"({"node": 0, "width": 800})"), "missing field `height`"},
      {fault<TreemapArgs>(R"({"node": 0, "width": "8", "height": 1})"), "invalid type: string \"8\", expected f32"},
      {fault<TreemapArgs>("[0]"), "invalid length 1, expected struct TreemapArgs with 3 elements"},
      {fault<TargetArgs>("[]"), "invalid length 0, expected struct TargetArgs with 1 element"},
      {fault<AskArgs>(R"({"target": "home"})"), "missing field `message`"},
      {fault<PathArgs>(R"({"path": 3})"), "invalid type: integer `3`, expected a string"},
      {fault<CompareArgs>(R"({"snapshot": "home-1"})"), ""},
      {fault<CompareArgs>(R"(["home-1"])"), "snapshot: string"},
      {fault<CompareArgs>(R"({"snapshot": null})"), "snapshot: string"},
  };
  // The faults were already computed while the list was being built; this loop only compares them.
  for (const auto& c : cases) EXPECT_EQ(c.fault, c.want);

  TreemapArgs t;
  // 1e300 is a valid number and no fault, so whoever uses the height must cope with an infinity.
  ASSERT_FALSE(read_args(j(R"({"node": 0, "width": 800, "height": 1e300})"), t));
  EXPECT_EQ(t.width, 800.0f);
  EXPECT_TRUE(std::isinf(t.height)) << "beyond the float range becomes an infinity";
}

}  // namespace
}  // namespace tw
