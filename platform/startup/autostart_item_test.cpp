/*
 * Checks the JSON writer, the path helpers and the signature check with GoogleTest. The app name
 * and Trash rules are tables of paths and expected results, printed with the path on failure, so a
 * new case needs only a new row. The signature test uses a temporary folder and a fake checker
 * that holds preset verdicts and counts its checks.
 */
#include "platform/startup/autostart_item.h"

#include <gtest/gtest.h>

#include "core/host/host_test_support.h"
#include "platform/signature/signature_fake.h"

namespace tw {
namespace {

// Compares the whole text, so a renamed, missing or moved key fails. The optionals left unset
// here, developer and signature, must appear as null.
TEST(AutostartItem, WriterKeepsEveryKeyInOrder) {
  AutostartItem item;
  item.kind = ItemKind::global_agent;
  item.label = "com.example.agent";
  item.program = "/Applications/Example.app/Contents/MacOS/Example";
  item.app_name = "Example";
  item.location = "/Library/LaunchAgents/com.example.agent.plist";
  item.reveal = item.location;
  item.interval_seconds = 3600;
  item.enabled = true;
  item.running = false;
  EXPECT_EQ(to_json_text(item_to_json(item)),
            R"({"kind":"global_agent","label":"com.example.agent","developer":null,"app_name":"Example",)"
            R"("program":"/Applications/Example.app/Contents/MacOS/Example","program_exists":false,)"
            R"("program_in_trash":false,"location":"/Library/LaunchAgents/com.example.agent.plist",)"
            R"("reveal":"/Library/LaunchAgents/com.example.agent.plist","run_at_load":false,"keep_alive":false,)"
            R"("interval_seconds":3600,"enabled":true,"running":false,"signature":null})");
  AutostartItem login;
  login.kind = ItemKind::login_item;
  login.label = "L";
  login.location = "/x";
  login.signature = Signature{Signature::Unsigned{}};
  // Only the second element is inspected: its unset optionals must be null, as false or 0 would
  // claim a known state.
  OrderedJson j = items_to_json({item, login});
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["kind"], "login_item");
  EXPECT_TRUE(j[1]["running"].is_null());
  EXPECT_TRUE(j[1]["interval_seconds"].is_null());
  EXPECT_EQ(to_json_text(j[1]["signature"]), R"({"state":"unsigned"})");
  EXPECT_EQ(serialize_item_kind(ItemKind::scheduled_task), "scheduled_task");
  EXPECT_EQ(serialize_item_kind(ItemKind::daemon), "daemon");
  EXPECT_EQ(serialize_item_kind(ItemKind::user_agent), "user_agent");
}

TEST(AutostartItem, PathsThatAreNotUtf8) {
  // The bytes C3 A9 form one valid UTF-8 character and pass through unchanged, while FF cannot
  // occur in UTF-8 at all.
  EXPECT_EQ(*path_to_json_string("/a/\xC3\xA9"), "/a/\xC3\xA9");
  auto bad = path_to_json_string("/a/\xFF");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "path contains invalid UTF-8 characters");
  // The writer still shows such a path rather than dropping the list.
  AutostartItem item;
  item.location = "/a/\xFF";
  // EF BF BD is U+FFFD in UTF-8, put in place of the one bad byte.
  EXPECT_EQ(item_to_json(item)["location"], "/a/\xEF\xBF\xBD");
}

TEST(AppNameOf, Table) {
  struct Case {
    const char* path;
    std::optional<std::string> name;
  } cases[] = {
      {"/Applications/Example.app/Contents/MacOS/Example", "Example"},
      {"/Applications/Example App.app/", "Example App"},
      {"/Users/x/x.apple/bin", "x"},  // inside a longer word too
      {"Example.app", "Example"},
      {"/Applications/.app/x", std::nullopt},
      {"/usr/bin/tool", std::nullopt},
      {"/A.app/B.app/C", "A"},
  };
  // The last row of the table pins that the outer bundle wins when one app lies inside another.
  for (const auto& c : cases) EXPECT_EQ(app_name_of(c.path), c.name) << c.path;
}

// Near misses such as ".Trashcan" and "Trashy" pin the matching of whole components. Another
// user's ".local/share/Trash" is false because only the given home folder is compared.
TEST(InTrash, MacAndFreeDesktopTrashes) {
  const std::optional<std::string> home = "/home/ann";
  struct Case {
    const char* path;
    bool trash;
  } cases[] = {
      {"/Users/ann/.Trash/Old.app/Contents/MacOS/Old", true},
      {"/Volumes/Disk/.Trashes/501/x", false},
      {"/home/ann/.Trash", true},
      {"/home/ann/.Trash/x", true},
      {"/home/ann/.Trashcan/x", false},
      {"/home/ann/.local/share/Trash/files/tool", true},
      {"/home/ann//.local/share/Trash/files/tool", true},
      {"/home/ann/.local/share/Trashy/tool", false},
      {"/media/ann/usb/.Trash-1000/files/tool", true},
      {"/media/ann/usb/.Trash-/files/tool", false},
      {"/media/ann/usb/.Trash-10x/files/tool", false},
      {"/mnt/.Trash/1000/files/tool", true},
      {"/home/bob/.local/share/Trash/files/tool", false},
      {"/usr/bin/tool", false},
  };
  for (const auto& c : cases) EXPECT_EQ(in_trash(c.path, home), c.trash) << c.path;
  // Without a home folder the ".local/share/Trash" rule cannot apply, though the same path is true
  // in the table.
  EXPECT_FALSE(in_trash("/home/ann/.local/share/Trash/files/tool", std::nullopt));
}

TEST(CheckSignatures, OnlyExistingProgramsAndEachOnce) {
  tw::testing::TempDir dir;
  std::string real = (dir.path() / "tool").string();
  tw::testing::put(real, "x");
  FakeSignatureChecker fake;
  fake.verdicts[real] = Signature{Signature::Valid{"Jane", false}};
  // The fake has a verdict ready for the missing program, so the empty result further down shows
  // that the file's absence decides, not a lack of an answer.
  fake.verdicts["/nowhere/tool"] = Signature{Signature::Unsigned{}};

  auto item = [](std::optional<std::string> program) {
    AutostartItem i;
    i.program = program;
    i.program_exists = program && std::filesystem::exists(*program);
    return i;
  };
  std::vector<AutostartItem> items = {item(real), item(real), item(std::nullopt), item("/nowhere/tool"), item(real)};
  auto got = check_signatures(items, fake);
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0], fake.verdicts[real]);
  EXPECT_EQ(got[1], got[0]);
  EXPECT_EQ(got[4], got[0]);
  EXPECT_EQ(got[2], std::nullopt);
  EXPECT_EQ(got[3], std::nullopt);  // missing on disk: never checked
  // Three items share the one existing program, so a count of 1 proves that its verdict was
  // reused.
  EXPECT_EQ(fake.checks(), 1u);
}

}  // namespace
}  // namespace tw
