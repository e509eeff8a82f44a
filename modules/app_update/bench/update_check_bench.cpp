// One update check from `check_now` to its "result" event, through curl
// against a loopback HTTPS server with its own CA: the time the user waits
// after "Check now" when the network itself is instant.
//
//   update_check_bench [runs]   (default 20)
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "modules/app_update/app_update_module.h"
#include "platform/https/https.h"
#include "platform/https/test_tls_server.h"

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  // The process id in the name keeps two benches running at once out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("update-bench-" + std::to_string(getpid()));
  // The server's handler holds this by reference, so it is declared first and outlives the server.
  const std::string body = R"({"version":"0.5.0","url":"https://tidewell.app/download","notes":{"en":"Faster"}})";
  tw::testing::TestTlsServer server(dir / "tls", [&](const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
           body;
  });
  if (!server.ready()) return 1;
  std::string ca = server.ca_file().string();

  tw::UpdateEnv env = tw::system_update_env();
  // curl is given the server's own CA file, without which its certificate would not verify, and
  // "--noproxy *" keeps a proxy set in the environment out of the measured path.
  env.fetch = [ca](const std::string& url, uint64_t timeout, uint64_t cap) -> tw::Result<std::string> {
    return tw::curl(tw::CurlCall{{"--cacert", ca, "--noproxy", "*", url}, std::nullopt, timeout, cap});
  };
  env.endpoint = server.url("/v1");
  env.state_file = [dir] { return dir / "update.json"; };

  std::mutex m;
  std::condition_variable cv;
  int results = 0;
  // The sink refers to the mutex, condition variable and counter on this stack, so they are
  // declared before the module and destroyed after it.
  auto sink = std::make_shared<const std::function<void(tw::ModuleEvent)>>([&](tw::ModuleEvent e) {
    if (e.name != "result") return;
    std::lock_guard lock(m);
    ++results;
    cv.notify_all();
  });
  tw::UpdateModule module(env);
  if (!module.start({"app.update", sink, tw::run_inline(), {{"auto_check", false}}, {}}).ok()) return 1;

  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!module.call("check_now", tw::Json::object()).ok()) return 1;
    // Locked only after the call returns: a sink run on this thread inside the call would
    // otherwise block on the same mutex. A result that arrives before the wait is not lost,
    // because the predicate reads the counter: run 0 needs at least 1 result, run 1 at least 2.
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return results > i; });
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  module.stop();
  std::filesystem::remove_all(dir);
  std::sort(ms.begin(), ms.end());
  // With an even number of runs this is the upper of the two middle values: for 20 runs, index 10
  // of the sorted times.
  std::printf("check_now to \"result\", %d runs over loopback TLS: median %.1f ms, min %.1f ms, max %.1f ms\n", runs,
              ms[ms.size() / 2], ms.front(), ms.back());
  return 0;
}
