#include "app/breaks/notices.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Notices, KeyTakenQueryOffersTheFirstFreeKey) {
  std::vector<std::string> tried;
  auto free = first_free_key({"alt_shift_space", "ctrl_alt_space"}, [&](const std::string& k) {
    tried.push_back(k);
    return k == "ctrl_alt_space";
  });
  EXPECT_EQ(tried, (std::vector<std::string>{"alt_shift_space", "ctrl_alt_space"}));
  EXPECT_EQ(key_taken_query("alt_space", free), "kind=key_taken&key=alt_space&free=ctrl_alt_space");

  auto none = first_free_key({"alt_shift_space", "ctrl_alt_space"}, [](const std::string&) { return false; });
  EXPECT_EQ(key_taken_query("alt_space", none), "kind=key_taken&key=alt_space&free=");
}

}  // namespace
}  // namespace tw
