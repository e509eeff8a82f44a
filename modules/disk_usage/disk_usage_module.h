// "disk.usage": scans a volume or folder into a size tree and answers the disk
// page's queries on it (treemap included); moves items to the Trash; finds
// duplicate files; keeps and compares snapshots, chosen and granted folders.
// The scan runs on its own thread ("disk-scan") and reports through the
// events "progress" and "finished"; the duplicate search ("duplicates")
// through "duplicates_progress" and "duplicates_finished"; the folder dialogs
// through "folder_chosen" and "access_granted"; fast mode through "fast".
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/method_table.h"
#include "core/module_base.h"
#include "modules/disk_usage/disk_args.h"
#include "modules/disk_usage/disk_services.h"
#include "modules/disk_usage/disk_usage_state.h"
#include "modules/fast/fast_mode.h"

namespace tw {

// One element of the targets list: a place, and whether it is a chosen folder.
struct ScanTarget {
  Place place;
  bool folder = false;
};

// "5" -> 5, "+5" -> 5, "0" -> 0; empty, signed, other characters or more
// than 64 bits -> 10.
uint64_t parse_keep_count(std::string_view text);

class DiskUsageModule : public ManifestModule {
 public:
  // The system's services and data folder.
  DiskUsageModule();
  DiskUsageModule(std::filesystem::path data_dir, DiskServices services);
  ~DiskUsageModule() override;

  Status start(const ModuleContext& context) override;
  void stop() override;
  void on_toggle(const std::string& id, bool value) override;
  void on_choice(const std::string& id, const std::string& value) override;
  Result<Json> call(const std::string& method, Json args) override;

  // The places, then the chosen folders that exist; "error.module.not_running"
  // without a running state.
  Result<std::vector<ScanTarget>> targets() const;
  Json targets_payload(const std::vector<ScanTarget>& targets) const;

  // The running state, for tests that look inside.
  std::shared_ptr<DiskUsageState> state() const { return state_; }

  // For the method table.
  bool running() const { return state_ != nullptr; }
  FastModeEmitter fast_emitter() const { return {state_->id, state_->events}; }

 private:
  static const MethodTable<DiskUsageModule> kMethods;

  Result<ScanTarget> resolve_target(const std::string& id) const;
  // Locks the scan slot, checks for a finished scan and a live node, and runs
  // `body` on the tree with the lock held.
  template <class F>
  Result<Json> with_node(uint32_t node, F&& body);

  Result<Json> summary();
  Result<Json> list_targets();
  Result<Json> start_scan(const TargetArgs& args);
  Result<Json> cancel_scan();
  Result<Json> node_query(std::string_view method, const NodeArgs& args);
  Result<Json> large_files();
  Result<Json> path_action(std::string_view method, const NodeArgs& args);
  Result<Json> preview(const NodeArgs& args);
  Result<Json> check_shown(const PathArgs& args);
  Result<Json> trash(const NodeArgs& args);
  Result<Json> choose_folder(const ChooseArgs& args);
  Result<Json> forget_folder(const TargetArgs& args);
  Result<Json> ask_access(const AskArgs& args);
  Result<Json> treemap(const TreemapArgs& args);
  Result<Json> find_duplicates();
  Result<Json> duplicates();
  Result<Json> cancel_duplicates();
  Result<Json> snapshots();
  Result<Json> compare(const CompareArgs& args);
  Result<Json> clear_snapshots();

  // Joins scan and duplicate threads that have ended; with `all`, waits for
  // every one.
  void reap_threads(bool all);

  std::filesystem::path data_dir_;
  DiskServices services_;
  std::shared_ptr<DiskUsageState> state_;

  // Worker threads ("disk-scan", "duplicates"), each with a flag it sets as it ends.
  struct WorkerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;
  };
  std::vector<WorkerThread> threads_;
  // Starts a worker thread through the services and keeps it.
  Result<void, std::string> start_worker(std::string name, std::function<void()> body);
};

// The bodies of the dialog answers of "choose_folder" and "ask_access".
void choose_folder_thread(const std::shared_ptr<DiskUsageState>& state, const DiskServices& services,
                          std::optional<std::string> picked);
void ask_access_thread(const std::string& target, const std::string& root,
                       const std::shared_ptr<DiskUsageState>& state, const DiskServices& services,
                       std::optional<std::string> picked);
// Puts a folder first in the chosen folders, saves them and returns its place id.
std::string add_chosen_folder(DiskUsageState& state, const std::string& path);

}  // namespace tw
