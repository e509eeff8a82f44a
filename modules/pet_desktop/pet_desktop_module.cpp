/*
 * Runs the desktop pet as one background loop, steered through a record shared with it. start
 * fills a new PetShared from the saved toggles and choices and gives it to a PetLoop on its own
 * thread; later toggles, choices and methods write into that record and ring its bell, so a
 * sleeping loop wakes and reads it. running_ is set once the thread has started and emptied first
 * thing in stop, so it decides whether a write has anywhere to go. State that must outlast a stop
 * belongs outside the record, which each start builds anew.
 */
#include "modules/pet_desktop/pet_desktop_module.h"

#include <unistd.h>

#include <limits>

#include "core/usage/usage_store.h"
#include "modules/pet_desktop/mibo_package.h"
#include "modules/pet_desktop/mibo_store.h"
#include "modules/pet_desktop/pet_desktop_manifest.h"
#include "modules/pet_desktop/pet_system.h"
#include "platform/basics/basics.h"
#include "platform/pet_view/pet_views.h"

namespace tw {

namespace {

// Counts the entries left once blank ones are dropped, repeats included: "tabby" ten times and
// then "fox" makes eleven and is refused.
constexpr size_t kMaxForms = 10;

// now + minutes × 60, saturating: a nap of an absurd length lasts "for ever"
// rather than wrapping round into the past.
uint64_t nap_end(uint64_t now, uint64_t minutes) {
  // Each check divides or subtracts before the sum it guards, so the check cannot overflow itself.
  // 307445734561825860 minutes just passes the first one and gives 18446744073709551600 seconds,
  // 15 below the limit; with now at 1000000 the second check then returns the limit.
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t span = minutes > kMax / 60 ? kMax : minutes * 60;
  return span > kMax - now ? kMax : now + span;
}

}  // namespace

PetModuleDeps PetModuleDeps::real() {
  PetModuleDeps d;
  d.probes = system_pet_probes;
  d.port = [](MainRunner runner) { return std::make_shared<MainThreadPetPort>(std::move(runner)); };
  d.count = [](std::string_view key) { usage_count(key, 1); };
  d.now_secs = tw::now_secs;
  d.seed = [] {
    // Clock ticks and process id are mixed in, so a later start or a second process is unlikely to
    // repeat the same choices.
    return uint64_t(PetClock::now().time_since_epoch().count()) ^ 0x9e3779b97f4a7c15ull ^ uint64_t(::getpid());
  };
  d.installed_forms = installed_forms_json;
  // The catalogue is kept per module, across stop and start.
  auto catalogue = std::make_shared<CatalogueCache>();
  // The store and download functions hold the same cache through a shared pointer; copies of this
  // record share it too, and it lives as long as one of them.
  d.store = [catalogue](const ModuleContext& context, PackageTarget target, bool refresh) {
    start_store(default_store_env(), context, std::move(target), catalogue, refresh);
  };
  d.import = [](const ModuleContext& context, PackageTarget target, std::string kind) {
    // The dialog is put off to the main thread and may open after this call has returned, so the
    // task owns its copies. It is mutable because a const capture could not be moved on.
    context.run_on_main([context, target = std::move(target), kind = std::move(kind)]() mutable {
      pick_package_dialog(system_dialogs(), context, std::move(target), std::move(kind));
    });
  };
  d.download = [catalogue](const ModuleContext& context, PackageTarget target, std::string id) {
    start_download(default_store_env(), context, std::move(target), catalogue, std::move(id));
  };
  return d;
}

PetModule::PetModule() : PetModule(mibos_dir()) {}

PetModule::PetModule(std::filesystem::path forms_dir, PetModuleDeps deps)
    : ManifestModule(builtin_manifest(kPetManifest, "pet manifest is valid")),
      forms_dir_(std::move(forms_dir)),
      deps_(std::move(deps)) {}

// Ends the loop while the module's members still exist. Within a destructor the virtual call
// resolves to this class's own stop.
PetModule::~PetModule() { stop(); }

Status PetModule::start(const ModuleContext& context) {
  // The built-in form must load, or there is no pet to show.
  TW_TRY(load_form(forms_dir_, kBuiltinForm));

  // A pet still running (start without a stop) is stopped first, so two
  // loops never drive the same windows.
  stop();

  // A new record for each start: a nap, focus or alert from the run before is not carried over.
  auto shared = std::make_shared<PetShared>();
  auto choice = [&](const char* id) -> std::string {
    auto it = context.choices.find(id);
    return it == context.choices.end() ? std::string() : it->second;
  };
  // A toggle missing from the context counts as off, whatever default the manifest gives it.
  auto toggle = [&](const char* id) {
    auto it = context.toggles.find(id);
    return it != context.toggles.end() && it->second;
  };
  shared->forms.set(choice("form"));
  // The count test tells a missing size from a stored one, so "medium" stands in only when nothing
  // was saved.
  shared->size = uint8_t(size_from_text(context.choices.count("size") ? choice("size") : "medium"));
  shared->wander = toggle("wander");
  shared->roam_screens = toggle("roam_screens");
  shared->in_fullscreen = toggle("in_fullscreen");
  shared->drag = toggle("drag");
  shared->react_pointer = toggle("react_pointer");
  shared->fade_under_pointer = toggle("fade_under_pointer");
  // The positions 0 to 3 must stay the same as in on_toggle, or a later change would switch
  // another reaction.
  shared->map_flags[0] = toggle("map_away");
  shared->map_flags[1] = toggle("map_busy");
  shared->map_flags[2] = toggle("map_disk");
  shared->map_flags[3] = toggle("map_night");

  PetLoopEnv env;
  env.shared = shared;
  env.forms_dir = forms_dir_;
  env.port = deps_.port(context.main_runner);
  env.probes = deps_.probes();
  // Captures copies of the sink and the id rather than the module, so the loop's thread never
  // reaches into the module's members.
  env.emit_nap = [sink = context.events, id = context.id](const NapState& nap) {
    if (sink) (*sink)(ModuleEvent{id, "nap", nap_payload(nap)});
  };
  env.count = deps_.count;
  env.now = [] { return PetClock::now(); };
  env.now_secs = deps_.now_secs;
  env.seed = deps_.seed();

  // The loop waits on the bell, which every write below and stop ring.
  env.wait = [shared](std::optional<PetClock::duration> d) { shared->bell.wait(d); };

  auto worker = std::make_unique<Worker>();
  auto started = worker->start("pet", [env = std::move(env)](const StopSignal&) mutable { PetLoop(std::move(env)).run(); });
  // running_ is still empty here, so after a failed thread start the module counts as stopped.
  if (!started.ok()) return Message("error.pet.thread").with("detail", started.error());
  running_ = RunningPet{context, std::move(shared), std::move(worker)};
  return {};
}

void PetModule::stop() {
  if (!running_) return;
  // Moved out before anything else, so running() is already false and a second stop returns at
  // once. The rest works on the local copy, whose context still takes the closing task.
  RunningPet pet = std::move(*running_);
  running_.reset();
  // The flag is set before the bell. Rung the other way round, the loop could wake, see no stop
  // and go back to an endless wait.
  pet.shared->stop = true;
  pet.shared->bell.ring();
  pet.worker->stop();
  // The loop posts nothing on its way out; the windows go now.
  pet.context.run_on_main([] {
    if (auto* views = main_pet_views()) views->close_all_pets();
  });
}

// An id with no branch here, such as "in_pro", changes nothing in the record but still wakes the
// loop.
void PetModule::on_toggle(const std::string& id, bool value) {
  if (!running_) return;
  PetShared& s = *running_->shared;
  if (id == "drag") s.drag = value;
  else if (id == "wander") s.wander = value;
  else if (id == "roam_screens") s.roam_screens = value;
  else if (id == "in_fullscreen") s.in_fullscreen = value;
  else if (id == "react_pointer") s.react_pointer = value;
  else if (id == "fade_under_pointer") s.fade_under_pointer = value;
  else if (id == "map_away") s.map_flags[0] = value;
  else if (id == "map_busy") s.map_flags[1] = value;
  else if (id == "map_disk") s.map_flags[2] = value;
  else if (id == "map_night") s.map_flags[3] = value;
  s.bell.ring();
}

void PetModule::on_choice(const std::string& id, const std::string& value) {
  if (!running_) return;
  if (id == "form") running_->shared->forms.set(value);
  else if (id == "size") running_->shared->size = uint8_t(size_from_text(value));
  running_->shared->bell.ring();
}

// Answers for "form" alone; another id gets false whatever its value. One bad entry refuses the
// whole list: " fox ,tabby" passes if fox is installed, "tabby,Fox" fails on the capital letter.
bool PetModule::accepts_choice(const std::string& id, const std::string& value) const {
  if (id != "form") return false;
  auto forms = read_form_list(value);
  if (forms.empty() || forms.size() > kMaxForms) return false;
  for (std::string_view form : forms) {
    if (form != kBuiltinForm && !form_json_exists(forms_dir_, form)) return false;
  }
  return true;
}

// For naps changed by a method; the loop reports its own through env.emit_nap with the same event
// name and payload.
void PetModule::emit_nap(const NapState& nap) const {
  if (running_) running_->context.emit_json("nap", nap_payload(nap));
}

// Whatever the pet's state, these answer while it is stopped too (and
// change nothing then); only the store and the imports need it running.
const MethodTable<PetModule> PetModule::kMethods{
    {"nap", &PetModule::nap, Needs::nothing},
    {"wake", &PetModule::wake, Needs::nothing},
    {"forms", &PetModule::forms, Needs::nothing},
    {"store", &PetModule::store},
    {"import", &PetModule::import},
    {"reload", &PetModule::reload, Needs::nothing},
    {"remove", &PetModule::remove, Needs::nothing},
    {"status", &PetModule::status, Needs::nothing},
    {"download", &PetModule::download},
    {"set_focus", &PetModule::set_focus, Needs::nothing},
    {"set_active", &PetModule::set_active, Needs::nothing},
    {"set_alert", &PetModule::set_alert, Needs::nothing},
};

// An entry without Needs::nothing is refused while the pet is stopped, before its arguments are
// read. store, import and download rely on that when they use running_ unchecked.
Result<Json> PetModule::call(const std::string& method, Json args) { return kMethods.call(*this, method, args); }

// With the clock at 1000000, 30 minutes end at 1001800. While stopped the answer is still an empty
// object, but no nap is kept, counted or reported.
Result<Json> PetModule::nap(const NapArgs& args) {
  NapState state = args.minutes ? NapState::timed(nap_end(deps_.now_secs(), *args.minutes)) : NapState::endless();
  if (!running_) return Json::object();
  change([&](PetShared& s) { s.nap.set(state); });
  deps_.count("pet.napped");
  emit_nap(state);
  return Json::object();
}

Result<Json> PetModule::wake() {
  change([](PetShared& s) { s.nap.set(NapState::awake()); });
  // Sent even if the pet was not napping, so a listener may get the same state twice.
  emit_nap(NapState::awake());
  return Json::object();
}

Result<Json> PetModule::forms() {
  Json out = Json::object();
  out["imported"] = deps_.installed_forms(forms_dir_);
  return out;
}

Result<Json> PetModule::store(const StoreArgs& args) {
  // The target carries the running pet's own reload flag, the one that reload and remove raise.
  deps_.store(running_->context, PackageTarget{forms_dir_, running_->shared->reload, deps_.count}, args.refresh);
  return Json::object();
}

Result<Json> PetModule::import(const ImportArgs& args) {
  deps_.import(running_->context, PackageTarget{forms_dir_, running_->shared->reload, deps_.count}, args.kind);
  return Json::object();
}

Result<Json> PetModule::reload() {
  change([](PetShared& s) { s.reload->store(true); });
  return Json::object();
}

Result<Json> PetModule::remove(const FormIdArgs& args) {
  const std::string& form = args.id;
  // This check must come before the path is built: it admits only ids of a-z, 0-9 and "_", so
  // "../fox" cannot lead the deletion out of forms_dir_, and the built-in form is refused.
  if (!form_json_exists(forms_dir_, form)) return Message("error.mibo.unknown");
  // remove_all takes a symbolic link away without following it.
  std::error_code ec;
  // With an error code the call reports a failure instead of throwing; the loop is then not told
  // to reload.
  std::filesystem::remove_all(forms_dir_ / form, ec);
  if (ec) return Message("error.mibo.save_failed").with("detail", ec.message());
  change([](PetShared& s) { s.reload->store(true); });
  return Json::object();
}

Result<Json> PetModule::download(const FormIdArgs& args) {
  deps_.download(running_->context, PackageTarget{forms_dir_, running_->shared->reload, deps_.count}, args.id);
  return Json::object();
}

Result<Json> PetModule::set_focus(const FocusArgs& args) {
  change([&](PetShared& s) { s.focus = args.focus; });
  return Json::object();
}

Result<Json> PetModule::set_active(const ActiveArgs& args) {
  change([&](PetShared& s) { s.active = args.active; });
  return Json::object();
}

Result<Json> PetModule::set_alert(const AlertArgs& args) {
  change([&](PetShared& s) { s.alert.set(args.emoji); });
  return Json::object();
}

Result<Json> PetModule::status() {
  Json out = Json::object();
  // Gives the same three keys as a running pet, so a page need not tell the two cases apart.
  if (!running_) {
    out["focus"] = false;
    out["mood"] = "normal";
    out["nap"] = false;
    return out;
  }
  const PetShared& s = *running_->shared;
  out["focus"] = s.get(s.focus);
  // Relaxed order is enough for a single value shown on its own, with no other data read on the
  // strength of it.
  out["mood"] = mood_text(PetMood(s.mood.load(std::memory_order_relaxed)));
  out["nap"] = s.nap.get().napping();
  return out;
}

}  // namespace tw
