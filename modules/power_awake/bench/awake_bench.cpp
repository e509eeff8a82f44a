// What a keep-awake run costs while it waits: the thread "awake" of a real
// "downloads" run (real clock, real waits, the /proc counters read every
// cycle, with a steady download added so the run never ends early), measured by its
// processor time and its wake-ups (context switches) over a given time, next
// to a baseline that only sleeps as long (systemd-inhibit ... sleep, or plain
// sleep where logind is missing).
//
//   awake_bench [seconds]     (default 600)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "modules/power_awake/power_awake_module.h"
#include "platform/power/power_inhibitor_fake.h"

namespace {

struct Cost {
  double cpu_ms = 0;
  long switches = 0;
};

// utime + stime of /proc/.../stat, and both context-switch counts of status.
Cost cost_of(const std::string& proc_dir) {
  Cost c;
  std::ifstream stat(proc_dir + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  if (close != std::string::npos) {
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    unsigned long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14) utime = std::stoul(field);
      if (i == 15) stime = std::stoul(field);
    }
    c.cpu_ms = 1000.0 * static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  }
  std::ifstream status(proc_dir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      c.switches += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return c;
}

std::string awake_thread_dir() {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "awake") return task.path().string();
  }
  return {};
}

// The machine's probes, with a download of 300 kB/s added to what they read.
class BusyDownloads final : public tw::ActivityProbes {
 public:
  explicit BusyDownloads(tw::ActivityProbes& real) : real_(real) {}
  std::vector<tw::DisplayId> active_displays() override { return {}; }
  bool any_display_mirrored() override { return false; }
  std::optional<double> idle_seconds() override { return std::nullopt; }
  std::optional<tw::Rect> fullscreen_front_window() override { return std::nullopt; }
  std::vector<tw::Rect> display_bounds(std::span<const tw::DisplayId>) override { return {}; }
  std::optional<tw::CpuTicks> cpu_ticks() override { return real_.cpu_ticks(); }
  std::optional<uint64_t> received_bytes() override {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - t0_).count();
    return real_.received_bytes().value_or(0) + 300000 * static_cast<uint64_t>(secs);
  }
  std::optional<tw::Point> pointer_location() override { return std::nullopt; }

 private:
  tw::ActivityProbes& real_;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
};

pid_t spawn(std::vector<std::string> argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

}  // namespace

int main(int argc, char** argv) {
  int secs = argc > 1 ? std::atoi(argv[1]) : 600;
  auto env = tw::system_awake_env();
  bool real_hold = env.inhibitor->hold(false, "benchmark probe").ok();
  if (!real_hold) env.inhibitor = std::make_shared<tw::FakePowerInhibitor>();
  env.probes = std::make_shared<BusyDownloads>(*env.probes);

  tw::AwakeModule module(env);
  if (!module.start({"power.awake", tw::drop_event(), tw::run_inline(), {{"keep_display", false}}, {}}).ok()) return 1;
  if (!module.call("start", tw::Json{{"mode", "downloads"}}).ok()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string dir = awake_thread_dir();
  if (dir.empty()) return 1;

  // The baseline sleeps as long, beside the run.
  bool inhibit = std::system("systemd-inhibit --what=sleep true >/dev/null 2>&1") == 0;
  std::string seconds = std::to_string(secs + 1);
  pid_t base = inhibit ? spawn({"/usr/bin/systemd-inhibit", "--what=sleep", "/usr/bin/sleep", seconds})
                       : spawn({"/usr/bin/sleep", seconds});

  Cost before = cost_of(dir);
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  Cost after = cost_of(dir);
  Cost baseline = cost_of("/proc/" + std::to_string(base));
  module.stop();
  kill(base, SIGTERM);
  waitpid(base, nullptr, 0);

  std::printf("awake thread, %d s of a \"downloads\" run (%s hold): %.1f ms processor time, %ld wake-ups (%.2f/s)\n",
              secs, real_hold ? "logind" : "fake", after.cpu_ms - before.cpu_ms, after.switches - before.switches,
              static_cast<double>(after.switches - before.switches) / secs);
  std::printf("baseline %s: %.1f ms processor time, %ld wake-ups\n",
              inhibit ? "systemd-inhibit --what=sleep sleep" : "sleep (no logind for systemd-inhibit)",
              baseline.cpu_ms, baseline.switches);
  return 0;
}
