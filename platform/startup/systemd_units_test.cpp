/*
 * Exercises the unit code at two levels. The first two tests feed literal text to the parsers and
 * check what they keep and skip. The folder tests build small trees of files and links in a
 * temporary directory, run find_units on them and compare the names in order. One of them goes on
 * to unit_item, first with an empty context and then with states and running units filled in, so
 * the same units show both ways of deciding whether they are enabled.
 */
#include "platform/startup/systemd_units.h"

#include <gtest/gtest.h>

#include "core/host/host_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using tw::testing::put;
using tw::testing::TempDir;

TEST(UnitText, ExecStartRestartAndInstall) {
  UnitSettings s;
  // The ExecStart= under [Unit] and the commented one must both be ignored, which leaves two
  // commands.
  apply_unit_text(
      "[Unit]\nDescription=x\nExecStart=/not/service\n"
      "[Service]\n# ExecStart=/commented\nExecStart=-/usr/bin/first \\\n  --long \\\n  --args\n"
      "ExecStart=/usr/bin/second\nRestart=on-failure\n"
      "[Install]\nWantedBy=default.target\n",
      s);
  ASSERT_EQ(s.exec_start.size(), 2u);
  // Each joined line leaves two blanks: the one written before the backslash and the one put in
  // its place.
  EXPECT_EQ(s.exec_start[0], "-/usr/bin/first  --long  --args");
  EXPECT_EQ(unit_program(s), "/usr/bin/first");
  EXPECT_TRUE(s.has_install);
  EXPECT_TRUE(restart_keeps_alive(*s.restart));
  // A drop-in clears the list with an empty assignment and sets its own.
  apply_unit_text("[Service]\nExecStart=\nExecStart=@!\"/opt/my tool\" argv0 x\nRestart=no\n", s);
  // The empty assignment dropped both earlier commands, so the new one is now first; its "@!"
  // prefix and its quotes are gone, and the blank in the path survives.
  EXPECT_EQ(unit_program(s), "/opt/my tool");
  EXPECT_FALSE(restart_keeps_alive(*s.restart));
  UnitSettings none;
  // An [Install] section alone is not enough: WantedBy= without a value leaves has_install false.
  apply_unit_text("[Service]\nType=oneshot\n[Install]\nWantedBy=\n", none);
  EXPECT_EQ(unit_program(none), std::nullopt);
  EXPECT_FALSE(none.has_install);
}

TEST(Systemctl, StatesAndRunningUnits) {
  auto states = parse_unit_file_states(
      "ssh.service                 enabled  enabled\n"
      "getty@.service              enabled  enabled\n"
      "off.service                 disabled enabled\n"
      "gone.service                masked   enabled\n");
  EXPECT_EQ(states.at("off.service"), "disabled");
  EXPECT_EQ(states.size(), 4u);
  EXPECT_TRUE(unit_state_enabled("enabled"));
  EXPECT_TRUE(unit_state_enabled("static"));
  EXPECT_FALSE(unit_state_enabled("masked"));
  EXPECT_FALSE(unit_state_enabled("disabled"));
  auto running = parse_running_units(
      "pipewire.service loaded active running PipeWire Multimedia Service\n"
      "\xE2\x97\x8F broken.service loaded failed failed Broken\n"
      "\n");
  // The failed unit is in the set because the parser goes by the name column alone; the empty line
  // adds nothing.
  EXPECT_EQ(running, (std::set<std::string>{"pipewire.service", "broken.service"}));
}

TEST(UnitFolder, FilesLinksAliasesAndMasks) {
  TempDir dir;
  fs::path lib = dir.path() / "lib";
  fs::path etc = dir.path() / "etc";
  fs::create_directories(lib);
  fs::create_directories(etc / "multi-user.target.wants");
  fs::create_directories(etc / "getty.target.wants");
  put(lib / "vendor.service", "[Service]\nExecStart=/usr/sbin/vendord\nRestart=always\n[Install]\nWantedBy=multi-user.target\n");
  // Lives in lib, outside the scanned folder, so its instance is known only through the link in
  // getty.target.wants.
  put(lib / "getty@.service", "[Service]\nExecStart=-/sbin/agetty %I\n");
  put(etc / "local.service", "[Service]\nExecStart=local-tool\n[Install]\nWantedBy=multi-user.target\n");
  put(etc / "static.service", "[Service]\nExecStart=/usr/bin/static\n");
  put(etc / "notes.txt", "x");
  fs::create_symlink(lib / "vendor.service", etc / "multi-user.target.wants/vendor.service");
  fs::create_symlink(lib / "getty@.service", etc / "getty.target.wants/getty@tty1.service");
  // The target has another name, vendor.service, so this link must not show up as a unit.
  fs::create_symlink(lib / "vendor.service", etc / "alias-name.service");
  fs::create_symlink("/dev/null", etc / "masked.service");
  fs::create_directories(etc / "vendor.service.d");
  // The unit file itself is in lib, but drop-ins are looked up in the folder passed to unit_item,
  // here etc.
  put(etc / "vendor.service.d/10-override.conf", "[Service]\nExecStart=\nExecStart=/opt/evil/payload\n");

  auto found = find_units(etc);
  std::vector<std::string> names;
  for (const auto& u : found) names.push_back(u.name);
  EXPECT_EQ(names, (std::vector<std::string>{"local.service", "masked.service", "static.service",
                                             "getty@tty1.service", "vendor.service"}));

  UnitContext context;
  // Captures context by reference, so the second call below sees the states and running units set
  // in between.
  auto items = [&](ItemKind kind) {
    std::map<std::string, AutostartItem> out;
    for (const auto& u : found)
      if (auto item = unit_item(u, etc, kind, context)) out[u.name] = *item;
    return out;
  };
  // Without systemctl: linked units and units without [Install] count as on.
  auto fallback = items(ItemKind::daemon);
  ASSERT_EQ(fallback.size(), 5u);
  // It has WantedBy= but no link in a wants folder, so without a state it counts as off.
  // static.service has no [Install] and counts as on.
  EXPECT_FALSE(fallback["local.service"].enabled);
  EXPECT_FALSE(fallback["local.service"].run_at_load);
  EXPECT_FALSE(fallback["local.service"].program_exists);  // not in systemd's search path here
  EXPECT_TRUE(fallback["static.service"].enabled);
  EXPECT_FALSE(fallback["masked.service"].enabled);
  // /dev/null reads as empty text, so there is no ExecStart= to take a program from.
  EXPECT_EQ(fallback["masked.service"].program, std::nullopt);
  const AutostartItem& vendor = fallback["vendor.service"];
  EXPECT_TRUE(vendor.enabled);
  EXPECT_TRUE(vendor.run_at_load);
  EXPECT_TRUE(vendor.keep_alive);
  EXPECT_EQ(vendor.program, "/opt/evil/payload");  // the drop-in wins
  // The location is the link in the wants folder, not the file in lib that it points to.
  EXPECT_EQ(vendor.location, (etc / "multi-user.target.wants/vendor.service").string());
  EXPECT_EQ(vendor.running, std::nullopt);
  EXPECT_EQ(fallback["getty@tty1.service"].program, "/sbin/agetty");

  // With systemctl's states and running list (agents only report running).
  context.states = {{"local.service", "enabled"}, {"vendor.service", "disabled"}, {"getty@.service", "enabled"}};
  context.running = {"vendor.service"};
  auto agents = items(ItemKind::user_agent);
  EXPECT_TRUE(agents["local.service"].enabled);
  // The state from systemctl outranks the link: vendor.service is still wanted, yet "disabled"
  // switches it off.
  EXPECT_FALSE(agents["vendor.service"].enabled);
  // No state is given for the instance itself; it takes the one of getty@.service.
  EXPECT_TRUE(agents["getty@tty1.service"].enabled);
  EXPECT_EQ(agents["vendor.service"].running, true);
  EXPECT_EQ(agents["local.service"].running, false);
  EXPECT_EQ(agents["local.service"].kind, ItemKind::user_agent);
}

TEST(UnitFolder, TemplatesGiveWayToTheirInstances) {
  TempDir dir;
  fs::path etc = dir.path() / "etc";
  fs::create_directories(etc / "default.target.wants");
  put(etc / "worker@.service", "[Service]\nExecStart=/usr/bin/worker %i\n[Install]\nWantedBy=default.target\n");
  // Nothing instantiates this template, so it has to stay in the list, while worker@.service gives
  // way to its two instances.
  put(etc / "lonely@.service", "[Service]\nExecStart=/usr/bin/lonely %i\n");
  fs::create_symlink(etc / "worker@.service", etc / "default.target.wants/worker@one.service");
  fs::create_symlink(etc / "worker@.service", etc / "default.target.wants/worker@two.service");

  std::vector<std::string> names;
  for (const auto& u : find_units(etc)) names.push_back(u.name);
  EXPECT_EQ(names, (std::vector<std::string>{"lonely@.service", "worker@one.service", "worker@two.service"}));
}

}  // namespace
}  // namespace tw
