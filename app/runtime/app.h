// App: the application behind the shell. It wires the module host into the
// shell at setup, decides between window and tray, starts and stops modules
// as the main window comes and goes, answers the pages' commands, reacts to
// module events, keeps the tray menu current and counts window time.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/alerts/pet_alerts.h"
#include "app/context/context.h"
#include "app/events/event_routing.h"
#include "app/ipc/dispatcher.h"
#include "app/runtime/app_state.h"
#include "app/runtime/hooks.h"
#include "app/runtime/serial_worker.h"
#include "app/runtime/shell_port.h"
#include "app/tray/coalescing_worker.h"
#include "app/tray/tray_menu.h"

namespace tw {

struct AppOptions {
  std::vector<std::string> args;  // the launch arguments, program path first
  std::filesystem::path data_dir;
  std::string website = "https://tidewell.app/";  // the product site, with its final slash
  MainRunner main_runner;                          // how jobs reach the main thread
  std::function<void(Job)> post_to_main;           // always queued
  size_t ipc_workers = 4;
  // Whether a tray host shows the tray icon; without one the main window
  // offers the tray's menu.
  bool tray_host = true;
  // How often the lines of a timed nap or keep-awake count down.
  std::chrono::steady_clock::duration countdown_period = std::chrono::seconds(60);
};

class App : public ShellController, private EventReactions {
 public:
  App(const ApplicationContext& context, AppState& state, ShellHooks hooks, AppOptions options);
  ~App() override;

  // ShellController
  Status setup(ShellPort& shell) override;
  void main_window_opening() override;
  void main_window_built() override;
  void main_window_gone(bool user_closed) override;
  void exiting() override;
  void tray_shown() override;
  void tray_clicked(const std::string& id) override;
  void files_opened(std::vector<std::string> paths) override;
  void page_call(const std::string& window_label, std::string call,
                 std::function<void(std::string)> reply) override;

  // ---- any thread ----
  // The host's event sink: reactions on threads of their own, then
  // "module-event" to every page.
  void forward_module_event(ModuleEvent event);
  // Shows the main window on a view: the page takes the view with
  // take_pending_view.
  void navigate(std::string view);
  // Gathers the tray's inputs off the calling thread and replaces the menu.
  // Not while holding the host lock.
  void refresh_tray();
  // The pet package files among the paths go to the importer.
  void import_opened_files(const std::vector<std::string>& paths);

  // ---- main thread ----
  void enter_background();

  Dispatcher& dispatcher() { return *dispatcher_; }
  AppState& state() { return state_; }
  const ShellHooks& hooks() const { return hooks_; }

 private:
  // EventReactions. The break window's open and close each start a thread
  // of their own; the menu's status lines (focus, camera and microphone,
  // new startup items, nap, keep-awake, update) are applied by the
  // status-line worker in the order their events came, so a start and a
  // stop sent back to back leave the line at the stop.
  void on_break(Json payload) override;
  void on_break_end() override;
  void on_focus(FocusReport report) override;
  void on_camera_mic(Json payload) override;
  void on_startup_new(StartupReport report) override;
  void on_startup_acknowledged() override;
  void on_nap(NapStatus status) override;
  void on_awake(std::optional<AwakeStatus> status) override;
  void on_update_available(std::string version) override;
  // On the status-line worker: refreshes the menu once a countdown period
  // from now and again after each one, while `still_shown` holds and
  // ends_at is minutes away.
  void count_down(std::function<bool()> still_shown, uint64_t ends_at);

  // The pages' commands, by what they serve (commands.cpp).
  void register_commands();
  void register_info_commands();
  void register_setting_commands();
  void register_window_commands();
  void register_module_commands();
  void register_crash_commands();
  void record_window_minutes();
  // Runs a host step that starts or stops modules on the lifecycle thread,
  // after the steps asked before it, then rebuilds the tray menu.
  void change_running_modules(std::function<void(ModuleHost&)> step);
  void count(std::string_view key, uint64_t n);
  void refresh_dimensions(const ModuleHost& host);
  void register_quick_key();
  void spawn_key_taken_check();
  // The tray menu of this moment and its tooltip; takes the host lock.
  std::pair<MenuModel, std::string> current_tray_menu();
  void build_and_show_tray();
  // Calls a module method on a thread of its own; a failure is one line on
  // standard error.
  void call_module_in_background(std::string module, std::string method, Json args, std::string log_prefix);

  const ApplicationContext& context_;
  AppState& state_;
  ShellHooks hooks_;
  // The pet's alert bubble, fed by the status-line reactions.
  std::unique_ptr<PetAlerts> alerts_;
  AppOptions options_;
  ShellPort* shell_ = nullptr;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::unique_ptr<CoalescingWorker> tray_refresher_;
  std::unique_ptr<SerialWorker> lifecycle_;
  std::unique_ptr<SerialWorker> status_lines_;
  std::atomic<bool> exiting_{false};
  // A start in the tray starts its resident modules once the icon is up, so
  // their first work (an update check, the sound server's first answer)
  // does not stand in the start's way. Main thread.
  bool background_waits_for_tray_ = false;

  std::mutex window_timer_mutex_;
  std::optional<std::chrono::steady_clock::time_point> window_timer_;
  std::mutex pending_view_mutex_;
  std::optional<std::string> pending_view_;
};

// Minutes of a stretch of window time, to the nearest minute (half rounds up).
uint64_t window_minutes(std::chrono::steady_clock::duration elapsed);
// Whether open_website may open this address: it begins with the site's
// address and holds only printable ASCII other than " % < > \ ^ |.
bool website_url_allowed(std::string_view url, std::string_view site);
// Methods whose successful calls are not counted as usage.
bool is_uncounted_call(std::string_view method);
// Keys the pages may count: "page.", "onboarding." and "error." ones.
bool page_usage_key_allowed(std::string_view key);

}  // namespace tw
