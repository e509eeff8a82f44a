/*
 * Owns the modules and moves each through its states, from stopped to running, failed or waiting
 * for a permission, while keeping the user's settings for them. Creation checks the manifests,
 * loads the settings and gives each module a slot; nothing runs until a start is asked for. A
 * change of a setting is checked against the manifest, stored, saved, and only then passed on to a
 * running module. Readers get effective values, which are the stored ones laid over the manifest's
 * defaults. Slots are addressed by index inside and by manifest id from outside.
 */
#include "core/host/module_host.h"

#include <cstdio>

#include <algorithm>
#include <set>

namespace tw {

// Keeps the permission with the state, so that to_json can name the one that is lacking.
SlotState SlotState::needs_permission(Permission permission) {
  SlotState s(NeedsPermission);
  s.permission = permission;
  return s;
}

// Takes over the message, whose key and parameters to_json writes out later.
SlotState SlotState::failed(Message error) {
  SlotState s(Failed);
  s.error = std::move(error);
  return s;
}

std::string_view SlotState::kind_name() const {
  switch (kind) {
    case Running: return "running";
    case Stopped: return "stopped";
    case Unsupported: return "unsupported";
    case NeedsPermission: return "needs_permission";
    case Failed: return "failed";
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler can
  // warn when a new kind is not handled.
  return "stopped";
}

// The extra fields depend on the kind: "permission" appears only for needs_permission and "error"
// only for failed. "params" is left out when the message has none, so a reader must not count on
// it.
OrderedJson SlotState::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["kind"] = kind_name();
  if (kind == NeedsPermission) out["permission"] = permission_name(permission);
  if (kind == Failed) {
    OrderedJson e = OrderedJson::object();
    e["key"] = error.key();
    if (!error.params().empty()) {
      OrderedJson params = OrderedJson::object();
      for (const auto& [name, value] : error.params()) params[name] = value;
      e["params"] = std::move(params);
    }
    out["error"] = std::move(e);
  }
  return out;
}

// "toggles" and "choices" are written even when empty, as empty objects, so a reader can go
// through them without first testing for them.
OrderedJson ModuleView::to_json() const {
  OrderedJson out = OrderedJson::object();
  out["manifest"] = manifest.to_json();
  out["enabled"] = enabled;
  out["status"] = status.to_json();
  OrderedJson t = OrderedJson::object();
  for (const auto& [id, value] : toggles) t[id] = value;
  out["toggles"] = std::move(t);
  OrderedJson c = OrderedJson::object();
  for (const auto& [id, value] : choices) c[id] = value;
  out["choices"] = std::move(c);
  return out;
}

// Folds ASCII letters only, without regard to the locale, and leaves other bytes as they are, so
// UTF-8 text stays intact. "Disk-Scan" becomes "disk_scan".
std::string normalize_dimension(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-' || c == ' ') c = '_';
  }
  return out;
}

namespace {

bool lists_platform(const ModuleManifest& m, Platform p) {
  return std::find(m.platforms.begin(), m.platforms.end(), p) != m.platforms.end();
}

// The pointer leads into the manifest's own list and is good only as long as that list is
// unchanged; null means the choice is not declared.
const ChoiceSpec* find_choice_spec(const ModuleManifest& m, std::string_view id) {
  for (const auto& c : m.choices) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Compares exactly, case included. Values outside the list may still be valid, which callers
// settle by asking the module's accepts_choice.
bool is_option(const ChoiceSpec& spec, std::string_view value) {
  for (const auto& o : spec.options) {
    if (o.value == value) return true;
  }
  return false;
}

}  // namespace

// Checks every manifest before it reads or writes the settings, so a bad module list leaves the
// config file untouched. Modules are not started here.
Result<ModuleHost> ModuleHost::create(std::vector<std::unique_ptr<Module>> modules, std::shared_ptr<PlatformEnv> env) {
  std::set<std::string> ids;
  for (const auto& module : modules) {
    const ModuleManifest& m = module->manifest();
    TW_TRY(ModuleManifest::validate(m));
    // Ids must be unique because find stops at the first match and the stored settings are keyed
    // by id: two modules with one id would share their settings, and the second could not be
    // reached.
    if (!ids.insert(m.id).second) return Message("error.registry.duplicate_id").with("id", m.id);
  }

  ModuleHost host;
  host.config_path_ = env->data_dir() / "config.toml";
  host.settings_ = TW_TRY(load_settings(host.config_path_));

  // An always-on module cannot be switched off; an "off" stored by an older
  // version is cleared, and the toggles it would have silenced are switched
  // off at its first start instead (see start).
  for (const auto& module : modules) {
    const ModuleManifest& m = module->manifest();
    if (!m.always_on) continue;
    auto it = host.settings_.modules.find(m.id);
    // The stored value is optional, and an empty one does not equal false, so this holds only for
    // an explicit "off". The reset returns it to "nothing stored" and leaves the module's toggles
    // and choices alone.
    if (it != host.settings_.modules.end() && it->second.enabled == false) {
      it->second.enabled.reset();
      host.pending_.push_back(m.id);
    }
  }
  if (!host.pending_.empty()) {
    // A data folder that cannot be written (a full disk) does not stop the
    // start: the cleared value holds in memory and goes out with the next
    // save that succeeds.
    if (auto saved = Settings::save(host.config_path_, host.settings_); !saved.ok()) {
      std::fprintf(stderr, "[config] %s\n", saved.error().text().c_str());
    }
  }

  // Read before env is moved into the host further down.
  Platform platform = env->platform();
  for (auto& module : modules) {
    Slot slot;
    // Support is decided here once, and stop never takes a slot out of Unsupported.
    slot.state = lists_platform(module->manifest(), platform) ? SlotState::Stopped : SlotState::Unsupported;
    slot.module = std::move(module);
    host.slots_.push_back(std::move(slot));
  }
  host.env_ = std::move(env);
  return host;
}

// Modules running in this host are stopped before their slots are overwritten, as they would
// otherwise be destroyed while running. The other host's slots are cleared so that its destructor
// finds no emptied module pointers to stop.
ModuleHost& ModuleHost::operator=(ModuleHost&& other) noexcept {
  if (this != &other) {
    stop_all();
    config_path_ = std::move(other.config_path_);
    settings_ = std::move(other.settings_);
    slots_ = std::move(other.slots_);
    other.slots_.clear();
    pending_ = std::move(other.pending_);
    env_ = std::move(other.env_);
    event_sink_ = std::move(other.event_sink_);
    main_runner_ = std::move(other.main_runner_);
    language_ = std::move(other.language_);
  }
  return *this;
}

// The modules are stopped while the environment, the event sink and the other members still exist;
// those are destroyed after this body.
ModuleHost::~ModuleHost() { stop_all(); }

// Gives an index into slots_, the handle the other methods work with, or an error that carries the
// id asked for.
Result<size_t> ModuleHost::find(std::string_view id) const {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].module->manifest().id == id) return i;
  }
  return Message("error.module.not_found").with("id", id);
}

// An index out of range throws here, and so it does in the methods that look up the manifest
// first.
const ModuleManifest& ModuleHost::manifest(size_t index) const { return slots_.at(index).module->manifest(); }

const SlotState& ModuleHost::state(size_t index) const { return slots_.at(index).state; }

ModuleView ModuleHost::view(size_t index) const {
  return ModuleView{manifest(index), is_enabled(index), state(index), effective_toggles(index),
                    effective_choices(index)};
}

std::vector<ModuleView> ModuleHost::list() const {
  std::vector<ModuleView> out;
  out.reserve(slots_.size());
  for (size_t i = 0; i < slots_.size(); ++i) out.push_back(view(i));
  return out;
}

// Null when nothing is stored for the module. Looking up adds no entry, so reading the state does
// not change what the next save writes.
const ModuleConfig* ModuleHost::module_config(size_t index) const {
  auto it = settings_.modules.find(manifest(index).id);
  return it == settings_.modules.end() ? nullptr : &it->second;
}

// Creates an empty entry when there is none, so it is meant for the setters; readers use
// module_config.
ModuleConfig& ModuleHost::module_config_entry(size_t index) { return settings_.modules[manifest(index).id]; }

// Three sources in order: always_on wins outright, then a stored value, then the manifest's
// default. With a default of true and a stored false the answer is false.
bool ModuleHost::is_enabled(size_t index) const {
  const ModuleManifest& m = manifest(index);
  if (m.always_on) return true;
  const ModuleConfig* config = module_config(index);
  return config && config->enabled ? *config->enabled : m.default_enabled;
}

// Goes by the manifest's list, so a stored toggle the manifest no longer declares is ignored, and
// a declared one without a stored value takes its default.
std::map<std::string, bool> ModuleHost::effective_toggles(size_t index) const {
  const ModuleConfig* config = module_config(index);
  std::map<std::string, bool> out;
  for (const auto& t : manifest(index).toggles) {
    bool value = t.default_value;
    if (config) {
      auto stored = config->toggles.find(t.id);
      if (stored != config->toggles.end()) value = stored->second;
    }
    out[t.id] = value;
  }
  return out;
}

// A stored value counts only while it is a listed option or the module accepts it. With options
// "red" and "green", default "red" and a stored "blue" the module refuses, the result is "red";
// the stored "blue" is not erased.
std::map<std::string, std::string> ModuleHost::effective_choices(size_t index) const {
  const ModuleConfig* config = module_config(index);
  const Module& module = *slots_.at(index).module;
  std::map<std::string, std::string> out;
  for (const auto& c : manifest(index).choices) {
    std::string value = c.default_value;
    if (config) {
      auto stored = config->choices.find(c.id);
      if (stored != config->choices.end() &&
          (is_option(c, stored->second) || module.accepts_choice(c.id, stored->second))) {
        value = stored->second;
      }
    }
    out[c.id] = std::move(value);
  }
  return out;
}

// Returns nothing: the outcome is left in the slot's state, which callers read through view. A
// failed slot, or one waiting for a permission, is tried again at each call.
void ModuleHost::start(size_t index) {
  Slot& slot = slots_.at(index);
  const ModuleManifest& m = slot.module->manifest();
  Platform platform = env_->platform();
  ModuleContext context{m.id, event_sink_, main_runner_, effective_toggles(index), effective_choices(index), language_};
  bool granted = true;
  // A module that asks for no permission counts as granted.
  if (m.requires_permission) granted = env_->permission_status(*m.requires_permission) == PermissionStatus::Granted;

  // A running module is not started twice. Below, the platform is checked first, then the
  // permission, so the module's own start is called only when both allow it.
  if (slot.state.kind == SlotState::Running) return;
  if (!lists_platform(m, platform)) {
    slot.state = SlotState::Unsupported;
  } else if (!granted) {
    slot.state = SlotState::needs_permission(*m.requires_permission);
  } else if (auto started = slot.module->start(context); started.ok()) {
    slot.state = SlotState::Running;
  } else {
    slot.state = SlotState::failed(std::move(started).error());
  }

  // Finishes what create began for an always-on module that had been stored as "off". A start that
  // fails leaves the id pending, so the toggles are switched off at the first start that succeeds.
  if (slot.state.kind == SlotState::Running && std::find(pending_.begin(), pending_.end(), m.id) != pending_.end()) {
    std::erase(pending_, m.id);
    std::string id = m.id;  // the manifest outlives the calls, but keep our own copy
    // Walks the copy of the toggles made for the context, because set_toggle changes the stored
    // ones meanwhile. Going through set_toggle both saves each value and tells the module, which
    // was started with them on.
    for (const auto& [toggle, on] : context.toggles) {
      if (on) (void)set_toggle(id, toggle, false);
    }
  }
}

// Calls the module only when it is running. A failed slot, or one waiting for a permission, simply
// becomes Stopped and loses its error, while Unsupported stays as it is.
void ModuleHost::stop(size_t index) {
  Slot& slot = slots_.at(index);
  switch (slot.state.kind) {
    case SlotState::Unsupported: return;
    case SlotState::Running: slot.module->stop(); break;
    default: break;
  }
  slot.state = SlotState::Stopped;
}

// Activating starts just the enabled modules. Deactivating passes over resident modules and those
// not running, so a Failed or NeedsPermission state remains visible.
void ModuleHost::set_all_active(bool active) {
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (active) {
      if (is_enabled(i)) start(i);
    } else if (!manifest(i).resident && slots_[i].state.kind == SlotState::Running) {
      stop(i);
    }
  }
}

// Stops resident modules too, unlike set_all_active(false). A second call reaches no module, since
// none is Running by then.
void ModuleHost::stop_all() {
  for (size_t i = 0; i < slots_.size(); ++i) stop(i);
}

// For an always-on module the request is ignored without an error, and the view shows it still
// enabled. Otherwise the save comes before the start or stop, so a failed save leaves the module's
// state as it was. A module that fails to start is no error here either; the returned view carries
// it in its status.
Result<ModuleView> ModuleHost::set_enabled(std::string_view id, bool value) {
  const size_t index = TW_TRY(find(id));
  if (manifest(index).always_on) return view(index);
  module_config_entry(index).enabled = value;
  TW_TRY(save_settings());
  if (value)
    start(index);
  else
    stop(index);
  return view(index);
}

// Works on a stopped module as well: the value is stored, and the next start hands it over in the
// context. Only a running module is told at once.
Result<ModuleView> ModuleHost::set_toggle(std::string_view id, std::string_view toggle, bool value) {
  const size_t index = TW_TRY(find(id));
  const auto& toggles = manifest(index).toggles;
  bool declared = std::any_of(toggles.begin(), toggles.end(), [&](const ToggleSpec& t) { return t.id == toggle; });
  if (!declared) return Message("error.module.unknown_toggle").with("id", id).with("toggle", toggle);
  module_config_entry(index).toggles[std::string(toggle)] = value;
  TW_TRY(save_settings());
  if (slots_[index].state.kind == SlotState::Running) slots_[index].module->on_toggle(std::string(toggle), value);
  return view(index);
}

Result<ModuleView> ModuleHost::set_choice(std::string_view id, std::string_view choice, std::string_view value) {
  const size_t index = TW_TRY(find(id));
  const ChoiceSpec* spec = find_choice_spec(manifest(index), choice);
  // Unknown choices share the key of unknown toggles.
  if (!spec) return Message("error.module.unknown_toggle").with("id", id).with("toggle", choice);
  Module& module = *slots_[index].module;
  // The module is asked only about values outside the listed options, which lets it take free
  // values such as a custom one.
  if (!is_option(*spec, value) && !module.accepts_choice(spec->id, std::string(value))) {
    return Message("error.module.bad_choice").with("id", id).with("choice", choice).with("value", value);
  }
  module_config_entry(index).choices[std::string(choice)] = std::string(value);
  TW_TRY(save_settings());
  if (slots_[index].state.kind == SlotState::Running) module.on_choice(std::string(choice), std::string(value));
  return view(index);
}

// Only a running module is called; in other states the caller gets an error and the module never
// sees the request.
Result<Json> ModuleHost::call(std::string_view id, std::string_view method, Json args) {
  const size_t index = TW_TRY(find(id));
  Slot& slot = slots_[index];
  if (slot.state.kind != SlotState::Running) return Message("error.module.not_running").with("id", id);
  return slot.module->call(std::string(method), std::move(args));
}

// Flattens the settings into plain key and value texts. For a module "disk-scan" with the choice
// "scan-mode" set to the option "Full Scan", the entries are "module.disk_scan" = "on" and
// "choice.disk_scan.scan_mode" = "full_scan". A choice value that is not a listed option appears
// just as "custom", so its text is not passed on.
std::map<std::string, std::string> ModuleHost::settings_snapshot() const {
  std::map<std::string, std::string> out;
  out["app.mode"] = settings_.mode ? std::string(app_mode_name(*settings_.mode)) : "none";
  out["app.language"] = settings_.language ? normalize_dimension(*settings_.language) : "system";
  for (size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].state.kind == SlotState::Unsupported) continue;
    const ModuleManifest& m = manifest(i);
    std::string n = normalize_dimension(m.id);
    // Tells whether the module is enabled, not whether it runs: one that failed to start still
    // reads "on".
    out["module." + n] = is_enabled(i) ? "on" : "off";
    for (const auto& [choice, value] : effective_choices(i)) {
      const ChoiceSpec* spec = find_choice_spec(m, choice);
      out["choice." + n + "." + normalize_dimension(choice)] =
          spec && is_option(*spec, value) ? normalize_dimension(value) : "custom";
    }
    // Modules that need the same permission write the same key, so it appears once.
    if (m.requires_permission) {
      bool granted = env_->permission_status(*m.requires_permission) == PermissionStatus::Granted;
      out["permission." + normalize_dimension(permission_name(*m.requires_permission))] =
          granted ? "granted" : "not_granted";
    }
  }
  return out;
}

// True only the first time a marker is given; a repeat returns false and saves nothing.
bool ModuleHost::mark_seen(std::string_view marker) {
  if (!settings_.seen.insert(std::string(marker)).second) return false;
  (void)save_settings();  // the marker stays in memory either way
  return true;
}

Status ModuleHost::save_settings() { return Settings::save(config_path_, settings_); }

}  // namespace tw
