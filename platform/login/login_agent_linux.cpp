#include <system_error>

#include "core/state_file.h"
#include "platform/basics/basics.h"
#include "platform/login/login_agent.h"

namespace tw {

namespace {

class AutostartLoginAgent final : public LoginAgent {
 public:
  explicit AutostartLoginAgent(LoginAgentEnv env) : env_(std::move(env)) {}

  Status set_enabled(bool enable) override {
    auto home = env_.home();
    if (!home) return launch_failed("no home folder");
    std::filesystem::path path = autostart_entry_path(*home);
    if (!enable) {
      std::error_code ec;
      std::filesystem::remove(path, ec);  // a missing file is no error
      if (ec) return launch_failed(ec.message());
      return {};
    }
    auto program = env_.executable();
    if (!program.ok()) return launch_failed(program.error());
    std::string content = TW_TRY(autostart_entry(*program));
    // Read as a state file: a link in the entry's place is not followed
    // (the write then replaces it), and nothing longer than the entry is.
    auto old = read_state_file(path, content.size());
    if (old.ok() && *old == content) return {};
    auto written = write_state_file(path, content, kEntryTempExtension);
    if (!written.ok()) return launch_failed(written.error().detail);
    return {};
  }

 private:
  LoginAgentEnv env_;
};

}  // namespace

LoginAgentEnv system_login_env() {
  LoginAgentEnv env;
  env.home = home_dir;
  env.executable = []() -> Result<std::string, std::string> {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return Err{ec.message()};
    return exe.string();
  };
  return env;
}

std::shared_ptr<LoginAgent> make_autostart_login_agent(LoginAgentEnv env) {
  return std::make_shared<AutostartLoginAgent>(std::move(env));
}

}  // namespace tw
