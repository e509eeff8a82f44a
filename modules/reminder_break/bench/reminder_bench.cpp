// What the break reminder costs while the user works: the thread
// "break-reminder" of a real run (monotonic clock, real 5-second waits, the
// idle time read from the display every tick), measured by its processor
// time and its wake-ups (context switches) over a given time.
//
//   reminder_bench [seconds]     (default 600)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "modules/reminder_break/reminder_break_module.h"

namespace {

struct Cost {
  double cpu_ms = 0;
  long switches = 0;
};

Cost cost_of(const std::string& dir) {
  Cost c;
  std::ifstream stat(dir + "/stat");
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
  std::ifstream status(dir + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0) {
      c.switches += std::stol(line.substr(line.find(':') + 1));
    }
  }
  return c;
}

std::string thread_dir(const std::string& wanted) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == wanted) return task.path().string();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  int secs = argc > 1 ? std::atoi(argv[1]) : 600;
  tw::ReminderModule module;
  if (!module.start({"reminder.break", tw::drop_event(), tw::run_inline(), {}, {}}).ok()) return 1;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::string dir = thread_dir("break-reminder");
  if (dir.empty()) return 1;
  Cost before = cost_of(dir);
  std::this_thread::sleep_for(std::chrono::seconds(secs));
  Cost after = cost_of(dir);
  module.stop();
  std::printf("break-reminder thread, %d s: %.1f ms processor time, %ld wake-ups (%.2f/s)\n", secs,
              after.cpu_ms - before.cpu_ms, after.switches - before.switches,
              static_cast<double>(after.switches - before.switches) / secs);
  return 0;
}
