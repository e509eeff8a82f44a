/*
 * Checks the start-up helpers with literal inputs set beside their expected results. Many inputs
 * are near misses, pinning down that flags and Trash folders match exactly while the package
 * extension and URL scheme ignore letter case.
 */
#include "app/instance/startup_args.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

using V = std::vector<std::string>;

TEST(TrayFlag, ExactArgumentAnywhere) {
  EXPECT_TRUE(has_tray_flag(V{"/usr/bin/tidewell", "--tray"}));
  EXPECT_TRUE(has_tray_flag(V{"/usr/bin/tidewell", "a.mibo", "--tray", "x"}));
  EXPECT_FALSE(has_tray_flag(V{"/usr/bin/tidewell", "--tray=1"}));
  EXPECT_FALSE(has_tray_flag(V{"/usr/bin/tidewell", "--TRAY"}));
  EXPECT_FALSE(has_tray_flag(V{"/usr/bin/tidewell", "--trayx"}));
  EXPECT_FALSE(has_tray_flag(V{}));
}

TEST(Trash, AComponentExactlyNamedSo) {
  EXPECT_TRUE(path_in_trash("/home/a/.Trash/tidewell"));
  EXPECT_TRUE(path_in_trash("/Volumes/x/.Trashes/501/deep/er/tidewell"));
  EXPECT_FALSE(path_in_trash("/home/a/.trash/tidewell"));
  // A longer name that merely begins with ".Trash" does not match, since whole components are
  // compared.
  EXPECT_FALSE(path_in_trash("/home/a/.Trash-1000/files/tidewell"));
  EXPECT_FALSE(path_in_trash("/home/a/.TrashBin/tidewell"));
  EXPECT_FALSE(path_in_trash("/usr/bin/tidewell"));
}

TEST(MiboPaths, ExtensionInAnyCaseKeepsOrder) {
  // The rejected paths differ in kind: the last extension is "txt", the name has no dot, or the
  // only dot is in a folder.
  V args{"--tray", "/a/Cat.MIBO", "/b/dog.mibo", "/c/x.mibo.txt", "/d/mibo", "/e.d/plain", "rel/ok.Mibo"};
  EXPECT_EQ(mibo_paths(args), (V{"/a/Cat.MIBO", "/b/dog.mibo", "rel/ok.Mibo"}));
}

TEST(FileUrl, OnlyLocalFiles) {
  EXPECT_EQ(local_file_url_path("file:///home/a/x.mibo"), "/home/a/x.mibo");
  EXPECT_EQ(local_file_url_path("file://localhost/home/a/x.mibo"), "/home/a/x.mibo");
  EXPECT_EQ(local_file_url_path("file:///home/a/My%20Cat.mibo"), "/home/a/My Cat.mibo");
  // The upper-case scheme is accepted, and "%zz" stays because z is not a hex digit.
  EXPECT_EQ(local_file_url_path("FILE:///tmp/%zz"), "/tmp/%zz");
  EXPECT_EQ(local_file_url_path("file://server/share/x.mibo"), std::nullopt);
  EXPECT_EQ(local_file_url_path("https://example.com/x.mibo"), std::nullopt);
  EXPECT_EQ(local_file_url_path("file:"), std::nullopt);
  EXPECT_EQ(local_file_url_path("file:///a%00b"), std::nullopt);
}

}  // namespace
}  // namespace tw
