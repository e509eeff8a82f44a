/*
 * Checks that a module's JSON text becomes a ModuleManifest and goes back to JSON. The tests hand
 * a text to the reader, often built by with() from one valid base, then look at the fields, the
 * error or the written form. Reading faults share one key and carry their place in the text as
 * detail; broken rules come out of the same parse call under their own keys.
 */
#include "core/manifest.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// A minimal valid manifest with room for extra members.
std::string with(std::string_view extra) {
  std::string s = R"({"id": "x.y", "name_key": "n", "description_key": "d", "platforms": ["macos"], )"
                  R"("default_enabled": true)";
  // The comma belongs to the extra member: added without one, it would be a trailing comma, which
  // JSON does not allow.
  if (!extra.empty()) s += ", " + std::string(extra);
  return s + "}";
}

// A text that reads gives the marker "(read)", so one table can hold good and bad texts. A
// validation error fails the key check here, but the helper still returns, as EXPECT does not
// stop.
std::string detail_of(std::string_view text) {
  auto r = ModuleManifest::parse(text);
  if (r.ok()) return "(read)";
  EXPECT_EQ(r.error().key(), "error.manifest.invalid_json") << r.error().text();
  const std::string* d = r.error().param("detail");
  return d ? *d : "";
}

TEST(ManifestRead, DefaultsForLeftOutFields) {
  auto m = ModuleManifest::parse(with(""));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->group, ModuleGroup::other);
  EXPECT_FALSE(m->resident);
  EXPECT_FALSE(m->always_on);
  EXPECT_FALSE(m->requires_permission.has_value());
  EXPECT_TRUE(m->toggles.empty());
  EXPECT_TRUE(m->choices.empty());
  EXPECT_TRUE(m->actions.empty());
}

// The three are requires_permission, an option's image and an action's confirm_key. For resident
// and group, null is a type error, as the faults test below shows.
TEST(ManifestRead, NullMeansAbsentOnlyForTheThreeOptionalFields) {
  auto m = ModuleManifest::parse(with(R"("requires_permission": null,
      "choices": [{"id": "c", "label_key": "l", "default": "a",
                   "options": [{"value": "a", "label_key": "o", "image": null}]}],
      "actions": [{"id": "go", "label_key": "g", "confirm_key": null}])"));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_FALSE(m->requires_permission);
  EXPECT_FALSE(m->choices[0].options[0].image);
  EXPECT_FALSE(m->actions[0].confirm_key);
}

TEST(ManifestRead, UnknownKeysAreSkippedAtEveryLevel) {
  auto m = ModuleManifest::parse(with(R"("extra": {"deep": [1, null]},
      "toggles": [{"id": "t", "label_key": "l", "default": false, "later": null}],
      "actions": [{"id": "a", "label_key": "l", "whatever": 5}, {"id": "a", "label_key": "l"}])"));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->toggles.size(), 1u);
  EXPECT_EQ(m->actions.size(), 2u);  // repeated action ids are allowed
}

// Written out in full because with() already has a platforms member, and a second one would be
// refused as a duplicate field.
TEST(ManifestRead, PlatformsKeepOrderAndRepeats) {
  auto m = ModuleManifest::parse(R"({"id": "a", "name_key": "n", "description_key": "d",
      "platforms": ["macos", "windows", "macos"], "default_enabled": false})");
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->platforms, (std::vector<Platform>{Platform::macos, Platform::windows, Platform::macos}));
}

// A wrong value is placed at its last character: after with(), the key "resident" spans columns
// 105 to 114 and its null ends at 120. A missing field shows once its object closes, so the place
// is the closing brace. A repeated key is placed at its own end, 114 for name_key, before the type
// of its value matters.
TEST(ManifestRead, FaultsNameTheFieldAndThePlace) {
  struct Case {
    std::string text;
    std::string detail;
  } cases[] = {
      {R"({"id": "a", "name_key": "n", "description_key": "d", "platforms": ["macos"]})",
       "missing field `default_enabled` at line 1 column 76"},
      {with(R"("resident": null)"), "invalid type: null, expected a boolean at line 1 column 120"},
      {with(R"("group": null)"), "invalid type: null, expected enum ModuleGroup at line 1 column 117"},
      {with(R"("group": "tools")"),
       "unknown variant `tools`, expected one of `disk`, `companion`, `security`, `other` at line 1 column 120"},
      {R"({"id": "a", "name_key": "n", "description_key": "d",
"platforms": ["macos", "linux"], "default_enabled": true})",
       "unknown variant `linux`, expected `windows` or `macos` at line 2 column 30"},
      {with("\"toggles\": [\n  {\"id\": \"t\", \"label_key\": \"l\"}\n]"),
       "missing field `default` at line 2 column 31"},
      {with(R"("toggles": {})"), "invalid type: map, expected a sequence at line 1 column 117"},
      {with(R"("name_key": 5)"), "duplicate field `name_key` at line 1 column 114"},
      {with(R"("requires_permission": "root")"),
       "unknown variant `root`, expected one of `elevated`, `full_disk_access`, `privileged_helper` at line 1 "
       "column 133"},
      {with("") + " x", "trailing characters at line 1 column 105"},
      {with("") + "\n\t \r\n", "(read)"},
      {"[]", "invalid type: sequence, expected struct ModuleManifest at line 1 column 2"},
      {with(R"("toggles": [true])"), "invalid type: boolean `true`, expected struct ToggleSpec at line 1 column 120"},
  };
  for (const auto& c : cases) EXPECT_EQ(detail_of(c.text), c.detail) << c.text;
}

// Several texts break two rules at once, to pin which one is reported: "Disk.usage" also has no
// platforms, and "a.b" has no platforms and a repeated toggle. Toggles and choices share one set
// of ids, so toggle t and choice t collide. Option values compare by case, so default "a" does not
// match option "A".
TEST(ManifestValidate, RulesInOrder) {
  struct Case {
    std::string text;
    std::string error;  // text form, or empty for success
  } cases[] = {
      {R"({"id": "Disk.usage", "name_key": "n", "description_key": "d", "platforms": [], "default_enabled": true})",
       "error.manifest.bad_id id=Disk.usage"},
      {R"({"id": "", "name_key": "n", "description_key": "d", "platforms": [], "default_enabled": true})",
       "error.manifest.bad_id id="},
      {R"({"id": "a-b", "name_key": "n", "description_key": "d", "platforms": ["macos"], "default_enabled": true})",
       "error.manifest.bad_id id=a-b"},
      {R"({"id": "a b", "name_key": "n", "description_key": "d", "platforms": ["macos"], "default_enabled": true})",
       "error.manifest.bad_id id=a b"},
      {R"({"id": "caf\u00e9", "name_key": "n", "description_key": "d", "platforms": ["macos"], "default_enabled": true})",
       "error.manifest.bad_id id=caf\xC3\xA9"},
      {R"({"id": "._.", "name_key": "n", "description_key": "d", "platforms": ["macos"], "default_enabled": true})",
       ""},
      {R"({"id": "a.b", "name_key": "n", "description_key": "d", "platforms": [], "default_enabled": true,
           "toggles": [{"id": "t", "label_key": "l", "default": true}, {"id": "t", "label_key": "l", "default": true}]})",
       "error.manifest.no_platforms id=a.b"},
      {with(R"("toggles": [{"id": "t", "label_key": "l", "default": true}],
               "choices": [{"id": "t", "label_key": "l", "options": [], "default": "a"}])"),
       "error.manifest.duplicate_toggle id=x.y toggle=t"},
      {with(R"("choices": [{"id": "c", "label_key": "l", "options": [{"value": "a", "label_key": "o"}], "default": "a"},
                           {"id": "c", "label_key": "l", "options": [], "default": "a"}])"),
       "error.manifest.duplicate_toggle id=x.y toggle=c"},
      {with(R"("choices": [{"id": "c", "label_key": "l", "options": [], "default": "a"}])"),
       "error.manifest.bad_default choice=c id=x.y"},
      {with(
           R"("choices": [{"id": "c", "label_key": "l", "options": [{"value": "A", "label_key": "o"}], "default": "a"}])"),
       "error.manifest.bad_default choice=c id=x.y"},
  };
  for (const auto& c : cases) {
    auto r = ModuleManifest::parse(c.text);
    EXPECT_EQ(r.ok() ? "" : r.error().text(), c.error) << c.text;
  }
}

// The input shuffles its members, toggles last and label_key before id, to show that the output
// order comes from the declaration. An absent image or confirm_key and a false shows_result are
// left out, while an absent requires_permission is written as null and a false resident or
// always_on stays.
TEST(ManifestWrite, AllTwelveFieldsInOrderWithDocumentedOmissions) {
  auto m = ModuleManifest::parse(with(R"("group": "companion",
      "choices": [{"label_key": "l", "id": "c", "default": "a", "options": [
          {"value": "a", "label_key": "o", "image": "/a.webp"}, {"value": "b", "label_key": "p"}]}],
      "actions": [{"id": "x", "label_key": "lx", "confirm_key": "k", "shows_result": true},
                  {"id": "y", "label_key": "ly", "shows_result": false}],
      "toggles": [{"default": true, "id": "t", "label_key": "lt"}])"));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(
      to_json_text(m->to_json()),
      R"({"id":"x.y","name_key":"n","description_key":"d","platforms":["macos"],"group":"companion",)"
      R"("default_enabled":true,"requires_permission":null,"resident":false,)"
      R"("toggles":[{"id":"t","label_key":"lt","default":true}],)"
      R"("choices":[{"id":"c","label_key":"l","options":[{"value":"a","label_key":"o","image":"/a.webp"},)"
      R"({"value":"b","label_key":"p"}],"default":"a"}],)"
      R"("actions":[{"id":"x","label_key":"lx","confirm_key":"k","shows_result":true},{"id":"y","label_key":"ly"}],)"
      R"("always_on":false})");
}

// EXPECT_EXIT runs the call in a child process, since the panic ends it with code 101, and
// searches its stderr for the pattern. The id "A" would break the id rule too, but the missing
// name_key is found first, because reading comes before validation.
TEST(ManifestBuiltin, BadTextPanicsWithItsName) {
  EXPECT_EXIT(builtin_manifest(R"({"id": "A"})", "thing manifest is valid"), ::testing::ExitedWithCode(101),
              "thing manifest is valid: error.manifest.invalid_json detail=missing field `name_key`");
}

}  // namespace
}  // namespace tw
