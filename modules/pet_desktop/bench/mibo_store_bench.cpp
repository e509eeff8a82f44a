// The store's first showing: a catalogue of 20 forms and their previews
// fetched through curl from a loopback HTTPS server, then the same list from
// the cache. Prints the times; not a test.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "modules/pet_desktop/mibo_store.h"
#include "platform/https/https.h"
#include "platform/https/test_tls_server.h"

// Exits with 1 when the server is not ready or a timed showing does not give all 20 forms.
int main() {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / "tw-mibo-store-bench";
  // An earlier run that returned early leaves its directory behind, so it is cleared before the
  // server uses it.
  fs::remove_all(dir);
  std::string catalogue;
  const std::string preview(50 * 1024, 'p');
  // The handler holds catalogue by reference because its text needs the server's own address and
  // is filled in further down, before the first fetch.
  tw::testing::TestTlsServer server(dir, [&](const std::string& request) {
    // Only the request line is searched, so a header cannot select the catalogue; a request for
    // another path gets the 50 KiB preview.
    std::string head = request.substr(0, request.find("\r\n"));
    std::string body = head.find("/v1/mibos.json") != std::string::npos ? catalogue : preview;
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  });
  if (!server.ready()) return 1;
  tw::StoreEnv env;
  const std::string ca = server.ca_file().string();
  // The certificate path is captured by value, and --noproxy keeps loopback requests away from a
  // proxy set in the environment.
  env.fetch = [ca](const std::string& url, uint64_t timeout, uint64_t cap) -> tw::Result<std::string> {
    return tw::curl(tw::CurlCall{{"--cacert", ca, "--noproxy", "*", url}, std::nullopt, timeout, cap});
  };
  env.endpoint = server.url("/v1");
  env.site_origin = server.url("");
  env.now = [] { return tw::StoreClock::now(); };
  tw::Json entries = tw::Json::array();
  for (int i = 0; i < 20; ++i) {
    std::string id = "form" + std::to_string(i);
    entries.push_back({{"id", id},
                       {"name", {{"en", id}}},
                       {"url", env.site_origin + "/downloads/mibos/" + id + ".mibo"},
                       {"bytes", 1000},
                       {"sha256", std::string(64, 'a')},
                       {"preview", env.site_origin + "/assets/mibos/" + id + ".webp"}});
  }
  catalogue = tw::to_json_text(tw::Json{{"mibos", entries}});
  tw::CatalogueCache cache;
  // One cache goes through all three runs, so the timed call with false after the loop finds it
  // filled.
  for (int run = 0; run < 3; ++run) {
    auto start = std::chrono::steady_clock::now();
    auto items = tw::fetch_catalogue(env, cache, true);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!items.ok() || items->size() != 20) return 1;
    std::printf("first showing (catalogue and 20 previews): %.3f s\n", secs);
  }
  auto start = std::chrono::steady_clock::now();
  auto cached = tw::fetch_catalogue(env, cache, false);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("from the cache: %.6f s (%zu forms)\n", secs, cached.ok() ? cached->size() : 0);
  fs::remove_all(dir);
  return 0;
}
