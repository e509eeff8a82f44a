/*
 * Pins what the built-in manifests declare and the least a module must do when started, called and
 * stopped. Each test builds its own set through builtin_modules and works on the modules directly,
 * without a ModuleHost, so a failure here points at a manifest or a module and not at the host.
 */
#include "app/registry/registry.h"

#include <gtest/gtest.h>

#include <set>

#include "core/module_base.h"

namespace tw {
namespace {

// Returns a reference into the module itself, so the vector must outlive it. An unknown id throws,
// which GoogleTest reports as a failure of the calling test.
const ModuleManifest& manifest_of(const std::vector<std::unique_ptr<Module>>& modules, std::string_view id) {
  for (const auto& m : modules) {
    if (m->manifest().id == id) return m->manifest();
  }
  throw std::runtime_error("no module " + std::string(id));
}

TEST(Registry, FourteenModulesInSlotOrder) {
  auto modules = builtin_modules();
  std::vector<std::string> ids;
  for (const auto& m : modules) ids.push_back(m->manifest().id);
  EXPECT_EQ(ids, (std::vector<std::string>{"disk.usage", "autostart.items", "autostart.watch", "pet.desktop",
                                           "reminder.break", "network.ports", "network.connections",
                                           "browser.extensions", "search.files", "privacy.camera_mic", "power.awake",
                                           "app.launch", "app.telemetry", "app.update"}));
  // The set drops repeats: fourteen entries left means no two modules share an id.
  std::set<std::string> unique(ids.begin(), ids.end());
  EXPECT_EQ(unique.size(), 14u);
  for (const auto& m : modules) {
    const auto& man = m->manifest();
    EXPECT_TRUE(ModuleManifest::validate(man).ok()) << man.id;
    // Compared as a vector, so the order of the platforms counts too.
    EXPECT_EQ(man.platforms, (std::vector<Platform>{Platform::windows, Platform::macos})) << man.id;
    EXPECT_TRUE(man.default_enabled) << man.id;
    EXPECT_FALSE(man.requires_permission) << man.id;
    // App::enter_background starts only resident modules, so an always-on module that was not
    // resident would be passed over there.
    if (man.always_on) {
      EXPECT_TRUE(man.resident) << man.id;
    }
  }
}

TEST(Registry, ResidentAndAlwaysOnAsDeclared) {
  auto modules = builtin_modules();
  std::vector<std::string> resident, always_on;
  for (const auto& m : modules) {
    if (m->manifest().resident) resident.push_back(m->manifest().id);
    if (m->manifest().always_on) always_on.push_back(m->manifest().id);
  }
  // Collected in slot order, so a reordered registry fails here as well. The last three are also
  // the whole always-on list.
  EXPECT_EQ(resident,
            (std::vector<std::string>{"autostart.watch", "pet.desktop", "reminder.break", "privacy.camera_mic",
                                      "power.awake", "app.launch", "app.telemetry", "app.update"}));
  EXPECT_EQ(always_on, (std::vector<std::string>{"app.launch", "app.telemetry", "app.update"}));
}

TEST(Registry, ManifestValuesSpotChecks) {
  auto modules = builtin_modules();
  const auto& reminder = manifest_of(modules, "reminder.break");
  // Ends the test on a wrong count, since the lines below index into choices.
  ASSERT_EQ(reminder.choices.size(), 5u);
  EXPECT_EQ(reminder.choices[0].id, "interval");
  EXPECT_EQ(reminder.choices[0].default_value, "120");
  EXPECT_EQ(reminder.choices[0].options.size(), 7u);
  EXPECT_EQ(reminder.choices[1].default_value, "3");
  EXPECT_EQ(reminder.actions.size(), 2u);
  const auto& pet = manifest_of(modules, "pet.desktop");
  EXPECT_EQ(pet.toggles.size(), 11u);
  // Checks the last toggle, so one appended after it in the manifest fails this line.
  EXPECT_EQ(pet.toggles.back().id, "in_pro");
  EXPECT_FALSE(pet.toggles.back().default_value);
  EXPECT_EQ(pet.choices[0].options[0].image, "/pet/forms/tabby.webp");
  const auto& telemetry = manifest_of(modules, "app.telemetry");
  EXPECT_EQ(telemetry.toggles[0].id, "daily_ping");
  EXPECT_FALSE(telemetry.toggles[0].default_value);
  EXPECT_TRUE(telemetry.actions[0].shows_result);
  const auto& disk = manifest_of(modules, "disk.usage");
  EXPECT_EQ(disk.actions[0].confirm_key, "module.disk_usage.clear_snapshots_confirm");
  EXPECT_EQ(disk.group, ModuleGroup::disk);
  EXPECT_EQ(manifest_of(modules, "search.files").choices[0].default_value, "alt_space");
}

TEST(Registry, StubsStartStopAndRefuseUnknownMethods) {
  auto modules = builtin_modules();
  ModuleContext context{"x", drop_event(), run_inline(), {}, {}};
  for (const auto& m : modules) {
    // Null for a module not derived from RunningFlagModule; for such a module only the results of
    // start and call are checked, not the flag.
    auto* flagged = dynamic_cast<RunningFlagModule*>(m.get());
    if (flagged) {
      EXPECT_FALSE(flagged->running());
    }
    EXPECT_TRUE(m->start(context).ok()) << m->manifest().id;
    if (flagged) {
      EXPECT_TRUE(flagged->running());
    }
    // Called while the module is started, so the refusal is due to the method's name and not to a
    // stopped module.
    auto r = m->call("no_such_method", Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), unknown_method(m->manifest().id, "no_such_method"));
    m->stop();
    if (flagged) {
      EXPECT_FALSE(flagged->running());
    }
  }
}

}  // namespace
}  // namespace tw
