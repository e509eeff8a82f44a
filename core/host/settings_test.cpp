/*
 * Pins down the settings file from both sides: the exact text to_toml writes, what Settings::parse
 * accepts or refuses, and what save and load_settings do to the folder on disk. The longer layout
 * cases also parse their text back, since writer and reader must agree. The file cases work in a
 * TempDir and look at what is left there, because load_settings answers the defaults for a
 * missing, a broken and an unreadable file alike, and the returned value cannot tell them apart.
 */
#include "core/host/settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "core/atomic_file.h"
#include "core/host/host_test_support.h"
#include "core/testing/odd_files.h"

namespace tw {
namespace {

using testing::put;
using testing::slurp;
using testing::TempDir;

// Absent optionals and an empty seen set leave no line, but an empty module map still gets its
// bare [modules] header.
TEST(SettingsLayout, DefaultsWithALanguage) {
  Settings s;
  s.language = "en";
  EXPECT_EQ(s.to_toml(), "schema_version = 1\nlanguage = \"en\"\n\n[modules]\n");
}

// The expected order does not follow the assignments: markers, modules and choices come out sorted
// because they live in std::set and std::map, and toggles are written before choices.
// app.telemetry has no header of its own, since enabled is absent and the sub-table already
// implies it. Module ids are quoted because a bare dot would split the key into nested tables.
TEST(SettingsLayout, EveryPartInItsPlace) {
  Settings s;
  s.schema_version = 7;
  s.language = "zh-CN";
  s.mode = AppMode::pro;
  s.notice_version = 10;
  s.seen = {"window_closed", "key_taken.alt_space"};
  s.modules["disk.usage"].enabled = false;
  s.modules["app.telemetry"].toggles["daily_ping"] = true;
  s.modules["reminder.break"].enabled = true;
  s.modules["reminder.break"].choices = {{"interval", "60"}, {"duration", "5"}};
  s.modules["reminder.break"].toggles["x-y"] = false;
  // The subscript alone creates the entry, which must survive the round trip below as a module
  // with an empty ModuleConfig.
  s.modules["app.launch"];  // nothing set: a bare header
  EXPECT_EQ(s.to_toml(),
            "schema_version = 7\n"
            "language = \"zh-CN\"\n"
            "mode = \"pro\"\n"
            "notice_version = 10\n"
            "seen = [\n"
            "    \"key_taken.alt_space\",\n"
            "    \"window_closed\",\n"
            "]\n"
            "\n"
            "[modules.\"app.launch\"]\n"
            "\n"
            "[modules.\"app.telemetry\".toggles]\n"
            "daily_ping = true\n"
            "\n"
            "[modules.\"disk.usage\"]\n"
            "enabled = false\n"
            "\n"
            "[modules.\"reminder.break\"]\n"
            "enabled = true\n"
            "\n"
            "[modules.\"reminder.break\".toggles]\n"
            "x-y = false\n"
            "\n"
            "[modules.\"reminder.break\".choices]\n"
            "duration = \"5\"\n"
            "interval = \"60\"\n");
  auto back = Settings::parse(s.to_toml());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(SettingsLayout, OneMarkerOnOneLineAndOddTextsQuoted) {
  Settings s;
  s.seen = {"only"};
  s.modules["x"].choices["a b"] = "say \"hi\"\\\n\x01\x7f";
  // A lone 0xFF is not UTF-8, so the writer replaces it with U+FFFD, the bytes EF BF BD in the
  // expected text.
  s.modules["x"].choices["ü"] = "\xff";
  EXPECT_EQ(s.to_toml(),
            "schema_version = 1\n"
            "seen = [\"only\"]\n"
            "\n"
            "[modules.x.choices]\n"
            "\"a b\" = \"say \\\"hi\\\"\\\\\\n\\u0001\\u007F\"\n"
            "\"\xC3\xBC\" = \"\xEF\xBF\xBD\"\n");
  auto back = Settings::parse(s.to_toml());
  ASSERT_TRUE(back.ok()) << back.error();
  // Compared by this one entry and not as a whole: the replaced byte under the other key makes the
  // settings read back differ from `s`.
  EXPECT_EQ(back->modules["x"].choices["a b"], "say \"hi\"\\\n\x01\x7f");
}

// Unknown keys are passed over at the top level and inside a module, whatever their type, and are
// gone from the text written afterwards. Version 0 shows that the reader checks the range of
// schema_version but not its meaning.
TEST(SettingsRead, UnknownKeysSkippedAndMarkersCollapse) {
  auto s = Settings::parse(
      "schema_version = 0\nfuture = [1, 2]\nseen = [\"a\", \"a\", \"b\"]\n"
      "[modules.\"disk.usage\"]\nlater = { x = 1 }\nenabled = true\n"
      "[modules.\"disk.usage\".toggles]\nduplicates = false\n");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->schema_version, 0u);
  EXPECT_EQ(s->seen, (std::set<std::string>{"a", "b"}));
  EXPECT_EQ(s->modules["disk.usage"].enabled, true);
  EXPECT_EQ(s->to_toml(),
            "schema_version = 0\nseen = [\n    \"a\",\n    \"b\",\n]\n\n"
            "[modules.\"disk.usage\"]\nenabled = true\n\n[modules.\"disk.usage\".toggles]\nduplicates = false\n");
}

// Each text has one fault, from a missing schema_version through wrong types to bytes that are not
// UTF-8, even inside a comment. Mode names are matched with their case, so "Pro" fails.
TEST(SettingsRead, AnyFaultFailsTheWholeText) {
  const char* bad[] = {
      "",
      "language = \"en\"\n",
      "schema_version = 1\nmode = \"Pro\"\n",
      "schema_version = 1\nnotice_version = -1\n",
      "schema_version = 4294967296\n",
      "schema_version = 1.0\n",
      "schema_version = 1\nschema_version = 1\n",
      "schema_version = 1\nlanguage = 5\n",
      "schema_version = 1\nseen = [1]\n",
      "schema_version = 1\nseen = \"a\"\n",
      "schema_version = 1\nmodules = 5\n",
      "schema_version = 1\n[modules]\n\"disk.usage\" = 5\n",
      "schema_version = 1\n[modules.\"a.b\"]\nenabled = \"yes\"\n",
      "schema_version = 1\n[modules.\"a.b\".toggles]\nx = \"true\"\n",
      "schema_version = 1\n[modules.\"a.b\".choices]\nx = 5\n",
      "schema_version = 1\n[modules.\"a.b\"]\ntoggles = [true]\n",
      "schema_version = 1\nlanguage = \"\xC3\x28\"\n",
      "schema_version = 1\n# \xff\n",
      "schema_version = 1\nbroken =\n",
  };
  for (const char* text : bad) EXPECT_FALSE(Settings::parse(text).ok()) << text;
  // The largest u32 still passes, while 4294967296 in the list above is one too many;
  // notice_version may be 0 but not -1.
  EXPECT_TRUE(Settings::parse("schema_version = 4294967295\nnotice_version = 0\n").ok());
}

// Characters beyond ASCII where TOML reads a key, a space or a bare value
// make the text broken without reaching the TOML library's Unicode tables
// (which misbehave on them; the settings fuzz target runs under UBSan).
// Inside strings and comments they are ordinary text, escapes included.
TEST(SettingsRead, NonAsciiOutsideStringsIsBroken) {
  // Covers bare keys and table names, the spaces U+00A0, U+3000 and U+2003, and a backslash before
  // a character that forms no escape. The byte order mark U+FEFF is refused even at the very
  // start, because it reaches the library as U+FFEFF and is no longer recognised as a mark.
  const char* bad[] = {
      "\xc3\xa9 = 1\n",
      "schema_version = 1\xc2\xa0\n",
      "schema_version = 1\n\xc2\xa0language = \"en\"\n",
      "schema_version\xe3\x80\x80= 1\n",
      "schema_version = 1\n[modules.\xc3\xa9]\n",
      "schema_version = 1\n[modules.x.toggles]\nb\xc3\xa9 = true\n",
      "schema_version = 1\nlanguage = \"en\"\xe2\x80\x83\n",
      "schema_version = 1\nlanguage = \"\\\xc3\xa9\"\n",
      "schema_version = 1\nlanguage = \"\"\"en\"\"\"\"\xc3\xa9\n",
      "schema_version = 1\nlanguage = '''en'''\xef\xbb\xbf\n",
      "\xef\xbb\xbfschema_version = 1\n",
  };
  for (const char* text : bad) EXPECT_FALSE(Settings::parse(text).ok()) << text;
  // The private planes 15 and 16 stand for other characters inside the
  // reader, so they are refused, written or escaped.
  for (const char* text : {"schema_version = 1\nlanguage = \"\xf3\xb0\x83\xa9\"\n",
                           "schema_version = 1\nlanguage = \"\xf4\x80\x80\x80\"\n",
                           "schema_version = 1\nlanguage = \"\\U000F00E9\"\n",
                           "schema_version = 1\nlanguage = \"\\U0010FFFD\"\n"}) {
    // The first text holds U+F00E9, the very image the reader uses for U+00E9; if it were let
    // through, it would come back as another character. The second holds U+100000, the start of
    // plane 16. The escapes are caught by their first four hex digits, 000F and 0010.
    EXPECT_FALSE(Settings::parse(text).ok()) << text;
  }
  // Mixes three ways for a character to arrive: written directly below U+10000 (sent through the
  // library as its image), written directly above it (sent as it is), and escaped (decoded by the
  // library, so never an image). All three must give the user's character.
  auto good = Settings::parse(
      "# r\xc3\xa9glages \xe2\x80\x94 \"quoted\"\n"
      "schema_version = 1 # \xc2\xa0\n"
      "language = \"fr-\xc3\xa9\\\"\\u00e9\\U0001F600\xf0\x9f\x98\x80\"\n"
      "seen = ['\xc3\xa9', \"\"\"a\xc3\xa9\n\"\"\"\", '''\xc3\xa9'''']\n"
      "[modules.\"\xc3\xa9.x\"]\n"
      "enabled = true\n"
      "[modules.'\xc3\xa9.x'.choices]\n"
      "\"\xc3\xbc\" = \"\xe2\x82\xac\"\n");
  ASSERT_TRUE(good.ok()) << good.error();
  EXPECT_EQ(*good->language, "fr-\xc3\xa9\"\xc3\xa9\xf0\x9f\x98\x80\xf0\x9f\x98\x80");
  // A multi-line string may end in one extra quote that belongs to its text, hence the quote after
  // the newline in one marker and the apostrophe in the other.
  EXPECT_EQ(good->seen, (std::set<std::string>{"\xc3\xa9", "a\xc3\xa9\n\"", "\xc3\xa9'"}));
  EXPECT_EQ(good->modules["\xc3\xa9.x"].enabled, true);
  EXPECT_EQ(good->modules["\xc3\xa9.x"].choices["\xc3\xbc"], "\xe2\x82\xac");
  auto back = Settings::parse(good->to_toml());
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, *good);
}

// The "data" folder does not exist beforehand, so the save has to create it on the way.
TEST(SettingsSave, WritesThroughATemporaryFile) {
  TempDir dir;
  auto path = dir.path() / "data" / "config.toml";
  Settings s;
  s.mode = AppMode::companion;
  ASSERT_TRUE(Settings::save(path, s).ok());
  EXPECT_EQ(slurp(path), "schema_version = 1\nmode = \"companion\"\n\n[modules]\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "config.toml.tmp"));
}

// The first save fails at the folder step, because the parent of the settings file is a regular
// file; the error names that parent and not config.toml.
TEST(SettingsSave, ErrorsNameThePlaceThatFailed) {
  TempDir dir;
  put(dir.path() / "file", "x");
  auto r = Settings::save(dir.path() / "file" / "config.toml", Settings{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().key(), "error.config.write");
  EXPECT_EQ(*r.error().param("path"), (dir.path() / "file").string());

  // The target is a folder that is not empty: the rename fails, and the
  // temporary file goes with the failure.
  std::filesystem::create_directories(dir.path() / "config.toml" / "inside");
  r = Settings::save(dir.path() / "config.toml", Settings{});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(*r.error().param("path"), (dir.path() / "config.toml").string());
  // Counting the entries finds a leftover temporary file under any name, including one with a
  // random part.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u) << "only \"file\" and the folder config.toml";
}

// A link, a FIFO or a file larger than memory at the settings file or its
// temporary name: the start neither blocks, nor reads through the link, nor
// allocates for the size; what was there is set aside as a broken file, and
// the next save writes a file of its own.
TEST(SettingsLoad, WhatIsNotARegularFileIsBrokenAndNeverWrittenThrough) {
  for (testing::Odd kind :
       {testing::Odd::fifo, testing::Odd::link_to_file, testing::Odd::dangling_link, testing::Odd::huge}) {
    SCOPED_TRACE(testing::odd_name(kind));
    TempDir dir;
    auto path = dir.path() / "config.toml";
    auto at_file = testing::plant_odd(path, kind, "schema_version = 1\nlanguage = \"de\"\n");
    // The same oddity waits under a temporary name, so a writer that opened that name would block
    // on the FIFO or write through the link.
    auto at_temp = testing::plant_odd(dir.path() / "config.toml.tmp", kind, "temp victim");
    auto s = load_settings(path);
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(*s, Settings{}) << "nothing read through a link";
    // symlink_status looks at the link itself; a plain exists() would follow a dangling link and
    // report nothing there even if it had never been moved.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir.path() / "config.toml.broken")));
    ASSERT_TRUE(Settings::save(path, Settings{}).ok());
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    // The files the links point at must keep their content through both the load and the save.
    EXPECT_TRUE(testing::victim_untouched(at_file));
    EXPECT_TRUE(testing::victim_untouched(at_temp));
  }
}

// A first start must not leave a file behind: load_settings returns on ENOENT before it comes to
// the rename.
TEST(SettingsLoad, MissingFileGivesDefaultsAndWritesNothing) {
  TempDir dir;
  auto s = load_settings(dir.path() / "config.toml");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, Settings{});
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "config.toml"));
}

// One text is good TOML without schema_version, the other is not UTF-8; both take the same way
// out. The planted "older" file shows that the rename replaces an earlier broken file, and the
// comparison at the end that the user's bytes are kept unchanged.
TEST(SettingsLoad, BrokenFilesAreSetAside) {
  TempDir dir;
  auto path = dir.path() / "config.toml";
  for (std::string_view text : {std::string_view("mode = \"pro\"\n"), std::string_view("schema_version = 1\n\xfe\n")}) {
    put(dir.path() / "config.toml.broken", "older");
    put(path, text);
    auto s = load_settings(path);
    ASSERT_TRUE(s.ok()) << s.error().text();
    EXPECT_EQ(*s, Settings{});
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(slurp(dir.path() / "config.toml.broken"), text);
  }
}

// load_settings leaves a folder out of the files it sets aside, since renaming one would succeed
// and carry off its content.
TEST(SettingsLoad, UnreadableFileRunsOnDefaultsAndStays) {
  TempDir dir;
  auto path = dir.path() / "config.toml";
  std::filesystem::create_directories(path);  // reading a folder fails with EISDIR
  ::testing::internal::CaptureStderr();
  auto s = load_settings(path);
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, Settings{});
  EXPECT_TRUE(std::filesystem::is_directory(path));
  // rfind with position 0 can only match at the start, so this tests the prefix; the newline count
  // below then holds the report to one line.
  EXPECT_EQ(err.rfind("[config] could not read ", 0), 0u) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

// A file cannot be renamed over a folder, so setting it aside fails. This is the one case here
// where the load gives an error: answering the defaults would let the next save overwrite the text
// still in place.
TEST(SettingsLoad, BrokenFileThatCannotBeMovedStopsTheLoad) {
  TempDir dir;
  auto path = dir.path() / "config.toml";
  put(path, "not toml at all");
  std::filesystem::create_directories(dir.path() / "config.toml.broken" / "full");
  auto s = load_settings(path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().key(), "error.config.read");
  EXPECT_EQ(*s.error().param("path"), path.string());
  EXPECT_EQ(slurp(path), "not toml at all");
}

}  // namespace
}  // namespace tw
