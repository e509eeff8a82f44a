// ModuleHost owns the modules and everything the system knows about them:
// one slot per module in registry order with its state, the settings read
// from "config.toml", the platform, and the event sink and main-thread runner
// that every started module receives.
//
// The host has no lock of its own: it lives behind the application's lock,
// and every caller holds that lock for one host operation, including the
// module operations the host calls. A change of the enabled flag, a toggle or
// a choice is stored and saved before a running module is told; a failed save
// leaves the new value in memory and the module untold.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/host/settings.h"
#include "core/module.h"
#include "core/host/platform_env.h"

namespace tw {

struct SlotState {
  enum Kind { Running, Stopped, Unsupported, NeedsPermission, Failed };
  Kind kind = Stopped;
  Permission permission = Permission::elevated;  // for NeedsPermission
  Message error;                                 // for Failed

  SlotState() = default;
  SlotState(Kind k) : kind(k) {}  // implicit, so `state = SlotState::Running` reads well
  static SlotState needs_permission(Permission permission);
  static SlotState failed(Message error);
  // "running", "stopped", "unsupported", "needs_permission", "failed".
  std::string_view kind_name() const;
  // {"kind"}, with "permission" or "error" after it.
  OrderedJson to_json() const;
  bool operator==(const SlotState&) const = default;
};

// What the UI sees of one module, with the effective toggle and choice values.
struct ModuleView {
  ModuleManifest manifest;
  bool enabled = false;
  SlotState status;
  std::map<std::string, bool> toggles;
  std::map<std::string, std::string> choices;

  // {"manifest", "enabled", "status", "toggles", "choices"}, in that order.
  OrderedJson to_json() const;
};

// Lower-cases ASCII capitals, then turns "-" and " " into "_"; a key or value
// of the usage counters' dimensions.
std::string normalize_dimension(std::string_view text);

class ModuleHost {
 public:
  // Validates every manifest (in order, each before its id is checked for a
  // repeat), reads "config.toml" from the platform's data folder, clears the
  // stored "off" of always-on modules (saving once when it did), and builds
  // the slots: Stopped, or Unsupported when the manifest lacks the platform.
  // Starts nothing. Errors: a manifest's, "error.registry.duplicate_id" {id},
  // "error.config.read" {path, detail}, "error.config.write" {path, detail}.
  static Result<ModuleHost> create(std::vector<std::unique_ptr<Module>> modules, std::shared_ptr<PlatformEnv> env);

  ModuleHost(ModuleHost&&) noexcept = default;
  ModuleHost& operator=(ModuleHost&&) noexcept;
  // Stops every module that still runs.
  ~ModuleHost();

  // Slots, by index from find or by walking 0..size().
  size_t size() const { return slots_.size(); }
  Result<size_t> find(std::string_view id) const;  // "error.module.not_found" {id}
  const ModuleManifest& manifest(size_t index) const;
  const SlotState& state(size_t index) const;
  ModuleView view(size_t index) const;
  std::vector<ModuleView> list() const;

  // Effective values: the stored ones where they count, else the manifest's.
  const ModuleConfig* module_config(size_t index) const;
  bool is_enabled(size_t index) const;
  std::map<std::string, bool> effective_toggles(size_t index) const;
  std::map<std::string, std::string> effective_choices(size_t index) const;

  // Store, save, then start/stop or tell a running module; each returns the
  // module's view. Always-on modules ignore set_enabled.
  Result<ModuleView> set_enabled(std::string_view id, bool value);
  Result<ModuleView> set_toggle(std::string_view id, std::string_view toggle, bool value);
  Result<ModuleView> set_choice(std::string_view id, std::string_view choice, std::string_view value);

  // start runs the module unless it runs already, its platform is not listed
  // or its permission is not granted; the outcome is the slot's new state.
  // It does not look at is_enabled: the caller has decided.
  void start(size_t index);
  void stop(size_t index);
  // true: start every enabled module. false: stop every running module that
  // is not resident.
  void set_all_active(bool active);
  // Stops every slot (at exit).
  void stop_all();

  // The module's answer; "error.module.not_found" {id} or
  // "error.module.not_running" {id} when it cannot be asked.
  Result<Json> call(std::string_view id, std::string_view method, Json args);

  // The dimensions of the usage counters: app mode and language, each
  // supported module's on/off and choices, and required permissions.
  std::map<std::string, std::string> settings_snapshot() const;
  // Adds a marker of something shown once; true when it was new (then the
  // settings are saved, a failed save being ignored).
  bool mark_seen(std::string_view marker);

  // The top-level settings (language, mode, notices) are changed by the
  // shell here and saved with save_settings.
  const Settings& settings() const { return settings_; }
  Settings& mutable_settings() { return settings_; }
  Status save_settings();

  const std::filesystem::path& config_path() const { return config_path_; }
  // Always-on modules whose stored "off" was cleared and whose toggles are
  // switched off at their first successful start.
  const std::vector<std::string>& pending() const { return pending_; }
  const std::shared_ptr<PlatformEnv>& env() const { return env_; }

  // The shell installs its own sink and runner before any module starts;
  // modules started earlier keep the pair they were given.
  void set_event_sink(EventSink sink) { event_sink_ = std::move(sink); }
  void set_main_runner(MainRunner runner) { main_runner_ = std::move(runner); }
  const EventSink& event_sink() const { return event_sink_; }
  const MainRunner& main_runner() const { return main_runner_; }
  // The app's language as modules see it, running ones included; the shell
  // sets it whenever the language in force changes.
  void set_language(std::string code) { language_->set(std::move(code)); }

 private:
  struct Slot {
    SlotState state;
    std::unique_ptr<Module> module;
  };

  ModuleHost() = default;
  ModuleConfig& module_config_entry(size_t index);

  std::filesystem::path config_path_;
  Settings settings_;
  std::vector<Slot> slots_;
  std::vector<std::string> pending_;
  std::shared_ptr<PlatformEnv> env_;
  EventSink event_sink_ = drop_event();
  MainRunner main_runner_ = run_inline();
  std::shared_ptr<Guarded<std::string>> language_ = std::make_shared<Guarded<std::string>>("en");
};

}  // namespace tw
