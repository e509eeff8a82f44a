/*
 * Checks the merged form list as plain strings, then installs real packages from a temporary
 * folder. The environment's callbacks write to one log, so the test sees their order as well as
 * their number.
 */
#include "modules/pet_desktop/mibo_opened.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "modules/pet_desktop/pet_form.h"
#include "modules/pet_desktop/testing/package_fixture.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

TEST(OpenedFormList, AddsTheNewFormToWhatIsStillInstalled) {
  // Stands in for the check on disk: "gone" counts as removed, tabby and names starting with f as
  // installed.
  auto installed = [](std::string_view form) { return form == "tabby" || form.starts_with("f"); };
  struct Case {
    std::optional<std::string_view> stored;
    std::string expected;
  };
  // Spaces around entries and empty entries vanish, while a repeated f1 stays. A full list loses
  // its last entry, f9, to the new form; when the last entry is itself gone, f8 survives.
  for (const Case& c : std::vector<Case>{
           {std::nullopt, "new"},  // the built-in default is not added
           {"", "new"},
           {" tabby , f1,,f1 ", "tabby,f1,f1,new"},
           {"tabby,gone,f1", "tabby,f1,new"},
           {"f0,f1,f2,f3,f4,f5,f6,f7,f8,f9", "f0,f1,f2,f3,f4,f5,f6,f7,f8,new"},
           {"f0,f1,f2,f3,f4,f5,f6,f7,f8,gone", "f0,f1,f2,f3,f4,f5,f6,f7,f8,new"},
       }) {
    EXPECT_EQ(opened_form_list(c.stored, "new", installed), c.expected) << c.stored.value_or("<none>");
  }
}

TEST(OpenedFiles, InstallsEachLeavesTheLastOutcomeAndOpensThePage) {
  fs::path dir = fs::temp_directory_path() / ("tw-opened-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  pet_testing::PackageSpec fox;
  pet_testing::PackageSpec owl;
  owl.info = R"({"format": 1, "id": "owl", "name": {"en": "Owl"}})";
  pet_testing::write_file(dir / "in" / "fox.mibo", fox.build());
  pet_testing::write_file(dir / "in" / "OWL.MIBO", owl.build());
  pet_testing::write_file(dir / "in" / "broken.mibo", "not a zip");

  std::vector<std::string> log;
  OpenedFilesEnv env;
  env.forms_dir = dir / "mibos";
  env.count = [&](std::string_view key) { log.push_back(std::string(key)); };
  env.add_to_desktop = [&](const std::string& id) { log.push_back("desktop " + id); };
  env.navigate = [&] { log.push_back("navigate"); };

  open_mibo_file_thread(env, {(dir / "in" / "fox.mibo").string(), (dir / "in" / "OWL.MIBO").string()});
  // Each file is counted and then added before the next one is opened, and the page opens once at
  // the end.
  EXPECT_EQ(log, (std::vector<std::string>{"pet.imported", "desktop fox", "pet.imported", "desktop owl", "navigate"}));
  auto taken = take_opened_mibo();
  ASSERT_TRUE(taken.has_value());
  // The outcome of fox was overwritten by that of owl.
  EXPECT_EQ((*taken)["mibo"]["id"], "owl");
  EXPECT_FALSE(take_opened_mibo().has_value());

  log.clear();
  open_mibo_file_thread(env, {(dir / "in" / "broken.mibo").string()});
  // A broken file is neither counted nor added, yet the page still opens to show the error.
  EXPECT_EQ(log, std::vector<std::string>{"navigate"});
  taken = take_opened_mibo();
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ((*taken)["error"]["key"], "error.mibo.not_a_package");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
