// Fast mode: a switch that "disk.usage" and "search.files" both offer, which
// would let a scan or a search read whole disks with administrator rights.
// Only the product's Windows edition can do that; here the mode is never
// available: its status says so, a request to turn it on is answered by a
// "fast" event carrying "error.elevated.unsupported", and turning it off only
// reports that it is off. Nothing is stored.
//
// A module answers the three methods by adding fast_mode_methods to its
// method table:
//
//   const MethodTable<SearchModule> SearchModule::kMethods{{...}, fast_mode_methods<SearchModule>()};
//
// and "search.files" calls start_fast_mode_check at each search, after the
// scope has been resolved and before the search thread starts.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json.h"
#include "core/method_table.h"
#include "core/module.h"
#include "core/result.h"

namespace tw {

// Sends "fast" events as the module that was called.
struct FastModeEmitter {
  std::string module;
  EventSink events;

  void emit(Json payload) const;
};

// Starts a named thread; the system's is spawn_named. Tests inject their own.
using FastThreadStarter = std::function<Result<std::thread, std::string>(std::string, std::function<void()>)>;
FastThreadStarter fast_thread_starter();

// {"available": false, "enabled": false}
Json fast_status_payload();
// Starts the thread "fast-mode" and answers {} at once, or
// "error.elevated.failed" {detail} when the thread cannot be started.
Result<Json> enable_fast_mode(FastModeEmitter emitter, const FastThreadStarter& start = fast_thread_starter());
// Sends "fast" {"enabled": false} on this thread and answers {}.
Result<Json> disable_fast_mode(const FastModeEmitter& emitter);
// The body of "fast-mode": sends "fast" {"enabled": false, "error": {key:
// "error.elevated.unsupported"}}.
void fast_mode_thread(FastModeEmitter emitter);
// The body of "fast-mode-check": there is nothing to check on this system.
void fast_mode_check_thread(FastModeEmitter emitter);
// Starts "fast-mode-check"; a failure to start it is ignored.
void start_fast_mode_check(FastModeEmitter emitter, const FastThreadStarter& start = fast_thread_starter());

// The entries "fast_status", "enable_fast" and "disable_fast" of a module's
// method table. While the module is not running the last two answer
// "error.module.not_running" {id} and send nothing, while "fast_status"
// answers regardless. M provides `FastModeEmitter fast_emitter() const`,
// asked only while it runs.
template <class M>
std::vector<typename MethodTable<M>::Entry> fast_mode_methods() {
  using Entry = typename MethodTable<M>::Entry;
  return {
      Entry("fast_status", [](M&, std::string_view, const Json&) -> Result<Json> { return fast_status_payload(); },
            Needs::nothing),
      Entry("enable_fast", [](M& m, std::string_view, const Json&) { return enable_fast_mode(m.fast_emitter()); }),
      Entry("disable_fast", [](M& m, std::string_view, const Json&) { return disable_fast_mode(m.fast_emitter()); }),
  };
}

}  // namespace tw
