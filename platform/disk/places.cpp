/*
 * Holds the steps of finding places that need only text and values: names become ids and labels,
 * mount table text becomes a list of volume folders, and capacity becomes JSON. Names pass through
 * lossy_utf8 for display, while paths keep their raw bytes.
 */
#include "platform/disk/places.h"

#include "core/message.h"
#include "platform/disk/disk_paths.h"
#include "platform/disk/mounts.h"

namespace tw {

std::string place_slug(std::string_view text) {
  // Walk by UTF-8 characters so a non-ASCII letter becomes one "_".
  std::string lossy = lossy_utf8(text);
  std::string out;
  for (size_t i = 0; i < lossy.size();) {
    unsigned char c = static_cast<unsigned char>(lossy[i]);
    if (c < 0x80) {
      if (c >= 'A' && c <= 'Z') out.push_back(static_cast<char>(c - 'A' + 'a'));
      else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') out.push_back(static_cast<char>(c));
      else out.push_back('_');
      ++i;
      continue;
    }
    // The first byte tells how long the character is: 0xC3 moves i by 2, so "é" gives a single
    // "_".
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
    out.push_back('_');
    i += len;
  }
  // The search also finds nothing in an empty string, so empty input ends up as "disk" too.
  if (out.find_first_not_of('_') == std::string::npos) return "disk";
  return out;
}

std::optional<CloudCandidate> cloud_storage_entry(std::string_view raw_name, const std::string& folder) {
  std::string name = lossy_utf8(raw_name);
  if (name.empty() || name[0] == '.') return std::nullopt;
  std::string provider = name, account;
  // Only the first dash splits: "Foo-a-b" has the account "a-b".
  if (auto dash = name.find('-'); dash != std::string::npos) {
    provider = name.substr(0, dash);
    account = name.substr(dash + 1);
  }
  if (provider == "GoogleDrive") provider = "Google Drive";
  std::string label = provider;
  // The comparison sees the provider after its renaming, so "Box-Box" becomes "Box" but
  // "GoogleDrive-GoogleDrive" keeps its account.
  if (!account.empty() && account != "Personal" && account != provider) label += " (" + account + ")";
  return CloudCandidate{label, join_path(folder, raw_name)};
}

namespace {

// path_within holds for a folder and itself, so the second test is what leaves out a mount on
// "/mnt" itself.
bool strictly_inside(std::string_view path, std::string_view folder) {
  return path_within(path, folder) && !same_path(path, folder);
}

}  // namespace

std::vector<std::string> removable_mount_points(std::string_view mountinfo) {
  std::vector<std::string> out;
  for (auto& mount : parse_mountinfo(mountinfo)) {
    const std::string& point = mount.point;
    if (!strictly_inside(point, "/media") && !strictly_inside(point, "/run/media") && !strictly_inside(point, "/mnt")) {
      continue;
    }
    bool seen = false;
    for (const auto& p : out) seen = seen || p == point;
    if (!seen) out.push_back(point);
  }
  return out;
}

Json volume_payload(const VolumeSpace& space) {
  Json j = Json::object();
  j["available"] = space.available;
  j["available_for_user"] = space.available_for_user;
  j["total"] = space.total;
  return j;
}

}  // namespace tw
