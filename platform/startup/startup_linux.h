// The Linux start-up source (see startup_source.h), with what it touches
// made replaceable for tests: the command runner, the folders, and whether
// systemd runs here.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/process/process.h"
#include "platform/startup/startup_source.h"
#include "platform/startup/xdg_autostart.h"

namespace tw {

using CommandRunner =
    std::function<Result<ProcessOutput, ProcessError>(const ProcessSpec& spec, const std::atomic<bool>& stop)>;

// Runs the command to the end (or until `stop`) and collects its output.
Result<ProcessOutput, ProcessError> run_command(const ProcessSpec& spec, const std::atomic<bool>& stop);

struct LinuxStartupOptions {
  CommandRunner run = run_command;
  // None: the home folder of basics' home_dir, asked at each listing.
  std::optional<std::string> home;
  // None: whether /run/systemd/system exists, asked at each listing.
  std::optional<bool> systemd_running;
  std::string systemctl = "/usr/bin/systemctl";
  std::string global_units = "/etc/systemd/user";
  std::string system_units = "/etc/systemd/system";
  std::string system_autostart{kSystemAutostartFolder};
};

std::unique_ptr<StartupSource> make_linux_startup_source(LinuxStartupOptions options = {});

}  // namespace tw
