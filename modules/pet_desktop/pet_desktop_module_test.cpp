#include "modules/pet_desktop/pet_desktop_module.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

namespace tw {
namespace {

class PetForms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tw-pet-" + std::to_string(::getpid()) + "-" +
                                                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_ / "fox");
    std::ofstream(dir_ / "fox" / "form.json") << "{}";
    std::filesystem::create_directories(dir_ / "empty");              // no form.json
    std::filesystem::create_directories(dir_ / "odd" / "form.json");  // a folder, not a file
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST_F(PetForms, AcceptsListsOfOneToTenKnownForms) {
  PetModule pet(dir_);
  struct Case {
    std::string value;
    bool accepted;
  } cases[] = {
      {"tabby, ,tabby", true},
      {" fox ,tabby", true},
      {"fox\xC2\xA0", true},  // trimmed like any white space
      {"tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,fox", true},
      {"tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,tabby,fox", false},
      {"", false},
      {",, ,", false},
      {"empty", false},
      {"odd", false},
      {"tabby,Fox", false},
      {"../fox", false},
  };
  for (const auto& c : cases) EXPECT_EQ(pet.accepts_choice("form", c.value), c.accepted) << c.value;
  EXPECT_FALSE(pet.accepts_choice("size", "tabby"));
  EXPECT_FALSE(pet.accepts_choice("size", "huge"));
}

TEST(FormIds, Rule) {
  EXPECT_TRUE(valid_form_id("a"));
  EXPECT_TRUE(valid_form_id(std::string(32, 'z')));
  EXPECT_FALSE(valid_form_id(std::string(33, 'z')));
  EXPECT_FALSE(valid_form_id("tabby"));
  EXPECT_FALSE(valid_form_id("a-b"));
  EXPECT_FALSE(valid_form_id(""));
}

}  // namespace
}  // namespace tw
