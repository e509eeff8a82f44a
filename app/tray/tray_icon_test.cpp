#include "app/tray/tray_icon.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/state_file.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// A data folder that cannot be written (here: a file where its icons folder
// would go) never stops the start: the icon goes to the next folder, and
// with none left the installed application icon stands in.
TEST(TrayIconPlace, FallsBackWhenAFolderCannotBeWritten) {
  char tmpl[] = "/tmp/tw-tray-XXXXXX";
  fs::path root = ::mkdtemp(tmpl);
  ASSERT_TRUE(write_state_file(root / "data" / "icons", "a file, not a folder").ok());
  fs::path runtime = root / "runtime" / "tidewell-icons";
  std::string png = tray_icon_png();
  ASSERT_FALSE(png.empty());

  TrayIconPlace place = place_tray_icon({root / "data" / "icons", runtime}, png);
  EXPECT_EQ(place.folder, runtime);
  EXPECT_EQ(place.name, "tidewell-tray");
  EXPECT_EQ(*read_state_file(runtime / "tidewell-tray.png"), png);

  place = place_tray_icon({root / "data" / "icons"}, png);
  EXPECT_FALSE(place.folder.has_value());
  EXPECT_EQ(place.name, "com.tidewell.desktop");
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(root / "data")) ++entries;
  EXPECT_EQ(entries, 1u) << "no temporary file is left";
  fs::remove_all(root);
}

}  // namespace
}  // namespace tw
