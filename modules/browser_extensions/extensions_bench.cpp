// How long "list" takes over 3 Chromium-family browsers with 4 profiles of
// 40 extensions each, every profile with two 5 MB preference files, and how
// long jq takes to read the same preference files (for scale). The fixture
// is made once in the temporary folder.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "modules/browser_extensions/browser_extensions_module.h"

namespace {

namespace fs = std::filesystem;

const fs::path& fixture() {
  static const fs::path home = [] {
    fs::path h = fs::temp_directory_path() / ("tw-extensions-bench-" + std::to_string(::getpid()));
    for (const char* browser : {".config/google-chrome", ".config/chromium", ".config/BraveSoftware/Brave-Browser"}) {
      for (int p = 0; p < 4; ++p) {
        fs::path profile = h / browser / (p == 0 ? std::string("Default") : "Profile " + std::to_string(p));
        tw::Json settings = tw::Json::object();
        for (int e = 0; e < 40; ++e) {
          std::string id = "ext" + std::to_string(e) + std::string(24, 'a');
          fs::create_directories(profile / "Extensions" / id / "1.0_0");
          std::ofstream(profile / "Extensions" / id / "1.0_0/manifest.json")
              << R"({"name": "Extension )" << e << R"(", "version": "1.0", "permissions": ["tabs", "cookies"],)"
              << R"( "host_permissions": ["https://example.com/*"], "update_url": "https://clients2.google.com/x"})";
          settings[id] = {{"state", 1}, {"disable_reasons", tw::Json::array()}, {"path", id}};
        }
        // About 5 MB of other preferences around the extension settings.
        tw::Json filler = tw::Json::object();
        for (int i = 0; i < 60000; ++i)
          filler["k" + std::to_string(i)] = {{"value", std::string(60, 'v')}, {"n", i}};
        tw::Json prefs = {{"extensions", {{"settings", settings}}}, {"other", filler}};
        std::string text = prefs.dump();
        std::ofstream(profile / "Preferences") << text;
        std::ofstream(profile / "Secure Preferences") << text;
      }
    }
    std::atexit([] { fs::remove_all(fs::temp_directory_path() / ("tw-extensions-bench-" + std::to_string(::getpid()))); });
    return h;
  }();
  return home;
}

void BM_ExtensionsList(benchmark::State& state) {
  const fs::path home = fixture();
  tw::ExtensionsDeps deps;
  deps.scan = [home] { return tw::scan_browser_extensions(home); };
  deps.icon = [](tw::Browser) { return std::nullopt; };
  deps.reveal = [](const std::string&) -> tw::Status { return {}; };
  tw::ExtensionsModule module(std::move(deps));
  (void)module.start({});
  size_t rows = 0;
  for (auto _ : state) {
    auto reply = module.call("list", tw::Json::object());
    rows = reply.ok() ? reply->size() : 0;
  }
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_ExtensionsList)->Unit(benchmark::kMillisecond)->MinTime(2);

// jq reading the same 24 preference files and picking out the settings.
void BM_JqSamePreferences(benchmark::State& state) {
  const fs::path home = fixture();
  std::string cmd = "find '" + home.string() + "' -name '*Preferences' -print0 | xargs -0 jq -c '.extensions.settings | length' > /dev/null";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("jq failed");
  }
}
BENCHMARK(BM_JqSamePreferences)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
