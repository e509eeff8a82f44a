// Waiting on another thread for an answer that the main thread's event loop
// produces (a dialog's result): a one-shot pending value, the waker that the
// waiting thread hands to it, and block_on, which parks the thread until the
// value is there. A wake that comes before the park is never lost.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tw {

// Parks one thread until it is unparked; an unpark before the park is kept.
class Parker {
 public:
  void park() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return token_; });
    token_ = false;
  }
  void unpark() {
    {
      std::lock_guard lock(mutex_);
      token_ = true;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool token_ = false;
};

// Shares the waiting thread's parker; copies count as holders and the last
// one to go frees it.
class ThreadWaker {
 public:
  explicit ThreadWaker(std::shared_ptr<Parker> parker) : parker_(std::move(parker)) {}
  // Unparks the thread and gives up this holder.
  void wake() && {
    if (parker_) parker_->unpark();
    parker_.reset();
  }
  // Unparks the thread and stays a holder.
  void wake_by_ref() const {
    if (parker_) parker_->unpark();
  }
  void release() { parker_.reset(); }

 private:
  std::shared_ptr<Parker> parker_;
};

namespace internal {
template <class T>
struct PendingSlot {
  std::mutex mutex;
  std::optional<T> value;
  std::optional<ThreadWaker> waker;
};
}  // namespace internal

// The value side: asked for the value with a waker; keeps the waker and
// answers "not yet" until the value is there.
template <class T>
class Pending {
 public:
  explicit Pending(std::shared_ptr<internal::PendingSlot<T>> slot) : slot_(std::move(slot)) {}
  std::optional<T> poll(const ThreadWaker& waker) {
    std::lock_guard lock(slot_->mutex);
    if (slot_->value) return std::move(slot_->value);
    slot_->waker = waker;
    return std::nullopt;
  }

 private:
  std::shared_ptr<internal::PendingSlot<T>> slot_;
};

// The producing side. Completing twice keeps the first value; a completer
// dropped without completing completes with T{} (for a dialog: cancelled),
// so a waiting thread never waits for an answer that cannot come.
template <class T>
class Completer {
 public:
  explicit Completer(std::shared_ptr<internal::PendingSlot<T>> slot) : slot_(std::move(slot)) {}
  Completer(Completer&&) = default;
  Completer& operator=(Completer&&) = default;
  Completer(const Completer&) = delete;
  Completer& operator=(const Completer&) = delete;
  ~Completer() {
    if (slot_) complete(T{});
  }

  void complete(T value) {
    std::optional<ThreadWaker> waker;
    {
      std::lock_guard lock(slot_->mutex);
      if (done_) return;
      done_ = true;
      slot_->value = std::move(value);
      waker = std::move(slot_->waker);
      slot_->waker.reset();
    }
    if (waker) std::move(*waker).wake();
  }

 private:
  std::shared_ptr<internal::PendingSlot<T>> slot_;
  bool done_ = false;
};

template <class T>
std::pair<Pending<T>, Completer<T>> make_pending() {
  auto slot = std::make_shared<internal::PendingSlot<T>>();
  return {Pending<T>(slot), Completer<T>(slot)};
}

// Never on the main thread, whose loop must run for the value to come.
template <class T>
T block_on(Pending<T> pending) {
  auto parker = std::make_shared<Parker>();
  ThreadWaker waker(parker);
  while (true) {
    if (auto value = pending.poll(waker)) return std::move(*value);
    parker->park();
  }
}

}  // namespace tw
