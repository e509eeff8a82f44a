// The interface every built-in module implements, and what a module is given
// when it starts: its id, the event sink and the main-thread runner (both
// shared), the effective toggles and choices of that moment, and the app's
// language, which follows the user's choice while the module runs.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/guarded.h"
#include "core/json.h"
#include "core/manifest.h"
#include "core/result.h"

namespace tw {

struct ModuleEvent {
  std::string module;
  std::string name;
  Json payload;
};

// A one-shot job for the main thread.
using Job = std::function<void()>;
// Both callables may be called from any thread, also at once from several.
using EventSink = std::shared_ptr<const std::function<void(ModuleEvent)>>;
using MainRunner = std::shared_ptr<const std::function<void(Job)>>;
// The code of the language the app shows its texts in ("en", "zh-CN", "ja",
// "ko"), shared with whoever changes it.
using LanguageCell = std::shared_ptr<const Guarded<std::string>>;

// The defaults the host holds until the shell installs its own: events are
// dropped, jobs run at once on the calling thread.
EventSink drop_event();
MainRunner run_inline();

struct ModuleContext {
  std::string id;
  EventSink events;
  MainRunner main_runner;
  std::map<std::string, bool> toggles;
  std::map<std::string, std::string> choices;
  LanguageCell language = nullptr;

  // Hands {module: id, name, payload} to the sink on this thread. A payload
  // that cannot become JSON is sent as null.
  template <class T>
  void emit(std::string name, const T& payload) const {
    Json value;
    try {
      value = Json(payload);
    } catch (...) {
      value = nullptr;
    }
    emit_json(std::move(name), std::move(value));
  }
  void emit_json(std::string name, Json payload) const;
  void run_on_main(Job job) const;
  // The app's language now; "en" without a cell.
  std::string current_language() const;
};

class Module {
 public:
  virtual ~Module() = default;
  virtual const ModuleManifest& manifest() const = 0;
  virtual Status start(const ModuleContext& context) = 0;
  virtual void stop() = 0;
  virtual void on_toggle(const std::string& id, bool value) {}
  virtual void on_choice(const std::string& id, const std::string& value) {}
  // Whether a value outside the choice's options is still accepted.
  virtual bool accepts_choice(const std::string& id, const std::string& value) const { return false; }
  virtual Result<Json> call(const std::string& method, Json args) = 0;
};

// "error.module.unknown_method" {id, method}: the answer of a method a module
// does not have.
Message unknown_method(std::string_view id, std::string_view method);

}  // namespace tw
