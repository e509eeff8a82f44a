#include <filesystem>

#include "core/program_files.h"
#include "core/utf8.h"
#include "modules/autostart_items/autostart_deps.h"
#include "platform/basics/basics.h"
#include "platform/files/files.h"
#include "platform/startup/startup_linux.h"

namespace tw {

AutostartDeps system_autostart_deps() {
  AutostartDeps deps;
  deps.source = make_linux_startup_source();
  deps.checker = make_dpkg_signature_checker();
  deps.own_program = []() -> std::optional<std::string> {
    auto self = running_program();
    if (!self) return std::nullopt;
    return lossy_utf8(self->native());
  };
  deps.reveal = [](const std::string& path) { return reveal_in_finder(path); };
  // The desktop keeps its login items as files in the user's autostart
  // folder, so that folder is where they are set.
  deps.open_settings = []() -> Status {
    auto home = home_dir();
    if (!home) return Message("error.autostart.open_settings").with("detail", "no home folder");
    std::filesystem::path folder = *home / ".config/autostart";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return Message("error.autostart.open_settings").with("detail", ec.message());
    return open_path(folder.string());
  };
  return deps;
}

}  // namespace tw
