// The running state of "search.files", shared by the module, its search jobs
// and its dialog thread. Each changing field has its own lock. Where a job
// publishes, it takes the search lock and then the shown lock, always in
// that order; nothing else holds two of them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/module.h"

namespace tw {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// The first build of the search tool's name index, made once per process
// soon after the module first starts, when there is no usable index. It
// runs at low priority, so a search of every disk meanwhile does not wait
// for it: the tool walks every disk for that search, and the search says so
// with the event "indexing".
class FirstIndex {
 public:
  enum class Phase { not_begun, checking, building, done };

  // True for the first caller alone, which then owns the build: the phase
  // is "checking" from here on until it says more.
  bool claim() {
    std::lock_guard lock(lock_);
    if (phase_ != Phase::not_begun) return false;
    phase_ = Phase::checking;
    return true;
  }
  void set(Phase phase) {
    {
      std::lock_guard lock(lock_);
      phase_ = phase;
    }
    changed_.notify_all();
  }
  Phase phase() const {
    std::lock_guard lock(lock_);
    return phase_;
  }
  // Waits at most `limit` for the phase to differ from `seen`.
  Phase wait_past(Phase seen, std::chrono::milliseconds limit) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, limit, [&] { return phase_ != seen; });
    return phase_;
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable changed_;
  Phase phase_ = Phase::not_begun;
};

struct SearchState {
  explicit SearchState(ModuleContext context, std::shared_ptr<std::timed_mutex> tool_lock,
                       std::shared_ptr<FirstIndex> first_index = std::make_shared<FirstIndex>())
      : context(std::move(context)), tool_lock(std::move(tool_lock)), first_index(std::move(first_index)) {}

  // The module id, the event sink and the main-thread runner.
  const ModuleContext context;

  std::mutex search_lock;
  uint64_t current = 0;  // the newest search's id; 0 before the first
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);

  std::atomic<uint64_t> next_id{0};

  // The raw paths of the newest published hits.
  std::mutex shown_lock;
  std::vector<std::string> shown;

  // The folder of the scope "folder"; not kept across runs.
  std::mutex folder_lock;
  std::optional<std::string> folder;

  // Held by the job whose search tool is running, so that one tool at most
  // runs at any time, however fast searches follow each other. It belongs to
  // the module and outlives a state.
  const std::shared_ptr<std::timed_mutex> tool_lock;

  // Belongs to the module too, and outlives a state.
  const std::shared_ptr<FirstIndex> first_index;
};

}  // namespace tw
