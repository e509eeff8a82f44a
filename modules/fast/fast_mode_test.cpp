#include "modules/fast/fast_mode.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tw {
namespace {

using namespace std::chrono_literals;

struct Sink {
  std::mutex lock;
  std::condition_variable cv;
  std::vector<ModuleEvent> events;
  ModuleContext context(std::string id) {
    ModuleContext c;
    c.id = std::move(id);
    c.events = std::make_shared<const std::function<void(ModuleEvent)>>([this](ModuleEvent e) {
      std::lock_guard l(lock);
      events.push_back(std::move(e));
      cv.notify_all();
    });
    return c;
  }
  bool wait_for(size_t n) {
    std::unique_lock l(lock);
    return cv.wait_for(l, 5s, [&] { return events.size() >= n; });
  }
};

TEST(FastMode, StatusEnableAndDisable) {
  EXPECT_EQ(fast_status_payload().dump(), R"({"available":false,"enabled":false})");
  Sink sink;
  auto search = sink.context("search.files");
  auto on = enable_fast_mode(search);
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(on->dump(), "{}");
  ASSERT_TRUE(sink.wait_for(1));
  EXPECT_EQ(sink.events[0].module, "search.files");
  EXPECT_EQ(sink.events[0].name, "fast");
  EXPECT_EQ(sink.events[0].payload.dump(), R"({"enabled":false,"error":{"key":"error.elevated.unsupported"}})");

  auto off = disable_fast_mode(sink.context("disk.usage"));
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(off->dump(), "{}");
  ASSERT_EQ(sink.events.size(), 2u);  // sent before the reply
  EXPECT_EQ(sink.events[1].module, "disk.usage");
  EXPECT_EQ(sink.events[1].payload.dump(), R"({"enabled":false})");
}

TEST(FastMode, ThreadsThatCannotStart) {
  Sink sink;
  FastThreadStarter refuse = [](std::string, std::function<void()>) -> Result<std::thread, std::string> {
    return Err{std::string("Resource temporarily unavailable")};
  };
  auto on = enable_fast_mode(sink.context("disk.usage"), refuse);
  ASSERT_FALSE(on.ok());
  EXPECT_EQ(on.error(), Message("error.elevated.failed").with("detail", "Resource temporarily unavailable"));
  start_fast_mode_check(sink.context("search.files"), refuse);  // silent
  start_fast_mode_check(sink.context("search.files"));
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(sink.events.empty());
}

}  // namespace
}  // namespace tw
