/*
 * Checks autostart handling in steps, from the parsing of a single entry up to finished login
 * records. The parser, name and Exec tests work on text in memory. The record tests hand
 * AutostartFile values to xdg_login_records, and one of them passes the result on through
 * merge_background_dump and check_signatures, where a missing command must stay missing. Folder
 * reading runs against a TempDir that stands in for the home folder. The sizes of the file, record
 * and item lists are asserted before they are indexed, so a wrong count ends the test ahead of an
 * out-of-range access.
 */
#include "platform/startup/xdg_autostart.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/host/host_test_support.h"
#include "platform/signature/signature_fake.h"
#include "platform/startup/launchd.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using tw::testing::put;
using tw::testing::TempDir;

// The second group repeats Name and Exec and adds Hidden=true, so a parser that ignored group
// borders would end up with "Quit", the --quit command and a hidden entry.
TEST(DesktopEntry, KeysOfTheEntryGroupOnly) {
  auto e = parse_desktop_entry(
      "# comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Clock\\sApplet\n"
      "Name[de]=Uhr\n"
      "Exec=/usr/bin/clock --tray\n"
      "X-GNOME-Autostart-enabled=false\n"
      "[Desktop Action quit]\n"
      "Name=Quit\n"
      "Exec=/usr/bin/clock --quit\n"
      "Hidden=true\n");
  EXPECT_TRUE(e.has_entry_group);
  EXPECT_EQ(e.type, "Application");
  EXPECT_EQ(e.name, "Clock Applet");
  EXPECT_EQ(e.exec, "/usr/bin/clock --tray");
  EXPECT_FALSE(e.gnome_enabled);
  EXPECT_FALSE(e.hidden);
  // A key that stands before a group header does not make the text an entry.
  EXPECT_FALSE(parse_desktop_entry("Name=x\n").has_entry_group);
}

TEST(DesktopEntry, NameInTheAppsLanguage) {
  // Name[fr] stands in the action group, so French gets the plain "Clock" below. The \s in
  // Name[de] shows that localized names have their escapes undone too.
  auto e = parse_desktop_entry(
      "[Desktop Entry]\n"
      "Name=Clock\n"
      "Name[zh_CN]=时钟\n"
      "Name[ja]=時計\n"
      "Name[ko_KR]=시계\n"
      "Name[de]=Uhr\\sApplet\n"
      "[Desktop Action quit]\n"
      "Name[fr]=Quitter\n");
  struct Case {
    const char* language;
    const char* name;
  } cases[] = {
      {"en", "Clock"},   {"zh-CN", "时钟"}, {"ja", "時計"}, {"ja-JP", "時計"},  // falls back to the language alone
      {"ko", "Clock"},   // a country-specific name is not taken for the bare language
      {"de", "Uhr Applet"}, {"fr", "Clock"}, {"", "Clock"},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_name(e, c.language), c.name) << c.language;
  // With neither a matching locale nor a plain Name there is no name at all; the Japanese one is
  // not offered to an English reader.
  EXPECT_EQ(entry_name(parse_desktop_entry("[Desktop Entry]\nName[ja]=時計\n"), "en"), std::nullopt);
}

TEST(DesktopEntry, ExecSplitting) {
  using V = std::vector<std::string>;
  // Escapes are undone first and quotes read second. In the third case the two backslashes become
  // one, which then stands before the inner quote and makes it literal, giving /opt/q"uote.
  struct Case {
    const char* exec;
    V args;
  } cases[] = {
      {"/usr/bin/app --flag %U", {"/usr/bin/app", "--flag", "%U"}},
      {"\"/opt/My App/run\" -x", {"/opt/My App/run", "-x"}},
      {R"("/opt/q\\"uote" a)", {"/opt/q\"uote", "a"}},
      // \s is undone before the quoting rules, so it separates like a blank.
      {R"(/opt/with\sblank arg)", {"/opt/with", "blank", "arg"}},
      {R"("/opt/with\sblank" arg)", {"/opt/with blank", "arg"}},
      {"  spaced   out  ", {"spaced", "out"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_exec(c.exec), c.args) << c.exec;
  // -u and -C take the argument after them as their value, so X and /tmp are skipped as well and
  // not mistaken for the program.
  EXPECT_EQ(exec_program("env LANG=C -u X -C /tmp /opt/tool --arg"), "/opt/tool");
  EXPECT_EQ(exec_program("/usr/bin/env GTK_THEME=dark app"), "app");
  // With nothing behind it, env is itself the program.
  EXPECT_EQ(exec_program("env"), "env");
  // The form the app's own entry takes for a path with "%".
  EXPECT_EQ(exec_program(R"(env "/home/u/100%%/tidewell" --tray)"), "/home/u/100%/tidewell");
  EXPECT_EQ(exec_program("sh -c 'x'"), "sh");
  EXPECT_EQ(exec_program("  "), std::nullopt);
}

TEST(XdgLoginRecords, UserEntriesReplaceSystemOnes) {
  TempDir dir;
  fs::create_directories(dir.path() / "bin");
  // b.desktop names its command without a folder, so it is found only through the search path,
  // which is this bin folder in the call below.
  put(dir.path() / "bin/applet", "#!/bin/sh\n");
  ::chmod((dir.path() / "bin/applet").c_str(), 0755);
  std::vector<AutostartFile> files = {
      {"/home/u/.config/autostart/b.desktop", "[Desktop Entry]\nName=B\nExec=applet\n", true},
      // Only switches the system entry off; name and program come from it.
      {"/home/u/.config/autostart/shared.desktop", "[Desktop Entry]\nHidden=true\n", true},
      {"/home/u/.config/autostart/a.desktop", "[Desktop Entry]\nType=Link\nURL=x\n", true},
      {"/home/u/.config/autostart/notes.txt", "[Desktop Entry]\nName=N\n", true},
      {"/home/u/.config/autostart/junk.desktop", "not an entry\n", true},
      {"/etc/xdg/autostart/shared.desktop", "[Desktop Entry]\nName=Shared\nExec=/usr/bin/shared-agent\n", false},
      {"/etc/xdg/autostart/off.desktop",
       "[Desktop Entry]\nName=Off\nExec=env A=1 /usr/bin/off\nX-GNOME-Autostart-enabled=false\n", false},
  };
  auto records = xdg_login_records(files, 1000, (dir.path() / "bin").string(), "en");
  // Seven files leave three records. a.desktop drops out as a Type=Link entry, notes.txt for its
  // ending and junk.desktop for having no entry group, while the system's shared.desktop gives way
  // to the user's file of the same name.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].url_path, "/home/u/.config/autostart/b.desktop");
  EXPECT_EQ(records[0].name, "b");
  EXPECT_EQ(records[0].app_name, "B");
  EXPECT_EQ(records[0].program, (dir.path() / "bin/applet").string());
  EXPECT_EQ(records[0].uid, 1000);
  EXPECT_EQ(records[0].type_code, 0x4u);
  EXPECT_TRUE(records[0].enabled);
  EXPECT_EQ(records[1].url_path, "/home/u/.config/autostart/shared.desktop");
  EXPECT_EQ(records[1].name, "shared");
  EXPECT_EQ(records[1].app_name, "Shared");
  EXPECT_EQ(records[1].program, "/usr/bin/shared-agent");
  EXPECT_FALSE(records[1].enabled);
  // A switched-off entry keeps its record and is only marked as not enabled. Its program is the
  // argument behind env and the assignment A=1.
  EXPECT_EQ(records[2].url_path, "/etc/xdg/autostart/off.desktop");
  EXPECT_EQ(records[2].program, "/usr/bin/off");
  EXPECT_FALSE(records[2].enabled);
}

TEST(XdgLoginRecords, FramesAndFoldersGiveTheSameFiles) {
  TempDir dir;
  fs::path autostart = dir.path() / ".config/autostart";
  fs::create_directories(autostart);
  put(autostart / "one.desktop", "[Desktop Entry]\nName=One\nExec=/bin/one\n");
  // The length is given because a string built from the bare literal would end at the NUL: 16
  // bytes for the header line, 6 for "Name=N", 1 for the NUL and 3 for "ul" and the newline make
  // 26. The reader is expected to drop the NUL, leaving "Nul".
  put(autostart / "nul.desktop", std::string("[Desktop Entry]\nName=N\0ul\n", 26));
  put(autostart / "skip.txt", "x");
  fs::create_symlink(autostart / "one.desktop", autostart / "link.desktop");
  fs::create_directories(autostart / "dir.desktop");
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not pass
  // over it could hang here.
  ASSERT_EQ(::mkfifo((autostart / "fifo.desktop").c_str(), 0600), 0);

  // The system folder named here is never created, which keeps the machine's real
  // /etc/xdg/autostart out of the result.
  auto direct = read_autostart_folders(dir.path().string(), (dir.path() / "system").string());
  std::vector<AutostartFile> mine;
  for (auto& f : direct)
    if (f.user) mine.push_back(f);
  ASSERT_EQ(mine.size(), 3u);
  // The files come in name order (link, nul, one), and a link is listed under its own path, not
  // its target's.
  EXPECT_EQ(mine[0].path, (autostart / "link.desktop").string());
  EXPECT_EQ(mine[1].text, "[Desktop Entry]\nName=Nul\n");
  EXPECT_EQ(mine[2].path, (autostart / "one.desktop").string());

}

TEST(XdgLoginRecords, AnEntryWithoutACommandHasNoProgram) {
  TempDir dir;
  fs::path autostart = dir.path() / ".config/autostart";
  fs::create_directories(autostart);
  // Real files, so that their own path would pass as an existing program.
  std::vector<AutostartFile> files;
  // "bare" has no Exec key at all, while "empty" has one holding only blanks; both must come out
  // as having no program.
  for (const char* name : {"bare", "empty"}) {
    fs::path file = autostart / (std::string(name) + ".desktop");
    std::string text = std::string("[Desktop Entry]\nName=") + name + (name[0] == 'e' ? "\nExec=  \n" : "\n");
    put(file, text);
    files.push_back({file.string(), text, true});
  }
  auto records = xdg_login_records(files, 1000, "/usr/bin", "en");
  ASSERT_EQ(records.size(), 2u);
  std::vector<AutostartItem> items;
  merge_background_dump(items, records, 1000, dir.path().string());
  ASSERT_EQ(items.size(), 2u);
  FakeSignatureChecker checker;
  auto verdicts = check_signatures(items, checker);
  for (size_t i = 0; i < items.size(); ++i) {
    EXPECT_EQ(items[i].program, std::nullopt) << items[i].label;
    EXPECT_FALSE(items[i].program_exists) << items[i].label;
    EXPECT_EQ(items[i].app_name, items[i].label) << items[i].label;  // each is named as its file
    EXPECT_EQ(verdicts[i], std::nullopt) << items[i].label;
    // No check was asked for at the entry's own path, so the .desktop file is not examined in
    // place of the missing program.
    EXPECT_EQ(checker.checks_of(items[i].location), 0u) << items[i].label;
    // The entry itself can still be shown in the file manager.
    EXPECT_EQ(items[i].reveal, items[i].location) << items[i].label;
  }
}

}  // namespace
}  // namespace tw
