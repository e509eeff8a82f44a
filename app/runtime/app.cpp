/*
 * Ties the module host to the tray, the main window and the page. Module events enter through
 * forward_module_event, which routes them to the on_ methods; these hand over to a hook or update
 * tray_status() and ask for a new menu. Module switching runs on lifecycle_, tray state changes on
 * status_lines_, menu building on tray_refresher_, and hooks and menu calls mostly on detached
 * threads. The host is reached through state_.with_host. setup must come before tray clicks and
 * menu building, which use shell_ without testing it.
 */
#include "app/runtime/app.h"

#include <cstdio>
#include <thread>

#include "app/i18n/catalogues.h"
#include "app/instance/startup_args.h"
#include "app/runtime/pet_sync.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/thread.h"
#include "platform/basics/basics.h"

namespace tw {

namespace {

// Reaction threads are fire and forget: nothing waits for them, and each
// takes the locks it needs itself.
template <class F>
void spawn_detached(std::string name, F&& body) {
  // Callers get no result back, so a thread that cannot start is treated as fatal instead of
  // silently losing its job.
  auto t = spawn_named(name, std::forward<F>(body));
  if (!t.ok()) panic("failed to spawn thread " + name + ": " + t.error());
  t.value().detach();
}

// `Message { key: "k", params: {"a": "b"} }`
std::string debug_form(const Message& m) {
  std::string out = "Message { key: " + to_json_text(Json(m.key())) + ", params: {";
  bool first = true;
  for (const auto& [k, v] : m.params()) {
    out += first ? "" : ", ";
    out += to_json_text(Json(k)) + ": " + to_json_text(Json(v));
    first = false;
  }
  return out + "} }";
}

// An id the host does not know counts as not running, so callers need no separate lookup.
bool slot_running(const ModuleHost& host, std::string_view id) {
  auto index = host.find(id);
  return index.ok() && host.state(*index).kind == SlotState::Running;
}

}  // namespace

// Rounds to the nearest minute, halves up, after cutting to whole seconds: 29 s gives 59 / 60 = 0,
// 30 s gives 1, 89 s gives 119 / 60 = 1 and 90 s gives 2. A negative span gives 0 before the cast
// to unsigned could turn it into a huge number.
uint64_t window_minutes(std::chrono::steady_clock::duration elapsed) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
  if (secs < 0) return 0;
  return (static_cast<uint64_t>(secs) + 30) / 60;
}

App::App(const ApplicationContext& context, AppState& state, ShellHooks hooks, AppOptions options)
    : context_(context), state_(state), hooks_(std::move(hooks)), options_(std::move(options)) {
  dispatcher_ = std::make_unique<Dispatcher>(options_.post_to_main, options_.ipc_workers);
  tray_refresher_ = std::make_unique<CoalescingWorker>("tray-refresh", [this] { build_and_show_tray(); });
  lifecycle_ = std::make_unique<SerialWorker>("window-modules");
  // A start and a stop sent back to back must leave the menu's line at the
  // stop, so each line's states are applied one after another, as they came.
  status_lines_ = std::make_unique<SerialWorker>("status-lines");
  register_commands();
  // The alerts get their surroundings as functions: a steady clock in seconds, which changes of
  // the system time do not disturb, ways to run a job now or later, access to the pet, and the
  // usage counter.
  alerts_ = std::make_unique<PetAlerts>(PetAlerts::Env{
      [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); },
      [](std::function<void()> job) { spawn_detached("pet-alert", std::move(job)); },
      [](double seconds, std::function<void()> job) {
        // The wait is slept on a thread of its own, so a pending badge does not hold up the status
        // lines.
        spawn_detached("new-badge", [seconds, job = std::move(job)] {
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
          job();
        });
      },
      [this](const std::function<std::optional<std::string>()>& choose) {
        // The emoji is chosen inside the host access that also sends it, so the choice is made
        // when the host is reached and not when it was asked for. No emoji is sent as JSON null.
        state_.with_host([&](ModuleHost& host) {
          std::optional<std::string> emoji = choose();
          (void)host.call("pet.desktop", "set_alert", Json{{"emoji", emoji ? Json(*emoji) : Json(nullptr)}});
        });
      },
      [this](std::string_view key) { count(key, 1); },
  });
}

App::~App() {
  // Owned threads end before the state they use, and those that ask for
  // menu refreshes before the refresher.
  status_lines_->stop();
  tray_refresher_->stop();
  lifecycle_->stop();
  dispatcher_->stop();
}

void App::count(std::string_view key, uint64_t n) {
  if (hooks_.usage_count) hooks_.usage_count(key, n);
}

void App::refresh_dimensions(const ModuleHost& host) {
  if (hooks_.usage_set_dimensions) hooks_.usage_set_dimensions(host.settings_snapshot());
}

void App::register_quick_key() {
  if (hooks_.register_quick_key) hooks_.register_quick_key();
}

void App::spawn_key_taken_check() {
  if (hooks_.key_taken_check) spawn_detached("key-taken-check", hooks_.key_taken_check);
}

// ---- setup and the window's life ----

Status App::setup(ShellPort& shell) {
  // Set before the event sink is installed: an event that arrives earlier could neither refresh
  // the tray nor reach the page.
  shell_ = &shell;
  std::optional<std::string> stored_language = state_.with_host([this](ModuleHost& host) {
    host.set_event_sink(std::make_shared<const std::function<void(ModuleEvent)>>(
        [this](ModuleEvent e) { forward_module_event(std::move(e)); }));
    // Without a runner from the options, main-thread work runs inline.
    host.set_main_runner(options_.main_runner ? options_.main_runner : run_inline());
    host.set_language(std::string(resolve_language(host.settings().language)));
    refresh_dimensions(host);
    return host.settings().language;
  });
  std::string language(resolve_language(stored_language));

  auto text = [&](std::string_view key) { return translate(language, key); };
  // The first menu is built from empty inputs, so creating the tray does not wait on any module's
  // state; refresh_tray below replaces it with the real one.
  MenuModel first = build_tray_menu(TrayMenuInputs{}, text);
  if (Status s = shell.create_tray(options_.data_dir / "icons", first, text("tray.tooltip")); !s.ok()) return s;

  // Started for the tray alone, no window opens, and the resident modules start only when
  // tray_shown reports the icon. Otherwise opening the window leads to their start.
  if (has_tray_flag(options_.args)) {
    background_waits_for_tray_ = true;
  } else {
    shell.open_main_window();
  }
  refresh_tray();
  register_quick_key();
  bool onboarded = state_.with_host([](ModuleHost& host) {
    const Settings& s = host.settings();
    // Both a chosen mode and a notice version of at least 10 are needed. A missing version counts
    // as 0, so a mode alone, or a mode with version 9, skips the check.
    return s.mode.has_value() && s.notice_version.value_or(0) >= 10;
  });
  if (onboarded) spawn_key_taken_check();
  // The first argument is the program itself. The rest may hold flags too; mibo_paths picks out
  // the packages.
  if (options_.args.size() > 1) {
    import_opened_files(std::vector<std::string>(options_.args.begin() + 1, options_.args.end()));
  }
  return {};
}

void App::tray_shown() {
  // Works once: the flag is cleared here or by main_window_opening, so a late or repeated report
  // of the tray does not send an app with an open window into the background.
  if (!background_waits_for_tray_) return;
  background_waits_for_tray_ = false;
  enter_background();
}

void App::main_window_opening() {
  // The window's own step starts the modules now.
  background_waits_for_tray_ = false;
  std::lock_guard lock(window_timer_mutex_);
  // A timer already running is kept, so repeated calls for one open window count as a single
  // opening.
  if (!window_timer_) {
    window_timer_ = std::chrono::steady_clock::now();
    count("app.window_open", 1);
  }
}

void App::main_window_built() {
  change_running_modules([](ModuleHost& host) {
    host.set_all_active(true);
    sync_pet_active(host);
  });
}

// The app goes to the background however the window went; the notice is only for a window the user
// closed.
void App::main_window_gone(bool user_closed) {
  enter_background();
  if (user_closed && hooks_.window_closed_notice) spawn_detached("window-closed", hooks_.window_closed_notice);
}

void App::enter_background() {
  // The time is taken now, on the calling thread, and not when the queued module step gets its
  // turn.
  record_window_minutes();
  change_running_modules([](ModuleHost& host) {
    host.set_all_active(false);
    // After all slots are set inactive, those both resident and enabled are started: pet.desktop
    // can run on without a window, while disk.usage, not resident, is not started here.
    for (size_t i = 0; i < host.size(); ++i) {
      if (host.manifest(i).resident && host.is_enabled(i)) host.start(i);
    }
    sync_pet_active(host);
  });
  relieve_memory_later(3);
}

// Steps run one after another on lifecycle_, in the order posted, so closing and reopening the
// window quickly ends with the modules in the state of the last step.
void App::change_running_modules(std::function<void(ModuleHost&)> step) {
  lifecycle_->post([this, step = std::move(step)] {
    // Tested when the step runs, not when it is posted: a step still queued at exit would
    // otherwise start modules again after stop_all.
    if (exiting_) return;
    state_.with_host(step);
    // The menu offers what the running modules do: focus, nap, keep-awake.
    refresh_tray();
  });
}

void App::record_window_minutes() {
  std::optional<std::chrono::steady_clock::time_point> started;
  {
    std::lock_guard lock(window_timer_mutex_);
    // Swapping takes the start time out and leaves none behind, so the same opening is not counted
    // twice when exiting follows enter_background.
    started.swap(window_timer_);
  }
  if (started) count("app.window_minutes", window_minutes(std::chrono::steady_clock::now() - *started));
}

void App::exiting() {
  // Raised before stop_all, so that lifecycle steps that begin from here on do nothing.
  exiting_ = true;
  record_window_minutes();
  state_.with_host([](ModuleHost& host) { host.stop_all(); });
}

void App::files_opened(std::vector<std::string> paths) { import_opened_files(paths); }

void App::import_opened_files(const std::vector<std::string>& paths) {
  // Paths that are not pet packages are dropped here, which lets callers pass the whole command
  // line.
  std::vector<std::string> packages = mibo_paths(paths);
  if (packages.empty()) return;
  if (!hooks_.open_mibo_files) {
    log_line("mibo", "could not open " + std::to_string(packages.size()) +
                         " pet package(s): this build cannot import them");
    return;
  }
  spawn_detached("open-mibo", [hook = hooks_.open_mibo_files, packages = std::move(packages)]() mutable {
    hook(std::move(packages));
  });
}

void App::page_call(const std::string& window_label, std::string call, std::function<void(std::string)> reply) {
  dispatcher_->dispatch(CallContext{window_label}, call, std::move(reply));
}

// ---- navigation and the tray ----

void App::navigate(std::string view) {
  {
    // The view is stored before the window is requested, and also when there is no shell yet, so
    // it is not lost if no page is there to receive the event below.
    std::lock_guard lock(pending_view_mutex_);
    pending_view_ = view;
  }
  if (!shell_) return;
  shell_->request_main_window();
  shell_->emit("navigate", to_json_text(Json(view)));
}

void App::refresh_tray() {
  // Besides skipping useless work, this test keeps build_and_show_tray from running before setup,
  // where it would use a null shell_.
  if (shell_) tray_refresher_->request();
}

// Works in two steps: what depends on the modules is copied out during one host access, then the
// tray's own states are read and the menu is built with the host released.
std::pair<MenuModel, std::string> App::current_tray_menu() {
  struct Gathered {
    bool pet = false, pet_wanted = false, reminder = false, awake = false;
    std::optional<std::string> language;
  };
  Gathered g = state_.with_host([](ModuleHost& host) {
    Gathered g;
    g.pet = slot_running(host, "pet.desktop");
    if (g.pet) g.pet_wanted = pet_wanted(host);
    g.reminder = slot_running(host, "reminder.break");
    g.awake = slot_running(host, "power.awake");
    g.language = host.settings().language;
    return g;
  });
  std::string language(resolve_language(g.language));
  TrayStatus& st = tray_status();
  TrayMenuInputs in;
  // The nap state is read only while the pet runs and is wanted; otherwise the input stays unset.
  if (g.pet && g.pet_wanted) in.nap = st.nap.get();
  if (g.awake) {
    auto awake = st.awake.get();
    // A running module without a state gives an explicit "off", while a stopped one leaves the
    // input unset, so build_tray_menu can tell the two apart. Focus below follows the same rule.
    in.awake = awake ? AwakeInput(*awake) : AwakeInput(AwakeOff{});
  }
  if (g.reminder) {
    auto focus = st.focus.get();
    in.focus = focus ? FocusInput(*focus) : FocusInput(NoFocus{});
  }
  in.update_version = st.update_version.get();
  in.startup_new = st.startup_new.get();
  in.camera_mic = st.camera_mic.get();
  in.now = now_secs();
  auto text = [&](std::string_view key) { return translate(language, key); };
  return {build_tray_menu(in, text), text("tray.tooltip")};
}

void App::build_and_show_tray() {
  auto [menu, tooltip] = current_tray_menu();
  // Without a tray the main window shows the menu, and follows its changes.
  if (!options_.tray_host) shell_->emit("tray-menu", to_json_text(menu_model_json(menu)));
  // Comes last because it moves the menu away, which the JSON for the page is made from.
  shell_->show_tray_menu(std::move(menu), std::move(tooltip));
}

void App::tray_clicked(const std::string& id) {
  // The id becomes one of several action types; one that matches none of the branches below does
  // nothing.
  TrayAction action = tray_action_for(id);
  if (std::holds_alternative<OpenMainWindow>(action)) {
    shell_->open_main_window();
  } else if (std::holds_alternative<QuitApp>(action)) {
    shell_->quit(0);
  } else if (auto* nav = std::get_if<NavigateTo>(&action)) {
    if (nav->count_first) count(*nav->count_first, 1);
    navigate(nav->view);
  } else if (auto* call = std::get_if<CallModule>(&action)) {
    call_module_in_background(call->module, call->method, call->args, call->module);
  } else if (auto* focus = std::get_if<CallFocus>(&action)) {
    call_module_in_background("reminder.break", focus->method, nullptr, "focus");
  }
}

void App::call_module_in_background(std::string module, std::string method, Json args, std::string log_prefix) {
  // The host call gets its own thread, so a slow module does not hold up the menu click. Success
  // is silent; a failure is only logged, under the given prefix.
  spawn_detached("menu-call", [this, module = std::move(module), method = std::move(method), args = std::move(args),
                               prefix = std::move(log_prefix)]() mutable {
    auto result = state_.with_host([&](ModuleHost& host) { return host.call(module, method, std::move(args)); });
    if (!result.ok()) {
      log_line(prefix, method + " failed: " + debug_form(result.error()));
    }
  });
}

// ---- module events ----

void App::forward_module_event(ModuleEvent event) {
  // The reactions only post or spawn their work, so the page may get the event before the tray has
  // changed. It gets it whether or not a hook took the event over.
  route_module_event(event, *this);
  if (shell_) shell_->emit("module-event", module_event_text(event));
}

void App::on_break(Json payload) {
  if (hooks_.break_window) {
    spawn_detached("break-window", [hook = hooks_.break_window, payload = std::move(payload)] { hook(payload); });
  }
}

void App::on_break_end() {
  if (hooks_.break_end) spawn_detached("break-end", hooks_.break_end);
}

void App::on_focus(FocusReport report) {
  // A hook replaces the built-in reaction entirely: the tray state and the pet are then left alone
  // here. The other events with a hook and a fallback work the same way.
  if (hooks_.focus_event) {
    spawn_detached("focus-event", [hook = hooks_.focus_event, report] { hook(report); });
    return;
  }
  status_lines_->post([this, report] {
    // An inactive report clears the minutes, even if it still carries some.
    tray_status().focus.set(report.active ? report.minutes_left : std::nullopt);
    refresh_tray();
    state_.with_host([&](ModuleHost& host) { (void)host.call("pet.desktop", "set_focus", Json{{"focus", report.active}}); });
  });
}

void App::on_camera_mic(Json payload) {
  if (hooks_.camera_mic_state) {
    spawn_detached("camera-mic", [hook = hooks_.camera_mic_state, payload = std::move(payload)] { hook(payload); });
    return;
  }
  status_lines_->post([this, payload = std::move(payload)] {
    // A device is in use when its key is present and not null: {"camera": null, "microphone":
    // {"apps": []}} gives camera false, microphone true and no app names.
    auto in_use = [&](const char* key) { return payload.is_object() && payload.contains(key) && !payload[key].is_null(); };
    CameraMicUse use{{}, in_use("camera"), in_use("microphone")};
    if (use.microphone && payload["microphone"].is_object() && payload["microphone"].contains("apps") &&
        payload["microphone"]["apps"].is_array()) {
      for (const Json& app : payload["microphone"]["apps"]) {
        if (!app.is_object()) continue;
        // Only a real boolean true marks a system app. Such an app is left out of the names, but
        // the microphone still counts as in use.
        bool system = app.contains("system") && app["system"].is_boolean() && app["system"].get<bool>();
        if (!system && app.contains("name") && app["name"].is_string()) use.apps.push_back(app["name"]);
      }
    }
    // With neither device in use the state is emptied, not set to a record of two false values.
    tray_status().camera_mic.set(use.camera || use.microphone ? std::optional(use) : std::nullopt);
    refresh_tray();
    alerts_->camera_mic(payload);
  });
}

void App::on_startup_new(StartupReport report) {
  if (hooks_.startup_new) {
    spawn_detached("startup-new", [hook = hooks_.startup_new, report = std::move(report)] { hook(report); });
    return;
  }
  status_lines_->post([this, names = std::move(report.names), pet_alert = report.pet_alert] {
    // Names add up over reports until they are acknowledged, each kept once in order of arrival: a
    // list of A and a report of A and B give A, B.
    tray_status().startup_new.with([&](std::vector<std::string>& list) {
      for (const std::string& n : names) {
        if (std::find(list.begin(), list.end(), n) == list.end()) list.push_back(n);
      }
    });
    refresh_tray();
    alerts_->startup_new(pet_alert);
  });
}

void App::on_startup_acknowledged() {
  if (hooks_.startup_acknowledged) {
    spawn_detached("startup-ack", hooks_.startup_acknowledged);
    return;
  }
  status_lines_->post([this] {
    // Queued on the same worker as the reports, so it clears just the names reported before it.
    tray_status().startup_new.set({});
    refresh_tray();
    alerts_->startup_acknowledged();
  });
}

void App::on_nap(NapStatus status) {
  status_lines_->post([this, status] {
    tray_status().nap.set(status);
    refresh_tray();
    // Only this kind of nap has an end time, so only it needs the menu redrawn as time passes.
    if (auto* until = std::get_if<NappingUntil>(&status)) {
      count_down([status] { return tray_status().nap.get() == status; }, until->ends_at);
    }
  });
}

void App::on_awake(std::optional<AwakeStatus> status) {
  if (hooks_.awake_state) {
    spawn_detached("awake-state", [hook = hooks_.awake_state, status] { hook(status); });
    return;
  }
  status_lines_->post([this, status] {
    alerts_->awake(status.has_value());
    tray_status().awake.set(status);
    refresh_tray();
    // Null both when keep-awake is off and when it runs without a set number of minutes; neither
    // has anything to count down.
    if (const AwakeMinutes* minutes = status ? std::get_if<AwakeMinutes>(&*status) : nullptr) {
      count_down([status] { return tray_status().awake.get() == status; }, minutes->ends_at);
    }
  });
}

// Redraws the menu once per period while the state that started it is still shown, by posting
// itself again instead of looping, so other status changes get their turn on the worker between
// ticks.
void App::count_down(std::function<bool()> still_shown, uint64_t ends_at) {
  // A newer state ends the countdown of the one it replaced at its next tick.
  if (!still_shown() || minutes_left(ends_at) == 0) return;
  status_lines_->post_after(options_.countdown_period, [this, still_shown = std::move(still_shown), ends_at] {
    // The redraw comes before the next check, so the tick at which no minutes are left still
    // updates the menu before the countdown ends.
    refresh_tray();
    count_down(still_shown, ends_at);
  });
}

void App::on_update_available(std::string version) {
  status_lines_->post([this, version = std::move(version)] {
    // A later version simply replaces the one shown.
    tray_status().update_version.set(version);
    refresh_tray();
  });
}

}  // namespace tw
