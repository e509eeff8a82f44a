/*
 * Drives AutostartModule over fakes of the start-up source and the signature checker, and gathers
 * what it emits in a locked list that the tests can wait on. A test starts the module, makes calls
 * with JSON arguments and then waits for the event that a background thread sends. To show that an
 * event does not come, a test destroys the module first and counts afterwards, because by then its
 * threads have ended. The fakes' hold and release fix the order in which overlapping work runs.
 */
#include "modules/autostart_items/autostart_items_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/args.h"
#include "core/host/host_test_support.h"
#include "core/testing/patience.h"
#include "platform/signature/signature_fake.h"
#include "platform/startup/startup_fake.h"

namespace tw {
namespace {

using namespace std::chrono_literals;

// One mutex guards the list, since the module's threads append to it while the test's thread
// counts or sleeps until an event arrives.
class Events {
 public:
  // The returned function captures `this`, so this object must outlive every thread that may still
  // emit.
  EventSink sink() {
    return std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard lock(mu_);
      list_.push_back(std::move(e));
      cv_.notify_all();
    });
  }
  // Waits (at most 10 s) for the n-th event of that name and returns it.
  ModuleEvent wait(const std::string& name, size_t n = 1) {
    std::unique_lock lock(mu_);
    // The result of wait_for is not needed: after a timeout the loop below finds fewer than n
    // matches and falls through to the failure.
    cv_.wait_for(lock, tw::testing::kPatience, [&] { return count_locked(name) >= n; });
    size_t seen = 0;
    // `seen` rises only when the name matches, so with "items", "signatures", "signatures" in the
    // list and n = 2 the third entry is returned.
    for (const auto& e : list_)
      if (e.name == name && ++seen == n) return e;
    // ADD_FAILURE marks the test as failed but lets it run on, so the caller still gets an event,
    // an empty one.
    ADD_FAILURE() << "no event " << name << " #" << n;
    return {};
  }
  size_t count(const std::string& name) {
    std::lock_guard lock(mu_);
    return count_locked(name);
  }

 private:
  // The caller must hold mu_: count takes it first and the predicate in wait runs with it held.
  // Taking it here too would lock a non-recursive mutex twice.
  size_t count_locked(const std::string& name) const {
    return std::count_if(list_.begin(), list_.end(), [&](const auto& e) { return e.name == name; });
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ModuleEvent> list_;
};

// `exists` is separate from `program` so that a job can name a program that is missing on disk.
// The location follows from the label: "c" gives "/units/c".
AutostartItem job(std::string label, std::optional<std::string> program, bool exists) {
  AutostartItem item;
  item.kind = ItemKind::user_agent;
  item.label = label;
  item.program = program;
  item.program_exists = exists;
  item.location = "/units/" + label;
  item.reveal = item.location;
  item.enabled = true;
  item.running = false;
  return item;
}

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() {
    // Jobs a and d share one program, b has none and c names a missing one, so a single list
    // covers a shared check and two reasons for a null signature.
    source_->set_jobs({job("a", "/bin/a", true), job("b", std::nullopt, false), job("c", "/bin/missing", false),
                       job("d", "/bin/a", true)});
    checker_->verdicts["/bin/a"] = Signature{Signature::Valid{"Maintainer", false}};
    AutostartDeps deps;
    deps.source = source_;
    deps.checker = checker_;
    deps.own_program = [this] { return own_program_; };
    // The flags are read when the callback runs, so a test can switch failure on after the module
    // is built. The path is recorded before the flag is looked at.
    deps.reveal = [this](const std::string& path) -> Status {
      revealed_.push_back(path);
      if (reveal_fails_) return Message("error.disk.reveal_failed").with("path", path).with("detail", "no such file");
      return {};
    };
    deps.open_settings = [this]() -> Status {
      ++settings_opened_;
      if (settings_fail_) return Message("error.search.open_failed").with("path", "/x").with("detail", "the file did not open");
      return {};
    };
    module_ = std::make_unique<AutostartModule>(std::move(deps));
  }

  // The module's threads emit into `events_`, so it goes first.
  ~ModuleTest() override { module_.reset(); }

  // ASSERT_TRUE needs a function that returns void, and on failure it leaves only this helper, not
  // the test that called it.
  void start() {
    ModuleContext context;
    context.id = "autostart.items";
    context.events = events_.sink();
    // The module gets the shared holder and not a fixed string, so a later set reaches it while it
    // runs.
    context.language = language_;
    ASSERT_TRUE(module_->start(context).ok());
  }

  // `args` must be valid JSON text, as the parse result is dereferenced directly.
  Result<Json> call(const std::string& method, const char* args = "null") {
    return module_->call(method, *parse_json(args));
  }

  std::shared_ptr<FakeStartupSource> source_ = std::make_shared<FakeStartupSource>();
  std::shared_ptr<FakeSignatureChecker> checker_ = std::make_shared<FakeSignatureChecker>();
  // Members are destroyed in reverse order, so events_ would go before this one; the reset in the
  // destructor turns that order round.
  std::unique_ptr<AutostartModule> module_;
  Events events_;
  std::optional<std::string> own_program_;
  std::shared_ptr<Guarded<std::string>> language_ = std::make_shared<Guarded<std::string>>("en");
  std::vector<std::string> revealed_;
  bool reveal_fails_ = false;
  bool settings_fail_ = false;
  int settings_opened_ = 0;
};

TEST_F(ModuleTest, ListThenOneSignaturesEventInItemOrder) {
  start();
  auto reply = call("list");
  ASSERT_TRUE(reply.ok());
  ASSERT_EQ(reply->size(), 4u);
  EXPECT_EQ((*reply)[0]["label"], "a");
  // The list answers before any verdict is known; signatures arrive later, in an event whose array
  // follows the item positions.
  EXPECT_TRUE((*reply)[0]["signature"].is_null());
  ModuleEvent e = events_.wait("signatures");
  EXPECT_EQ(e.module, "autostart.items");
  ASSERT_EQ(e.payload.size(), 4u);
  EXPECT_EQ(e.payload[0], Json::parse(R"({"state":"valid","signer":"Maintainer","catalog":false})"));
  EXPECT_TRUE(e.payload[1].is_null());  // no program
  EXPECT_TRUE(e.payload[2].is_null());  // program missing on disk
  // Item d runs the same program as a, so it receives that verdict too.
  EXPECT_EQ(e.payload[3], e.payload[0]);
  EXPECT_EQ(checker_->checks(), 1u);  // one program, checked once
  // The module's threads end here, so a second event would be in the list by the time it is
  // counted.
  module_.reset();
  EXPECT_EQ(events_.count("signatures"), 1u);
}

// A build installed from source is owned by no package; our own program is
// still not shown as an unsigned stranger. Other verdicts on it stand.
TEST_F(ModuleTest, OurOwnProgramIsNotFlaggedUnsigned) {
  own_program_ = "/usr/local/bin/tidewell";
  // Three cases: our own path, unsigned, becomes null; another unsigned program stays reported; a
  // second spelling of our path, with a double slash, keeps its invalid verdict.
  source_->set_jobs({job("own", "/usr/local/bin/tidewell", true), job("stranger", "/usr/local/bin/x", true),
                     job("again", "/usr/local/bin//tidewell", true)});
  checker_->verdicts["/usr/local/bin/tidewell"] = Signature{Signature::Unsigned{}};
  checker_->verdicts["/usr/local/bin//tidewell"] = Signature{Signature::Invalid{InvalidReason::tampered, "M"}};
  checker_->verdicts["/usr/local/bin/x"] = Signature{Signature::Unsigned{}};
  start();
  ASSERT_TRUE(call("list").ok());
  ModuleEvent e = events_.wait("signatures");
  ASSERT_EQ(e.payload.size(), 3u);
  EXPECT_TRUE(e.payload[0].is_null());
  EXPECT_EQ(e.payload[1], Json::parse(R"({"state":"unsigned"})"));
  EXPECT_EQ(e.payload[2]["state"], "invalid");
}

// The login items are named in the app's language of the moment.
TEST_F(ModuleTest, ListingsFollowTheAppsLanguage) {
  language_->set("ja");
  start();
  ASSERT_TRUE(call("list").ok());
  // There is no restart between the lists, so the second one shows that the language is read at
  // each call and not kept from the start.
  language_->set("zh-CN");
  ASSERT_TRUE(call("list").ok());
  EXPECT_EQ(source_->languages(), (std::vector<std::string>{"ja", "zh-CN"}));
}

TEST_F(ModuleTest, OnlyTheLatestListReportsSignatures) {
  start();
  // Holding the checker keeps the first check unfinished, so that both lists have a check under
  // way when release lets them go.
  checker_->hold();
  ASSERT_TRUE(call("list").ok());
  // Without this wait the second list could come before the first check had begun, and the test
  // would miss the case of an outdated check that is already running.
  checker_->wait_started(1);
  ASSERT_TRUE(call("list").ok());
  checker_->wait_started(2);
  checker_->release();
  module_.reset();  // waits for both checks
  // Both checks ran, but the first belongs to a list that has been replaced, so its verdicts are
  // dropped.
  EXPECT_EQ(events_.count("signatures"), 1u);
}

TEST_F(ModuleTest, StopSilencesARunningCheck) {
  start();
  checker_->hold();
  ASSERT_TRUE(call("list").ok());
  checker_->wait_started(1);
  // The check is still held here, so stop must return without waiting for it. The verdict comes
  // only after the release and must then stay unsent.
  module_->stop();
  checker_->release();
  module_.reset();
  EXPECT_EQ(events_.count("signatures"), 0u);
}

TEST_F(ModuleTest, ListWithoutAContextStillAnswers) {
  // The module was never started, so there is no sink to emit to: the list is still answered, but
  // no check is run.
  auto reply = call("list");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->size(), 4u);
  module_.reset();
  EXPECT_EQ(checker_->checks(), 0u);
}

TEST_F(ModuleTest, RevealLooksUpTheLastList) {
  start();
  // Nothing has been listed yet, so even index 0 is unknown.
  EXPECT_EQ(call("reveal", R"({"index": 0})").error(), Message("error.autostart.unknown_item"));
  ASSERT_TRUE(call("list").ok());
  // Arguments may be an object or an array by position, and an extra field is ignored; all three
  // forms reveal the item at index 2.
  ASSERT_TRUE(call("reveal", R"({"index": 2})").ok());
  ASSERT_TRUE(call("reveal", "[2]").ok());
  ASSERT_TRUE(call("reveal", R"({"index": 2, "extra": true})").ok());
  EXPECT_EQ(revealed_, (std::vector<std::string>{"/units/c", "/units/c", "/units/c"}));
  // With four items the valid indexes are 0 to 3, so 4 is the first one past the end.
  EXPECT_EQ(call("reveal", R"({"index": 4})").error(), Message("error.autostart.unknown_item"));
  reveal_fails_ = true;
  EXPECT_EQ(call("reveal", R"({"index": 0})").error().key(), "error.disk.reveal_failed");

  // A stop drops the last list, so an index taken from it no longer works after a restart.
  module_->stop();
  start();
  EXPECT_EQ(call("reveal", R"({"index": 0})").error(), Message("error.autostart.unknown_item"));
}

TEST_F(ModuleTest, ArgumentErrors) {
  start();
  // Details are compared as whole strings, so a change of wording in the argument errors fails
  // this test.
  struct Case {
    const char* method;
    const char* args;
    const char* detail;
  } cases[] = {
      {"reveal", R"({"index": -1})", "invalid value: integer `-1`, expected usize"},
      {"reveal", R"({"index": 1.5})", "invalid type: floating point `1.5`, expected usize"},
      {"reveal", R"({"index": "2"})", "invalid type: string \"2\", expected usize"},
      {"reveal", "{}", "missing field `index`"},
      {"login_items", R"({"prompt": 5})", "invalid type: integer `5`, expected a string"},
      {"login_items", "{}", "missing field `prompt`"},
      {"login_items", "7", "invalid type: integer `7`, expected struct LoginItemsArgs"},
  };
  for (const auto& c : cases) {
    auto r = call(c.method, c.args);
    // Stops the test before error() is asked of a result that holds none.
    ASSERT_FALSE(r.ok()) << c.method << " " << c.args;
    EXPECT_EQ(r.error(), bad_args(c.method, c.detail)) << c.args;
  }
  EXPECT_EQ(call("refresh").error(), unknown_method("autostart.items", "refresh"));
}

TEST_F(ModuleTest, LoginItemsNeedsTheRunningModule) {
  // The arguments are well formed, so the refusal comes from the missing start alone; `list` does
  // work in that state.
  EXPECT_EQ(call("login_items", R"(["text"])").error(),
            Message("error.module.not_running").with("id", "autostart.items"));
}

TEST_F(ModuleTest, LoginItemsReadAddsThemToEveryLaterList) {
  start();
  BackgroundTaskRecord r;
  r.uid = source_->uid;
  r.name = "Login App";
  r.developer = "Dev";
  r.url_path = "/apps/Login.app";
  r.type_code = 0x4;
  r.enabled = true;
  // Each read takes the next outcome in this order: cancelled, one record, the same record
  // renamed, and an error.
  source_->push_outcome(LoginItemsCancelled{});
  source_->push_outcome(std::vector<BackgroundTaskRecord>{r});
  r.name = "Renamed";
  source_->push_outcome(std::vector<BackgroundTaskRecord>{r});
  source_->push_outcome(login_items_error("boom"));

  // 300 characters, two bytes each: the dialog gets the first 200.
  std::string prompt;
  for (int i = 0; i < 300; ++i) prompt += "\xC3\xA9";
  auto reply = module_->call("login_items", Json::array({prompt}));
  ASSERT_TRUE(reply.ok());
  // The reply only says that the read has begun; its outcome comes as an event.
  EXPECT_EQ(*reply, Json::object());
  EXPECT_EQ(events_.wait("login_items").payload, Json::parse(R"({"cancelled": true})"));
  // The cut counts characters: 200 of them at two bytes each are 400 bytes. A cut at 200 bytes
  // would pass only 100 characters.
  EXPECT_EQ(source_->prompts()[0], prompt.substr(0, 400));
  EXPECT_EQ(call("list")->size(), 4u);  // still no login items
  // Waiting here lets this list report before a newer one replaces it, which the wait for the
  // second "signatures" event below relies on.
  EXPECT_EQ(events_.wait("signatures", 1).payload.size(), 4u);

  ASSERT_TRUE(call("login_items", R"({"prompt": "p"})").ok());
  // A successful read sends a complete new list: the four jobs at 0 to 3, then the login item at
  // 4.
  ModuleEvent items = events_.wait("items");
  ASSERT_EQ(items.payload.size(), 5u);
  EXPECT_EQ(items.payload[4]["kind"], "login_item");
  EXPECT_EQ(items.payload[4]["label"], "Login App");
  EXPECT_EQ(items.payload[4]["developer"], "Dev");
  // Its list is the one that "reveal" and the signatures follow.
  EXPECT_EQ(events_.wait("signatures", 2).payload.size(), 5u);
  EXPECT_EQ(call("list")->size(), 5u);

  // The dump outlives a stop; a new read replaces it.
  module_->stop();
  start();
  EXPECT_EQ((*call("list"))[4]["label"], "Login App");
  ASSERT_TRUE(call("login_items", R"({"prompt": "p"})").ok());
  EXPECT_EQ(events_.wait("items", 2).payload[4]["label"], "Renamed");

  ASSERT_TRUE(call("login_items", R"({"prompt": "p"})").ok());
  // The cancelled read sent the first "login_items" event and the successful reads sent "items",
  // so the failed read is the second of this name.
  EXPECT_EQ(events_.wait("login_items", 2).payload,
            Json::parse(R"({"error": {"key": "error.autostart.login_items", "params": {"detail": "boom"}}})"));
  EXPECT_EQ((*call("list"))[4]["label"], "Renamed");  // a failed read keeps the last dump
}

TEST_F(ModuleTest, AReadStillWaitingEndsWhenTheModuleGoesAway) {
  start();
  source_->hold();
  ASSERT_TRUE(call("login_items", R"(["p"])").ok());
  // Makes sure that the read has begun, so that the stop meets a read in progress and not one that
  // never ran.
  source_->wait_reads(1);
  module_->stop();
  module_.reset();  // gives up the read instead of waiting for the dialog
  EXPECT_EQ(events_.count("items"), 0u);
}

TEST_F(ModuleTest, OpenSettings) {
  start();
  EXPECT_EQ(*call("open_settings"), Json::object());
  settings_fail_ = true;
  // Only the detail of the dependency's error is taken over; the key becomes the module's own and
  // the path is left out.
  EXPECT_EQ(call("open_settings").error(),
            Message("error.autostart.open_settings").with("detail", "the file did not open"));
  // The callback counts before it looks at the failure flag, so the failed call is included.
  EXPECT_EQ(settings_opened_, 2);
}

}  // namespace
}  // namespace tw
