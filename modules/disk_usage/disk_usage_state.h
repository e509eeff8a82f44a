// The running state of "disk.usage", shared by the dispatcher and the module's
// threads (scan, duplicate search, dialog waits). Every field that changes has
// its own lock; the dispatcher holds at most one at a time, except "duplicates",
// which takes the duplicate slot's lock before the scan slot's.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/module.h"
#include "modules/disk_usage/duplicate_finder.h"
#include "modules/disk_usage/scan_job.h"
#include "platform/disk/walk.h"

namespace tw {

// The scan slot: idle, scanning, done (the finished result) or failed.
struct ScanIdle {};
struct ScanRunning {
  std::string target;
  std::shared_ptr<ScanCounters> counters;
  std::shared_ptr<std::atomic<bool>> cancel;
};
struct ScanDone {
  std::shared_ptr<ScanResult> result;
};
struct ScanFailed {
  Message error;
};
using ScanSlot = std::variant<ScanIdle, ScanRunning, ScanDone, ScanFailed>;

struct SnapshotSettings {
  bool snapshots = false;
  uint64_t keep = 10;
};

// The duplicate finder's slot: idle, searching or done.
struct DuplicatesIdle {};
struct DuplicatesSearching {
  std::shared_ptr<DuplicatesProgress> progress;
  std::shared_ptr<std::atomic<bool>> cancel;
  // The finished scan the candidates came from; a result is kept only for it.
  std::weak_ptr<const ScanResult> scan;
};
struct DuplicatesDone {
  std::vector<DuplicateGroup> groups;
};

struct DuplicateJob {
  std::variant<DuplicatesIdle, DuplicatesSearching, DuplicatesDone> slot;

  // Cancels a running search and releases a finished result.
  void cancel_job() {
    if (auto* s = std::get_if<DuplicatesSearching>(&slot)) s->cancel->store(true);
    slot = DuplicatesIdle{};
  }
};

struct DiskUsageState {
  std::string id;
  EventSink events;
  std::filesystem::path snapshots_dir;
  std::filesystem::path folders_file;
  std::filesystem::path timings_file;
  MainRunner main_runner;

  std::mutex scan_lock;
  ScanSlot scan;

  std::mutex snapshot_settings_lock;
  SnapshotSettings snapshot_settings;

  std::mutex duplicates_lock;
  DuplicateJob duplicates;

  std::mutex chosen_folders_lock;
  std::vector<std::string> chosen_folders;

  std::mutex last_preview_lock;
  std::optional<std::string> last_preview;

  // Tests refuse folders through it (they run as root); empty: openat.
  DirOpener walk_opener;

  void emit(std::string name, Json payload) const {
    if (events) (*events)(ModuleEvent{id, std::move(name), std::move(payload)});
  }
};

}  // namespace tw
