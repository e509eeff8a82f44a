/*
 * Runs the settings reader and a plain whole-document reader over the same texts and asks for
 * equal answers. The expected value is not written out per case: by_whole_document derives it with
 * the strict parser, so a new text needs only a line in the list. One nested text is built at run
 * time and checked against a fixed answer as well.
 */
#include "modules/browser_extensions/prefs_settings.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// What reading the whole document with the strict reader would give.
std::optional<Json> by_whole_document(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto doc = parse_json(text);
  // A document whose top is not an object, such as [1, 2], has no path to follow and counts as
  // having no settings, just like a broken one.
  if (!doc.ok() || !doc->is_object()) return std::nullopt;
  auto ext = doc->find("extensions");
  if (ext == doc->end() || !ext->is_object()) return std::nullopt;
  auto settings = ext->find("settings");
  if (settings == ext->end()) return std::nullopt;
  return *settings;
}

// A repeated name in a part passed over is left out of the list, because there the two readers may
// rightly differ.
TEST(PrefsSettings, AgreesWithReadingTheWholeDocument) {
  // 200 open arrays and their 200 closings: valid syntax, so a refusal can only come from the
  // nesting.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const char* texts[] = {
      R"({"extensions": {"settings": {"a": {"state": 1}}}})",
      "\xEF\xBB\xBF{\"extensions\": {\"settings\": [1, 2.5e-3, -0, true, null]}}",
      R"({"a": [1, {"b": "\u00e9\ud83d\ude00 \" \\ \/"}], "extensions": {"x": 1, "settings": {}}, "z": -12.5E+3})",
      R"({"extensions": {"settings": 5}})",
      R"({"extensions": []})",
      R"({"ext\u0065nsions": {"settings": {"k": "escaped name"}}})",
      R"([1, 2])",
      R"("text")",
      "",
      "   ",
      R"({"extensions": {"settings": {}}} trailing)",
      R"({"extensions": {"settings": {}},})",
      R"({"a": [1,], "extensions": {"settings": {}}})",
      R"({"a": 01, "extensions": {"settings": {}}})",
      R"({"a": 1., "extensions": {"settings": {}}})",
      R"({"a": "\ud800", "extensions": {"settings": {}}})",
      R"({"a": "\udc00", "extensions": {"settings": {}}})",
      R"({"a": "\x", "extensions": {"settings": {}}})",
      "{\"a\": \"\xC0\xAF\", \"extensions\": {\"settings\": {}}}",
      "{\"a\": \"\xED\xA0\x80\", \"extensions\": {\"settings\": {}}}",
      "{\"a\": \"\xF4\x90\x80\x80\", \"extensions\": {\"settings\": {}}}",
      "{\"a\": \"\xE2\x82\", \"extensions\": {\"settings\": {}}}",
      "{\"a\": \"tab\there\", \"extensions\": {\"settings\": {}}}",
      "{\"a\": \"\xE2\x82\xAC \xF0\x9F\x98\x80\", \"extensions\": {\"settings\": {\"\xC3\xA9\": 1}}}",
      R"({"extensions": {"settings": {}}, "extensions": {}})",
      R"({"extensions": {"settings": {}, "settings": {}}})",
      R"({"extensions": {"settings": {"a": 1, "a": 2}}})",
      R"({"extensions": {"settings": {"a": tru}}})",
      R"({"a": nul, "extensions": {"settings": {}}})",
      R"({"extensions": {"settings": {}})",
  };
  // Each text goes in as a C string and would be cut at a NUL byte.
  for (const char* t : texts) EXPECT_EQ(extension_settings_in(t), by_whole_document(t)) << t;
  std::string nested = R"({"a": )" + deep + R"(, "extensions": {"settings": {}}})";
  EXPECT_EQ(extension_settings_in(nested), std::nullopt);
  EXPECT_EQ(by_whole_document(nested), std::nullopt);
}

}  // namespace
}  // namespace tw
