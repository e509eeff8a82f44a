// The disk scan job: one scan of one target on the thread "disk-scan". It
// walks the target's folder (resolved to its real path once, so a folder
// reached through a link is scanned where it is) while a second thread reports progress every
// 250 ms, builds the size tree, makes (and, when wanted, saves) the scan's
// snapshot, stores the outcome in the module's scan slot, gives freed memory
// back to the system, appends a timing record and emits "finished".
//
// The outcome is stored, and "finished" sent, only while the slot still
// belongs to this scan: a scan that was cancelled or replaced meanwhile
// leaves the slot to its successor.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"
#include "modules/disk_usage/tree/scan_tree.h"
#include "modules/disk_usage/scan_steps.h"
#include "modules/disk_usage/snapshot.h"
#include "platform/disk/places.h"
#include "platform/disk/walk.h"

namespace tw {

struct DiskUsageState;

// What a finished scan leaves in the scan slot.
struct ScanResult {
  std::optional<VolumeSpace> volume;
  std::string target;
  ScanTree tree{""};
  Snapshot snapshot;
  std::optional<std::string> snapshot_id;
  uint64_t duration_ms = 0;
};

// The walk settings of a place; without a device set of its own, the set of
// the root's device.
WalkSettings walk_settings_for(const Place& place, uint64_t root_device);

// The scan job's walk of a folder whose root was examined already: the bulk
// listing, or the plain one when the place asks for plain listing or logical
// sizes. The root node's name is the root path.
DirNode walk_place(WalkContext& context, const std::string& root, int64_t root_modified);

// The root check of a scan: the root's lstat, or "error.disk.cannot_open"
// {path, detail} / "error.disk.not_a_directory" {path} (a symbolic link is
// not a directory; the job resolves its root before asking).
struct RootInfo {
  uint64_t device = 0;
  int64_t modified = 0;
};
Result<RootInfo> examine_scan_root(const std::string& root);

struct ScanJob {
  std::string target;
  Place place;
  std::shared_ptr<DiskUsageState> state;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ScanCounters> counters;
};

// The body of the thread "disk-scan".
void disk_scan_thread(ScanJob job);

// {bytes, dirs, files}
Json scan_progress_json(const ScanCounters& counters);

// One entry of "scan-timings.json".
struct TimingRecord {
  int64_t at = 0;
  std::string version;
  std::string build;
  std::string os;
  std::string target;
  uint64_t dirs = 0;
  uint64_t files = 0;
  uint64_t nodes = 0;
  uint64_t total_ms = 0;
  std::vector<Step> steps;
};
inline constexpr size_t TIMING_RECORDS_MAX = 20;

// A JSON array of records (each an object or an array of the ten values);
// anything else gives an empty list.
std::vector<TimingRecord> parse_timings(std::string_view text);
std::string timings_text(const std::vector<TimingRecord>& records);
// Puts the record first, keeps the newest 20 and rewrites the file; failures
// are ignored.
void append_timing(const std::filesystem::path& file, TimingRecord record);

}  // namespace tw
