/*
 * Tests the fast mode methods through a small probe module and a collector for the events it
 * sends. A call goes through the probe's method table to the shared handlers; the reply comes back
 * as a result, while a change of state arrives as a "fast" event through the emitter. An event may
 * come from another thread, so the collector guards its list with a mutex, and a test waits for a
 * count or takes the lock before it reads the list.
 */
#include "modules/fast/fast_mode.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

namespace tw {
namespace {

// Collects the events a module sends.
struct Events {
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<ModuleEvent> seen;

  FastModeEmitter emitter(std::string module) {
    // The sink holds a bare pointer to this object, so the Events must outlive every copy of the
    // emitter that can still send.
    auto sink = std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard l(lock);
      seen.push_back(std::move(e));
      arrived.notify_all();
    });
    return FastModeEmitter{std::move(module), sink};
  }
  bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock l(lock);
    // The condition is tested before sleeping, so an event that came earlier counts at once; on a
    // timeout the result is false.
    return arrived.wait_for(l, limit, [&] { return seen.size() >= n; });
  }
};

// A module that answers fast mode alone, running while it has an emitter.
class Probe {
 public:
  explicit Probe(std::string id, std::optional<FastModeEmitter> emitter = std::nullopt) : emitter_(std::move(emitter)) {
    manifest_.id = std::move(id);
  }
  const ModuleManifest& manifest() const { return manifest_; }
  bool running() const { return emitter_.has_value(); }
  // Valid only while running() is true, as the optional is dereferenced without a check.
  FastModeEmitter fast_emitter() const { return *emitter_; }

  Result<Json> call(std::string_view method) { return kMethods.call(*this, method, Json::object()); }

 private:
  static const MethodTable<Probe> kMethods;
  ModuleManifest manifest_;
  std::optional<FastModeEmitter> emitter_;
};

const MethodTable<Probe> Probe::kMethods{{}, fast_mode_methods<Probe>()};

TEST(FastMode, StatusIsNeverAvailableAndNeedsNoRunningModule) {
  Probe stopped("disk.usage");
  auto reply = stopped.call("fast_status");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value().dump(), R"({"available":false,"enabled":false})");
  EXPECT_EQ(stopped.call("summary").error().key(), "error.module.unknown_method");
}

TEST(FastMode, EnableRepliesAtOnceAndReportsUnsupported) {
  Events events;
  // The probe is a temporary and is gone after this statement, so the event awaited below has to
  // travel through a copy of its emitter.
  auto reply = Probe("search.files", events.emitter("search.files")).call("enable_fast");
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply.value(), Json::object());
  ASSERT_TRUE(events.wait_for(1));
  std::lock_guard l(events.lock);
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].module, "search.files");
  EXPECT_EQ(events.seen[0].name, "fast");
  EXPECT_EQ(events.seen[0].payload.dump(), R"({"enabled":false,"error":{"key":"error.elevated.unsupported"}})");
}

TEST(FastMode, DisableReportsOffOnTheCallersThread) {
  Events events;
  auto reply = Probe("disk.usage", events.emitter("disk.usage")).call("disable_fast");
  ASSERT_TRUE(reply.ok());
  std::lock_guard l(events.lock);
  ASSERT_EQ(events.seen.size(), 1u);  // sent before the reply
  EXPECT_EQ(events.seen[0].payload.dump(), R"({"enabled":false})");
}

TEST(FastMode, NotRunningRefusesAndSendsNothing) {
  for (const char* method : {"enable_fast", "disable_fast"}) {
    auto reply = Probe("disk.usage").call(method);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), Message("error.module.not_running").with("id", "disk.usage"));
  }
}

TEST(FastMode, ChecksSendNothing) {
  Events events;
  for (int i = 0; i < 3; ++i) start_fast_mode_check(events.emitter("search.files"));
  // Silence can only be seen by waiting out the limit, so a passing run takes the full 200 ms.
  EXPECT_FALSE(events.wait_for(1, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace tw
