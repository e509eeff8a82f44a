/*
 * Tests the pet store from catalogue parsing to installed package. The fixture replaces the
 * network with a map of addresses to bodies, the clock with a variable and the event sink with a
 * list, so most tests call fetch_catalogue, store_thread or download_thread directly on the test's
 * own thread and look at the last event. The final test swaps the fake fetcher for curl talking to
 * a TLS server on the loopback interface. Forms are installed into a temporary directory that
 * belongs to one test.
 */
#include "modules/pet_desktop/mibo_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "modules/pet_desktop/pet_form.h"
#include "modules/pet_desktop/testing/package_fixture.h"
#include "platform/basics/basics.h"
#include "platform/https/https.h"
#include "platform/https/test_tls_server.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using pet_testing::PackageSpec;

// Written without a final slash, as site_origin must be, since paths beginning with a slash are
// appended to it.
constexpr const char* kSite = "https://tidewell.app";

// A catalogue entry as the site would list it.
Json offered(const std::string& id, const std::string& package, std::string site = kSite) {
  // Size and digest are computed from the given package, so the entry passes every check as it
  // stands; tests then spoil one field at a time.
  return Json{{"id", id},
              {"name", {{"en", "A " + id}}},
              {"url", site + "/downloads/mibos/" + id + ".mibo"},
              {"bytes", package.size()},
              {"sha256", sha256_hex(package)},
              {"preview", site + "/assets/mibos/" + id + ".webp"}};
}

// Members set up in SetUp are captured through this by the fake environment, so a test can change
// served_ or now_ at any point and the next call sees it.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep runs that happen at the same time out of each other's
    // directories.
    dir_ = fs::temp_directory_path() / ("tw-store-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    env_.endpoint = "https://updates.tidewell.app/v1";
    env_.site_origin = kSite;
    env_.now = [this] { return now_; };
    env_.fetch = [this](const std::string& url, uint64_t timeout, uint64_t cap) -> Result<std::string> {
      // Recorded before the lookup, so requests that fail are counted in fetched_ as well.
      fetched_.push_back(url);
      auto it = served_.find(url);
      if (it == served_.end()) return network_error("HTTP 404");
      // The fake honours the cap as the real client does; the time-out is ignored.
      if (it->second.size() > cap) return network_error("too large");
      return it->second;
    };
    context_.id = "pet.desktop";
    // The lock lets events arrive from another thread while the test reads them in last_event.
    context_.events = std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(e));
    });
    target_.forms_dir = dir_ / "mibos";
    target_.reload = std::make_shared<std::atomic<bool>>(false);
    // Keys are kept in order, so a test can show both that a count happened and that it happened
    // once.
    target_.count = [this](std::string_view key) { counted_.emplace_back(key); };
    fox_ = PackageSpec().build();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void serve_catalogue(const Json& entries) {
    served_[env_.endpoint + "/mibos.json"] = to_json_text(Json{{"mibos", entries}});
  }
  ModuleEvent last_event() {
    std::lock_guard lock(mutex_);
    // Before the first event this gives an empty one, so a comparison of names fails plainly
    // instead of reading past the list.
    return events_.empty() ? ModuleEvent{} : events_.back();
  }

  fs::path dir_;
  StoreEnv env_;
  // Stands still unless a test moves it, which makes cache ages exact.
  StoreClock::time_point now_ = StoreClock::time_point(std::chrono::hours(100));
  std::map<std::string, std::string> served_;
  std::vector<std::string> fetched_;
  ModuleContext context_;
  PackageTarget target_;
  std::mutex mutex_;
  std::vector<ModuleEvent> events_;
  std::vector<std::string> counted_;
  CatalogueCache cache_;
  std::string fox_;
};

// The first half holds well-formed entries that are kept or dropped one by one; the second half
// holds texts that make the whole catalogue unreadable.
TEST_F(Store, AcceptsOnlyEntriesItCanTrust) {
  const std::string p = "package";
  Json huge = offered("huge", p);
  // Exactly at the limit, which is still allowed; the next entry is one byte over it.
  huge["bytes"] = kMaxPackageBytes;
  Json too_big = offered("too_big", p);
  too_big["bytes"] = kMaxPackageBytes + 1;
  Json short_digest = offered("short", p);
  // One digit short of the 64 that a SHA-256 digest has in hexadecimal.
  short_digest["sha256"] = std::string(63, 'a');
  Json other_path = offered("path", p);
  other_path["url"] = std::string(kSite) + "/downloads/other/path.mibo";
  Json upper_host = offered("upper", p, "https://TIDEWELL.app");
  Json plain_http = offered("plain", p, "http://tidewell.app");
  // This host begins with the site's full origin, so it is the slash required after the origin
  // that keeps it out.
  Json foreign = offered("foreign", p, "https://tidewell.app.example.com");
  Json bad_preview = offered("preview", p);
  // The right site but the folder for packages; previews must come from the assets folder.
  bad_preview["preview"] = std::string(kSite) + "/downloads/mibos/preview.webp";
  Json no_name = offered("noname", p);
  // An empty map is a valid type, so the parser passes it and acceptable drops the entry.
  no_name["name"] = Json::object();
  Json extra = offered("extra", p);
  // An unknown field does no harm, neither in an entry nor, as "later" shows below, at the top
  // level.
  extra["author"] = "someone";
  // Besides the spoiled entries, "tabby", "Tabby" and a name of 33 letters fall out because
  // valid_form_id refuses them.
  Json entries = Json::array({offered("fox", p), offered("tabby", p), offered("Tabby", p),
                              offered(std::string(33, 'a'), p), huge, too_big, short_digest, other_path, upper_host,
                              plain_http, foreign, bad_preview, no_name, extra});
  auto items = read_catalogue(to_json_text(Json{{"mibos", entries}, {"later", 1}}), kSite);
  ASSERT_TRUE(items.ok()) << items.error().text();
  std::vector<std::string> ids;
  for (const auto& item : *items) ids.push_back(item.id);
  // The survivors keep the order of the catalogue.
  EXPECT_EQ(ids, (std::vector<std::string>{"fox", "huge", "extra"}));

  struct Bad {
    std::string text;
    std::string detail;
  };
  // Placed after a good entry below, to show that one mistyped field loses the good entry too.
  Json negative = offered("fox", p);
  negative["bytes"] = -1;
  Json names_not_strings = offered("fox", p);
  names_not_strings["name"] = {{"en", 5}};
  for (const Bad& b : std::vector<Bad>{
           {to_json_text(Json{{"mibos", Json::array({offered("ok", p), negative})}}), "integer `-1`, expected u64"},
           {to_json_text(Json{{"mibos", Json::array({names_not_strings})}}), "invalid type"},
           {R"({"other": []})", "missing field `mibos`"},
           {R"({"mibos": []} x)", "trailing characters"},
           {R"({"mibos": [], "mibos": []})", "duplicate"}}) {
    auto r = read_catalogue(b.text, kSite);
    ASSERT_FALSE(r.ok()) << b.text;
    EXPECT_EQ(r.error().key(), "error.mibo.store_unreadable");
    // Only a part of the detail is compared, so the rest of the parser's wording may change.
    EXPECT_NE(r.error().param("detail")->find(b.detail), std::string::npos) << *r.error().param("detail");
  }
}

// Follows the cache by counting requests: each full fetch here costs three, one catalogue and two
// previews.
TEST_F(Store, CataloguesAreKeptForAnHourWithTheirPreviews) {
  serve_catalogue(Json::array({offered("fox", fox_), offered("owl", fox_)}));
  served_[std::string(kSite) + "/assets/mibos/fox.webp"] = "picture";
  auto first = fetch_catalogue(env_, cache_, false);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)[0].preview, data_url("image/webp", "picture"));
  EXPECT_EQ((*first)[1].preview, "");  // not served: no picture, no error
  EXPECT_EQ(fetched_.size(), 3u);

  // One minute short of the limit, so no request is added.
  now_ += std::chrono::minutes(59);
  ASSERT_TRUE(fetch_catalogue(env_, cache_, false).ok());
  EXPECT_EQ(fetched_.size(), 3u);
  // The forced refresh stores its list at minute 59, and the hour counts anew from there.
  ASSERT_TRUE(fetch_catalogue(env_, cache_, true).ok());
  EXPECT_EQ(fetched_.size(), 6u);
  // The clock is now at minute 119 and the list is exactly 60 minutes old, which already counts as
  // stale.
  now_ += std::chrono::minutes(60);
  ASSERT_TRUE(fetch_catalogue(env_, cache_, false).ok());
  EXPECT_EQ(fetched_.size(), 9u);

  // A failed fetch leaves the cached list as it was.
  served_.clear();
  // Nothing is served any more, so a refresh must fail; the plain call after it succeeds because
  // the list from minute 119 is still cached.
  auto failed = fetch_catalogue(env_, cache_, true);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().key(), "error.network.failed");
  EXPECT_TRUE(fetch_catalogue(env_, cache_, false).ok());
}

// Covers the three states: a different digest, the same digest, a form that is not installed, and
// one with no digest on record.
TEST_F(Store, StatesAgainstTheInstalledForms) {
  ASSERT_TRUE(install_package(target_.forms_dir, fox_).ok());
  PackageSpec owl;
  owl.info = R"({"format": 1, "id": "owl", "name": {"en": "Owl"}})";
  ASSERT_TRUE(install_package(target_.forms_dir, owl.build()).ok());
  PackageSpec bee;
  bee.info = R"({"format": 1, "id": "bee", "name": {"en": "Bee"}})";
  ASSERT_TRUE(install_package(target_.forms_dir, bee.build()).ok());
  // A form whose descriptor records no package digest.
  pet_testing::write_file(target_.forms_dir / "bee" / "mibo.json", R"({"format": 1, "id": "bee", "name": {"en": "Bee"}})");

  // The catalogue's owl is built from other bytes than the installed one, so the digests differ
  // and the state is "update".
  serve_catalogue(Json::array({offered("owl", "a newer owl"), offered("fox", fox_), offered("cat", fox_),
                               offered("bee", "anything")}));
  store_thread(env_, context_, target_.forms_dir, cache_, false);
  ModuleEvent e = last_event();
  ASSERT_EQ(e.name, "store");
  std::vector<std::string> states;
  for (const auto& entry : e.payload["mibos"]) states.push_back(entry["id"].get<std::string>() + " " + entry["state"].get<std::string>());
  EXPECT_EQ(states, (std::vector<std::string>{"owl update", "fox here", "cat new", "bee here"}));
  // Compares the whole entry, which shows that the address and digest are not sent to the page and
  // that a preview that was not served arrives as an empty string.
  EXPECT_EQ(e.payload["mibos"][1],
            (Json{{"bytes", fox_.size()}, {"id", "fox"}, {"name", {{"en", "A fox"}}}, {"preview", ""}, {"state", "here"}}));

  served_.clear();
  // Refresh is needed here: without it the cached list would answer and no failure would be seen.
  store_thread(env_, context_, target_.forms_dir, cache_, true);
  EXPECT_EQ(last_event().name, "store_failed");
  EXPECT_EQ(last_event().payload["error"]["key"], "error.network.failed");
}

// Runs the failing downloads first, checks that they left no trace, and then lets one succeed on
// the same fixture.
TEST_F(Store, DownloadsAreCheckedBeforeTheyInstall) {
  const std::string url = std::string(kSite) + "/downloads/mibos/";
  PackageSpec owl;
  owl.info = R"({"format": 1, "id": "owl", "name": {"en": "Owl"}})";
  const std::string owl_bytes = owl.build();
  Json upper = offered("upper", fox_);
  // The upper-case digest still has 64 characters, so the entry is listed and fails only at the
  // comparison after the download.
  upper["sha256"] = [&] {
    std::string d = sha256_hex(fox_);
    for (char& c : d) c = char(std::toupper(static_cast<unsigned char>(c)));
    return d;
  }();
  // The entry is correct; the body served below lacks its last byte, so the size check catches it.
  Json short_body = offered("short", fox_);
  Json other_digest = offered("digest", fox_);
  other_digest["sha256"] = sha256_hex("something else");
  // A catalogue entry whose package installs another form.
  Json impostor = offered("impostor", owl_bytes);
  // "gone" is listed but its package is not served, so it fails at the network, while "never" is
  // not listed at all.
  serve_catalogue(Json::array({offered("fox", fox_), upper, short_body, other_digest, impostor, offered("gone", fox_)}));
  served_[url + "fox.mibo"] = fox_;
  served_[url + "upper.mibo"] = fox_;
  served_[url + "short.mibo"] = fox_.substr(0, fox_.size() - 1);
  served_[url + "digest.mibo"] = fox_;
  // Size and digest match the entry, so this one passes the check in download_thread and is
  // refused by install_package_as, because the package holds "owl".
  served_[url + "impostor.mibo"] = owl_bytes;

  struct Case {
    std::string id;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"upper", "error.mibo.download_broken"},
                                         {"short", "error.mibo.download_broken"},
                                         {"digest", "error.mibo.download_broken"},
                                         {"impostor", "error.mibo.download_broken"},
                                         {"gone", "error.network.failed"},
                                         {"never", "error.mibo.not_offered"}}) {
    // The first case fetches the catalogue; the clock stands still, so the others find it in the
    // cache.
    download_thread(env_, context_, target_, cache_, c.id);
    ModuleEvent e = last_event();
    EXPECT_EQ(e.name, "download_failed") << c.id;
    EXPECT_EQ(e.payload["id"], c.id);
    EXPECT_EQ(e.payload["error"]["key"], c.error) << c.id;
    EXPECT_FALSE(fs::exists(target_.forms_dir / "owl")) << c.id;
  }
  // Both outcomes are fine, since the forms directory need not exist before a first install.
  EXPECT_TRUE(!fs::exists(target_.forms_dir) || fs::is_empty(target_.forms_dir));
  EXPECT_TRUE(counted_.empty());
  EXPECT_FALSE(target_.reload->load());

  download_thread(env_, context_, target_, cache_, "fox");
  ModuleEvent done = last_event();
  EXPECT_EQ(done.name, "downloaded");
  EXPECT_EQ(done.payload["mibo"]["id"], "fox");
  EXPECT_EQ(counted_, std::vector<std::string>{"pet.downloaded"});
  EXPECT_TRUE(target_.reload->load());
  // Now listed as here.
  store_thread(env_, context_, target_.forms_dir, cache_, false);
  // The list comes from the cache, but the state is worked out against the forms on disk each
  // time, so the new form shows at once.
  EXPECT_EQ(last_event().payload["mibos"][0]["state"], "here");
}

TEST_F(Store, ThreadsThatCannotStartReport) {
  // Refuses without running the body, so the event checked below can come only from start_store or
  // start_download itself.
  env_.start = [](std::string, std::function<void()>) -> Result<void, std::string> { return Err{std::string("no")}; };
  auto cache = std::make_shared<CatalogueCache>();
  start_store(env_, context_, target_, cache, false);
  EXPECT_EQ(last_event().name, "store_failed");
  EXPECT_EQ(last_event().payload["error"]["key"], "error.pet.thread");
  start_download(env_, context_, target_, cache, "fox");
  EXPECT_EQ(last_event().name, "download_failed");
  EXPECT_EQ(last_event().payload["id"], "fox");
}

// Repeats download and listing with curl in place of the fake, so that addresses, certificates and
// the size cap are exercised for real.
TEST_F(Store, ThroughCurlAgainstALoopbackServer) {
  std::string catalogue;
  std::map<std::string, std::string> files;
  testing::TestTlsServer server(dir_ / "tls", [&](const std::string& request) {
    std::string head = request.substr(0, request.find("\r\n"));
    // Cuts the path out of the request line. For "GET /v1/mibos.json HTTP/1.1" the last space is
    // at 18, so 14 characters are taken from position 4.
    std::string path = head.substr(4, head.rfind(' ') - 4);
    // The catalogue and files are captured by reference, so what the test assigns later is what
    // gets served; an empty body stands for "not found".
    std::string body = path == "/v1/mibos.json" ? catalogue : files.count(path) ? files[path] : "";
    if (body.empty()) return std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
  });
  ASSERT_TRUE(server.ready());
  const std::string ca = server.ca_file().string();
  env_.fetch = [ca](const std::string& url, uint64_t timeout, uint64_t cap) -> Result<std::string> {
    TW_TRY(require_https(url));
    // The server's own certificate authority is handed to curl, and proxies are bypassed so that
    // the request stays on this machine.
    return curl(CurlCall{{"--cacert", ca, "--noproxy", "*", url}, std::nullopt, timeout, cap});
  };
  env_.endpoint = server.url("/v1");
  // The origin must be the server's, or the address prefixes checked by acceptable would not match
  // and the list would be empty.
  env_.site_origin = server.url("");
  files["/assets/mibos/fox.webp"] = "preview bytes";
  files["/downloads/mibos/fox.mibo"] = fox_;
  catalogue = to_json_text(Json{{"mibos", Json::array({offered("fox", fox_, env_.site_origin)})}});

  download_thread(env_, context_, target_, cache_, "fox");
  ASSERT_EQ(last_event().name, "downloaded") << last_event().payload.dump();
  EXPECT_TRUE(form_json_exists(target_.forms_dir, "fox"));
  store_thread(env_, context_, target_.forms_dir, cache_, false);
  EXPECT_EQ(last_event().payload["mibos"][0]["preview"], data_url("image/webp", "preview bytes"));

  // Leading spaces are valid in JSON, so the text would still parse; it is the 307200 bytes of
  // padding, over the cap of 262144, that make the fetch fail.
  catalogue = std::string(300 * 1024, ' ') + catalogue;  // over the catalogue's cap
  store_thread(env_, context_, target_.forms_dir, cache_, true);
  EXPECT_EQ(last_event().name, "store_failed");
}

}  // namespace
}  // namespace tw
