#include "platform/search/tool/hit_output.h"

#include <atomic>

namespace tw::find {

namespace {

std::atomic<uint64_t> g_next_output_id{1};

// The calling thread's buffer of the output it last wrote to; an output is
// known by its id, since a later one may take the same address.
struct ThreadSlot {
  uint64_t output = 0;
  void* buffer = nullptr;
};
thread_local ThreadSlot t_slot;

}  // namespace

HitOutput::HitOutput(Writer write) : id_(g_next_output_id.fetch_add(1)), write_(std::move(write)) {}

HitOutput::ThreadBuffer& HitOutput::mine() {
  if (t_slot.output == id_) return *static_cast<ThreadBuffer*>(t_slot.buffer);
  auto buffer = std::make_unique<ThreadBuffer>();
  buffer->bytes.reserve(kFlushBytes + 4096);
  ThreadBuffer* raw = buffer.get();
  {
    std::lock_guard lock(buffers_lock_);
    buffers_.push_back(std::move(buffer));
  }
  t_slot = {id_, raw};
  return *raw;
}

void HitOutput::write_out(ThreadBuffer& buffer) {
  if (buffer.bytes.empty()) return;
  {
    std::lock_guard lock(out_lock_);
    write_(buffer.bytes);
  }
  buffer.bytes.clear();
}

void HitOutput::hit(std::string_view path) {
  ThreadBuffer& buffer = mine();
  std::lock_guard lock(buffer.lock);
  buffer.bytes.append(path);
  buffer.bytes.push_back('\0');
  if (buffer.bytes.size() >= kFlushBytes) write_out(buffer);
}

void HitOutput::idle() {
  if (t_slot.output != id_) return;  // this thread holds nothing here
  ThreadBuffer& buffer = *static_cast<ThreadBuffer*>(t_slot.buffer);
  std::lock_guard lock(buffer.lock);
  write_out(buffer);
}

void HitOutput::flush_all() {
  std::vector<ThreadBuffer*> all;
  {
    std::lock_guard lock(buffers_lock_);
    for (const auto& b : buffers_) all.push_back(b.get());
  }
  for (ThreadBuffer* b : all) {
    std::lock_guard lock(b->lock);
    write_out(*b);
  }
}

}  // namespace tw::find
