// Fast mode: reading whole disks at once with administrator rights, a switch
// that "disk.usage" and "search.files" both offer. Only the product's Windows
// edition can turn it on; here the status says it is not available, a
// request to turn it on is answered by the event "fast" with
// "error.elevated.unsupported", and turning it off reports that it is off.
// Nothing is stored.
#pragma once

#include <functional>
#include <string>
#include <thread>

#include "core/json.h"
#include "core/module.h"
#include "core/result.h"

namespace tw {

// Starts a named thread; the system's is spawn_named.
using FastThreadStarter = std::function<Result<std::thread, std::string>(std::string, std::function<void()>)>;
FastThreadStarter fast_thread_starter();

// {"available": false, "enabled": false}
Json fast_status_payload();

// Starts "fast-mode", which sends "fast" {enabled: false, error:
// "error.elevated.unsupported"} from the module of `emitter`, and replies {}
// at once; "error.elevated.failed" {detail} when the thread cannot start.
Result<Json> enable_fast_mode(const ModuleContext& emitter, const FastThreadStarter& start = fast_thread_starter());

// Sends "fast" {enabled: false} on the calling thread and replies {}.
Result<Json> disable_fast_mode(const ModuleContext& emitter);

// Starts "fast-mode-check", which has nothing to check on this platform;
// a thread that cannot start is not reported.
void start_fast_mode_check(const ModuleContext& emitter, const FastThreadStarter& start = fast_thread_starter());

}  // namespace tw
