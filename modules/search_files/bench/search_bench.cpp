// search_bench DIR WORD [contents]: the search module on a real tree, with
// the real search tool. Prints, one line each:
//   results_ms  median time from the "search" call to its "results" event
//   hits        hits of the last run, and whether there were more
//   typing_max  most search tools seen running at once while WORD is typed
//               one character per 30 ms (each keystroke a new search)
//   first_content_ms  (contents only) median time from the "search" call to
//               the first "reading" event that brings a hit
// DIR "home" searches the scope "home" instead of DIR, and DIR "all" every
// disk (the quick panel's default), through the name index when there is one.
// The tree should be in the page cache already (the caller warms it).
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modules/search_files/search_files_module.h"

namespace {

using namespace std::chrono;

struct Waiter {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<tw::Json> results;
  std::vector<uint64_t> read_hits;  // ids of searches whose reading brought a hit
};

// Children of this process that are search tools and still running.
int running_tools(const std::string& tool) {
  int n = 0;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  const std::string me = std::to_string(::getpid());
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    char exe[4096];
    ssize_t len = ::readlink((base + "/exe").c_str(), exe, sizeof exe - 1);
    if (len <= 0) continue;
    exe[len] = 0;
    if (tool != exe) continue;
    FILE* f = std::fopen((base + "/stat").c_str(), "r");
    if (!f) continue;
    char buf[512] = {};
    size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    std::string stat(buf, got);
    auto close = stat.rfind(')');
    if (close == std::string::npos || close + 4 > stat.size()) continue;
    char state = stat[close + 2];
    unsigned long ppid = std::strtoul(stat.c_str() + close + 4, nullptr, 10);
    if (state != 'Z' && std::to_string(ppid) == me) ++n;
  }
  ::closedir(proc);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: search_bench DIR WORD [contents]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const std::string word = argv[2];
  const bool contents = argc > 3 && std::string(argv[3]) == "contents";

  tw::SearchServices services = tw::SearchServices::system();
  services.places = [dir] {
    tw::Place p;
    p.id = "bench";
    p.root = dir;
    return std::vector<tw::Place>{p};
  };
  tw::SearchModule module(services);
  Waiter waiter;
  tw::ModuleContext context;
  context.id = "search.files";
  context.main_runner = tw::run_inline();
  context.events = std::make_shared<const std::function<void(tw::ModuleEvent)>>([&](tw::ModuleEvent e) {
    std::lock_guard l(waiter.lock);
    if (e.name == "results") {
      waiter.results.push_back(std::move(e.payload));
    } else if (e.name == "reading" && !e.payload["added"].empty()) {
      waiter.read_hits.push_back(e.payload["id"].get<uint64_t>());
    }
    waiter.cv.notify_all();
  });
  if (!module.start(context).ok()) return 1;

  auto search = [&](const std::string& query) -> uint64_t {
    auto r = module.call("search", tw::Json{{"query", query}, {"contents", contents}, {"scope", dir == "home" || dir == "all" ? dir : "bench"}});
    return r.ok() ? (*r)["id"].get<uint64_t>() : 0;
  };
  auto wait_for = [&](uint64_t id) {
    std::unique_lock l(waiter.lock);
    tw::Json found;
    waiter.cv.wait(l, [&] {
      for (const auto& r : waiter.results) {
        if (r["id"] == id) {
          found = r;
          return true;
        }
      }
      return false;
    });
    return found;
  };

  std::vector<double> ms;
  tw::Json last;
  for (int i = 0; i < 7; ++i) {
    auto start = steady_clock::now();
    last = wait_for(search(word));
    ms.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("results_ms %.1f (min %.1f, max %.1f)\n", ms[ms.size() / 2], ms.front(), ms.back());
  if (last.contains("hits")) {
    std::printf("hits %zu more %s\n", last["hits"].size(), last["more"].get<bool>() ? "true" : "false");
  } else {
    std::printf("error %s\n", last.dump().c_str());
  }

  // Typing: one keystroke every 30 ms, watching the tools all along.
  int most = 0;
  uint64_t id = 0;
  for (size_t n = 1; n <= word.size(); ++n) {
    id = search(word.substr(0, n));
    auto until = steady_clock::now() + milliseconds(30);
    while (steady_clock::now() < until) most = std::max(most, running_tools(services.tool));
  }
  {
    std::unique_lock l(waiter.lock);
    waiter.cv.wait_for(l, seconds(60), [&] {
      for (const auto& r : waiter.results) {
        if (r["id"] == id) return true;
      }
      most = std::max(most, running_tools(services.tool));
      return false;
    });
  }
  std::this_thread::sleep_for(milliseconds(200));
  std::printf("typing_max %d (after: %d)\n", most, running_tools(services.tool));

  if (contents) {
    std::vector<double> first;
    for (int i = 0; i < 5; ++i) {
      auto start = steady_clock::now();
      uint64_t run = search(word);
      std::unique_lock l(waiter.lock);
      bool got = waiter.cv.wait_for(l, seconds(60), [&] {
        return std::find(waiter.read_hits.begin(), waiter.read_hits.end(), run) != waiter.read_hits.end();
      });
      if (!got) break;
      first.push_back(duration<double, std::milli>(steady_clock::now() - start).count());
    }
    std::sort(first.begin(), first.end());
    if (first.empty()) {
      std::printf("first_content_ms none within 60 s\n");
    } else {
      std::printf("first_content_ms %.1f (min %.1f, max %.1f)\n", first[first.size() / 2], first.front(),
                  first.back());
    }
  }
  module.stop();
  return 0;
}
