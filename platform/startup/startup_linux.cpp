#include "platform/startup/startup_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/log.h"
#include "platform/basics/basics.h"
#include "platform/startup/program_path.h"
#include "platform/startup/systemd_units.h"

namespace tw {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kSystemctlOutputCap = 8u << 20;
constexpr std::chrono::milliseconds kSystemctlTimeout{10000};

class LinuxStartupSource : public StartupSource {
 public:
  explicit LinuxStartupSource(LinuxStartupOptions options) : o_(std::move(options)) {}

  std::vector<AutostartItem> launchd_jobs() override {
    const std::optional<std::string> home_folder = home();
    const bool systemd = o_.systemd_running.value_or(fs::exists("/run/systemd/system"));
    UnitContext user, system;
    user.home = system.home = home_folder;
    if (systemd) {
      // The user manager's units are the agents (the user's own and
      // everyone's); the system manager's are the daemons. Daemons report no
      // running state, so the system manager is only asked for its states.
      user.states = parse_unit_file_states(systemctl({"--user", "list-unit-files", "--type=service"}));
      user.running = parse_running_units(
          systemctl({"--user", "list-units", "--type=service", "--state=running", "--plain"}));
      system.states = parse_unit_file_states(systemctl({"list-unit-files", "--type=service"}));
    }
    std::vector<AutostartItem> out;
    auto add_folder = [&](const fs::path& folder, ItemKind kind, const UnitContext& context) {
      std::vector<AutostartItem> items;
      for (const FoundUnit& unit : find_units(folder))
        if (auto item = unit_item(unit, folder, kind, context)) items.push_back(std::move(*item));
      std::stable_sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.label < b.label; });
      for (auto& item : items) out.push_back(std::move(item));
    };
    if (home_folder && !home_folder->empty())
      add_folder(fs::path(*home_folder) / ".config/systemd/user", ItemKind::user_agent, user);
    add_folder(o_.global_units, ItemKind::global_agent, user);
    add_folder(o_.system_units, ItemKind::daemon, system);
    return out;
  }

  // The autostart entries need no rights beyond the user's own, so both the
  // listing and an explicit request read them directly, with no dialog.
  LoginItemsOutcome read_background_dump(const std::string& prompt, std::string_view language,
                                         const std::atomic<bool>& stop) override {
    (void)prompt;
    (void)stop;
    return *login_records(language);
  }

  std::optional<std::vector<BackgroundTaskRecord>> login_records(std::string_view language) override {
    return xdg_login_records(read_autostart_folders(home(), o_.system_autostart), current_uid(),
                             session_search_path(), language);
  }

  int64_t current_uid() const override { return static_cast<int64_t>(::getuid()); }

  std::optional<std::string> home() const override {
    if (o_.home) return o_.home;
    if (auto h = home_dir()) return h->string();
    return std::nullopt;
  }

 private:
  // systemctl's output, or nothing when it cannot be run or fails: the
  // listing then goes on with what the unit files say.
  std::string systemctl(std::vector<std::string> args) {
    args.push_back("--no-legend");
    args.push_back("--no-pager");
    ProcessSpec spec;
    spec.program = o_.systemctl;
    spec.args = std::move(args);
    spec.output_cap = kSystemctlOutputCap;
    spec.timeout = kSystemctlTimeout;
    std::atomic<bool> never{false};
    auto run = o_.run(spec, never);
    if (!run.ok()) {
      log_line("autostart", "systemctl did not answer: " + run.error().detail);
      return {};
    }
    if (!run->exit.success()) return {};
    return std::move(run->out);
  }

  LinuxStartupOptions o_;
};

}  // namespace

Result<ProcessOutput, ProcessError> run_command(const ProcessSpec& spec, const std::atomic<bool>& stop) {
  std::string out;
  auto run = run_process_streaming(spec, [&](std::string_view chunk) { out.append(chunk); return true; }, stop);
  if (run.ok()) run->out = std::move(out);
  return run;
}

std::unique_ptr<StartupSource> make_linux_startup_source(LinuxStartupOptions options) {
  return std::make_unique<LinuxStartupSource>(std::move(options));
}

}  // namespace tw
