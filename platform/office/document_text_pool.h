// Runs document text extractions off the caller's thread, on a few named
// worker threads behind a bounded queue, so neither a burst of previews nor
// one slow file can take more than a fixed share of threads and memory (each
// extraction holds its archive, up to 64 MiB, and one part at a time).
// Every accepted request gets exactly one reply: the JSON text, or "null"
// when the file gives nothing, the work failed, or it waited too long.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/office/office_text.h"

namespace tw {

class DocumentTextPool {
 public:
  using Reply = std::function<void(std::string json)>;
  using Job = std::function<std::string(const std::filesystem::path&, const Deadline&)>;

  struct Options {
    size_t workers = 2;
    size_t max_queued = 8;
    // The preview page stops waiting after 8 seconds; work past that is
    // wasted, so a request's deadline runs from when it was submitted.
    std::chrono::steady_clock::duration patience = std::chrono::seconds(8);
    Job job = document_text_reply;  // tests put a stand-in here
  };

  DocumentTextPool() : DocumentTextPool(Options{}) {}
  explicit DocumentTextPool(Options options);
  // Stops the workers after their current request; requests still queued
  // are answered "null".
  ~DocumentTextPool();
  DocumentTextPool(const DocumentTextPool&) = delete;
  DocumentTextPool& operator=(const DocumentTextPool&) = delete;

  // Queues the extraction of `path`; `reply` runs later on a worker thread.
  // False, without calling `reply`, when the queue is full or the pool is
  // stopping: the caller then answers "null" itself.
  [[nodiscard]] bool submit(std::filesystem::path path, Reply reply);

 private:
  struct Request {
    std::filesystem::path path;
    Reply reply;
    Deadline deadline;
  };
  void work();

  Options options_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Request> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace tw
