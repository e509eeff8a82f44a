// The application's IPC commands. Those that need only the module host run
// on the dispatcher's workers, and those among them that change state run in
// the order they arrived; the few that touch the shell's own state run on the
// main thread.
#include <gio/gio.h>

#include "app/i18n/catalogues.h"
#include "app/runtime/app.h"
#include "app/runtime/pet_sync.h"
#include "core/crash/crash_record.h"

namespace tw {

// Matches the whole name, case included, so "status" is left out of the usage count but
// "status_all" would be counted. module_call asks this only after a call has succeeded.
bool is_uncounted_call(std::string_view method) {
  for (std::string_view m : {"status", "pending", "forms", "summary", "store"}) {
    if (method == m) return true;
  }
  return false;
}

// The dot belongs to each prefix: "page.home" passes, while "page" and "pages.home" do not.
// count_usage relies on this to keep page-supplied keys within these three groups.
bool page_usage_key_allowed(std::string_view key) {
  for (std::string_view prefix : {"page.", "onboarding.", "error."}) {
    if (key.starts_with(prefix)) return true;
  }
  return false;
}

// Two tests must both pass: the address starts with the site's own text, and each byte is visible
// ASCII outside the refused set. Since '%' is refused, a percent-encoded address such as the site
// followed by "a%20b" is turned down too.
bool website_url_allowed(std::string_view url, std::string_view site) {
  if (!url.starts_with(site)) return false;
  for (unsigned char c : url) {
    // A space (32) falls just below '!' (33), and a UTF-8 byte such as 0xC3 reads as 195, above
    // '~' (126), so control characters, spaces and non-ASCII text all end here.
    if (c < '!' || c > '~') return false;
    switch (c) {
      case '"': case '%': case '<': case '>': case '\\': case '^': case '|':
        return false;
      default:
        break;
    }
  }
  return true;
}

namespace {

Message web_open_failed(std::string_view detail) { return Message("error.web.open_failed").with("detail", detail); }

OrderedJson views_json(const std::vector<ModuleView>& views) {
  // Starting from an explicit array makes an empty list serialize as [] rather than null.
  OrderedJson out = OrderedJson::array();
  for (const ModuleView& v : views) out.push_back(v.to_json());
  return out;
}

// A module's refusal goes back as an error, whereas arguments that could not be read go back as a
// fault through bad_arguments.
Reply view_reply(const Result<ModuleView>& r) {
  return r.ok() ? Reply::value(r->to_json()) : Reply::error(r.error());
}

Reply bad_arguments(const std::string& fault) { return Reply::fault(fault); }

}  // namespace

// The crash group has to stay last: it ends by calling the add_commands hook, which is promised to
// run after the shell's own commands are in place.
void App::register_commands() {
  register_info_commands();
  register_setting_commands();
  register_window_commands();
  register_module_commands();
  register_crash_commands();
}

// What the pages read to draw themselves.
void App::register_info_commands() {
  Dispatcher& d = *dispatcher_;
  d.add("app_info", RunOn::worker, [this](const CallContext&, const Json&) {
    // The lambda returns a copy, so the host lock is held only for the copying and the fields
    // below are read without it.
    Settings s = state_.with_host([](ModuleHost& host) { return host.settings(); });
    bool stats_chosen = false;
    if (auto it = s.modules.find("app.telemetry"); it != s.modules.end()) {
      // What counts is that the toggle has a stored entry, not its value: a stored false still
      // means the user has chosen.
      stats_chosen = it->second.toggles.contains("daily_ping");
    }
    OrderedJson info;
    info["version"] = context_.identity().version;
    info["platform"] = "macos";
    info["language"] = std::string(resolve_language(s.language));
    // The language above is always a resolved one, so this flag is what tells a stored pick from a
    // fallback.
    info["language_picked"] = s.language.has_value();
    info["config_path"] = nullptr;
    info["mode"] = s.mode ? OrderedJson(std::string(app_mode_name(*s.mode))) : OrderedJson(nullptr);
    info["stats_chosen"] = stats_chosen;
    // The empty checks come first so that the version is read only when present. With a mode set,
    // a notice version of 9 still asks for onboarding and 10 does not. finish_onboarding stores
    // the 10; set_mode leaves the version as it was.
    info["needs_onboarding"] = !s.mode || !s.notice_version || *s.notice_version < 10;
    info["packaged"] = false;
    info["mac_store"] = false;
    return Reply::value(info);
  });

  d.add("list_modules", RunOn::worker, [this](const CallContext&, const Json&) {
    return Reply::value(views_json(state_.with_host([](ModuleHost& host) { return host.list(); })));
  });
}

// Changes to the settings, applied in the order the pages sent them.
void App::register_setting_commands() {
  Dispatcher& d = *dispatcher_;
  auto bad = bad_arguments;

  d.add("set_module_enabled", RunOn::in_order, [this, bad](const CallContext&, const Json& args) {
    std::string id;
    bool enabled = false;
    // read_command_args returns text only when the arguments do not fit, so a bad call leaves
    // before the host is touched.
    if (auto f = read_command_args("set_module_enabled", args, {field("id", id), field("enabled", enabled)})) {
      return bad(*f);
    }
    // The change, the pet's update and the dimensions share one hold of the host lock, so no other
    // holder of it can see the module switched but the pet not yet told.
    auto result = state_.with_host([&](ModuleHost& host) {
      auto r = host.set_enabled(id, enabled);
      sync_pet_active(host);
      refresh_dimensions(host);
      return r;
    });
    refresh_tray();
    // This stays outside with_host because the hook behind it takes the host lock itself.
    register_quick_key();
    return view_reply(result);
  });

  d.add("set_module_toggle", RunOn::in_order, [this, bad](const CallContext&, const Json& args) {
    std::string id, toggle;
    bool value = false;
    if (auto f = read_command_args("set_module_toggle", args,
                                   {field("id", id), field("toggle", toggle), field("value", value)})) {
      return bad(*f);
    }
    auto result = state_.with_host([&](ModuleHost& host) { return host.set_toggle(id, toggle, value); });
    register_quick_key();
    // This is the one toggle pet_wanted reads, so changing any other leaves the pet and the tray
    // as they are.
    if (id == "pet.desktop" && toggle == "in_pro") {
      state_.with_host([](ModuleHost& host) { sync_pet_active(host); });
      refresh_tray();
    }
    return view_reply(result);
  });

  d.add("set_module_choice", RunOn::in_order, [this, bad](const CallContext&, const Json& args) {
    std::string id, choice, value;
    if (auto f = read_command_args("set_module_choice", args,
                                   {field("id", id), field("choice", choice), field("value", value)})) {
      return bad(*f);
    }
    auto result = state_.with_host([&](ModuleHost& host) {
      auto r = host.set_choice(id, choice, value);
      refresh_dimensions(host);
      return r;
    });
    register_quick_key();
    return view_reply(result);
  });

  d.add("retry_permissions", RunOn::in_order, [this](const CallContext&, const Json&) {
    auto views = state_.with_host([&](ModuleHost& host) {
      for (size_t i = 0; i < host.size(); ++i) {
        // Only slots waiting for a permission are started again; those in another state are left
        // alone. The list is taken after the loop, so the reply shows what the new attempts led
        // to.
        if (host.state(i).kind == SlotState::NeedsPermission) host.start(i);
      }
      refresh_dimensions(host);
      return host.list();
    });
    return Reply::value(views_json(views));
  });

  d.add("set_language", RunOn::in_order, [this, bad](const CallContext&, const Json& args) {
    std::optional<std::string> language;
    if (auto f = read_command_args("set_language", args, {optional("language", language)})) return bad(*f);
    auto result = state_.with_host([&](ModuleHost& host) -> Result<std::string> {
      host.mutable_settings().language = language;
      // A failed save returns before the modules are told of the language, and the tray is not
      // refreshed.
      if (Status saved = host.save_settings(); !saved.ok()) return saved.error();
      refresh_dimensions(host);
      // With no language given, resolve_language picks one, so the modules and the page both
      // receive the language in force rather than an empty choice.
      std::string in_force(resolve_language(host.settings().language));
      host.set_language(in_force);
      return in_force;
    });
    if (!result.ok()) return Reply::error(result.error());
    refresh_tray();
    return Reply::value(Json(result.value()));
  });

  // Builds the handler for both mode commands. Everything is captured by value because the
  // returned handler outlives this call. The onboarding flag adds two steps: storing the notice
  // version and checking for a taken shortcut.
  auto mode_setter = [this, bad](std::string command, bool onboarding) {
    return [this, bad, command, onboarding](const CallContext&, const Json& args) {
      std::string mode;
      if (auto f = read_command_args(command, args, {one_of("mode", mode, {"companion", "pro"})})) return bad(*f);
      Status saved = state_.with_host([&](ModuleHost& host) -> Status {
        Settings& s = host.mutable_settings();
        // one_of has already refused other words, so whatever is not "pro" here is "companion".
        s.mode = mode == "pro" ? AppMode::pro : AppMode::companion;
        if (onboarding) s.notice_version = 10;
        // Saving comes before the pet is synced, so the pet does not follow a mode that failed to
        // reach the settings file.
        if (Status r = host.save_settings(); !r.ok()) return r;
        sync_pet_active(host);
        refresh_dimensions(host);
        return {};
      });
      if (!saved.ok()) return Reply::error(saved.error());
      refresh_tray();
      if (onboarding) spawn_key_taken_check();
      return Reply::value(Json(nullptr));
    };
  };
  d.add("finish_onboarding", RunOn::in_order, mode_setter("finish_onboarding", true));
  d.add("set_mode", RunOn::in_order, mode_setter("set_mode", false));
}

// The shell's own state: the website, the windows, the quick key.
void App::register_window_commands() {
  Dispatcher& d = *dispatcher_;
  auto bad = bad_arguments;

  d.add("open_website", RunOn::worker, [this, bad](const CallContext&, const Json& args) {
    std::string url;
    if (auto f = read_command_args("open_website", args, {field("url", url)})) return bad(*f);
    if (!website_url_allowed(url, options_.website)) return Reply::error(web_open_failed("not a Tidewell page"));
    // The desktop's default handler for the address, started without a shell.
    GError* error = nullptr;
    // On failure GLib hands over an error that the caller must free. Its text is dropped, and the
    // page gets the fixed detail below.
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      if (error) g_error_free(error);
      return Reply::error(web_open_failed("the browser did not open"));
    }
    return Reply::value(Json(nullptr));
  });

  d.add("quit_app", RunOn::main_thread, [this](const CallContext&, const Json&) {
    // Without a shell there is nothing to quit, and the page still gets a plain null.
    if (shell_) shell_->quit(0);
    return Reply::value(Json(nullptr));
  });

  d.add("quick_key_taken", RunOn::main_thread, [this](const CallContext&, const Json&) {
    // An empty hook answers false, here and in the four queries below, so a build without the
    // quick panel reports no trouble with the key.
    return Reply::value(Json(hooks_.quick_key_taken ? hooks_.quick_key_taken() : false));
  });

  // Why the key is taken: true when this desktop has no global shortcuts, so
  // the page says so rather than blame another program.
  d.add("quick_key_unavailable", RunOn::main_thread, [this](const CallContext&, const Json&) {
    return Reply::value(Json(hooks_.quick_key_unavailable ? hooks_.quick_key_unavailable() : false));
  });

  // Or true when the desktop took back the shortcut it had granted.
  d.add("quick_key_withdrawn", RunOn::main_thread, [this](const CallContext&, const Json&) {
    return Reply::value(Json(hooks_.quick_key_withdrawn ? hooks_.quick_key_withdrawn() : false));
  });

  // Or true when the desktop answered without the shortcut.
  d.add("quick_key_not_given", RunOn::main_thread, [this](const CallContext&, const Json&) {
    return Reply::value(Json(hooks_.quick_key_not_given ? hooks_.quick_key_not_given() : false));
  });

  // Or true when the user refused or cancelled the desktop's dialog.
  d.add("quick_key_declined", RunOn::main_thread, [this](const CallContext&, const Json&) {
    return Reply::value(Json(hooks_.quick_key_declined ? hooks_.quick_key_declined() : false));
  });

  d.add("quick_key_changed", RunOn::main_thread, [this](const CallContext&, const Json&) {
    if (shell_) shell_->emit("quick-key-changed", "null");
    return Reply::value(Json(nullptr));
  });

  d.add("take_pending_view", RunOn::main_thread, [this](const CallContext&, const Json&) {
    std::optional<std::string> view;
    {
      std::lock_guard lock(pending_view_mutex_);
      // Swapping with an empty optional reads and clears in one step under the lock, so a view is
      // handed out once and a second call gets null.
      view.swap(pending_view_);
    }
    return Reply::value(view ? Json(*view) : Json(nullptr));
  });

  // The tray's menu for the main window, where no tray shows it.
  d.add("tray_menu", RunOn::worker, [this](const CallContext&, const Json&) {
    return Reply::value(Json{{"host", options_.tray_host}, {"items", menu_model_json(current_tray_menu().first)}});
  });

  // A click on one of those items: it does what the same click in the tray
  // does, once the menu still offers it.
  d.add("tray_activate", RunOn::in_order, [this, bad](const CallContext&, const Json& args) {
    std::string id;
    if (auto f = read_command_args("tray_activate", args, {field("id", id)})) return bad(*f);
    // The menu is built afresh for this check, because the page may still show an item that has
    // since gone.
    if (!menu_offers(current_tray_menu().first, id)) return bad("the menu offers no item " + id);
    // The id is copied into the task, which may run after this handler has returned. The null
    // reply therefore means the click was queued, not that its work is done.
    options_.post_to_main([this, id] { tray_clicked(id); });
    return Reply::value(Json(nullptr));
  });

  d.add("take_opened_mibo", RunOn::main_thread, [this](const CallContext&, const Json&) {
    // A missing hook and an import with no outcome to report both reach the page as null.
    std::optional<Json> opened = hooks_.take_opened_mibo ? hooks_.take_opened_mibo() : std::nullopt;
    return Reply::value(opened.value_or(Json(nullptr)));
  });

}

// Calls into the modules, and the usage the pages count. A module call may
// change the module's state, so calls take effect in the order they arrived.
void App::register_module_commands() {
  Dispatcher& d = *dispatcher_;
  auto bad = bad_arguments;
  d.add("module_call", RunOn::in_order, [this, bad](const CallContext&, const Json& args) {
    std::string id, method;
    Json call_args;
    if (auto f = read_command_args("module_call", args,
                                   {field("id", id), field("method", method), any_json("args", call_args)})) {
      return bad(*f);
    }
    auto result = state_.with_host([&](ModuleHost& host) { return host.call(id, method, std::move(call_args)); });
    // Counting waits for success and happens after the host lock is released. A call of "start" on
    // "pet.desktop" would add 1 to "pet.desktop.start".
    if (result.ok() && !is_uncounted_call(method)) count(id + "." + method, 1);
    return Reply::from(std::move(result));
  });

  d.add("count_usage", RunOn::main_thread, [this, bad](const CallContext&, const Json& args) {
    std::string key;
    if (auto f = read_command_args("count_usage", args, {field("key", key)})) return bad(*f);
    // Any other key is dropped without an error, so the page gets null either way.
    if (page_usage_key_allowed(key)) count(key, 1);
    return Reply::value(Json(nullptr));
  });

}

// The crash records the app keeps, and the pages' notes for developers.
void App::register_crash_commands() {
  Dispatcher& d = *dispatcher_;
  auto bad = bad_arguments;
  d.add("crash_records", RunOn::worker, [this](const CallContext&, const Json&) {
    std::string out = "[";
    for (const CrashRecord& r : read_crash_records(options_.data_dir)) {
      // The opening bracket makes the length 1, so the comma is skipped before the first record
      // only: no records give "[]", two give "[a,b]".
      if (out.size() > 1) out += ',';
      out += r.serialize();
    }
    return Reply::raw(out + "]");
  });

  d.add("clear_crash_records", RunOn::in_order, [this](const CallContext&, const Json&) {
    return Reply::from(clear_crash_records(options_.data_dir));
  });

  d.add("dev_note_from_page", RunOn::main_thread, [bad](const CallContext&, const Json& args) {
    std::string text;
    if (auto f = read_command_args("dev_note_from_page", args, {field("text", text)})) return bad(*f);
    return Reply::value(Json(nullptr));
  });

  if (hooks_.add_commands) hooks_.add_commands(d);
}

}  // namespace tw
