/*
 * Tests the pool through its replies, which a collector gathers from the worker threads as
 * "path=json" strings. Most tests replace the job with a small function, so that failure, a full
 * queue and a passed deadline can be brought about at will; the last runs the real extraction on
 * fixtures.
 */
#include "platform/office/document_text_pool.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>
#include <mutex>
#include <new>
#include <set>

namespace tw {
namespace {

using namespace std::chrono_literals;

// Collects replies by path; waits for a given number of them.
class Replies {
 public:
  DocumentTextPool::Reply for_path(std::string path) {
    // The reply holds a pointer to this object, so the tests declare it before the pool and it is
    // destroyed after the workers are joined.
    return [this, path](std::string json) {
      std::lock_guard lock(m_);
      got_.insert(path + "=" + json);
      cv_.notify_all();
    };
  }
  std::set<std::string> wait(size_t n) {
    std::unique_lock lock(m_);
    // After 30 seconds it returns what has arrived, so a lost reply fails the comparison instead
    // of hanging the test.
    cv_.wait_for(lock, 30s, [&] { return got_.size() >= n; });
    return got_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::set<std::string> got_;
};

TEST(DocumentTextPool, AnswersEveryAcceptedRequestOnce) {
  DocumentTextPool::Options options;
  options.job = [](const std::filesystem::path& p, const Deadline&) -> std::string {
    if (p == "throws") throw std::bad_alloc();
    return "\"" + p.string() + "\"";
  };
  Replies replies;
  {
    DocumentTextPool pool(options);
    for (const char* p : {"a", "b", "throws"}) ASSERT_TRUE(pool.submit(p, replies.for_path(p)));
    EXPECT_EQ(replies.wait(3), (std::set<std::string>{"a=\"a\"", "b=\"b\"", "throws=null"}));
  }
}

TEST(DocumentTextPool, QueueIsBoundedAndLeftoversAreAnsweredNullOnShutdown) {
  std::latch started(1), release(1);
  DocumentTextPool::Options options;
  options.workers = 1;
  options.max_queued = 2;
  options.job = [&](const std::filesystem::path& p, const Deadline&) -> std::string {
    if (p == "busy") {
      started.count_down();
      release.wait();
    }
    return "\"done\"";
  };
  Replies replies;
  // Declared outside the block because it must still run while the pool's destructor waits for the
  // busy worker.
  std::thread releaser;
  {
    DocumentTextPool pool(options);
    ASSERT_TRUE(pool.submit("busy", replies.for_path("busy")));
    // Until the worker has taken "busy", that request fills one of the two places and q2 would be
    // refused.
    started.wait();
    EXPECT_TRUE(pool.submit("q1", replies.for_path("q1")));
    EXPECT_TRUE(pool.submit("q2", replies.for_path("q2")));
    EXPECT_FALSE(pool.submit("q3", replies.for_path("q3")));  // full: the caller answers null itself
    // Shut down while the worker is still busy: the queued requests get null
    // once the worker has finished and been joined.
    releaser = std::thread([&] {
      // The pause gives the destructor time to set its flag; a worker released earlier could take
      // q1 and answer "done".
      std::this_thread::sleep_for(50ms);
      release.count_down();
    });
  }
  releaser.join();
  EXPECT_EQ(replies.wait(3), (std::set<std::string>{"busy=\"done\"", "q1=null", "q2=null"}));
}

TEST(DocumentTextPool, RequestsPastTheirDeadlineAreNotRead) {
  std::atomic<int> ran{0};
  DocumentTextPool::Options options;
  // With no patience the deadline falls at the moment of submission, so it has passed when a
  // worker looks.
  options.patience = 0s;
  options.job = [&](const std::filesystem::path&, const Deadline&) -> std::string {
    ++ran;
    return "\"read\"";
  };
  Replies replies;
  DocumentTextPool pool(options);
  ASSERT_TRUE(pool.submit("late", replies.for_path("late")));
  EXPECT_EQ(replies.wait(1), (std::set<std::string>{"late=null"}));
  EXPECT_EQ(ran, 0);
}

TEST(DocumentTextPool, ReadsRealDocuments) {
  Replies replies;
  DocumentTextPool pool;
  ASSERT_TRUE(pool.submit("fixtures/deck.pptx", replies.for_path("deck")));
  // The extension has four letters but is in none of the format lists, so the file is never opened
  // as an archive.
  ASSERT_TRUE(pool.submit("fixtures/words.fodt", replies.for_path("fodt")));
  EXPECT_EQ(replies.wait(2),
            (std::set<std::string>{R"(deck={"kind":"slides","slides":[["Welcome","Second <line>\nbroken"],[],["Thanks"]],"more":false})",
                                   "fodt=null"}));
}

}  // namespace
}  // namespace tw
