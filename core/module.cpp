/*
 * Supplies the default event sink and job runner, the context calls that forward to whichever are
 * installed, and two shared error answers.
 */
#include "core/module.h"

#include "core/method_table.h"

namespace tw {

EventSink drop_event() {
  static const EventSink sink =
      std::make_shared<const std::function<void(ModuleEvent)>>([](ModuleEvent) {});
  return sink;
}

MainRunner run_inline() {
  static const MainRunner runner =
      std::make_shared<const std::function<void(Job)>>([](Job job) {
        // Calling an empty std::function would throw.
        if (job) job();
      });
  return runner;
}

void ModuleContext::emit_json(std::string name, Json payload) const {
  if (!events) return;
  (*events)(ModuleEvent{id, std::move(name), std::move(payload)});
}

// Without a runner the job is dropped, not run inline; run_inline has to be installed for that.
void ModuleContext::run_on_main(Job job) const {
  if (main_runner) (*main_runner)(std::move(job));
}

std::string ModuleContext::current_language() const { return language ? language->get() : "en"; }

Message unknown_method(std::string_view id, std::string_view method) {
  return Message("error.module.unknown_method").with("id", id).with("method", method);
}

Message not_running(std::string_view id) { return Message("error.module.not_running").with("id", id); }

}  // namespace tw
