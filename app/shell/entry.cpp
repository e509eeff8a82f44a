#include "app/shell/entry.h"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/breaks/break_hooks.h"
#include "app/context/context.h"
#include "app/instance/instance.h"
#include "app/instance/startup_args.h"
#include "app/peek/pdf_drawer.h"
#include "app/peek/peek_commands.h"
#include "app/peek/peek_state.h"
#include "app/peek/peek_window_gtk.h"
#include "app/peek/preview_asset.h"
#include "app/peek/shown_check.h"
#include "app/quick/quick_commands.h"
#include "app/quick/quick_key.h"
#include "app/quick/quick_panel.h"
#include "app/quick/quick_window_gtk.h"
#include "app/registry/registry.h"
#include "app/runtime/app.h"
#include "app/web/main_thread.h"
#include "app/shell/shell.h"
#include "app/web/window_theme.h"
#include "core/crash/crash_recorder.h"
#include "core/host/module_host.h"
#include "core/log.h"
#include "core/panic.h"
#include "core/state_file.h"
#include "core/thread.h"
#include "core/usage/usage_store.h"
#include "modules/pet_desktop/mibo_opened.h"
#include "modules/pet_desktop/mibo_scheme.h"
#include "modules/pet_desktop/pet_form.h"
#include "platform/basics/basics.h"
#include "platform/dialogs_gtk/dialogs_gtk.h"
#include "platform/login/login_agent.h"
#include "platform/office/document_text_pool.h"
#include "platform/pet_gtk/pet_gtk.h"
#include "platform/quicklook/quick_look.h"
#include "platform/search/search_tool.h"
#include "platform/tray_host/tray_host.h"

namespace tw {

namespace {

namespace fs = std::filesystem;

constexpr size_t kContextStack = 8 * 1024 * 1024;

// Descriptors 0, 1 and 2 always lead somewhere, so nothing we open later
// takes their place.
void open_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int null_fd = open("/dev/null", O_RDWR);
      if (null_fd >= 0 && null_fd != fd) {
        dup2(null_fd, fd);
        close(null_fd);
      }
    }
  }
}

struct ContextBuild {
  std::optional<ApplicationContext> context;
  bool panicked = false;
};

// The generated context is built on a thread of its own with a large stack;
// the main thread waits for it.
std::optional<ApplicationContext> build_context() {
  ContextBuild build;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* b = static_cast<ContextBuild*>(p);
        set_thread_name("generated context");
        internal::set_inside_thread_wrapper(true);
        try {
          b->context = ApplicationContext::build();
        } catch (const PanicUnwind&) {
          b->panicked = true;
        }
        return nullptr;
      },
      &build);
  pthread_attr_destroy(&attr);
  if (rc != 0) panic("failed to spawn the thread that builds the application context");
  pthread_join(thread, nullptr);
  if (build.panicked || !build.context) return std::nullopt;
  return std::move(build.context);
}

std::vector<std::string> absolute_paths(const std::vector<std::string>& paths) {
  std::vector<std::string> out;
  for (const std::string& p : paths) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    out.push_back(ec ? p : abs.string());
  }
  return out;
}

// What every start does first: sane descriptors and signals, the main
// thread's name for crash records, and the crash recorder.
void prepare_process(const AppIdentity& identity, const fs::path& data) {
  open_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  mark_main_thread();
  set_thread_name("main");
  install_crash_recorder({identity.version, identity.channel, os_version(), data});
}

// A login start of a copy that the user moved to the Trash does nothing.
bool started_from_trash() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return !ec && path_in_trash(exe);
}

// One instance per user: when another holds the lock, this launch hands it
// its packages (and asks it for its window) and ends. Nothing when this
// launch goes on, the exit code when it is done.
std::optional<int> hand_over_to_running_instance(const InstanceLock& lock, const fs::path& socket_path,
                                                 const std::vector<std::string>& args, bool tray) {
  if (lock.outcome() != InstanceLock::Outcome::held_elsewhere) return std::nullopt;
  std::vector<std::string> packages = absolute_paths(mibo_paths(args));
  if (tray) {
    if (!packages.empty()) forward_to_running_instance(socket_path, {false, packages});
    return 0;
  }
  // The running one shows its window (and takes the packages). When it does
  // not answer, this launch runs on without the lock.
  if (forward_to_running_instance(socket_path, {true, packages})) return 0;
  return std::nullopt;
}

// GTK on X11: the pet's windows, the global shortcut and the window lists
// speak X11. False when there is no display.
bool start_gtk(const AppIdentity& identity) {
  gdk_set_allowed_backends("x11");
  g_set_prgname(identity.identifier.c_str());
  g_set_application_name(identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return false;
  install_system_dialogs(gtk_dialogs());
  return true;
}

AppOptions app_options(std::vector<std::string> args, const fs::path& data, bool tray_host) {
  AppOptions options;
  options.args = std::move(args);
  options.data_dir = data;
  options.tray_host = tray_host;
  options.main_runner = main_thread_runner();
  options.post_to_main = post_to_main;
  return options;
}

ShellHooks usage_hooks() {
  ShellHooks hooks;
  hooks.usage_count = [](std::string_view key, uint64_t n) { usage_count(key, n); };
  hooks.usage_set_dimensions = [](std::map<std::string, std::string> dims) { usage_set_dimensions(dims); };
  return hooks;
}

// The "mibo" scheme reads installed pet forms.
void serve_pet_forms(Shell& shell) {
  shell.set_form_file_reader([](const std::string& form, const std::string& file) -> std::optional<WebEngine::FormFile> {
    auto found = serve_mibo_file(form, file);
    if (!found) return std::nullopt;
    return WebEngine::FormFile{std::move(found->body), std::move(found->content_type), std::move(found->cache_control)};
  });
}

// Later launches reach the holder of the lock through the socket: their
// windows and packages are handled on the main thread.
std::unique_ptr<InstanceServer> listen_for_later_launches(const InstanceLock& lock, const fs::path& socket_path,
                                                          App& app, Shell& shell) {
  if (lock.outcome() != InstanceLock::Outcome::held) return nullptr;
  auto server = std::make_unique<InstanceServer>(
      socket_path,
      [&app, &shell](ForwardRequest request) {
        post_to_main([&app, &shell, request] {
          if (request.open_window) shell.open_main_window();
          app.files_opened(request.files);
        });
      },
      geteuid());
  if (!server->listening()) {
    log_line("instance", "could not listen for later launches: " + server->error());
  }
  return server;
}

// Module and reaction threads may still be winding down; leave without
// running static destructors under them.
[[noreturn]] void leave(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace

int run_tidewell(int argc, char** argv) {
  const AppIdentity identity;
  const fs::path data = data_dir();
  prepare_process(identity, data);

  const std::string instance = "tidewell-" + identity.channel;
  std::vector<std::string> args(argv, argv + argc);
  bool tray = has_tray_flag(args);
  if (tray && started_from_trash()) return 0;

  std::error_code ignored;
  fs::create_directories(data, ignored);
  InstanceLock lock = InstanceLock::acquire(data / (instance + ".lock"));
  const fs::path socket_path = data / (instance + ".sock");
  if (auto done = hand_over_to_running_instance(lock, socket_path, args, tray)) return *done;

  // Writes that a crash or a power cut interrupted left their temporary
  // files behind; only the instance that holds the lock may take them away.
  if (lock.outcome() == InstanceLock::Outcome::held) {
    for (const char* folder : {"", "icons", "snapshots"}) remove_leftover_temps(data / folder);
    if (auto home = home_dir()) remove_leftover_entry_temps(*home);
  }

  std::shared_ptr<PlatformEnv> env = make_platform_env();
  remove_legacy_popups();
  auto host = ModuleHost::create(builtin_modules(), env);
  if (!host.ok()) panic("cannot start module host: " + host.error().text());
  AppState state(std::move(host).value(), env);

  std::optional<ApplicationContext> context = build_context();
  if (!context) {
    log_line("shell", "the generated application context panicked during creation");
    leave(101);
  }
  if (!start_gtk(identity)) {
    log_line("shell", "cannot open the display: Tidewell needs an X11 display (DISPLAY)");
    return 1;
  }

  ShellHooks hooks = usage_hooks();
  // Opened pet packages install on their own thread; the pet page then
  // opens on the main thread, where the app is.
  App* app_for_hooks = nullptr;
  hooks.open_mibo_files = [&state, &app_for_hooks](std::vector<std::string> paths) {
    OpenedFilesEnv env;
    env.forms_dir = mibos_dir();
    env.count = [](std::string_view key) { usage_count(key, 1); };
    env.add_to_desktop = [&state, forms = env.forms_dir](const std::string& id) {
      state.with_host([&](ModuleHost& host) {
        add_opened_form(host, forms, id);
        usage_set_dimensions(host.settings_snapshot());
      });
    };
    env.navigate = [&app_for_hooks] {
      post_to_main([&app_for_hooks] {
        if (app_for_hooks) app_for_hooks->navigate("mibo");
      });
    };
    open_mibo_file_thread(env, paths);
  };
  hooks.take_opened_mibo = [] { return take_opened_mibo(); };
  // The theme each window's page shows, which the windows' own backgrounds
  // follow.
  WindowThemes window_themes;
  // The quick panel: its window, its shortcut and its commands. The shell is
  // made after the application, so the panel reaches it through shell_ptr.
  Shell* shell_ptr = nullptr;
  std::unique_ptr<QuickPanel> quick_panel;
  std::unique_ptr<QuickWindowBackend> quick_windows = make_quick_window_gtk({
      .web = [&shell_ptr]() -> WebEngine* { return shell_ptr ? shell_ptr->web_engine() : nullptr; },
      .main_window_exists = [&shell_ptr] { return shell_ptr && shell_ptr->has_main_window(); },
      .focus_lost = [&quick_panel] { if (quick_panel) quick_panel->focus_lost(); },
      .dark = [&window_themes] { return window_themes.dark("quick"); },
  });
  QuickPanelOptions quick_options;
  quick_options.windows = quick_windows.get();
  quick_options.emit = [&shell_ptr](const std::string& event, const std::string& payload) {
    if (shell_ptr) shell_ptr->emit(event, payload);
  };
  quick_options.start_search = [&state] {
    bool running = state.with_host([](ModuleHost& host) {
      auto index = host.find("search.files");
      if (!index.ok()) return false;
      if (host.is_enabled(*index)) host.start(*index);
      return host.state(*index).kind == SlotState::Running;
    });
    // The panel is about to show: files made outside the home folder since
    // the search tool's index was built are found from the first query.
    if (running) refresh_search_index(search_tool_program());
    return running;
  };
  quick_options.stop_search = [&state] {
    state.with_host([](ModuleHost& host) {
      auto index = host.find("search.files");
      if (index.ok() && !host.manifest(*index).resident) host.stop(*index);
    });
  };
  quick_options.count_usage = [](const std::string& key) { usage_count(key, 1); };
  // The preview window: one for the whole app, opened by its commands and by
  // the search's preview when the desktop has no previewer of its own.
  PreviewScope preview_scope;
  DocumentTextPool document_pool;
  PdfPageDrawer pdf_pages;
  std::unique_ptr<PeekState> peek;
  std::unique_ptr<PeekWindowGtk> peek_window = make_peek_window_gtk({
      .web = [&shell_ptr]() -> WebEngine* { return shell_ptr ? shell_ptr->web_engine() : nullptr; },
      .window_exists = [&shell_ptr, &quick_windows](const std::string& label) {
        if (label == "quick") return quick_windows->exists();
        return label == "main" && shell_ptr && shell_ptr->has_main_window();
      },
      .focus_window = [&shell_ptr, &quick_windows](const std::string& label) {
        if (label == "quick") quick_windows->focus();
        if (label == "main" && shell_ptr) shell_ptr->focus_main_window();
      },
      .dark = [&window_themes](const std::string& label) { return window_themes.dark(label); },
      .close_requested = [&peek] { if (peek) peek->close(); },
  });
  window_themes.on_change([&window_themes, &peek_window](const std::string& label) {
    if (label == "peek") peek_window->set_dark(window_themes.dark(label));
  });
  peek = std::make_unique<PeekState>(PeekOptions{
      .window = peek_window.get(),
      .ensure_shown = [&state](const std::string& path) {
        return state.with_host([&](ModuleHost& host) {
          return ensure_path_shown(
              [&host](std::string_view id, std::string_view method, Json args) { return host.call(id, method, std::move(args)); },
              path);
        });
      },
      .allow = [&preview_scope](const std::string& path) { return preview_scope.allow(path); },
      // Main thread: openings and closes run there.
      .set_quick_hold = [&quick_panel](bool on) { if (quick_panel) quick_panel->set_hold(on); },
      .emit_all = [&shell_ptr](const std::string& event, const std::string& payload) {
        if (shell_ptr) shell_ptr->emit(event, payload);
      },
      .showing = [&pdf_pages](const std::optional<std::string>& path) { pdf_pages.show_only(path); },
  });
  set_own_preview_window({
      // The module has checked the path already. The quick panel holds
      // itself open before it asks; then the preview is the panel's, and
      // the panel keeps the keyboard.
      .show = [&peek, &quick_panel, &quick_windows](const std::string& path) -> Status {
        TW_TRY(peek->admit(path, false));
        bool from_panel = quick_panel && quick_panel->held() && quick_windows->visible().value_or(false);
        return peek->show_admitted(path, from_panel ? "quick" : "main");
      },
      .visible = [&peek_window] { return peek_window->visible(); },
  });
  quick_options.close_peek = [&peek] { peek->close(); };
  quick_options.post_to_main = [](std::function<void()> task) { post_to_main(std::move(task)); };
  quick_options.run_later = [](std::chrono::milliseconds delay, std::function<void()> task) {
    post_to_main_after(delay, std::move(task));
  };
  quick_panel = std::make_unique<QuickPanel>(std::move(quick_options));
  std::unique_ptr<GlobalShortcuts> shortcuts = make_session_shortcuts(context->identity().identifier);
  QuickKey quick_key({
      .shortcuts = shortcuts.get(),
      .wanted = [&state] { return state.with_host([](ModuleHost& host) { return wanted_quick_choice(host.list()); }); },
      .on_key = [&quick_panel](KeyState key) { quick_panel->shortcut(key); },
      .emit_changed = [&shell_ptr] { if (shell_ptr) shell_ptr->emit("quick-key-changed", "null"); },
      .post_to_main = [](std::function<void()> task) { post_to_main(std::move(task)); },
      .log = {},
  });
  hooks.register_quick_key = [&quick_key] { quick_key.register_key(); };
  hooks.quick_key_taken = [&quick_key] { return quick_key.taken(); };
  hooks.quick_key_unavailable = [&quick_key] { return quick_key.unavailable(); };
  hooks.quick_key_withdrawn = [&quick_key] { return quick_key.withdrawn(); };
  hooks.quick_key_not_given = [&quick_key] { return quick_key.not_given(); };
  hooks.quick_key_declined = [&quick_key] { return quick_key.declined(); };
  hooks.add_commands = [&quick_panel, &peek, &document_pool, &window_themes](Dispatcher& d) {
    add_window_theme_command(d, window_themes);
    add_quick_commands(d, *quick_panel, [](std::function<void()> task) { post_to_main(std::move(task)); });
    add_peek_commands(d, {
        .state = peek.get(),
        .post_to_main = [](std::function<void()> task) { post_to_main(std::move(task)); },
        .read_document = [&document_pool](const std::string& path, std::function<void(std::string)> reply) {
          return document_pool.submit(path, std::move(reply));
        },
    });
  };

  bool tray_host = status_notifier_host_present();
  if (!tray_host) {
    log_line("tray", "no tray host on the session bus: the tray icon will not show; its menu is in the "
                     "main window, and starting Tidewell again opens that window");
  }
  std::shared_ptr<BreakWindowsSlot> breaks = install_break_hooks(hooks, state, post_to_main, tray_host);
  install_key_taken_check(
      hooks, state, [&quick_key] { return quick_key.taken(); }, [&quick_key] { return quick_key.unavailable(); },
      [&quick_key] { return quick_key.withdrawn() || quick_key.not_given() || quick_key.declined(); }, *shortcuts,
      post_to_main, breaks);
  App app(*context, state, std::move(hooks), app_options(args, data, tray_host));
  app_for_hooks = &app;
  // A WebDriver session sets this for the browser it starts; only then may
  // the webviews be driven.
  bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  Shell shell(*context, data, app, automation);
  shell_ptr = &shell;
  shell.follow_window_themes(window_themes);
  serve_pet_forms(shell);
  shell.set_asset_handler([&preview_scope, &pdf_pages](SchemeRequest& request) {
    answer_preview_request(preview_scope, request,
                           [&pdf_pages](const std::string& path, const PdfRequest& want) { return pdf_pages.draw(path, want); });
  });
  breaks->windows = std::make_unique<BreakWindows>([&shell] { return shell.web_engine(); });
  breaks->notice = std::make_unique<NoticeWindow>([&shell] { return shell.web_engine(); });
  // The pet's windows, for as long as the event loop runs.
  std::unique_ptr<PetWindows> pet_windows = install_pet_windows();
  std::unique_ptr<InstanceServer> server = listen_for_later_launches(lock, socket_path, app, shell);

  int code = shell.run();
  if (server) server->stop();
  // The app leaves without unwinding: a page still being drawn is ended here.
  pdf_pages.stop();
  leave(code);
}

}  // namespace tw
