// The pet store: a catalogue of forms on the update endpoint, each with a
// package on the product's site. The catalogue (with its previews) is kept
// for an hour of uptime; a download is checked against the catalogue's size
// and digest before the installer sees it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/module.h"
#include "core/result.h"
#include "modules/pet_desktop/mibo_import.h"
#include "modules/pet_desktop/mibo_package.h"

namespace tw {

using StoreClock = std::chrono::steady_clock;
// An HTTPS GET: (url, time-out in seconds, largest body) -> body.
using StoreFetcher = std::function<Result<std::string>(const std::string& url, uint64_t timeout_secs, uint64_t cap)>;

struct StoreEnv {
  StoreFetcher fetch;
  std::string endpoint;     // the update endpoint, ending in "/v1"
  std::string site_origin;  // "https://host", no final "/"
  std::function<StoreClock::time_point()> now;
  // Starts a detached thread of this name, or says why it could not.
  std::function<Result<void, std::string>(std::string name, std::function<void()> body)> start;
};
// http_get, the build's endpoint and site, the monotonic clock.
StoreEnv default_store_env();

// One accepted catalogue entry.
struct StoreItem {
  std::string id;
  Json name;  // as received: an object of strings
  std::string url;
  uint64_t bytes = 0;
  std::string sha256;
  std::string preview;  // data URL, or "" when the picture could not be had
};

// The last catalogue fetched and when; one per pet module, shared by its
// store and download threads.
class CatalogueCache {
 public:
  std::optional<std::vector<StoreItem>> fresh(StoreClock::time_point now) const;
  void put(StoreClock::time_point at, std::vector<StoreItem> items);

 private:
  mutable std::mutex mutex_;
  std::optional<std::pair<StoreClock::time_point, std::vector<StoreItem>>> cached_;
};

// Parses a catalogue and keeps the acceptable entries (previews not
// fetched); "error.mibo.store_unreadable" {detail}.
Result<std::vector<StoreItem>> read_catalogue(std::string_view text, std::string_view site_origin);
Result<std::vector<StoreItem>> fetch_catalogue(const StoreEnv& env, CatalogueCache& cache, bool refresh);

// The "store" payload: each entry with its state against the installed forms.
Json store_payload(const std::vector<StoreItem>& items, const std::vector<FormSummary>& installed);

// The bodies of "mibo-store" and "mibo-download"; they report through events.
void store_thread(const StoreEnv& env, const ModuleContext& context, const std::filesystem::path& forms_dir,
                  CatalogueCache& cache, bool refresh);
void download_thread(const StoreEnv& env, const ModuleContext& context, const PackageTarget& target,
                     CatalogueCache& cache, const std::string& id);

// Start the threads above; a thread that cannot start is reported as the
// thread's own failure ("store_failed" or "download_failed") with
// "error.pet.thread".
void start_store(const StoreEnv& env, const ModuleContext& context, PackageTarget target,
                 std::shared_ptr<CatalogueCache> cache, bool refresh);
void start_download(const StoreEnv& env, const ModuleContext& context, PackageTarget target,
                    std::shared_ptr<CatalogueCache> cache, std::string id);

}  // namespace tw
