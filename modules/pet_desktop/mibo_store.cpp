/*
 * Fetches the catalogue of pet forms for the page and installs the form a user picks, telling each
 * outcome as an event. start_store and start_download run store_thread and download_thread through
 * env.start, and both of those get their list from fetch_catalogue, which answers from the shared
 * CatalogueCache or fetches, parses and filters a new one. A download then goes through the size
 * and digest check, the install, the count and the reload flag in that order. Network, clock and
 * thread start come in through StoreEnv, so they can be replaced.
 */
#include "modules/pet_desktop/mibo_store.h"

#include <algorithm>

#include "core/json_fields.h"
#include "core/log.h"
#include "core/thread.h"
#include "modules/pet_desktop/pet_form.h"
#include "platform/basics/basics.h"
#include "platform/https/https.h"

#ifndef TIDEWELL_UPDATE_ENDPOINT
#define TIDEWELL_UPDATE_ENDPOINT "https://updates.tidewell.app/v1"
#endif
#ifndef TIDEWELL_SITE_ROOT
#define TIDEWELL_SITE_ROOT "https://tidewell.app/"
#endif

namespace tw {

namespace {

// A list aged exactly 3600 seconds is already stale, since fresh compares with >=.
constexpr auto kCacheLife = std::chrono::seconds(3600);
// Caps are in bytes: 256 KiB for the catalogue, 1 MiB for each preview picture.
constexpr uint64_t kCatalogueCap = 262144;
constexpr uint64_t kPreviewCap = 1048576;
constexpr uint64_t kFetchTimeout = 15;
constexpr uint64_t kDownloadTimeout = 300;

// Checks the shape of the JSON. A missing or mistyped field in one entry fails the whole
// catalogue, whereas an entry that is well formed but breaks the store's rules is dropped by
// acceptable on its own.
class CatalogueReader : public JsonFieldReader {
 public:
  using JsonFieldReader::JsonFieldReader;

  bool catalogue(const OrderedJson& v, std::vector<StoreItem>& out) {
    return record(v, "struct List",
                  {{"mibos", true, [&](const OrderedJson& x) {
                      return list(x, out, [&](const OrderedJson& e, StoreItem& item) {
                        return offered(e, item);
                      });
                    }}});
  }

 private:
  bool offered(const OrderedJson& v, StoreItem& item) {
    return record(v, "struct Offered",
                  {
                      {"id", true, [&](const OrderedJson& x) { return string(x, item.id); }},
                      {"name", true, [&](const OrderedJson& x) { return names(x, item.name); }},
                      {"url", true, [&](const OrderedJson& x) { return string(x, item.url); }},
                      {"bytes", true, [&](const OrderedJson& x) { return u64(x, item.bytes); }},
                      {"sha256", true, [&](const OrderedJson& x) { return string(x, item.sha256); }},
                      {"preview", true, [&](const OrderedJson& x) { return string(x, item.preview); }},
                  });
  }

  // The keys are free but each value must be a string. An empty map is read without error and
  // leaves an empty object, which acceptable then turns down.
  bool names(const OrderedJson& v, Json& out) {
    if (!v.is_object()) return fail(invalid_type_of(v, "a map"));
    out = Json::object();
    for (auto it = v.begin(); it != v.end(); ++it) {
      std::string value;
      if (!string(it.value(), value)) return false;
      out[it.key()] = std::move(value);
    }
    return true;
  }
};

// The slash that follows the origin in both prefixes matters: without it a longer host that merely
// begins with the site's name would match. The comparison is exact, so another scheme or
// upper-case letters in the host fail too. Of the digest only the length is checked here; its
// value counts in download_thread.
bool acceptable(const StoreItem& item, std::string_view site_origin) {
  return valid_form_id(item.id) && !item.name.empty() &&
         item.url.starts_with(std::string(site_origin) + "/downloads/mibos/") &&
         item.preview.starts_with(std::string(site_origin) + "/assets/mibos/") && item.sha256.size() == 64 &&
         item.bytes <= kMaxPackageBytes;
}

Json thread_error(const std::string& detail) {
  return Message("error.pet.thread").with("detail", detail).to_json();
}

}  // namespace

StoreEnv default_store_env() {
  StoreEnv env;
  env.fetch = [](const std::string& url, uint64_t timeout, uint64_t cap) { return http_get(url, timeout, cap); };
  env.endpoint = TIDEWELL_UPDATE_ENDPOINT;
  // The final slash is removed because acceptable adds its own; left in place, the prefixes would
  // hold two slashes and no ordinary address would match.
  env.site_origin = TIDEWELL_SITE_ROOT;
  while (env.site_origin.ends_with('/')) env.site_origin.pop_back();
  env.now = [] { return StoreClock::now(); };
  env.start = [](std::string name, std::function<void()> body) -> Result<void, std::string> {
    auto thread = spawn_named(std::move(name), std::move(body));
    if (!thread.ok()) return Err{thread.error()};
    thread->detach();  // one run, then it ends by itself
    return {};
  };
  return env;
}

// Hands out a copy made under the lock, so the caller can go on using it while another thread
// replaces the list.
std::optional<std::vector<StoreItem>> CatalogueCache::fresh(StoreClock::time_point now) const {
  std::lock_guard lock(mutex_);
  if (!cached_ || now - cached_->first >= kCacheLife) return std::nullopt;
  return cached_->second;
}

void CatalogueCache::put(StoreClock::time_point at, std::vector<StoreItem> items) {
  std::lock_guard lock(mutex_);
  // Time and list are replaced together, so a reader cannot pair a new time with an old list.
  cached_.emplace(at, std::move(items));
}

Result<std::vector<StoreItem>> read_catalogue(std::string_view text, std::string_view site_origin) {
  auto unreadable = [](std::string detail) { return Message("error.mibo.store_unreadable").with("detail", detail); };
  auto json = parse_json_ordered(text);
  if (!json.ok()) return unreadable(json.error().text());
  std::vector<StoreItem> all;
  CatalogueReader reader(text);
  if (!reader.catalogue(*json, all)) return unreadable(reader.fault());
  std::vector<StoreItem> kept;
  for (StoreItem& item : all) {
    if (acceptable(item, site_origin)) kept.push_back(std::move(item));
  }
  return kept;
}

// With refresh set the cache is not read, but the new list is still stored in it. Requests run one
// after another, one for the catalogue and one for each kept entry: two entries cost three
// requests, each with its own time-out. A failed fetch or parse returns before put, leaving the
// earlier list and its age as they were.
Result<std::vector<StoreItem>> fetch_catalogue(const StoreEnv& env, CatalogueCache& cache, bool refresh) {
  if (!refresh) {
    if (auto cached = cache.fresh(env.now())) return std::move(*cached);
  }
  auto body = env.fetch(env.endpoint + "/mibos.json", kFetchTimeout, kCatalogueCap);
  if (!body.ok()) return std::move(body).error();
  auto items = read_catalogue(*body, env.site_origin);
  if (!items.ok()) return std::move(items).error();
  for (StoreItem& item : *items) {
    // The preview's address is kept only until its picture is in hand.
    auto picture = env.fetch(item.preview, kFetchTimeout, kPreviewCap);
    // A missing picture is no failure; the entry stays with an empty preview, and that too is
    // cached for the hour.
    item.preview = picture.ok() ? data_url("image/webp", *picture) : std::string();
  }
  // The hour starts when the last preview has been tried, not when the catalogue arrived.
  cache.put(env.now(), *items);
  return items;
}

Json store_payload(const std::vector<StoreItem>& items, const std::vector<FormSummary>& installed) {
  Json entries = Json::array();
  for (const StoreItem& item : items) {
    std::string state = "new";
    for (const FormSummary& form : installed) {
      if (form.id != item.id) continue;
      // A form without a recorded package digest cannot be compared and counts as "here"; a digest
      // that differs from the catalogue's means "update".
      state = !form.package || *form.package == item.sha256 ? "here" : "update";
      break;
    }
    entries.push_back(Json{{"bytes", item.bytes},
                           {"id", item.id},
                           {"name", item.name},
                           {"preview", item.preview},
                           {"state", state}});
  }
  return Json{{"mibos", std::move(entries)}};
}

void store_thread(const StoreEnv& env, const ModuleContext& context, const std::filesystem::path& forms_dir,
                  CatalogueCache& cache, bool refresh) {
  auto items = fetch_catalogue(env, cache, refresh);
  if (!items.ok()) {
    // The page names the failure in words; the client's own text is kept here.
    log_line("mibo", "the store did not load: " + items.error().text());
    context.emit_json("store_failed", Json{{"error", items.error().to_json()}});
    return;
  }
  context.emit_json("store", store_payload(*items, installed_forms(forms_dir)));
}

// Each failure ends the run with one "download_failed" event carrying the id. Counting and the
// reload flag come after the install, so a failed download touches neither.
void download_thread(const StoreEnv& env, const ModuleContext& context, const PackageTarget& target,
                     CatalogueCache& cache, const std::string& id) {
  auto fail = [&](const Message& error) {
    log_line("mibo", "the download of " + id + " failed: " + error.text());
    context.emit_json("download_failed", Json{{"error", error.to_json()}, {"id", id}});
  };
  // Uses the cached list when it is fresh, so the entry is normally the one the page has shown.
  auto items = fetch_catalogue(env, cache, false);
  if (!items.ok()) return fail(items.error());
  auto it = std::find_if(items->begin(), items->end(), [&](const StoreItem& item) { return item.id == id; });
  if (it == items->end()) return fail(Message("error.mibo.not_offered"));
  // The body may be no larger than the entry announces, which stops an oversized answer early.
  auto body = env.fetch(it->url, kDownloadTimeout, std::min(it->bytes, kMaxPackageBytes));
  if (!body.ok()) return fail(body.error());
  // sha256_hex writes lower-case digits and the comparison is exact, so a catalogue digest in
  // upper case does not match.
  if (body->size() != it->bytes || sha256_hex(*body) != it->sha256) return fail(Message("error.mibo.download_broken"));
  // The id goes along so that a package holding a different form is refused.
  auto installed = install_package_as(target.forms_dir, std::move(body).value(), id);
  if (!installed.ok()) return fail(installed.error());
  if (target.count) target.count("pet.downloaded");
  if (target.reload) target.reload->store(true);
  context.emit_json("downloaded", Json{{"mibo", form_summary_json(*installed)}});
}

void start_store(const StoreEnv& env, const ModuleContext& context, PackageTarget target,
                 std::shared_ptr<CatalogueCache> cache, bool refresh) {
  // The lambda holds copies and a share of the cache, because the detached thread may outlive this
  // call and its arguments.
  auto started = env.start("mibo-store", [env, context, target, cache, refresh] {
    store_thread(env, context, target.forms_dir, *cache, refresh);
  });
  if (!started.ok()) context.emit_json("store_failed", Json{{"error", thread_error(started.error())}});
}

void start_download(const StoreEnv& env, const ModuleContext& context, PackageTarget target,
                    std::shared_ptr<CatalogueCache> cache, std::string id) {
  // The id is copied, not moved, since the failure branch below still needs it.
  auto started = env.start("mibo-download", [env, context, target, cache, id] { download_thread(env, context, target, *cache, id); });
  if (!started.ok()) {
    context.emit_json("download_failed", Json{{"error", thread_error(started.error())}, {"id", id}});
  }
}

}  // namespace tw
