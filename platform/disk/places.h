// Places: the folders a user can scan or search as a whole (the startup disk,
// each mounted volume, the home folder, cloud-storage folders), found afresh on
// every call, and the capacity of the volume that holds a path.
//
// On Linux the volumes are the mounts under /media, /run/media and /mnt (from
// /proc/self/mountinfo); the startup disk is "/" on its own device. Nothing
// here reports an error: what cannot be read is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/json.h"

namespace tw {

struct Place {
  std::string id;
  std::string root;
  std::vector<std::string> excluded;
  uint64_t small_file_threshold = 1048576;
  std::optional<std::unordered_set<uint64_t>> devices;
  bool plain_listing = false;
  bool logical_sizes = false;
  std::string space_path;
  std::optional<std::string> label;
  bool cloud = false;
};

struct VolumeSpace {
  uint64_t total = 0;
  uint64_t available = 0;           // what an ordinary user may still write
  uint64_t available_for_user = 0;  // never below available
};

// Where places_list looks; the defaults are the real system's.
struct PlacesSource {
  std::string mountinfo = "/proc/self/mountinfo";
  std::optional<std::string> home;  // none: no home place and no cloud places
};

// The places in order: startup disk, volumes (by label), home, cloud folders.
std::vector<Place> places_list();
std::vector<Place> places_list(const PlacesSource& source);

std::optional<VolumeSpace> volume_space(const std::string& path);
// {available, available_for_user, total}
Json volume_payload(const VolumeSpace& space);

// ASCII letters lower-cased, digits and "-" kept, anything else one "_";
// "disk" when nothing but "_" is left.
std::string place_slug(std::string_view text);

// A folder of "Library/CloudStorage" as (label, path): "GoogleDrive-Team"
// gives "Google Drive (Team)". Hidden names give none.
struct CloudCandidate {
  std::string label;
  std::string path;
};
std::optional<CloudCandidate> cloud_storage_entry(std::string_view name, const std::string& folder);

// Mount points under /media, /run/media or /mnt, in mountinfo order, each once,
// with the octal escapes of mountinfo decoded.
std::vector<std::string> removable_mount_points(std::string_view mountinfo);

}  // namespace tw
