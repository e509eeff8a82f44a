/*
 * Checks the launchd and login-item readers piece by piece, feeding them literal text, plists
 * written into a temporary folder and two files under testdata. The job tests wrap a short body in
 * an XML plist, turn it into an item and compare single fields. The dump tests parse records first
 * and then merge them into a list of items, so a parsing mistake can show up in the merge test as
 * well. The testdata paths are relative, so the tests have to start in the folder that holds
 * testdata.
 */
#include "platform/startup/launchd.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/host/host_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using tw::testing::put;
using tw::testing::TempDir;

// The body goes in unescaped between the dict tags, so it has to consist of whole key and value
// elements.
std::string job(std::string_view body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + std::string(body) +
         "</dict></plist>\n";
}

// Goes through the real plist parser and then job_item. The path is fixed and no file is put
// there; SwitchesAndTimings expects the same path back in location and reveal. The body must
// parse, since the root is dereferenced next.
std::optional<AutostartItem> item_of(std::string_view body, ItemKind kind = ItemKind::user_agent,
                                     const JobContext& context = {}) {
  auto root = parse_plist(job(body));
  EXPECT_TRUE(root.ok());
  return job_item(*root, "/L/x.plist", kind, context);
}

TEST(LaunchctlList, RunningFromThePidColumn) {
  // 4294967296 is 2^32, one more than 32 bits can hold, and counts as not running instead of
  // wrapping to 0. The line with two columns has no label and adds nothing. In the last line the
  // label ends at the tab, so only "label" is kept.
  auto running = parse_launchctl_list(
      "PID\tStatus\tLabel\n"
      "123\t0\tcom.example.running\n"
      "-\t0\tcom.example.stopped\n"
      "+77\t0\tcom.example.plus\n"
      "4294967296\t0\tcom.example.too_big\n"
      "12\t0\n"
      "-\t0\tcom.example.twice\n"
      "9\t0\tcom.example.twice\n"
      "5\t0\tlabel\twith extra\n");
  EXPECT_EQ(running, (std::map<std::string, bool>{{"com.example.running", true},
                                                   {"com.example.stopped", false},
                                                   {"com.example.plus", true},
                                                   {"com.example.too_big", false},
                                                   {"com.example.twice", true},
                                                   {"label", true}}));
  // The first line is the header, whatever it says.
  EXPECT_TRUE(parse_launchctl_list("1\t0\tcom.example.first\n").empty());
}

TEST(PrintDisabled, OnlyDisabledLabels) {
  // The quotes around a label are optional and are stripped even when doubled. A space after
  // "disabled" does no harm, but a further word does: "disabled because" is not the state
  // "disabled". The opening line has that word too, but no arrow, so it names no label.
  auto labels = parse_print_disabled(
      "disabled services = {\n"
      "\t\"com.example.off\" => disabled\n"
      "\t\"com.example.on\" => enabled\n"
      "\tcom.example.bare => disabled \n"
      "\t\"\"quoted\"\" => disabled\n"
      "\tno arrow here\n"
      "\t\"com.example.other\" => disabled because\n"
      "}\n");
  EXPECT_EQ(labels, (std::set<std::string>{"com.example.off", "com.example.bare", "quoted"}));
}

// Program wins over ProgramArguments; without it the first string of the array counts, so the
// integer 1 is passed over and "/opt/tool" is taken. For "open -a X" the program is X, what really
// starts, while "open -W" names no application and stays "/usr/bin/open". A job with no usable
// program is still an item, only without a program.
TEST(JobItem, ProgramChoice) {
  struct Case {
    const char* body;
    std::optional<std::string> program;
  } cases[] = {
      {"<key>Label</key><string>a</string><key>Program</key><string>/bin/p</string>"
       "<key>ProgramArguments</key><array><string>/bin/q</string></array>",
       "/bin/p"},
      {"<key>Label</key><string>a</string><key>ProgramArguments</key>"
       "<array><integer>1</integer><string>/opt/tool</string><string>-x</string></array>",
       "/opt/tool"},
      {"<key>Label</key><string>a</string><key>ProgramArguments</key><array><string>/usr/bin/open</string>"
       "<string>-a</string><string>/Applications/Example App.app/</string></array>",
       "/Applications/Example App.app/"},
      {"<key>Label</key><string>a</string><key>ProgramArguments</key><array><string>/usr/bin/open</string>"
       "<string>-W</string></array>",
       "/usr/bin/open"},
      {"<key>Label</key><string>a</string><key>Program</key><array/>", std::nullopt},
      {"<key>Label</key><string>a</string>", std::nullopt},
  };
  for (const auto& c : cases) {
    auto item = item_of(c.body);
    ASSERT_TRUE(item) << c.body;
    EXPECT_EQ(item->program, c.program) << c.body;
  }
  // Index 2 is the "open -a" case above, so a new case must not be put in front of it. The name is
  // the last path component without ".app", and the trailing slash does not get in the way.
  auto bundle = item_of(cases[2].body);
  EXPECT_EQ(bundle->app_name, "Example App");
  EXPECT_FALSE(item_of("<key>Label</key><integer>1</integer>"));
  EXPECT_FALSE(item_of("<key>Name</key><string>x</string>"));
  // A well-formed plist whose root is an array has no keys to look up, so it gives no item.
  auto array_root = parse_plist("<plist><array/></plist>");
  EXPECT_FALSE(job_item(*array_root, "/L/x.plist", ItemKind::daemon, {}));
}

// Both programs are real executables, one in a searched folder and one in the working folder. A
// lookup that fell back to the working folder would therefore find "helper" and fail the test.
TEST(JobItem, ARelativeProgramIsFoundLikeTheLauncherFindsIt) {
  TempDir dir;
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "cwd");
  put(dir.path() / "bin/open", "#!/bin/sh\n");
  ::chmod((dir.path() / "bin/open").c_str(), 0755);
  put(dir.path() / "cwd/helper", "#!/bin/sh\n");
  ::chmod((dir.path() / "cwd/helper").c_str(), 0755);
  // The working folder belongs to the whole process, and other tests open testdata by relative
  // path, so it is put back at the end. The checks in between are EXPECTs, which let the test run
  // on to that line after a failure.
  fs::path before = fs::current_path();
  fs::current_path(dir.path() / "cwd");

  JobContext context;
  // Ahead of the one usable folder come an empty entry, "." and a relative name. The first two
  // would mean the working folder to a shell, and the search has to step over all three.
  context.search_path = ":.:relative:" + (dir.path() / "bin").string();
  auto open = item_of("<key>Label</key><string>a</string><key>ProgramArguments</key>"
                      "<array><string>open</string><string>-W</string></array>",
                      ItemKind::user_agent, context);
  EXPECT_EQ(open->program, (dir.path() / "bin/open").string());
  EXPECT_TRUE(open->program_exists);
  // A program that only our working folder has is not the launcher's.
  auto helper = item_of("<key>Label</key><string>a</string><key>Program</key><string>helper</string>",
                        ItemKind::user_agent, context);
  EXPECT_EQ(helper->program, "helper");
  EXPECT_FALSE(helper->program_exists);
  // The slash in "./helper" rules out a search, and the path is not absolute, so it does not count
  // as existing although the file is there in the working folder.
  auto dotted = item_of("<key>Label</key><string>a</string><key>Program</key><string>./helper</string>",
                        ItemKind::user_agent, context);
  EXPECT_FALSE(dotted->program_exists);
  fs::current_path(before);
}

TEST(JobItem, SwitchesAndTimings) {
  JobContext context;
  context.user_disabled = {"user.off"};
  context.system_disabled = {"sys.off"};
  context.running = {{"runs", true}, {"stopped", false}};
  // Dereferences the item without a check, which holds because the body built here has a string
  // Label each time.
  auto with = [&](const char* label, const char* more, ItemKind kind) {
    return *item_of(std::string("<key>Label</key><string>") + label + "</string>" + more, kind, context);
  };
  // Only a real boolean switches a job off; the string "true" is ignored and the job stays
  // enabled.
  EXPECT_TRUE(with("a", "<key>Disabled</key><string>true</string>", ItemKind::user_agent).enabled);
  EXPECT_FALSE(with("a", "<key>Disabled</key><true/>", ItemKind::user_agent).enabled);
  // The kind decides which set is asked: daemons look in system_disabled, both sorts of agent in
  // user_disabled. A label in the other set has no effect, hence the pairs with opposite results.
  EXPECT_FALSE(with("sys.off", "", ItemKind::daemon).enabled);
  EXPECT_TRUE(with("sys.off", "", ItemKind::user_agent).enabled);
  EXPECT_FALSE(with("user.off", "", ItemKind::global_agent).enabled);
  EXPECT_TRUE(with("user.off", "", ItemKind::daemon).enabled);

  EXPECT_EQ(with("runs", "", ItemKind::user_agent).running, true);
  EXPECT_EQ(with("stopped", "", ItemKind::global_agent).running, false);
  // An agent missing from the list is known not to run, so the answer is false. A daemon has no
  // answer at all, even when its label is in the map as "runs" is here.
  EXPECT_EQ(with("absent", "", ItemKind::user_agent).running, false);
  EXPECT_EQ(with("runs", "", ItemKind::daemon).running, std::nullopt);

  // A dictionary counts as keep-alive when it holds at least one condition. What the condition
  // says does not matter: SuccessfulExit set to false still gives true.
  EXPECT_FALSE(with("a", "<key>KeepAlive</key><dict/>", ItemKind::daemon).keep_alive);
  EXPECT_TRUE(with("a", "<key>KeepAlive</key><dict><key>SuccessfulExit</key><false/></dict>", ItemKind::daemon)
                  .keep_alive);
  EXPECT_FALSE(with("a", "<key>RunAtLoad</key><string>yes</string>", ItemKind::daemon).run_at_load);
  EXPECT_TRUE(with("a", "<key>RunAtLoad</key><true/>", ItemKind::daemon).run_at_load);

  // The interval has to be a non-negative integer: -5 and the real 60.0 both give none.
  // 18446744073709551615 is 2^64 - 1, the largest uint64_t, and must come through without loss.
  EXPECT_EQ(with("a", "<key>StartInterval</key><integer>-5</integer>", ItemKind::daemon).interval_seconds,
            std::nullopt);
  EXPECT_EQ(with("a", "<key>StartInterval</key><real>60.0</real>", ItemKind::daemon).interval_seconds,
            std::nullopt);
  EXPECT_EQ(with("a", "<key>StartInterval</key><integer>18446744073709551615</integer>", ItemKind::daemon)
                .interval_seconds,
            UINT64_MAX);
  auto plain = with("a", "", ItemKind::daemon);
  EXPECT_EQ(plain.location, "/L/x.plist");
  EXPECT_EQ(plain.reveal, "/L/x.plist");
  EXPECT_EQ(plain.developer, std::nullopt);
  EXPECT_EQ(plain.signature, std::nullopt);
}

// The user folder has seven files, of which three give items. The others fail on the upper-case
// extension, the ".bak" ending, a cut-off plist and a missing Label, and none of them may stop the
// rest from being listed.
TEST(JobFolders, SortedPerFolderAndBadEntriesSkipped) {
  TempDir dir;
  fs::path user = dir.path() / "Library/LaunchAgents";
  fs::path global = dir.path() / "global";
  fs::create_directories(user);
  fs::create_directories(global);
  put(user / "b.plist", job("<key>Label</key><string>b.lower</string>"));
  put(user / "z.plist", job("<key>Label</key><string>B.upper</string>"));
  put(user / "a.plist", job("<key>Label</key><string>a.lower</string>"));
  put(user / "c.PLIST", job("<key>Label</key><string>c.extension</string>"));
  put(user / "d.plist.bak", job("<key>Label</key><string>d.backup</string>"));
  put(user / "e.plist", "<plist><dict><key>Label</key>");
  put(user / "f.plist", job("<key>Program</key><string>/x</string>"));
  fs::copy_file("testdata/com.example.binary.plist", global / "com.example.binary.plist");
  // Opening a FIFO for reading normally blocks until a writer comes. Here there is none, so a
  // listing that opened it like a plain file would hang the test.
  ASSERT_EQ(::mkfifo((global / "fifo.plist").c_str(), 0600), 0);

  auto folders = launchd_job_folders(dir.path().string());
  ASSERT_EQ(folders.size(), 3u);
  EXPECT_EQ(folders[0].path, user.string());
  // The two system folders are pointed elsewhere so that the jobs of the machine running the test
  // cannot change the count. The missing third folder must simply add nothing.
  folders[1].path = global.string();
  folders[2].path = (dir.path() / "missing").string();
  auto items = jobs_in_folders(folders, {});
  ASSERT_EQ(items.size(), 4u);
  // "B" is byte 0x42 and "a" is 0x61, so the upper-case label comes first although its file is
  // z.plist. The order follows the label, not the file name.
  EXPECT_EQ(items[0].label, "B.upper");
  EXPECT_EQ(items[1].label, "a.lower");
  EXPECT_EQ(items[2].label, "b.lower");
  EXPECT_EQ(items[0].kind, ItemKind::user_agent);
  // The binary plist comes last because the folders are not sorted together: the second folder
  // follows the whole first one, and its kind goes to its items.
  const AutostartItem& binary = items[3];
  EXPECT_EQ(binary.kind, ItemKind::global_agent);
  EXPECT_EQ(binary.program, "/usr/libexec/example-helper");
  EXPECT_TRUE(binary.keep_alive);
  EXPECT_EQ(binary.interval_seconds, std::nullopt);  // negative in the file

  // Without a home folder only the two system folders are read.
  auto system_only = launchd_job_folders(std::nullopt);
  ASSERT_EQ(system_only.size(), 2u);
  EXPECT_EQ(system_only[0].path, "/Library/LaunchAgents");
  EXPECT_EQ(system_only[1].path, "/Library/LaunchDaemons");
}

// An escaped slash, "%2f", becomes a real separator. "%zz" and the cut-off "%4" are no escapes and
// stay as written. "%C3%A9" is valid UTF-8 for one letter, while a lone "%FF" can never be.
// Several trailing slashes go together, and the root is what remains when there is nothing else.
TEST(FileUrl, DecodedChecked) {
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///Applications/Example%20App.app/", "/Applications/Example App.app"},
      {"file:///a%2fb", "/a/b"},
      {"file:///a%zzb%4", "/a%zzb%4"},
      {"file:///caf%C3%A9", "/caf\xC3\xA9"},
      {"file:///bad%FF", std::nullopt},
      {"file:///evil%00.app/Contents", std::nullopt},
      {"file:///", "/"},
      {"file://///", "/"},
      {"http://example.com/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_url_to_path(c.url), c.path) << c.url;
}

TEST(BackgroundDump, ParsedFromTheToolsOutput) {
  auto records = parse_background_dump(*read_file("testdata/dumpbtm.txt"));
  ASSERT_EQ(records.size(), 7u);
  EXPECT_EQ(records[0].uid, 501);
  EXPECT_EQ(records[0].name, "Example App");
  EXPECT_EQ(records[0].developer, "Example Corp");
  EXPECT_EQ(records[0].type_code, 0x4u);
  EXPECT_TRUE(records[0].enabled);
  EXPECT_EQ(records[0].url_path, "/Applications/Example App.app");
  EXPECT_EQ(records[1].name, std::nullopt);
  EXPECT_EQ(records[1].type_code, 0x10008u);
  EXPECT_FALSE(records[1].enabled);  // "disabled" is another word
  EXPECT_EQ(records[4].url_path, std::nullopt);  // %00 refused
  EXPECT_EQ(records[5].uid, 502);
  EXPECT_FALSE(records[5].enabled);

  // A "Name" line ahead of the first "#" line has no record to go to and is dropped. "#:", "#1"
  // and "#2:" each start a record, with or without a number or colon. A UID that is not a number
  // leaves the record without one, while -2 is accepted and applies to the records after it.
  auto small = parse_background_dump(
      "Name: before any record\n"
      "Records for UID x\n"
      "#:\n"
      "Type: thing (0x+1f))\n"
      "Disposition:\n"
      "URL: file:///a\n"
      "URL: ftp://b\n"
      "#1\n"
      "Type: no code\n"
      "Records for UID -2 : X\n"
      "#2:\n"
      "Type: (0xzz)\n");
  ASSERT_EQ(small.size(), 3u);
  EXPECT_EQ(small[0].uid, std::nullopt);
  // "(0x+1f))" is read as 0x1f in spite of the plus sign and the extra bracket. A type without a
  // code, or with one that is not hexadecimal, gives 0, which has no login-item bit set.
  EXPECT_EQ(small[0].type_code, 0x1fu);
  EXPECT_FALSE(small[0].enabled);
  EXPECT_EQ(small[0].url_path, std::nullopt);  // the later URL replaced the first
  EXPECT_EQ(small[1].type_code, 0u);
  EXPECT_EQ(small[2].uid, -2);
  EXPECT_EQ(small[2].type_code, 0u);
}

TEST(BackgroundDump, MergedIntoTheJobs) {
  auto records = parse_background_dump(*read_file("testdata/dumpbtm.txt"));
  AutostartItem shared;
  shared.kind = ItemKind::global_agent;
  shared.label = "com.example.shared";
  shared.location = "/Library/LaunchAgents/com.example.shared.plist";
  shared.enabled = true;
  std::vector<AutostartItem> items = {shared};
  merge_background_dump(items, records, 501, std::nullopt);

  // Seven records leave three items: the listed job, refined in place, and two new login items
  // after it.
  ASSERT_EQ(items.size(), 3u);
  // Another user's record still refines a listed item it names.
  EXPECT_FALSE(items[0].enabled);
  EXPECT_EQ(items[0].developer, "Agent Maker");
  // The bundle: decoded path without the trailing "/", merged with its twin.
  const AutostartItem& app = items[1];
  EXPECT_EQ(app.kind, ItemKind::login_item);
  EXPECT_EQ(app.label, "Example App");
  EXPECT_EQ(app.program, "/Applications/Example App.app");
  EXPECT_EQ(app.location, "/Applications/Example App.app");
  EXPECT_EQ(app.app_name, "Example App");
  // The first record made the item with "Example Corp", enabled. Its twin has the same path, so it
  // refines that item instead of adding another: the developer is replaced, and enabled becomes
  // true and false, which is false.
  EXPECT_EQ(app.developer, "Other Corp");
  EXPECT_FALSE(app.enabled);  // the second record is switched off
  // A login item starts at login by its nature and has no keep-alive setting; whether it runs now
  // is not known, so running stays empty.
  EXPECT_TRUE(app.run_at_load);
  EXPECT_FALSE(app.keep_alive);
  EXPECT_EQ(app.running, std::nullopt);
  EXPECT_EQ(app.reveal, std::nullopt);  // no such path here
  // A nameless record is labelled by its path.
  EXPECT_EQ(items[2].label, "/Applications/Nameless.app");
  EXPECT_TRUE(items[2].enabled);
}

TEST(BackgroundDump, ExistingLoginItemIsRevealed) {
  TempDir dir;
  fs::create_directories(dir.path() / "Mine.app");
  BackgroundTaskRecord r;
  r.uid = 7;
  r.url_path = (dir.path() / "Mine.app").string();
  r.type_code = 0x2;
  r.enabled = true;
  std::vector<AutostartItem> items;
  merge_background_dump(items, {r}, 7, dir.path().string());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].reveal, r.url_path);
  EXPECT_TRUE(items[0].program_exists);
  // Bits 0x8 and 0x10 mark records that are not login items.
  r.type_code = 0x14;
  // The list must be emptied first, or the record would match the item already there by its path.
  // 0x14 is 0x4 plus 0x10: the login-item bit is set, but 0x10 overrules it.
  items.clear();
  merge_background_dump(items, {r}, 7, std::nullopt);
  EXPECT_TRUE(items.empty());
}

TEST(SamePath, BytesOrComponents) {
  EXPECT_TRUE(same_item_path("/a/b", "/a/b"));
  EXPECT_TRUE(same_item_path("/a//b/", "/a/b"));
  EXPECT_TRUE(same_item_path("/a/./b", "/a/b"));
  // Repeated slashes, "." and a trailing slash make no difference, but ".." is not resolved: if
  // "a" were a symbolic link, "/a/../b" could be another place than "/b". The last case shows that
  // a common beginning is not enough.
  EXPECT_FALSE(same_item_path("/a/../b", "/b"));
  EXPECT_FALSE(same_item_path("a/b", "/a/b"));
  EXPECT_FALSE(same_item_path("/a/bc", "/a/b"));
}

TEST(OsascriptOutcome, CancelFailOrRecords) {
  // A cancelled dialog also ends with a failing status, so only the number in the error text tells
  // it from a real failure.
  EXPECT_EQ(std::get<LoginItemsCancelled>(osascript_dump_outcome(1, "", "execution error: User canceled. (-128)\n")),
            LoginItemsCancelled{});
  // The spaces and the line end around the error text are trimmed before it becomes the detail of
  // the message.
  auto failed = osascript_dump_outcome(1, "", "  sfltool: boom \n");
  EXPECT_EQ(std::get<Message>(failed), login_items_error("sfltool: boom"));
  EXPECT_EQ(std::get<Message>(failed).key(), "error.autostart.login_items");
  // With status 0 the error text is not looked at, even if it has "-128" in it. The indented lines
  // show that leading spaces do not hide a record or its fields.
  auto ok = osascript_dump_outcome(0, " #1:\n Name: X\n", "-128 ignored on success");
  ASSERT_EQ(std::get<0>(ok).size(), 1u);
  EXPECT_EQ(std::get<0>(ok)[0].name, "X");
  // Pins the length of the script, so that a lost space where its string pieces join, or another
  // slip that changes the length, shows up here.
  EXPECT_EQ(kDumpScript.size(), 155u);
}

}  // namespace
}  // namespace tw
