// The running state of "search.files", shared by the module, its search jobs
// and its dialog thread. Each changing field has its own lock. Where a job
// publishes, it takes the search lock and then the shown lock, always in
// that order; nothing else holds two of them.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/module.h"

namespace tw {

using StopFlag = std::shared_ptr<std::atomic<bool>>;

struct SearchState {
  explicit SearchState(ModuleContext context, std::shared_ptr<std::timed_mutex> tool_lock)
      : context(std::move(context)), tool_lock(std::move(tool_lock)) {}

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
};

}  // namespace tw
