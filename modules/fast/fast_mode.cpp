#include "modules/fast/fast_mode.h"

#include "core/thread.h"

namespace tw {

void FastModeEmitter::emit(Json payload) const {
  if (events) (*events)(ModuleEvent{module, "fast", std::move(payload)});
}

Json fast_status_payload() { return Json{{"available", false}, {"enabled", false}}; }

FastThreadStarter fast_thread_starter() {
  return [](std::string name, std::function<void()> body) { return spawn_named(std::move(name), std::move(body)); };
}

Result<Json> enable_fast_mode(FastModeEmitter emitter, const FastThreadStarter& start) {
  auto thread = start("fast-mode", [emitter = std::move(emitter)]() mutable { fast_mode_thread(std::move(emitter)); });
  if (!thread.ok()) return Message("error.elevated.failed").with("detail", thread.error());
  // Detached on purpose: it sends one event and ends; nobody waits for it.
  std::move(thread).value().detach();
  return Json::object();
}

Result<Json> disable_fast_mode(const FastModeEmitter& emitter) {
  emitter.emit(Json{{"enabled", false}});
  return Json::object();
}

void fast_mode_thread(FastModeEmitter emitter) {
  // Turning fast mode on needs the Windows edition's elevation; here it
  // always fails.
  emitter.emit(Json{{"enabled", false}, {"error", Message("error.elevated.unsupported").to_json()}});
}

void fast_mode_check_thread(FastModeEmitter emitter) {
  // No elevated helper can be running on this system: nothing to report.
  (void)emitter;
}

void start_fast_mode_check(FastModeEmitter emitter, const FastThreadStarter& start) {
  auto thread = start("fast-mode-check",
                            [emitter = std::move(emitter)]() mutable { fast_mode_check_thread(std::move(emitter)); });
  // Detached on purpose: it ends at once and nobody waits for it.
  if (thread.ok()) std::move(thread).value().detach();
}

}  // namespace tw
