// How tidewell-find hands its hits to the output: each walking thread
// gathers whole records (a path and its NUL) in a buffer of its own and
// writes it in one go once it holds 64 KiB, when the thread runs out of work,
// or when the owner flushes every buffer (at the end, and now and then so a
// thread that is busy reading files holds nothing back for long). Records are
// never split between writes, so the reader always sees whole paths; the
// hits of different threads may come in any order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/search/tool/find_backend.h"

namespace tw::find {

class HitOutput : public HitSink {
 public:
  static constexpr size_t kFlushBytes = 64 * 1024;
  // Writes all of `bytes` or does not return (the output is gone).
  using Writer = std::function<void(std::string_view bytes)>;

  explicit HitOutput(Writer write);
  HitOutput(const HitOutput&) = delete;
  HitOutput& operator=(const HitOutput&) = delete;

  void hit(std::string_view path) override;
  // The calling thread's records.
  void idle() override;
  // Every thread's records; safe while threads still add hits.
  void flush_all();

 private:
  struct ThreadBuffer {
    std::mutex lock;
    std::string bytes;
  };
  ThreadBuffer& mine();
  // Under the buffer's lock.
  void write_out(ThreadBuffer& buffer);

  const uint64_t id_;
  Writer write_;
  std::mutex out_lock_;
  std::mutex buffers_lock_;
  std::vector<std::unique_ptr<ThreadBuffer>> buffers_;
};

}  // namespace tw::find
