// Where the user's own files end: the one rule the ranking and the live
// check share.
#include "platform/search/tool/users_files.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tw::find {
namespace {

// The hidden prefix is what lets a search skip whole runs of the index
// unchecked: it must be empty for every path of the user's own, and every
// path that begins with it must be hidden.
TEST(UsersFiles, AHiddenFolderIsEverythingThatBeginsWithItsPrefix) {
  struct Case {
    std::optional<std::string> home;
    std::string path;
    std::string prefix;  // "" : not in a hidden folder of the home folder
    bool own;
  };
  const Case cases[] = {
      {"/home/me", "/home/me", "", true},
      {"/home/me", "/home/me/Documents/2024", "", true},
      {"/home/me", "/home/me/.cache", "/home/me/.", false},
      {"/home/me", "/home/me/.cache/pip/wheels", "/home/me/.", false},
      {"/home/me", "/home/me/src/app/.git/objects", "/home/me/src/app/.", false},
      {"/home/me", "/home/me/src/.a/b/.c", "/home/me/src/.", false},
      {"/home/me", "/home/me/v1.0/notes", "", true},
      {"/home/me/", "/home/me/.config", "/home/me/.", false},
      {"/home/me", "/home/meg/.cache", "", false},
      {"/home/me", "/home/.me", "", false},
      {"/home/me", "/usr/share/.x", "", false},
      {"/", "/.snapshots/1", "/.", false},
      {"/", "/srv/data", "", true},
      {"/", "/srv", "", true},
      {"/", "/.srv", "/.", false},
      {"/home/me", "/home", "", false},
      {"/home/me", "/home/meg", "", false},
      {"/home/me", "/me", "", false},
      {"/me", "/me", "", true},
      {"/me", "/me/.x", "/me/.", false},
      {std::nullopt, "/home/me/.cache", "", false},
  };
  for (const auto& c : cases) {
    const UsersFiles own(c.home);
    EXPECT_EQ(own.hidden_prefix(c.path), c.prefix) << c.path;
    EXPECT_EQ(own.holds(c.path), c.own) << c.path;
    // The same of the path's last name in its folder.
    const size_t slash = c.path.rfind('/');
    EXPECT_EQ(own.holds(c.path.substr(0, std::max<size_t>(slash, 1)), c.path.substr(slash + 1)), c.own) << c.path;
    // And of each of a folder's names, from what is found of the folder once.
    const auto names_in = own.names_in(c.path.substr(0, std::max<size_t>(slash, 1)));
    EXPECT_EQ(own.holds(names_in, c.path.substr(slash + 1)), c.own) << c.path;
    if (!c.prefix.empty()) {
      for (const char* rest : {"", "x", "-x/y", "/deep/er"}) {
        EXPECT_FALSE(own.holds(c.prefix + rest)) << c.prefix + rest;
      }
    }
  }
}

}  // namespace
}  // namespace tw::find
