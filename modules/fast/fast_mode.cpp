#include "modules/fast/fast_mode.h"

#include "core/thread.h"

namespace tw {

FastThreadStarter fast_thread_starter() {
  return [](std::string name, std::function<void()> body) { return spawn_named(std::move(name), std::move(body)); };
}

Json fast_status_payload() { return Json{{"available", false}, {"enabled", false}}; }

Result<Json> enable_fast_mode(const ModuleContext& emitter, const FastThreadStarter& start) {
  auto thread = start("fast-mode", [emitter] {
    emitter.emit_json("fast", Json{{"enabled", false},
                                   {"error", Message("error.elevated.unsupported").to_json()}});
  });
  if (!thread.ok()) return Message("error.elevated.failed").with("detail", thread.error());
  // It ends by itself right after its one event; nobody waits for it.
  thread->detach();
  return Json::object();
}

Result<Json> disable_fast_mode(const ModuleContext& emitter) {
  emitter.emit_json("fast", Json{{"enabled", false}});
  return Json::object();
}

void start_fast_mode_check(const ModuleContext& emitter, const FastThreadStarter& start) {
  // There is nothing to check here: the thread lets go of the emitter and ends.
  auto thread = start("fast-mode-check", [held = emitter]() mutable { held.events.reset(); });
  if (thread.ok()) thread->detach();
}

}  // namespace tw
