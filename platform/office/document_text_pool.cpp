/*
 * Hands requests from submit() to worker threads through a queue guarded by one mutex. The same
 * mutex guards the stopping flag, while jobs and replies run outside it, so a slow one does not
 * hold up submit(). The destructor sets the flag, joins the workers and then answers what was
 * left.
 */
#include "platform/office/document_text_pool.h"

#include <cstdio>
#include <exception>

#include "core/log.h"
#include "core/thread.h"

namespace tw {

DocumentTextPool::DocumentTextPool(Options options) : options_(std::move(options)) {
  for (size_t i = 0; i < options_.workers; ++i) {
    auto thread = spawn_named("office-text", [this] { work(); });
    if (!thread.ok()) {
      log_line("peek", "could not start a document reader: " + thread.error());
      // The pool goes on with the threads it has; with none, submit() refuses each request.
      break;
    }
    workers_.push_back(std::move(thread.value()));
  }
}

DocumentTextPool::~DocumentTextPool() {
  std::deque<Request> left;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Emptying the queue under the lock leaves these requests to the destructor alone.
    left.swap(queue_);
  }
  wake_.notify_all();
  for (auto& t : workers_) t.join();
  for (auto& r : left) r.reply("null");
}

bool DocumentTextPool::submit(std::filesystem::path path, Reply reply) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || workers_.empty() || queue_.size() >= options_.max_queued) return false;
    queue_.push_back(Request{std::move(path), std::move(reply), Deadline::after(options_.patience)});
  }
  wake_.notify_one();
  return true;
}

void DocumentTextPool::work() {
  for (;;) {
    Request request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Tested before the queue, so a stopping worker takes no further request.
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
    }
    // Stays "null" when the deadline has passed or the job throws.
    std::string json = "null";
    if (!request.deadline.passed()) {
      try {
        json = options_.job(request.path, request.deadline);
      } catch (const std::exception& e) {
        // Out of memory, most likely; the page falls back as for any file
        // without text.
        log_line("peek", std::string("could not read the document: ") + e.what());
      }
    }
    request.reply(std::move(json));
  }
}

}  // namespace tw
