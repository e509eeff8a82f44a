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
    auto sink = std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard l(lock);
      seen.push_back(std::move(e));
      arrived.notify_all();
    });
    return FastModeEmitter{std::move(module), sink};
  }
  bool wait_for(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    std::unique_lock l(lock);
    return arrived.wait_for(l, limit, [&] { return seen.size() >= n; });
  }
};

TEST(FastMode, StatusIsNeverAvailableAndNeedsNoRunningModule) {
  auto reply = fast_mode_call("fast_status", std::nullopt, "disk.usage");
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value().dump(), R"({"available":false,"enabled":false})");
  EXPECT_FALSE(fast_mode_call("summary", std::nullopt, "disk.usage"));
}

TEST(FastMode, EnableRepliesAtOnceAndReportsUnsupported) {
  Events events;
  auto reply = fast_mode_call("enable_fast", events.emitter("search.files"), "search.files");
  ASSERT_TRUE(reply && reply->ok());
  EXPECT_EQ(reply->value(), Json::object());
  ASSERT_TRUE(events.wait_for(1));
  std::lock_guard l(events.lock);
  ASSERT_EQ(events.seen.size(), 1u);
  EXPECT_EQ(events.seen[0].module, "search.files");
  EXPECT_EQ(events.seen[0].name, "fast");
  EXPECT_EQ(events.seen[0].payload.dump(), R"({"enabled":false,"error":{"key":"error.elevated.unsupported"}})");
}

TEST(FastMode, DisableReportsOffOnTheCallersThread) {
  Events events;
  auto reply = fast_mode_call("disable_fast", events.emitter("disk.usage"), "disk.usage");
  ASSERT_TRUE(reply && reply->ok());
  std::lock_guard l(events.lock);
  ASSERT_EQ(events.seen.size(), 1u);  // sent before the reply
  EXPECT_EQ(events.seen[0].payload.dump(), R"({"enabled":false})");
}

TEST(FastMode, NotRunningRefusesAndSendsNothing) {
  for (const char* method : {"enable_fast", "disable_fast"}) {
    auto reply = fast_mode_call(method, std::nullopt, "disk.usage");
    ASSERT_TRUE(reply);
    ASSERT_FALSE(reply->ok());
    EXPECT_EQ(reply->error(), Message("error.module.not_running").with("id", "disk.usage"));
  }
}

TEST(FastMode, ChecksSendNothing) {
  Events events;
  for (int i = 0; i < 3; ++i) start_fast_mode_check(events.emitter("search.files"));
  EXPECT_FALSE(events.wait_for(1, std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace tw
