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

#include "app/context/context.h"
#include "app/instance/instance.h"
#include "app/instance/startup_args.h"
#include "app/quick/quick_commands.h"
#include "app/quick/quick_key.h"
#include "app/quick/quick_panel.h"
#include "app/quick/quick_window_gtk.h"
#include "app/runtime/app.h"
#include "app/shell/main_thread.h"
#include "app/shell/shell.h"
#include "core/crash/crash_recorder.h"
#include "core/host/module_host.h"
#include "core/panic.h"
#include "core/registry/registry.h"
#include "core/state_file.h"
#include "core/thread.h"
#include "core/usage/usage_store.h"
#include "modules/pet_desktop/mibo_scheme.h"
#include "platform/basics/basics.h"
#include "platform/pet_gtk/pet_gtk.h"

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

}  // namespace

int run_tidewell(int argc, char** argv) {
  open_standard_descriptors();
  std::signal(SIGPIPE, SIG_IGN);
  mark_main_thread();
  set_thread_name("main");

  const AppIdentity identity;
  fs::path data = data_dir();
  std::string os = os_version();
  install_crash_recorder({identity.version, identity.channel, os, data});

  const std::string instance = "tidewell-" + identity.channel;
  std::vector<std::string> args(argv, argv + argc);
  bool tray = has_tray_flag(args);

  if (tray) {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && path_in_trash(exe)) return 0;
  }

  std::error_code ignored;
  fs::create_directories(data, ignored);

  InstanceLock lock = InstanceLock::acquire(data / (instance + ".lock"));
  const fs::path socket_path = data / (instance + ".sock");
  if (lock.outcome() == InstanceLock::Outcome::held_elsewhere) {
    std::vector<std::string> packages = absolute_paths(mibo_paths(args));
    if (tray) {
      if (!packages.empty()) forward_to_running_instance(socket_path, {false, packages});
      return 0;
    }
    // One instance per user: the running one shows its window (and takes the
    // packages). When it does not answer, this launch runs on without the
    // lock.
    if (forward_to_running_instance(socket_path, {true, packages})) return 0;
  }

  // Writes that a crash or a power cut interrupted left their temporary
  // files behind; only the instance that holds the lock may take them away.
  if (lock.outcome() == InstanceLock::Outcome::held) {
    for (const char* folder : {"", "icons", "snapshots"}) remove_leftover_temps(data / folder);
  }

  std::shared_ptr<PlatformEnv> env = make_platform_env();
  remove_legacy_popups();
  auto host = ModuleHost::create(builtin_modules(), env);
  if (!host) panic("cannot start module host: " + host.error().text());
  AppState state(std::move(host).value(), env);

  std::optional<ApplicationContext> context = build_context();
  if (!context) {
    std::fprintf(stderr, "the generated application context panicked during creation\n");
    std::fflush(stderr);
    _exit(101);
  }

  // The pet's windows, the global shortcut and the window lists speak X11.
  gdk_set_allowed_backends("x11");
  g_set_prgname(identity.identifier.c_str());
  g_set_application_name(identity.product_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "cannot open the display: Tidewell needs an X11 display (DISPLAY)\n");
    return 1;
  }

  AppOptions options;
  options.args = args;
  options.data_dir = data;
  options.main_runner = main_thread_runner();
  options.post_to_main = post_to_main;
  ShellHooks hooks;
  hooks.usage_count = [](std::string_view key, uint64_t n) { usage_count(key, n); };
  hooks.usage_set_dimensions = [](std::map<std::string, std::string> dims) { usage_set_dimensions(dims); };

  // The quick panel: its window, its shortcut and its commands. The shell is
  // made after the application, so the panel reaches it through shell_ptr.
  Shell* shell_ptr = nullptr;
  std::unique_ptr<QuickPanel> quick_panel;
  std::unique_ptr<QuickWindowBackend> quick_windows = make_quick_window_gtk({
      .web = [&shell_ptr]() -> WebHost* { return shell_ptr ? &shell_ptr->web() : nullptr; },
      .main_window_exists = [&shell_ptr] { return shell_ptr && shell_ptr->has_main_window(); },
      .focus_lost = [&quick_panel] { if (quick_panel) quick_panel->focus_lost(); },
  });
  QuickPanelOptions quick_options;
  quick_options.windows = quick_windows.get();
  quick_options.emit = [&shell_ptr](const std::string& event, const std::string& payload) {
    if (shell_ptr) shell_ptr->emit(event, payload);
  };
  quick_options.start_search = [&state] {
    return state.with_host([](ModuleHost& host) {
      auto index = host.find("search.files");
      if (!index.ok()) return false;
      if (host.is_enabled(*index)) host.start(*index);
      return host.state(*index).kind == SlotState::Running;
    });
  };
  quick_options.stop_search = [&state] {
    state.with_host([](ModuleHost& host) {
      auto index = host.find("search.files");
      if (index.ok() && !host.manifest(*index).resident) host.stop(*index);
    });
  };
  quick_options.count_usage = [](const std::string& key) { usage_count(key, 1); };
  quick_options.post_to_main = [](std::function<void()> task) { post_to_main(std::move(task)); };
  quick_panel = std::make_unique<QuickPanel>(std::move(quick_options));
  std::unique_ptr<GlobalShortcuts> shortcuts = make_session_shortcuts();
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
  hooks.add_commands = [&quick_panel](Dispatcher& d) {
    add_quick_commands(d, *quick_panel, [](std::function<void()> task) { post_to_main(std::move(task)); });
  };

  App app(*context, state, std::move(hooks), std::move(options));
  // A WebDriver session sets this for the browser it starts; only then may
  // the webviews be driven.
  bool automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
  Shell shell(*context, data, app, automation);
  shell_ptr = &shell;
  shell.web().set_form_file_reader(
      [](const std::string& form, const std::string& file) -> std::optional<WebHost::FormFile> {
        auto found = serve_mibo_file(form, file);
        if (!found) return std::nullopt;
        return WebHost::FormFile{std::move(found->body), std::move(found->content_type),
                                 std::move(found->cache_control)};
      });
  // The pet's windows, for as long as the event loop runs.
  std::unique_ptr<PetWindows> pet_windows = install_pet_windows();

  std::unique_ptr<InstanceServer> server;
  if (lock.outcome() == InstanceLock::Outcome::held) {
    server = std::make_unique<InstanceServer>(
        socket_path,
        [&app, &shell](ForwardRequest request) {
          post_to_main([&app, &shell, request] {
            if (request.open_window) shell.open_main_window();
            app.files_opened(request.files);
          });
        },
        geteuid());
    if (!server->listening()) {
      std::fprintf(stderr, "[instance] could not listen for later launches: %s\n", server->error().c_str());
    }
  }

  int code = shell.run();
  if (server) server->stop();
  // Module and reaction threads may still be winding down; leave without
  // running static destructors under them.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}

}  // namespace tw
