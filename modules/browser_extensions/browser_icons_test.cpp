/*
 * Tests the icon search against desktop entries and icon files written into a temporary folder.
 * Two data folders, user and sys, show that the size choice spans folders, and files are then
 * removed step by step to force the next choice. A second test feeds in icon names that are not
 * plain file names.
 */
#include "modules/browser_extensions/browser_icons.h"

#include <gtest/gtest.h>

#include "core/host/host_test_support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  testing::put(p, text);
}

// The signature that is_png looks for. The size is appended to it, so the returned bytes tell
// which file was chosen.
const std::string kPng = "\x89PNG\r\n\x1a\n";

TEST(BrowserIcons, TakesTheThemePngBySize) {
  testing::TempDir dir;
  fs::path user = dir.path() / "user", sys = dir.path() / "sys";
  // The Icon line of the action group comes first and must be ignored; the spaces around the later
  // "=" must be trimmed.
  write(sys / "applications/google-chrome.desktop",
        "[Desktop Action new]\nIcon=wrong\n[Desktop Entry]\nName=Chrome\nIcon = google-chrome\n");
  for (const char* size : {"32x32", "128x128", "256x256"})
    write(sys / "icons/hicolor" / size / "apps/google-chrome.png", kPng + size);
  write(user / "icons/hicolor/64x64/apps/google-chrome.png", kPng + "64x64");
  write(user / "icons/hicolor/scalable/apps/google-chrome.png", kPng + "scalable");
  // The entry lies in sys and the 64x64 image in user; "scalable" is no size and does not compete.
  EXPECT_EQ(find_browser_icon(Browser::Chrome, {user, sys}), kPng + "64x64");
  fs::remove(user / "icons/hicolor/64x64/apps/google-chrome.png");
  // 128 and 256 both reach 64, so the smaller is taken.
  EXPECT_EQ(find_browser_icon(Browser::Chrome, {user, sys}), kPng + "128x128");
  for (const char* size : {"128x128", "256x256"}) fs::remove(sys / "icons/hicolor" / size / "apps/google-chrome.png");
  // Nothing reaches 64 any more, so the largest left is used.
  EXPECT_EQ(find_browser_icon(Browser::Chrome, {user, sys}), kPng + "32x32");
  // Not a PNG: no icon; no entry at all: no icon.
  write(sys / "icons/hicolor/32x32/apps/google-chrome.png", "GIF89a");
  EXPECT_EQ(find_browser_icon(Browser::Chrome, {user, sys}), std::nullopt);
  EXPECT_EQ(find_browser_icon(Browser::Firefox, {user, sys}), std::nullopt);
}

TEST(BrowserIcons, AnIconNameThatLeavesTheThemeIsRefused) {
  testing::TempDir dir;
  write(dir.path() / "applications/firefox.desktop", "[Desktop Entry]\nIcon=../../../secret\n");
  write(dir.path() / "secret.png", kPng);
  write(dir.path() / "icons/hicolor/48x48/apps/../../../../../secret.png", kPng);
  EXPECT_EQ(find_browser_icon(Browser::Firefox, {dir.path()}), std::nullopt);
  // Joining an absolute path to a folder would discard the folder, so a leading slash has to be
  // refused too.
  write(dir.path() / "applications/firefox.desktop", "[Desktop Entry]\nIcon=/abs/firefox.png\n");
  EXPECT_EQ(find_browser_icon(Browser::Firefox, {dir.path()}), std::nullopt);
}

}  // namespace
}  // namespace tw
