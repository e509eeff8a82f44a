/*
 * Pins the text and JSON forms of Message, and how lossy_utf8 replaces broken bytes.
 */
#include "core/message.h"

#include <gtest/gtest.h>

#include "core/json.h"

namespace tw {
namespace {

TEST(Message, ParamsInNameOrderAndLastValueWins) {
  Message m = Message("error.x").with("z", "1").with("a", "2").with("z", "3");
  EXPECT_EQ(m.text(), "error.x a=2 z=3");
  EXPECT_EQ(to_json_text(m.to_json()), R"({"key":"error.x","params":{"a":"2","z":"3"}})");
}

TEST(Message, NoParamsMeansKeyOnly) {
  Message m("error.disk.no_scan");
  EXPECT_EQ(m.text(), "error.disk.no_scan");
  EXPECT_EQ(to_json_text(m.to_json()), R"({"key":"error.disk.no_scan"})");
}

TEST(LossyUtf8, ReplacesEachBadSequence) {
  // The literal is split because "\xffb" would be read as one hex escape.
  EXPECT_EQ(lossy_utf8("a\xff" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(lossy_utf8("\xE2\x82"), "\xEF\xBF\xBD");  // truncated: one replacement
  // A0 cannot follow ED in UTF-8, so each of the three bytes is replaced alone.
  EXPECT_EQ(lossy_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(lossy_utf8("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

}  // namespace
}  // namespace tw
