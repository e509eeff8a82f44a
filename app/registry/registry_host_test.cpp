/*
 * Puts the real built-in modules into a ModuleHost over a fake platform in a temporary directory,
 * then compares the untouched settings with the manifests' defaults and tries one accepted and one
 * refused change.
 */
#include <gtest/gtest.h>

#include "app/registry/registry.h"
#include "core/host/host_test_support.h"
#include "core/host/module_host.h"

namespace tw {
namespace {

using testing::TempDir;

TEST(BuiltinHost, FreshInstallUsesTheManifestDefaults) {
  TempDir dir;
  auto host = ModuleHost::create(builtin_modules(), std::make_shared<FakePlatformEnv>(dir.path()));
  // An assertion that ends the test, because the lines below dereference host.
  ASSERT_TRUE(host.ok()) << host.error().text();
  for (size_t i = 0; i < host->size(); ++i) EXPECT_EQ(host->state(i), SlotState::Stopped);
  auto reminder = host->view(*host->find("reminder.break"));
  EXPECT_EQ(reminder.choices.at("interval"), "120");
  EXPECT_EQ(reminder.choices.at("duration"), "3");
  EXPECT_FALSE(host->view(*host->find("app.telemetry")).toggles.at("daily_ping"));

  auto snapshot = host->settings_snapshot();
  EXPECT_EQ(snapshot.at("app.mode"), "none");
  EXPECT_EQ(snapshot.at("app.language"), "system");
  EXPECT_EQ(snapshot.at("module.privacy.camera_mic"), "on");
  EXPECT_EQ(snapshot.at("choice.search.files.quick_key"), "alt_space");
  EXPECT_EQ(snapshot.at("choice.pet.desktop.form"), "tabby");
  EXPECT_EQ(snapshot.size(), 2u + 14u + 9u);  // app, one per module, one per choice

  // The pet's form list goes through its own check.
  EXPECT_EQ(host->set_choice("pet.desktop", "form", "tabby, tabby")->choices.at("form"), "tabby, tabby");
  // set_choice returned the list as given, but the snapshot says only "custom" for it, unlike the
  // single form "tabby" above.
  EXPECT_EQ(host->settings_snapshot().at("choice.pet.desktop.form"), "custom");
  // A form's name is no value for the size choice, so the error comes back by key.
  EXPECT_EQ(host->set_choice("pet.desktop", "size", "tabby").error().key(), "error.module.bad_choice");
}

}  // namespace
}  // namespace tw
