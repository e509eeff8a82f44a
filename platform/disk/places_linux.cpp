/*
 * Builds the list of places from the running system. Mount points pass through volume_place, which
 * drops those that are no separate volume; cloud folders are first gathered as candidates and then
 * checked, in order, by one loop. A source that cannot be read adds nothing, and without a home
 * folder the list ends after the volumes.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "core/atomic_file.h"
#include "core/message.h"
#include "platform/basics/basics.h"
#include "platform/disk/disk_paths.h"
#include "platform/disk/mounts.h"
#include "platform/disk/places.h"

namespace tw {

namespace {

std::optional<uint64_t> device_of(const std::string& path, bool follow) {
  struct stat st {};
  int rc = follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_dev);
}

std::vector<std::string> entry_names(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec), end;
  // A missing folder sets ec at once and gives an empty list; an error midway ends the loop but
  // keeps the names read so far.
  while (!ec && it != end) {
    out.push_back(it->path().filename().string());
    it.increment(ec);
  }
  return out;
}

std::optional<Place> volume_place(const std::string& mount, std::optional<uint64_t> root_dev) {
  std::string label = lossy_utf8(last_component(mount));
  if (label.empty() || label[0] == '.') return std::nullopt;
  // lstat has to look first, since stat would follow a symbolic link and report the folder behind
  // it.
  struct stat lst {};
  if (::lstat(mount.c_str(), &lst) != 0 || S_ISLNK(lst.st_mode)) return std::nullopt;
  struct stat st {};
  if (::stat(mount.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  // A folder on the root's device is already part of the startup disk. When that device is
  // unknown, the test is skipped and the volume stays.
  if (root_dev && *root_dev == static_cast<uint64_t>(st.st_dev)) return std::nullopt;
  Place p;
  p.id = "volume_" + place_slug(label);
  p.root = mount;
  p.space_path = mount;
  p.label = label;
  p.devices = std::unordered_set<uint64_t>{static_cast<uint64_t>(st.st_dev)};
  return p;
}

}  // namespace

std::vector<Place> places_list() {
  PlacesSource source;
  if (auto home = home_dir()) source.home = home->string();
  return places_list(source);
}

std::vector<Place> places_list(const PlacesSource& source) {
  std::vector<Place> out;

  Place startup;
  startup.id = "startup_disk";
  startup.root = "/";
  startup.space_path = "/";
  // The set exists even if the device of "/" cannot be read. accept_dir refuses every known device
  // for an empty set, whereas a missing set would let it enter all of them.
  startup.devices.emplace();
  if (auto dev = device_of("/", false)) startup.devices->insert(*dev);
  out.push_back(std::move(startup));

  std::vector<Place> volumes;
  auto root_dev = device_of("/", true);
  if (auto text = read_file(source.mountinfo, kMaxMountinfoBytes); text.ok()) {
    for (const auto& mount : removable_mount_points(*text)) {
      if (auto p = volume_place(mount, root_dev)) volumes.push_back(std::move(*p));
    }
  }
  // The labels can be dereferenced because volume_place sets one on each place it returns. Equal
  // labels keep the order of the mount table.
  std::stable_sort(volumes.begin(), volumes.end(), [](const Place& a, const Place& b) { return *a.label < *b.label; });
  for (auto& v : volumes) out.push_back(std::move(v));

  if (!source.home) return out;
  const std::string& home = *source.home;
  Place home_place;
  home_place.id = "home";
  home_place.root = home;
  home_place.space_path = home;
  out.push_back(std::move(home_place));

  // The order here decides which candidate survives when two lead to the same folder: the first
  // one wins, so an entry of CloudStorage goes before "Dropbox" or "Box" in the home folder.
  std::vector<CloudCandidate> candidates;
  candidates.push_back({"iCloud Drive", join_path(home, "Library/Mobile Documents/com~apple~CloudDocs")});
  std::vector<CloudCandidate> storage;
  std::string storage_folder = join_path(home, "Library/CloudStorage");
  for (const auto& name : entry_names(storage_folder)) {
    if (auto c = cloud_storage_entry(name, storage_folder)) storage.push_back(std::move(*c));
  }
  // "OneDrive" and "OneDrive-Personal" share a label, so the path breaks the tie and the result
  // does not hang on the order in which the directory was read.
  std::stable_sort(storage.begin(), storage.end(), [](const CloudCandidate& a, const CloudCandidate& b) {
    if (a.label != b.label) return a.label < b.label;
    return path_components(a.path) < path_components(b.path);
  });
  for (auto& c : storage) candidates.push_back(std::move(c));
  candidates.push_back({"Dropbox", join_path(home, "Dropbox")});
  candidates.push_back({"Box", join_path(home, "Box")});

  std::vector<std::string> canonical_taken;
  std::vector<std::string> ids_taken;
  for (const auto& c : candidates) {
    struct stat st {};
    // stat follows links, so a link to a folder counts as a cloud folder; candidates that do not
    // exist drop out here.
    if (::stat(c.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string canonical = c.path;
    // realpath allocates its result, which has to be freed here. If it fails, the path as written
    // stands in for comparison.
    if (char* real = ::realpath(c.path.c_str(), nullptr)) {
      canonical = real;
      std::free(real);
    }
    bool dup = std::any_of(canonical_taken.begin(), canonical_taken.end(),
                           [&](const std::string& t) { return same_path(t, canonical); });
    if (dup) continue;
    canonical_taken.push_back(canonical);
    // Different folders can share a label. The first "Box" takes "cloud_box" and the next gets
    // "cloud_box_", so cloud ids stay distinct within the list.
    std::string id = "cloud_" + place_slug(c.label);
    while (std::find(ids_taken.begin(), ids_taken.end(), id) != ids_taken.end()) id += "_";
    ids_taken.push_back(id);
    Place p;
    p.id = id;
    // The root stays the path as found; the resolved one serves only to spot duplicates.
    p.root = c.path;
    p.space_path = c.path;
    p.label = c.label;
    p.logical_sizes = true;
    p.cloud = true;
    out.push_back(std::move(p));
  }
  return out;
}

std::optional<VolumeSpace> volume_space(const std::string& path) {
  // c_str() would end at an inner NUL, and statvfs would then answer for a shorter path.
  if (path.find('\0') != std::string::npos) return std::nullopt;
  struct statvfs vfs {};
  if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
  VolumeSpace s;
  // Block counts are in units of f_frsize. Widening before the product keeps it from overflowing
  // where those fields are 32 bits wide.
  s.total = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
  s.available = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
  // Linux has no purgeable space that a user could claim, so what is
  // available for important use is what is available.
  s.available_for_user = s.available;
  return s;
}

}  // namespace tw
